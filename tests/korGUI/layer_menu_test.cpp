// The layer menu of the project tree and the results menu, driven through right clicks and the
// menu's own event path: mirror, invert, rename, clear, reverse, silkscreen, design files, the fit,
// saving layer contents, copying results and toggling floating electrodes.
#include <wx/clipbrd.h>
#include <wx/filedlg.h>
#include <wx/progdlg.h>
#include <wx/filename.h>
#include <wx/textdlg.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "../layer_export_check.h"
#include "commands_fixtures.h"
#include "cube_overworld.h"
#include "gui_harness.h"
#include "import/design_files.h"
#include "import/stackup_generation.h"
#include "import/gerber_raster.h"
#include "korGUI/dxf_wizard.h"
#include "korGUI/layer_refresh.h"
#include "korGUI/main_window_layer_menu.h"
#include "persistence/root_archive.h"
#include "persistence/preferences.h"
#include "world.h"

using namespace gui_test;

namespace {

// Right-clicks a row of a grid and chooses the item `id` of the menu that opens.
bool choose_in_menu(wxPropertyGrid& grid, wxPGProperty* row, int id) {
    bool opened = false;
    korGUIMainFrame::popup_menu_answerer = [&](wxMenu&) {
        opened = true;
        return id;
    };
    right_click_row(grid, row);
    korGUIMainFrame::popup_menu_answerer = nullptr;
    return opened;
}

bool layer_item(korGUIMainFrame& w, int layer, int id) {
    wxPGProperty* row = w.m_stackup_prop_grid->GetPropertyByName(wxString::Format("%d", layer));
    if (row == nullptr) {
        ADD_FAILURE() << "no tree group for layer " << layer;
        return false;
    }
    return choose_in_menu(*w.m_stackup_prop_grid, row, id);
}

std::string work_folder() {
    const std::filesystem::path f = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "layer_menu";
    std::filesystem::create_directories(f);
    return f.string();
}

// A filled 0.5 x 0.5 in square from (0.2, 0.2) in, as RS-274X.
std::string write_square_gerber(const std::string& name) {
    const std::string path = work_folder() + "/" + name;
    std::ofstream(path) << "G04 square*\n%FSLAX26Y26*%\n%MOIN*%\n%LPD*%\nG36*\nX200000Y200000D02*\nX700000Y200000D01*\n"
                           "X700000Y700000D01*\nX200000Y700000D01*\nX200000Y200000D01*\nG37*\nM02*\n";
    return path;
}

Dialog_Answer save_as(const std::string& path, int filter) {
    Dialog_Answer a{"Save Layer Contents As", "", wxID_OK};
    // The path first, then the filter, as a user picks them (GTK may match a filter to a path).
    a.act = [path, filter](wxDialog& d) {
        auto& f = static_cast<wxFileDialog&>(d);
        const wxFileName name(wxString::FromUTF8(path));
        f.SetDirectory(name.GetPath());
        f.SetFilename(name.GetFullName());
        f.SetPath(wxString::FromUTF8(path));
        f.wxFileDialogBase::SetPath(wxString::FromUTF8(path));
        if (filter >= 0) f.SetFilterIndex(filter);
    };
    return a;
}

class Layer_Menu_Test : public Main_Window_Test {
protected:
    korGUIMainFrame& open(const std::string& project) {
        korGUIMainFrame& w = start(project);
        set_gerber_converter_path(std::string(KORVEL_BINARY_DIR) + "/gerber_converter");
        return w;
    }
};

}  // namespace

TEST_F(Layer_Menu_Test, MirrorInvertRenameClearAndReverseEditTheEditedStackupOnly) {
    const std::string project = make_example_project("layer_menu.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = open(project);
    World& edited = w.get_modified_stackup();
    Layer& top = edited.layers[2];
    const std::vector<uint8_t> original = top.pixels;
    const std::vector<uint8_t> active_before = w.get_active_stackup().layers[2].pixels;
    const int32_t width = top.width, height = top.height;

    // Around the x-axis: row y becomes row height-1-y; the board's y range is the reference.
    edited.y_min = 0.1;  // a board extent that differs from the layer's stored reference
    ASSERT_TRUE(layer_item(w, 2, 2001));
    EXPECT_TRUE(edited.layers[2].mirror_x);
    bool rows_reversed = true;
    for (int32_t y = 0; y < height && rows_reversed; ++y)
        for (int32_t x = 0; x < width; ++x)
            if (edited.layers[2].pixels[static_cast<size_t>(x + width * y)] !=
                original[static_cast<size_t>(x + width * (height - 1 - y))]) {
                rows_reversed = false;
                break;
            }
    EXPECT_TRUE(rows_reversed);
    EXPECT_EQ(edited.layers[2].mirror_extent_y_min, 0.1);
    EXPECT_EQ(edited.layers[2].mirror_extent_y_max, edited.y_max);
    EXPECT_TRUE(w.stackup_changed);
    EXPECT_TRUE(edited.stackup_changed);
    // The applied world is untouched.
    EXPECT_EQ(w.get_active_stackup().layers[2].pixels, active_before);

    // Twice: the first raster again; switching off keeps the reference of the first toggle.
    edited.y_min = 0.0;
    ASSERT_TRUE(layer_item(w, 2, 2001));
    EXPECT_FALSE(edited.layers[2].mirror_x);
    EXPECT_EQ(edited.layers[2].pixels, original);
    EXPECT_EQ(edited.layers[2].mirror_extent_y_min, 0.1);

    // Around the y-axis: each row reversed.
    ASSERT_TRUE(layer_item(w, 2, 2002));
    EXPECT_TRUE(edited.layers[2].mirror_y);
    EXPECT_EQ(edited.layers[2].pixels[0], original[static_cast<size_t>(width - 1)]);
    EXPECT_EQ(edited.layers[2].mirror_extent_x_max, edited.x_max);
    ASSERT_TRUE(layer_item(w, 2, 2002));
    EXPECT_EQ(edited.layers[2].pixels, original);

    // Invert changes the raster, not the editor's base bitmap.
    const Bitmap base = edited.layers[2].editor.base;
    ASSERT_TRUE(layer_item(w, 2, 2005));
    EXPECT_TRUE(edited.layers[2].inverted);
    for (size_t k = 0; k < original.size(); k += 97) ASSERT_EQ(edited.layers[2].pixels[k], original[k] ^ 1) << k;
    EXPECT_EQ(edited.layers[2].editor.base.bits, base.bits);

    // Rename: the entered text; Cancel keeps the name but still marks the change.
    dialogs.expect({"Rename layer", "", wxID_OK, std::nullopt, "",
                    [](wxDialog& d) { static_cast<wxTextEntryDialog&>(d).SetValue("Sensor layer"); }});
    ASSERT_TRUE(layer_item(w, 2, 2013));
    EXPECT_EQ(edited.layers[2].name, "Sensor layer");
    w.set_stackup_changed(false);
    dialogs.expect({"Rename layer", "", wxID_CANCEL});
    ASSERT_TRUE(layer_item(w, 2, 2013));
    EXPECT_EQ(edited.layers[2].name, "Sensor layer");
    EXPECT_TRUE(w.stackup_changed);

    // Reverse: layers move, nothing in them changes.
    const std::vector<std::string> names{edited.layers[0].name, edited.layers[1].name, edited.layers[2].name,
                                         edited.layers[3].name};
    ASSERT_TRUE(layer_item(w, 0, 2042));
    ASSERT_EQ(edited.layers.size(), 4u);
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(edited.layers[k].name, names[3 - k]);
    EXPECT_TRUE(edited.layers[1].inverted);
    ASSERT_TRUE(layer_item(w, 0, 2042));

    // Clear: every pixel 0, the file gone, the silkscreen and offsets kept.
    edited.layers[2].silkscreen.assign(8, true);
    edited.layers[2].x_offset = 0.25;
    ASSERT_TRUE(layer_item(w, 2, 2003));
    const Layer& cleared = edited.layers[2];
    EXPECT_TRUE(cleared.source_path.empty());
    EXPECT_EQ(std::count(cleared.pixels.begin(), cleared.pixels.end(), 0), static_cast<long>(cleared.pixels.size()));
    EXPECT_FALSE(cleared.inverted);
    EXPECT_EQ(cleared.silkscreen.size(), 8u);
    EXPECT_EQ(cleared.x_offset, 0.25);
    EXPECT_EQ(cleared.editor.applied_count, 0);

    // Reverse on a one-layer stack-up still marks the change.
    while (edited.layers.size() > 1) edited.layers.pop_back();
    w.build_project_tree();
    w.set_stackup_changed(false);
    ASSERT_TRUE(layer_item(w, 0, 2042));
    EXPECT_TRUE(w.stackup_changed);
}

TEST_F(Layer_Menu_Test, SilkscreenDesignFilesAndTheFit) {
    const std::string project = make_example_project("silk.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = open(project);
    World& edited = w.get_modified_stackup();
    edited.dpi = 300;
    const std::string square = write_square_gerber("square.gbr");

    // The silkscreen is kept at 600 pixels per inch whatever the stack-up's resolution: the square
    // covers 0.25 sq in, 90000 pixels give or take its edge rows.
    dialogs.expect({"Open file", "", wxID_OK, std::nullopt, square});
    ASSERT_TRUE(layer_item(w, 2, 2026));
    const Layer& top = edited.layers[2];
    EXPECT_EQ(edited.dpi, 300.0);
    EXPECT_NEAR(static_cast<double>(top.silkscreen_width), (edited.x_max - edited.x_min) * 600, 1.0);
    EXPECT_NEAR(static_cast<double>(top.silkscreen_height), (edited.y_max - edited.y_min) * 600, 1.0);
    ASSERT_EQ(top.silkscreen.size(), static_cast<size_t>(top.silkscreen_width * top.silkscreen_height));
    const auto set = std::count(top.silkscreen.begin(), top.silkscreen.end(), true);
    EXPECT_NEAR(static_cast<double>(set), 90000.0, 2 * 300 * 2 + 4);

    // A file that is no design: the message, the silkscreen stays.
    const std::string junk = work_folder() + "/junk.txt";
    std::ofstream(junk) << "no design in here\n";
    dialogs.expect({"Open file", "", wxID_OK, std::nullopt, junk});
    dialogs.expect({"Message", "could not be used as a silkscreen"});
    ASSERT_TRUE(layer_item(w, 2, 2026));
    EXPECT_EQ(std::count(top.silkscreen.begin(), top.silkscreen.end(), true), set);

    // Cancel still marks the stack-up changed.
    w.set_stackup_changed(false);
    dialogs.expect({"Open file", "", wxID_CANCEL});
    ASSERT_TRUE(layer_item(w, 2, 2026));
    EXPECT_TRUE(w.stackup_changed);

    ASSERT_TRUE(layer_item(w, 2, 2027));
    EXPECT_TRUE(top.silkscreen.empty());
    EXPECT_EQ(top.silkscreen_width, 0);

    // An additional design file is stored with its bytes and asks for a refresh of the rasters.
    edited.layers_need_rasterizing = false;
    dialogs.expect({"Open file", "", wxID_OK, std::nullopt, square});
    ASSERT_TRUE(layer_item(w, 2, 2029));
    ASSERT_EQ(top.additional_filenames.size(), 1u);
    EXPECT_EQ(top.additional_filenames[0], square);
    EXPECT_EQ(std::string(top.additional_files[0].begin(), top.additional_files[0].end()), file_bytes(square));
    EXPECT_TRUE(edited.layers_need_rasterizing);
    dialogs.expect({"Open file", "", wxID_OK, std::nullopt, junk});
    dialogs.expect({"Message", "could not be used as a design file"});
    ASSERT_TRUE(layer_item(w, 2, 2029));
    EXPECT_EQ(top.additional_filenames.size(), 1u);

    // The fit moves the stored design's lower left corner onto the board's.
    const std::string bytes = file_bytes(square);
    edited.layers[2].source_bytes.assign(bytes.begin(), bytes.end());
    edited.layers_need_rasterizing = false;
    ASSERT_TRUE(layer_item(w, 2, 2041));
    EXPECT_NEAR(top.x_offset, 0.2 - edited.x_min, 2e-3);
    EXPECT_NEAR(top.y_offset, 0.2 - edited.y_min, 2e-3);
    EXPECT_TRUE(edited.layers_need_rasterizing);
}

TEST_F(Layer_Menu_Test, SaveLayerContentsWritesTheStoredFileOrTheChosenFormat) {
    const std::string project = make_example_project("save_layer.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = open(project);
    World& edited = w.get_modified_stackup();
    Layer& top = edited.layers[2];
    const std::string folder = work_folder();

    // No stored file: straight to the export dialog. PNG chosen, a ".gbr" name: still a PNG of the
    // layer's raster, metal and empty pixels in two colours.
    top.source_bytes.clear();
    top.editor.applied_count = 1;
    w.build_project_tree();
    dialogs.expect(save_as(folder + "/raster.gbr", 1));
    ASSERT_TRUE(layer_item(w, 2, 2007));
    wxImage png;
    ASSERT_TRUE(png.LoadFile(folder + "/raster.gbr", wxBITMAP_TYPE_PNG));
    ASSERT_EQ(png.GetWidth(), top.width);
    ASSERT_EQ(png.GetHeight(), top.height);
    bool two_colours = true;
    for (int32_t y = 0; y < top.height; y += 3)
        for (int32_t x = 0; x < top.width; x += 3) {
            const bool metal = top.pixels[static_cast<size_t>(x + top.width * y)] != 0;
            const bool white = png.GetRed(x, y) > 128;
            if (metal != white) two_colours = false;
        }
    EXPECT_TRUE(two_colours);

    // Stored bytes, no edits: "Save in other format?"; No writes the stored file unchanged.
    top.editor.applied_count = 0;
    const std::string design = "G04 stored*\nM02*\n";
    top.source_bytes.assign(design.begin(), design.end());
    dialogs.expect({"Save in other format?", "re-encode", wxID_NO});
    dialogs.expect(save_as(folder + "/original.gbr", -1));
    ASSERT_TRUE(layer_item(w, 2, 2007));
    EXPECT_EQ(file_bytes(folder + "/original.gbr"), design);

    // With edits the question is "Save with changes?"; a path that cannot be written is named.
    top.editor.applied_count = 1;
    dialogs.expect({"Save with changes?", "edited within Korvel", wxID_NO});
    dialogs.expect(save_as("/nonexistent_folder/original.gbr", -1));
    dialogs.expect({"Message", "Could not write /nonexistent_folder/original.gbr"});
    ASSERT_TRUE(layer_item(w, 2, 2007));
    // Saving changes nothing of the layer.
    EXPECT_EQ(std::string(top.source_bytes.begin(), top.source_bytes.end()), design);
}

TEST_F(Layer_Menu_Test, ResultsMenuCopiesRowsAndTogglesFloating) {
    const std::string project = make_simulated_example("results_menu.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = open(project);
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_results_page));
    settle();
    wxPropertyGrid& results = *w.m_results_prop_grid_manager->GetGrid();
    const Result_table table = w.get_results(false);
    ASSERT_FALSE(table.empty());
    size_t btn1 = w.get_electrode_count();
    for (size_t i = 0; i < w.get_electrode_count(); ++i)
        if (w.get_electrode_name(i) == "BTN1") btn1 = i;
    ASSERT_LT(btn1, w.get_electrode_count());
    wxPGProperty* row = results.GetPropertyByName(std::to_string(btn1));
    ASSERT_NE(row, nullptr);
    results.SelectProperty(row);

    // The value as the grid shows it, with the chosen decimal separator; the label unchanged.
    const std::string shown = text_of(row->GetValueAsString());
    ASSERT_NE(shown.find('.'), std::string::npos) << shown;
    std::string comma = shown;
    std::replace(comma.begin(), comma.end(), '.', ',');
    const std::string touched = text_of(row->GetCell(2).GetText());
    std::string touched_comma = touched;
    std::replace(touched_comma.begin(), touched_comma.end(), '.', ',');
    use_comma_decimal_separator = true;
    ASSERT_TRUE(choose_in_menu(results, row, 2014));
    const std::string expected = "BTN1 self\t" + comma + "\t" + touched_comma + "\n";
    EXPECT_EQ(selected_results_text(results, true, true), expected);
    if (wxTheClipboard->Open()) {
        wxTextDataObject data;
        if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) && wxTheClipboard->GetData(data)) {
            EXPECT_EQ(text_of(data.GetText()), expected);
        }
        wxTheClipboard->Close();
    }
    EXPECT_EQ(selected_results_text(results, false, false), "BTN1 self\t" + shown + "\n");

    // Toggle floating: the row's electrode only; the clear-results question comes because walks exist.
    dialogs.expect({"Message", "Changing floating electrodes", wxID_OK});
    ASSERT_TRUE(choose_in_menu(results, row, 2016));
    for (size_t i = 0; i < w.get_electrode_count(); ++i)
        EXPECT_EQ(w.is_electrode_floating(i), i == btn1) << i;
    EXPECT_EQ(w.get_electrode_solver(btn1)->walk_count, 0u);
}

TEST(Batch_Rename_Start, FirstFreeNumberAfterThePrefix) {
    struct Case {
        std::vector<std::string> names;
        std::string prefix;
        long long start;
    };
    const std::vector<Case> cases = {
        {{"S1", "S2", "XS7"}, "S", 8},
        {{"E3", "E10", "BE5"}, "E", 11},         // BE5 gives 6, not above 11
        {{"BE5", "E3"}, "E", 6},                 // taken in electrode order
        {{" 12abc", "x", "GND"}, "", 13},        // empty prefix: names that begin with a number
        {{"E99999999999", "Ex", "E"}, "E", 0},   // too large, no digits, nothing after it
        {{"E-4", "E 2"}, "E", 3},                // a negative number is below the start
    };
    for (const Case& c : cases) EXPECT_EQ(batch_rename_start(c.names, c.prefix), c.start) << c.prefix << " " << c.names[0];
}

TEST_F(Layer_Menu_Test, ANewPathInALayersFileRowRasterisesThatFile) {
    const std::string project = make_example_project("replace.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = open(project);
    World& edited = w.get_modified_stackup();
    const std::string square = write_square_gerber("replacement.gbr");
    const std::vector<uint8_t> before = edited.layers[2].pixels;

    // A file that cannot be read is refused, naming it and why; the layer keeps everything.
    dialogs.expect({"Property Error", "Could not open /nonexistent/x.gbr: No such file or directory", wxID_OK});
    EXPECT_FALSE(change_property(*w.m_stackup_prop_grid, "2", wxVariant(wxString("/nonexistent/x.gbr"))));
    EXPECT_EQ(edited.layers[2].pixels, before);
    EXPECT_EQ(edited.layers[2].source_path, "generated by korvel_make_example");

    // The square of 0.25 sq in at the stack-up's 200 pixels per inch: 10000 pixels, edges aside.
    ASSERT_FALSE(edited.fit_layout_to_design);
    edited.layers_need_rasterizing = false;
    EXPECT_TRUE(change_property(*w.m_stackup_prop_grid, "2", wxVariant(wxString(square))));
    const Layer& top = edited.layers[2];
    EXPECT_EQ(top.source_path, square);
    EXPECT_EQ(std::string(top.source_bytes.begin(), top.source_bytes.end()), file_bytes(square));
    EXPECT_NEAR(static_cast<double>(std::count(top.pixels.begin(), top.pixels.end(), 1)), 10000.0, 4 * 100 + 4);
    // The board extent is not automatic: it and the refresh flag stay.
    EXPECT_FALSE(edited.layers_need_rasterizing);
}

// Choosing a large DXF as a design file reads it behind a progress dialog whose bar moves while
// the window's loop runs; Cancel, clicked as a user does, stops the reading and adds nothing.
// Chosen again, the drawing is read in full (not a cancelled leftover) and the DXF wizard opens
// with its layers.
TEST_F(Layer_Menu_Test, LargeDxfIsReadBehindAProgressDialogThatCancelStops) {
    const std::string project = make_example_project("large_dxf.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = open(project);
    World& edited = w.get_modified_stackup();
    const Layer& top = edited.layers[2];
    const std::vector<std::string> files_before = top.additional_filenames;
    const std::vector<uint8_t> pixels_before = top.pixels;
    const std::string path = write_large_dxf(work_folder() + "/large.dxf", 450000);
    const auto reading_dialogs = [&] {
        size_t n = 0;
        for (const Seen_Dialog& s : dialogs.seen) n += s.progress && s.caption == "Reading DXF drawing";
        return n;
    };

    dialogs.expect({"Open file", "", wxID_OK, std::nullopt, path});
    Progress_Cancel cancelled;
    dialogs.on_next_progress([&](wxDialog& d) {
        cancelled = cancel_once_moving(d, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/dxf_read_progress.png");
    });
    ASSERT_TRUE(layer_item(w, 2, 2029));
    EXPECT_EQ(reading_dialogs(), 1u);
    EXPECT_EQ(cancelled.message, "Reading the DXF drawing large.dxf");
    EXPECT_GT(cancelled.bar_first, 0);
    EXPECT_GT(cancelled.bar_at_click, cancelled.bar_first);
    EXPECT_LT(cancelled.bar_at_click, 1000);  // clicked before the end
    // Nothing added, nothing changed, no message; the window takes input again.
    EXPECT_TRUE(dialogs.answers.empty());
    EXPECT_EQ(top.additional_filenames, files_before);
    EXPECT_EQ(top.pixels, pixels_before);
    EXPECT_TRUE(w.IsEnabled());
    bool handled = false;
    w.CallAfter([&] { handled = true; });
    EXPECT_TRUE(pump_until([&] { return handled; }));

    // Again, left to run: a reading of its own from the start, then the wizard with the drawing's
    // layers (cancelled there: still nothing added).
    dialogs.expect({"Open file", "", wxID_OK, std::nullopt, path});
    std::vector<std::string> wizard_layers;
    dialogs.expect({"", "", wxID_CANCEL, std::nullopt, "",
                    [&](wxDialog& d) { wizard_layers = dynamic_cast<DXF_wizard&>(d).layer_names; }});
    int bar_midway = -1;
    dialogs.on_next_progress([&](wxDialog& d) {
        auto& progress = static_cast<wxGenericProgressDialog&>(d);
        // Until the bar moves or the dialog ends (a drawing taken from a cache ends it at once).
        pump_until([&] { return progress.GetValue() > 0 || !d.IsModal(); }, std::chrono::seconds(120));
        bar_midway = progress.GetValue();
    });
    ASSERT_TRUE(layer_item(w, 2, 2029));
    EXPECT_EQ(reading_dialogs(), 2u);
    EXPECT_GT(bar_midway, 0);
    EXPECT_LT(bar_midway, 1000);
    EXPECT_TRUE(dialogs.answers.empty());
    EXPECT_EQ(wizard_layers, (std::vector<std::string>{"NOTES", "TOP"}));
    EXPECT_EQ(top.additional_filenames, files_before);
}

// "Invert layer contents" on a real negative plane gives what a refresh of the layer with the new
// flag gives: the plane metal only within its file's drawing (never the whole board window), its
// mirrors turning the drawing; chosen twice, the plane as it was.
TEST_F(Layer_Menu_Test, InvertingANegativePlaneGivesWhatARefreshGives) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(KORVEL_SOURCE_DIR) / "../shared/fixtures/gerber/more-boards/altium24-dopflow";
    if (!fs::exists(dir)) dir = fs::path(KORVEL_SOURCE_DIR) / "../../shared/fixtures/gerber/more-boards/altium24-dopflow";
    const std::string plane = (dir / "PCB.GP1").string();
    if (!fs::exists(plane)) GTEST_SKIP() << "the Altium set with negative planes is not at " << dir;
    set_gerber_converter_path(std::string(KORVEL_BINARY_DIR) + "/gerber_converter");
    Wizard_Data wizard;
    wizard.dpi = 100;
    Wizard_Layer e;
    e.path = plane;
    bool valid = false;
    get_design_file_bounds(plane, e.x_min, e.x_max, e.y_min, e.y_max, valid, e.invert, DXF_settings{}, e.drill_settings,
                           nullptr, nullptr);
    ASSERT_TRUE(valid);
    ASSERT_TRUE(e.invert) << "the fixture's plane is no longer negative";
    // A board window wider than the plane's drawing, so that metal outside it shows.
    wizard.x_min = e.x_min - 0.2, wizard.x_max = e.x_max + 0.3, wizard.y_min = e.y_min - 0.1, wizard.y_max = e.y_max + 0.2;
    wizard.layers.push_back(e);
    Cube_Overworld cw(generate_stackup_from_wizard(wizard));
    std::string why_not;
    const std::string project = work_folder() + "/negative_plane.korx";
    ASSERT_TRUE(save_project_file(cw, project, why_not)) << why_not;
    korGUIMainFrame& w = open(project);
    World& edited = w.get_modified_stackup();
    int32_t index = -1;
    for (size_t k = 0; k < edited.layers.size(); ++k)
        if (edited.layers[k].inverted) index = static_cast<int32_t>(k);
    ASSERT_GE(index, 0) << "no negative plane in the opened project";
    const Gerber_image drawn =
        get_gerber_raster(plane, edited.x_min, edited.x_max, edited.y_min, edited.y_max, edited.dpi, e.drill_settings);
    ASSERT_TRUE(drawn.valid) << drawn.error;

    // The layer read again from its files with the flag toggled, as a refresh reads it.
    const auto refreshed = [&] {
        Layer copy = edited.layers[static_cast<size_t>(index)];
        copy.inverted = !copy.inverted;
        EXPECT_TRUE(refresh_layer_from_design_files(edited, copy, nullptr));
        return copy.pixels;
    };
    const auto metal_count = [](const std::vector<uint8_t>& p) { return std::count_if(p.begin(), p.end(), [](uint8_t v) { return v != 0; }); };
    const auto choose = [&](int item) {
        wxPGProperty* row = w.m_stackup_prop_grid->GetPropertyByName(wxString::Format("%d", index));
        return choose_in_row_menu(*w.m_stackup_prop_grid, row, item);
    };
    // The window reaches 0.1 in or more past the plane's drawing on every side: copper in a strip
    // of 0.05 in along its edges lies where no file draws, in either state and under any mirror.
    const auto copper_along_edges = [&] {
        const Layer& l = edited.layers[static_cast<size_t>(index)];
        const int32_t strip = static_cast<int32_t>(0.05 * edited.dpi);
        long n = 0;
        for (int32_t y = 0; y < l.height; ++y)
            for (int32_t x = 0; x < l.width; ++x)
                if (x < strip || y < strip || x >= l.width - strip || y >= l.height - strip)
                    n += l.pixels[static_cast<size_t>(x) + static_cast<size_t>(l.width) * static_cast<size_t>(y)] != 0;
        return n;
    };
    struct Mirrors {
        int item;  // chosen before inverting, on top of the mirrors before (0: none)
        bool mirror_x, mirror_y;
    };
    for (const Mirrors& m : std::vector<Mirrors>{{0, false, false}, {2001, true, false}, {2002, true, true}}) {
        SCOPED_TRACE(m.item);
        if (m.item != 0) ASSERT_TRUE(choose(m.item));
        const Layer& layer = edited.layers[static_cast<size_t>(index)];
        ASSERT_EQ(layer.mirror_x, m.mirror_x);
        ASSERT_EQ(layer.mirror_y, m.mirror_y);
        const std::vector<uint8_t> before = layer.pixels;
        const std::vector<uint8_t> expected = refreshed();
        ASSERT_TRUE(choose(2005));
        EXPECT_FALSE(edited.layers[static_cast<size_t>(index)].inverted);
        EXPECT_TRUE(w.stackup_changed);
        ASSERT_EQ(edited.layers[static_cast<size_t>(index)].pixels.size(), expected.size());
        EXPECT_EQ(copper_along_edges(), 0);
        EXPECT_TRUE(edited.layers[static_cast<size_t>(index)].pixels == expected)
            << metal_count(edited.layers[static_cast<size_t>(index)].pixels) << " metal pixels, a refresh gives "
            << metal_count(expected);
        // Not inverted, the layer is its file's drawing alone (turned by the mirrors).
        ASSERT_EQ(drawn.pixels.size(), expected.size());
        EXPECT_EQ(metal_count(expected), std::count_if(drawn.pixels.begin(), drawn.pixels.end(), [](auto v) { return v != 0; }));
        if (!m.mirror_x && !m.mirror_y)
            for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(expected[i] != 0, drawn.pixels[i] != 0) << i;
        ASSERT_TRUE(choose(2005));
        EXPECT_TRUE(edited.layers[static_cast<size_t>(index)].inverted);
        EXPECT_TRUE(edited.layers[static_cast<size_t>(index)].pixels == before);
        EXPECT_EQ(copper_along_edges(), 0);
    }
    screenshot(w, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/negative_plane_inverted.png");
}

// A layer drawn in the editor alone (no design file): "Invert layer contents" gives what a refresh
// of the layer with the new flag gives, and the world built by "Apply Changes" keeps it: the whole
// board window metal, the strokes on it as drawn (the removing one a hole). Chosen twice, the
// strokes on an empty board again; after a change of resolution the refresh keeps the inversion.
TEST_F(Layer_Menu_Test, InvertingADrawnLayerGivesWhatARefreshGivesAndTheAppliedWorldKeeps) {
    const std::string project = make_example_project("drawn_layer.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = open(project);
    const int k = 2;
    // The top copper made a layer of strokes only, as the editor leaves one: two rectangles that
    // add metal and one that takes it away, partly over the first and partly over bare board.
    // Corners at pixel centres of the board at its resolution, in inches from its top left.
    struct Rect {
        double x0, y0, x1, y1;
        bool adds;
    };
    std::vector<Rect> strokes;
    {
        World& edited = w.get_modified_stackup();
        const double px = 1 / edited.dpi;
        for (const auto& [c0, r0, c1, r1, adds] : std::vector<std::tuple<int, int, int, int, bool>>{
                 {20, 30, 120, 110, true}, {200, 40, 260, 200, true}, {90, 60, 160, 90, false}})
            strokes.push_back({(c0 + 0.5) * px, (r0 + 0.5) * px, (c1 + 0.5) * px, (r1 + 0.5) * px, adds});
        Layer& layer = edited.layers[k];
        layer.clear();
        layer.editor = Editor();
        layer.editor.set_bitmap(make_editor_bitmap(edited, layer));
        for (const Rect& s : strokes)
            layer.editor.add_stroke(Stroke({V3d(edited.x_min + s.x0, edited.y_max - s.y0, 0), V3d(edited.x_min + s.x1, edited.y_max - s.y1, 0)},
                                           static_cast<int32_t>(Stroke_kind::filled_rectangle), 0, s.adds));
        layer.editor.working.write_to_layer(layer);
        w.set_stackup_changed(true);
    }
    // "Apply Changes" builds a new world and with it a new edited stack-up: each is looked up anew.
    const auto edited_layer = [&]() -> const Layer& { return w.get_modified_stackup().layers[k]; };
    const auto applied_layer = [&]() -> const Layer& { return w.get_active_stackup().layers[k]; };
    // The strokes drawn by hand on a raster of the board's extent, empty or all metal: a rectangle
    // covers the pixels its corners fall in and those between.
    const auto by_hand = [&](bool on_metal, const World& board, const Layer& raster) {
        const int32_t wd = raster.width, ht = raster.height;
        const double sx = wd / (board.x_max - board.x_min), sy = ht / (board.y_max - board.y_min);
        std::vector<uint8_t> p(static_cast<size_t>(wd) * static_cast<size_t>(ht), on_metal ? 1 : 0);
        for (const Rect& s : strokes)
            for (auto r = static_cast<int32_t>(s.y0 * sy); r <= static_cast<int32_t>(s.y1 * sy) && r < ht; ++r)
                for (auto c = static_cast<int32_t>(s.x0 * sx); c <= static_cast<int32_t>(s.x1 * sx) && c < wd; ++c)
                    p[static_cast<size_t>(c) + static_cast<size_t>(wd) * static_cast<size_t>(r)] = s.adds ? 1 : 0;
        return p;
    };
    ASSERT_EQ(edited_layer().pixels, by_hand(false, w.get_modified_stackup(), edited_layer()));
    bring_up_page_of(*w.m_apply_changes_button);
    // Asked once, with "do not ask again" ticked.
    dialogs.expect({"Message", "Copy electrode names", wxID_YES, true});
    click(*w.m_apply_changes_button);
    ASSERT_TRUE(pump_until([&] { return !w.stackup_changed; }));
    ASSERT_EQ(applied_layer().pixels, by_hand(false, w.get_active_stackup(), applied_layer()));

    // What a refresh of the whole stack-up (a change of resolution or extent) makes of the layer.
    const auto refreshed = [&] {
        World copy = w.get_modified_stackup();
        refresh_layers_from_design_files(copy, nullptr);
        return copy.layers[k].pixels;
    };
    // The buttons' copper goes and comes with the inversion: the window says where their names went.
    const auto apply_new_layout = [&] {
        dialogs.expect({"Electrodes of the new layout", "Names and settings went to", wxID_OK});
        click(*w.m_apply_changes_button);
    };
    const auto choose = [&](int item) {
        wxPGProperty* row = w.m_stackup_prop_grid->GetPropertyByName(wxString::Format("%d", k));
        return choose_in_row_menu(*w.m_stackup_prop_grid, row, item);
    };
    for (const bool inverted : {true, false}) {
        SCOPED_TRACE(inverted ? "inverted" : "inverted back");
        ASSERT_TRUE(choose(2005));
        const Layer& layer = edited_layer();
        EXPECT_EQ(layer.inverted, inverted);
        EXPECT_TRUE(w.stackup_changed);
        // Made again as a refresh makes it, at the board's size.
        const World& board = w.get_modified_stackup();
        ASSERT_EQ(layer.width, static_cast<int32_t>((board.x_max - board.x_min) * board.dpi));
        ASSERT_EQ(layer.height, static_cast<int32_t>((board.y_max - board.y_min) * board.dpi));
        ASSERT_EQ(layer.pixels.size(), static_cast<size_t>(layer.width) * static_cast<size_t>(layer.height));
        EXPECT_TRUE(layer.pixels == by_hand(inverted, board, layer))
            << "not the strokes on a board of " << (inverted ? "metal" : "nothing");
        EXPECT_TRUE(layer.pixels == refreshed()) << "a refresh of the layer gives another raster";
        if (inverted) screenshot(w, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/drawn_layer_inverted.png");
        apply_new_layout();
        ASSERT_TRUE(pump_until([&] { return !w.stackup_changed; }));
        EXPECT_TRUE(applied_layer().pixels == edited_layer().pixels) << "the applied world is not the edited layer";
    }

    // Inverted again, at half the resolution: the refresh of "Apply Changes" draws the strokes on
    // a board of metal at the new size.
    ASSERT_TRUE(choose(2005));
    apply_new_layout();
    ASSERT_TRUE(pump_until([&] { return !w.stackup_changed; }));
    bring_up_page_of(*w.m_dpi_field);
    type_text(*w.m_dpi_field, "100");
    // The example's other layers name no file the project holds: stretched, as the refresh says.
    dialogs.expect({"Unable to open file", "Could not open 3 design files", wxID_OK});
    click(*w.m_apply_changes_button);
    ASSERT_TRUE(pump_until([&] { return !w.stackup_changed; }));
    const World& applied = w.get_active_stackup();
    ASSERT_EQ(applied.dpi, 100);
    const Layer& coarse = applied.layers[k];
    ASSERT_TRUE(coarse.inverted);
    ASSERT_EQ(coarse.width, static_cast<int32_t>((applied.x_max - applied.x_min) * 100));
    EXPECT_TRUE(coarse.pixels == by_hand(true, applied, coarse)) << "not the strokes on a board of metal at 100 dpi";
    screenshot(w, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/drawn_layer_inverted_100dpi.png");
}

// "Save layer contents..." as Gerber writes the copper the window simulates: a real board's copper
// layer plain, after "Invert layer contents" and then mirrored (in its file's frame), and a layer
// of editor strokes alone inverted, each chosen through the layer menu; the file read back by our
// import and drawn by gerbv agrees with the layer's raster.
TEST_F(Layer_Menu_Test, GerberExportOfPlainInvertedAndDrawnLayersIsTheirRaster) {
    namespace fs = std::filesystem;
    constexpr double dpi = 128;
    if (std::system("command -v gerbv > /dev/null 2>&1") != 0) GTEST_SKIP() << "gerbv not installed";
    fs::path dir = fs::path(KORVEL_SOURCE_DIR) / "../shared/fixtures/gerber/more-boards/altium-kvision";
    if (!fs::exists(dir)) dir = fs::path(KORVEL_SOURCE_DIR) / "../../shared/fixtures/gerber/more-boards/altium-kvision";
    const std::string top = (dir / "KVision_PCB_V1I1.GTL").string(), bottom = (dir / "KVision_PCB_V1I1.GBL").string();
    if (!fs::exists(top) || !fs::exists(bottom)) GTEST_SKIP() << "the Altium set is not at " << dir;
    set_gerber_converter_path(std::string(KORVEL_BINARY_DIR) + "/gerber_converter");
    Wizard_Data wizard;
    wizard.dpi = dpi;
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const std::string& path : {bottom, top}) {
        Wizard_Layer e;
        e.path = path;
        bool valid = false;
        get_design_file_bounds(path, e.x_min, e.x_max, e.y_min, e.y_max, valid, e.invert, DXF_settings{}, e.drill_settings,
                               nullptr, nullptr);
        ASSERT_TRUE(valid) << path;
        x0 = std::min(x0, e.x_min), y0 = std::min(y0, e.y_min), x1 = std::max(x1, e.x_max), y1 = std::max(y1, e.y_max);
        wizard.layers.push_back(e);
    }
    // The board window past the drawing at the left and the bottom, short of it at the right and
    // the top; its corner on a sixteenth of an inch, which gerbv's origin can say.
    wizard.x_min = std::floor((x0 - 0.2) * 16) / 16, wizard.y_min = std::floor((y0 - 0.2) * 16) / 16;
    wizard.x_max = wizard.x_min + std::round((x1 - 0.3 - wizard.x_min) * dpi) / dpi;
    wizard.y_max = wizard.y_min + std::round((y1 - 0.3 - wizard.y_min) * dpi) / dpi;
    Cube_Overworld cw(generate_stackup_from_wizard(wizard));
    const fs::path folder = work_folder();
    const std::string project = (folder / "kvision.korx").string();
    std::string why_not;
    ASSERT_TRUE(save_project_file(cw, project, why_not)) << why_not;
    korGUIMainFrame& w = open(project);
    World& edited = w.get_modified_stackup();
    int top_index = -1, bottom_index = -1;
    for (size_t k = 0; k < edited.layers.size(); ++k) {
        const std::string name = fs::path(edited.layers[k].source_path).filename().string();
        if (name == "KVision_PCB_V1I1.GTL") top_index = static_cast<int>(k);
        if (name == "KVision_PCB_V1I1.GBL") bottom_index = static_cast<int>(k);
    }
    ASSERT_GE(top_index, 0);
    ASSERT_GE(bottom_index, 0);
    const auto choose = [&](int index, int item) {
        wxPGProperty* row = w.m_stackup_prop_grid->GetPropertyByName(wxString::Format("%d", index));
        return choose_in_row_menu(*w.m_stackup_prop_grid, row, item);
    };

    // The bottom copper made a layer of strokes alone, as the editor leaves one: a rectangle that
    // adds metal and one that takes it away, corners on pixel centres.
    struct Rect {
        int c0, r0, c1, r1;
        bool adds;
    };
    const std::vector<Rect> strokes = {{20, 30, 120, 110, true}, {90, 60, 160, 90, false}};
    {
        Layer& layer = edited.layers[static_cast<size_t>(bottom_index)];
        layer.clear();
        layer.editor = Editor();
        layer.editor.set_bitmap(make_editor_bitmap(edited, layer));
        const double px = 1 / edited.dpi;
        for (const Rect& s : strokes)
            layer.editor.add_stroke(Stroke({V3d(edited.x_min + (s.c0 + 0.5) * px, edited.y_max - (s.r0 + 0.5) * px, 0),
                                            V3d(edited.x_min + (s.c1 + 0.5) * px, edited.y_max - (s.r1 + 0.5) * px, 0)},
                                           static_cast<int32_t>(Stroke_kind::filled_rectangle), 0, s.adds));
        layer.editor.working.write_to_layer(layer);
        w.set_stackup_changed(true);
        w.build_project_tree();
    }

    // The export agrees with the layer's raster but on its outlines, the strokes' edges (the
    // editor fills the pixels a corner falls in) and the window's edge (where gerbv cuts what
    // crosses it).
    const auto check_export = [&](const Layer& layer, const std::string& path) {
        const int width = layer.width, height = layer.height;
        std::vector<uint8_t> edges(layer.pixels.size(), 0);
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c) {
                bool edge = r == 0 || c == 0 || r == height - 1 || c == width - 1;
                if (&layer == &edited.layers[static_cast<size_t>(bottom_index)])
                    for (const Rect& s : strokes)
                        edge = edge || (r >= s.r0 - 1 && r <= s.r1 + 1 && c >= s.c0 - 1 && c <= s.c1 + 1 &&
                                        (r <= s.r0 + 1 || r >= s.r1 - 1 || c <= s.c0 + 1 || c >= s.c1 - 1));
                edges[static_cast<size_t>(r) * width + c] = edge;
            }
        expect_export_is_the_raster(path, edited, layer, edges, (folder / "export.png").string());
    };

    // The top copper as read: its file re-encoded through "Save in other format?".
    dialogs.expect({"Save in other format?", "re-encode", wxID_YES});
    dialogs.expect(save_as((folder / "top.gbr").string(), 0));
    ASSERT_TRUE(choose(top_index, 2007));
    check_export(edited.layers[static_cast<size_t>(top_index)], (folder / "top.gbr").string());

    // Inverted: copper wherever the file drew none within its drawing's box.
    const long plain_metal = metal_pixels(edited.layers[static_cast<size_t>(top_index)].pixels);
    ASSERT_TRUE(choose(top_index, 2005));
    ASSERT_TRUE(edited.layers[static_cast<size_t>(top_index)].inverted);
    EXPECT_NE(metal_pixels(edited.layers[static_cast<size_t>(top_index)].pixels), plain_metal);
    dialogs.expect({"Save in other format?", "re-encode", wxID_YES});
    dialogs.expect(save_as((folder / "top inverted.gbr").string(), 0));
    ASSERT_TRUE(choose(top_index, 2007));
    check_export(edited.layers[static_cast<size_t>(top_index)], (folder / "top inverted.gbr").string());

    // Mirrored about the x-axis, the export stays in the file's frame: the raster turned back.
    ASSERT_TRUE(choose(top_index, 2001));
    ASSERT_TRUE(edited.layers[static_cast<size_t>(top_index)].mirror_x);
    dialogs.expect({"Save in other format?", "re-encode", wxID_YES});
    dialogs.expect(save_as((folder / "top mirrored.gbr").string(), 0));
    ASSERT_TRUE(choose(top_index, 2007));
    Layer turned = edited.layers[static_cast<size_t>(top_index)];
    turned.mirror_y_pixels();
    check_export(turned, (folder / "top mirrored.gbr").string());

    // The layer of strokes alone, inverted: metal over the board window with the strokes on it.
    ASSERT_TRUE(choose(bottom_index, 2005));
    const Layer& drawn = edited.layers[static_cast<size_t>(bottom_index)];
    ASSERT_TRUE(drawn.inverted);
    EXPECT_GT(metal_pixels(drawn.pixels), static_cast<long>(drawn.pixels.size()) * 9 / 10);
    dialogs.expect(save_as((folder / "drawn.gbr").string(), 0));
    ASSERT_TRUE(choose(bottom_index, 2007));
    check_export(drawn, (folder / "drawn.gbr").string());
    screenshot(w, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/layer_export_inverted.png");

    // The top copper turned back and joined by a further design file of another tool (Eagle's
    // copper, with clear polarity) through "Add additional design file"; "Apply Changes" makes
    // the union its raster. The export holds all of it, inverted and then plain.
    const fs::path eagle_dir = dir.parent_path() / "eagle-snappergps4";
    const std::string further = (eagle_dir / "copper_top_l1.gbr").string();
    if (!fs::exists(further)) GTEST_SKIP() << "the Eagle set is not at " << eagle_dir;
    ASSERT_TRUE(choose(top_index, 2001));
    ASSERT_FALSE(edited.layers[static_cast<size_t>(top_index)].mirror_x);
    const long first_file_metal = metal_pixels(edited.layers[static_cast<size_t>(top_index)].pixels);
    dialogs.expect({"Open file", "", wxID_OK, std::nullopt, further});
    ASSERT_TRUE(choose(top_index, 2029));
    ASSERT_EQ(edited.layers[static_cast<size_t>(top_index)].additional_filenames, std::vector<std::string>{further});
    click(*w.m_apply_changes_button);
    ASSERT_TRUE(pump_until([&] { return !w.stackup_changed; }));
    World& joined = w.get_modified_stackup();
    const Layer& both = joined.layers[static_cast<size_t>(top_index)];
    ASSERT_TRUE(both.inverted);
    EXPECT_NE(metal_pixels(both.pixels), first_file_metal) << "the further file changed nothing";
    for (const bool inverted : {true, false}) {
        SCOPED_TRACE(inverted ? "joined, inverted" : "joined, plain");
        if (!inverted) ASSERT_TRUE(choose(top_index, 2005));
        const Layer& layer = w.get_modified_stackup().layers[static_cast<size_t>(top_index)];
        ASSERT_EQ(layer.inverted, inverted);
        const std::string out = (folder / (inverted ? "joined inverted.gbr" : "joined.gbr")).string();
        dialogs.expect({"Save in other format?", "re-encode", wxID_YES});
        dialogs.expect(save_as(out, 0));
        ASSERT_TRUE(choose(top_index, 2007));
        check_export(layer, out);
    }
    screenshot(w, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/layer_export_joined.png");
}
