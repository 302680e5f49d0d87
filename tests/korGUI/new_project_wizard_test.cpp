// The new-project wizard on the real window system: adding files with their questions, the
// drill-format question, the outline, the silkscreen, "Autodetect", the large-DPI question and
// the stack-up that OK generates, checked against the converter's own rasters.
#include <wx/dcclient.h>
#include <wx/statbox.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>

#include "gerber.h"
#include "../board_islands.h"
#include "../board_manifests.h"
#include "commands_fixtures.h"
#include "gui_harness.h"
#include "cube_overworld.h"
#include "import/design_files.h"
#include "import/gerber_raster.h"
#include "import/layer_type_guess.h"
#include "import/stackup_generation.h"
#include "korGUI/dxf_wizard.h"
#include "korGUI/layer_refresh.h"
#include "korGUI/list_select_dialog.h"
#include "korGUI/new_project_wizard.h"
#include "persistence/preferences.h"
#include "persistence/world_archive.h"
#include "../persistence/archive_io.h"

using namespace gui_test;
namespace fs = std::filesystem;

namespace {

std::string data_dir() { return std::string(std::getenv("XDG_DATA_HOME")); }

std::string write(const std::string& name, const std::string& text) {
    const std::string path = data_dir() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string c4(double v) { return std::to_string(std::llround(v * 1e4)); }

std::string region(double x0, double y0, double x1, double y1) {
    return "G36*\nX" + c4(x0) + "Y" + c4(y0) + "D02*\nG01X" + c4(x1) + "Y" + c4(y0) + "D01*\nX" + c4(x1) + "Y" +
           c4(y1) + "D01*\nX" + c4(x0) + "Y" + c4(y1) + "D01*\nX" + c4(x0) + "Y" + c4(y0) + "D01*\nG37*\n";
}

const std::string kHead = "%FSLAX24Y24*%\n%MOIN*%\n";

struct Board_files {
    std::string top, bottom, drill, outline, silk;
};

// A 2 x 1 in board: two 0.1 in top pads 0.01 in apart (the finest gap), a bottom plane, two
// drill hits, the outline drawn with a thin line, and a silkscreen square.
Board_files write_board() {
    Board_files f;
    f.top = write("board.GTL", kHead + region(0.5, 0.4, 0.6, 0.5) + region(0.61, 0.4, 0.71, 0.5) + "M02*\n");
    f.bottom = write("board.GBL", kHead + region(0.2, 0.2, 1.8, 0.8) + "M02*\n");
    f.drill = write("board.drl", "M48\nINCH,LZ\nT1C0.02\n%\nT1\nX005500Y004500\nX015000Y005000\nM30\n");
    f.outline = write("board.GKO", kHead + "%ADD10C,0.01*%\nD10*\nX0Y0D02*\nG01X20000Y0D01*\nX20000Y10000D01*\n"
                                           "X0Y10000D01*\nX0Y0D01*\nM02*\n");
    f.silk = write("board.GTO", kHead + region(1.2, 0.3, 1.3, 0.4) + "M02*\n");
    return f;
}

class Wizard_Test : public Main_Window_Test {
protected:
    void SetUp() override {
        Main_Window_Test::SetUp();
        set_gerber_converter_path(std::string(KORVEL_BINARY_DIR) + "/gerber_converter");
        raster_cache() = Raster_Cache{};
    }
    void TearDown() override {
        set_gerber_converter_path("");
        set_drill_format_dialog({});
        Main_Window_Test::TearDown();
    }
    static std::string fixtures() { return board_manifests::gerber_fixtures(); }
    // Every file of a set with a manifest chosen at once, every question answered with its
    // first button: the metal layers are the manifest's copper, bottom first (the inner ones in
    // its order unless their order had to be asked), the via files its plated drill files.
    void expect_proposed_answers(korGUIMainFrame& w, const std::string& dir) {
        SCOPED_TRACE(dir);
        std::ifstream in(dir + "/manifest.json", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        rapidjson::Document doc;
        doc.Parse(text.c_str());
        ASSERT_FALSE(doc.HasParseError());
        std::map<std::string, const rapidjson::Value*> manifest;
        std::vector<std::string> all;
        for (const auto& l : doc["layers"].GetArray()) {
            manifest[l["name"].GetString()] = &l;
            all.push_back(dir + "/" + l["name"].GetString());
        }
        // A folder of several boards: one project of each.
        for (const std::vector<std::string>& board : board_manifests::boards_of_folder(all, manifest))
            expect_proposed_answers(w, board, manifest);
    }
    void expect_proposed_answers(korGUIMainFrame& w, std::vector<std::string> files,
                                 const std::map<std::string, const rapidjson::Value*>& manifest) {
        std::vector<std::pair<int, std::string>> copper;  // copper number from the top, path
        std::set<std::string> plated, empty;
        int unnamed = 0;
        for (const std::string& path : files) {
            const rapidjson::Value& l = *manifest.at(fs::path(path).filename().string());
            const std::string type = l["type"].GetString(), side = l["side"].GetString();
            // Two-layer sets may number nothing: the top is 1, the bottom last.
            const int number = l.HasMember("copper_layer") ? l["copper_layer"].GetInt() : side == "top" ? 1 : 99;
            if (type == "copper") copper.push_back({number, path});
            unnamed += type == "other-copper-group" || board_manifests::text_of(l, "guess") == "ask";
            // Unplated holes give no metal; an empty drill file gives no holes.
            if (type == "drill" && !board_manifests::unplated(l) && !board_manifests::empty_drill(l)) plated.insert(path);
            if (type == "drill" && board_manifests::empty_drill(l)) empty.insert(path);
        }
        std::sort(files.begin(), files.end());
        std::sort(copper.rbegin(), copper.rend());  // bottom first
        New_project_wizard wiz(&w);
        dialogs.answers.clear();
        dialogs.seen.clear();
        // The first button of each question; OK of the drill offset, with the offset it proposes.
        for (int i = 0; i < 10; ++i) dialogs.expect({"Drill file offset", "", wxID_OK});
        for (int i = 0; i < 100; ++i) dialogs.expect({"", "", Dialog_Answer::proposed});
        wiz.add_chosen_files(files);
        dialogs.answers.clear();
        bool order_asked = false;
        int asked = 0;
        for (const Seen_Dialog& d : dialogs.seen) {
            asked += d.caption == "What layer is this file?";
            order_asked = order_asked || d.caption == "Inner layer order";
        }
        // Only a file whose name, function and content tell nothing is asked what it is (gEDA's
        // numbered layer groups, a CAM document named by its author).
        EXPECT_EQ(asked, unnamed);
        // A drill file without holes is said to be empty and asked nothing.
        std::set<std::string> said_empty;
        for (const Seen_Dialog& d : dialogs.seen)
            if (d.caption == "Empty drill file" && said_empty.insert(d.text.substr(0, d.text.find('\n'))).second)
                for (const Seen_Dialog& q : dialogs.seen)
                    if (q.caption == "Use as drill file?" || q.caption == "Skip unplated holes?")
                        EXPECT_EQ(q.text.find(d.text.substr(0, d.text.find('\n'))), std::string::npos)
                            << "asked about an empty drill: " << q.text;
        EXPECT_EQ(said_empty, empty);
        std::vector<std::string> metal, want;
        for (const Wizard_Layer& l : wiz.data.layers)
            if (!l.silkscreen) metal.push_back(l.path);
        for (const auto& c : copper) want.push_back(c.second);
        if (order_asked && metal.size() == want.size() && metal.size() > 2) {
            // The names gave no inner order: the ends are the manifest's, the rest its copper.
            EXPECT_EQ(metal.front(), want.front());
            EXPECT_EQ(metal.back(), want.back());
            std::sort(metal.begin(), metal.end());
            std::sort(want.begin(), want.end());
        }
        EXPECT_EQ(metal, want);
        std::set<std::string> vias;
        if (!wiz.data.via_path.empty()) vias.insert(wiz.data.via_path);
        for (const Via_file& f : wiz.data.further_via_files) vias.insert(f.path);
        EXPECT_EQ(vias, plated);
        // What the proposed answers build, at a coarse resolution (at most 0.4 million pixels a
        // layer): each electric layer its file's copper, every hole on the board, the electrodes
        // the world finds those counted by hand.
        Wizard_Data built = wiz.data;
        const double area = (built.x_max - built.x_min) * (built.y_max - built.y_min);
        built.dpi = std::floor(std::min(200.0, std::sqrt(0.4e6 / std::max(area, 1e-6))));
        const board_islands::Built b = board_islands::check_world(generate_stackup_from_wizard(built), "proposed answers");
        EXPECT_EQ(b.copper_differ, 0);
        EXPECT_EQ(b.holes_off, 0) << "holes cut off by the board";
        EXPECT_EQ(b.program, b.by_hand) << "electrodes found against counted";
        // A Gerber job among the files gives the board's thickness: its "BoardThickness" (EAGLE 9.6
        // under "Overall"), else the sum of its material stack-up.
        for (const std::string& f : files) {
            if (fs::path(f).extension() != ".gbrjob") continue;
            std::ifstream job(f, std::ios::binary);
            const std::string json((std::istreambuf_iterator<char>(job)), std::istreambuf_iterator<char>());
            rapidjson::Document d;
            d.Parse(json.c_str());
            ASSERT_FALSE(d.HasParseError()) << f;
            double mm = 0;
            for (const char* section : {"GeneralSpecs", "Overall"})
                if (d.HasMember(section) && d[section].HasMember("BoardThickness") && d[section]["BoardThickness"].IsNumber())
                    mm = d[section]["BoardThickness"].GetDouble();
            if (!(mm > 0) && d.HasMember("MaterialStackup"))
                for (const auto& l : d["MaterialStackup"].GetArray())
                    if (l.HasMember("Thickness") && l["Thickness"].IsNumber()) mm += l["Thickness"].GetDouble();
            if (mm > 0) {
                EXPECT_NEAR(wiz.data.total_thickness * 25.4, mm, 0.005) << f;
                // ... and is used, so not named among the files left out.
                for (const Seen_Dialog& d : dialogs.seen)
                    if (d.caption == "Files left out") EXPECT_EQ(d.text.find(f), std::string::npos) << d.text;
            }
        }
    }
    // One "Add layer(s)" with the file chosen in the file dialog and the questions it raises.
    void add(New_project_wizard& wiz, const std::string& path, std::vector<Dialog_Answer> questions = {}) {
        dialogs.expect({"Open gerber or drill file", "", wxID_OK, {}, path});
        for (auto& q : questions) dialogs.expect(q);
        click(*wiz.add_layers_button);
        EXPECT_TRUE(dialogs.answers.empty()) << "unanswered: " << dialogs.answers.front().caption;
    }
};

// The answer to "What layer is this file?" for a file of an unknown name: the user picks the
// entry `label` in the shown list and presses OK. `seen` receives the list's text.
Dialog_Answer unknown_layer_answer(const std::string& label, std::string* seen = nullptr) {
    Dialog_Answer a{"What layer is this file?", "", wxID_OK};
    a.run = true;
    a.act = [label, seen](wxDialog& d) {
        auto& list = dynamic_cast<Select_Item_From_List&>(d);
        if (seen) *seen = text_of(list.label->GetLabel());
        ASSERT_TRUE(list.IsShown());
        ASSERT_TRUE(list.list->IsShown() && list.list->IsEnabled());
        const int at = list.list->FindString(wxString::FromUTF8(label));
        ASSERT_NE(at, wxNOT_FOUND) << label;
        pick_row(*list.list, at);
        ASSERT_TRUE(list.ok_button->IsShown() && list.ok_button->IsEnabled());
        click(*list.ok_button);
    };
    return a;
}

long metal(const std::vector<uint8_t>& r) {
    long n = 0;
    for (uint8_t v : r) n += v != 0;
    return n;
}

}  // namespace

TEST_F(Wizard_Test, NewProjectWizardBuildsTheStackUpEndToEnd) {
    korGUIMainFrame& w = start();
    const Board_files f = write_board();
    std::optional<World> result;
    bool drove = false;
    dialogs.expect({"Create new project", "", wxID_OK, {}, "", [&](wxDialog& d) {
        auto& wiz = dynamic_cast<New_project_wizard&>(d);
        EXPECT_EQ(text_of(wiz.dpi_text->GetValue()), "600");
        add(wiz, f.bottom);
        add(wiz, f.top);
        // The outline gives the board extent and makes the fields editable.
        add(wiz, f.outline, {{"Extract dimension from file?", "appears to be a border layer.", wxID_YES}});
        EXPECT_FALSE(wiz.data.fit_to_design);
        EXPECT_TRUE(wiz.x_max_text->IsEnabled());
        EXPECT_NEAR(wiz.data.x_min, -0.005, 1e-9);
        EXPECT_NEAR(wiz.data.x_max, 2.005, 1e-9);
        EXPECT_NEAR(wiz.data.y_max, 1.005, 1e-9);
        EXPECT_EQ(text_of(wiz.x_max_text->GetValue()), "2.005");
        // The drill file becomes the via file; its unconfirmed format is asked about once, with
        // the format autodetected against the board: 0.55 .. 1.5 in by 0.45 .. 0.5 in.
        add(wiz, f.drill, {{"Use as drill file?", "appears to be a drill file.", wxID_YES},
                           {"Use default drill file settings", "X size:[0.54 : 1.51] (Inches)", wxID_YES}});
        EXPECT_EQ(text_of(wiz.via_text->GetValue()), f.drill);
        EXPECT_TRUE(wiz.data.via_drill_settings.confirmed);
        EXPECT_TRUE(wiz.data.via_drill_settings.use_format);
        // The header's ",LZ": leading zeros written, so two integer digits.
        EXPECT_EQ(wiz.data.via_drill_settings.zero_suppression, 2);
        EXPECT_EQ(wiz.data.via_drill_settings.decimals, 2);
        add(wiz, f.silk, {{"Add as silkscreen?", "appears to be a silkscreen layer.", wxID_YES}});
        ASSERT_EQ(wiz.data.layers.size(), 3u);
        EXPECT_EQ(wiz.data.layers[0].path, f.bottom);
        EXPECT_EQ(wiz.data.layers[1].path, f.top);
        EXPECT_TRUE(wiz.data.layers[2].silkscreen);
        // The grid shows the top of the stack first: the silkscreen row, named 2.
        wxPGProperty* first = wiz.layer_grid->GetPropertyByName("2");
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(text_of(first->GetLabel()), "Silkscreen - " + f.silk);

        // Autodetect: one progress dialog per layer; the pads' 0.01 in gap wins (296.98 dpi),
        // proposed as the round figure above it, with the raster it gives each layer.
        click(*wiz.autodetect_button);
        EXPECT_EQ(wiz.data.dpi, 300);
        EXPECT_EQ(text_of(wiz.dpi_text->GetValue()), "300");
        EXPECT_EQ(text_of(wiz.dpi_cost_text->GetLabel()).rfind("Each layer: ", 0), 0u) << text_of(wiz.dpi_cost_text->GetLabel());
        screenshot(wiz, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/new_project_wizard.png");

        // Too many pixels: the question; No keeps the wizard open.
        type_text(*wiz.dpi_text, "5000");
        dialogs.expect({"Large DPI/height/width", "Do you want to continue?", wxID_NO});
        click(*wiz.ok_button);
        EXPECT_TRUE(wiz.IsModal());
        type_text(*wiz.dpi_text, "200");
        EXPECT_EQ(wiz.data.dpi, 200);
        drove = true;
        click(*wiz.ok_button);  // 2 x 1 in at 200 dpi: no question, the wizard closes
    }, true});
    result = run_new_project_wizard(&w);
    ASSERT_TRUE(drove);
    ASSERT_TRUE(result.has_value());
    // Building the stack-up converts every design file: the window shows "Please wait" meanwhile.
    ASSERT_FALSE(dialogs.seen.empty());
    EXPECT_TRUE(dialogs.seen.back().progress);
    EXPECT_EQ(dialogs.seen.back().caption, "Please wait");
    const World& s = *result;
    // Copper thickness 0: bottom, via, top, all rasters of the board's size.
    ASSERT_EQ(s.layers.size(), 3u);
    EXPECT_EQ(s.layers[0].type, 1);
    EXPECT_EQ(s.layers[1].type, 0);
    EXPECT_EQ(s.layers[2].type, 1);
    EXPECT_NEAR(s.layers[1].thickness, 0.063, 1e-12);
    EXPECT_EQ(s.layers[1].layer_material, 2);
    EXPECT_EQ(s.layers[0].layer_material, 1);
    EXPECT_TRUE(s.layers[1].via_drill_layer);
    EXPECT_EQ(s.layers[1].source_path, f.drill);
    // Named for their place and their files, not "Layer 0/1/2".
    EXPECT_EQ(s.layers[0].name, "Bottom copper (board.GBL)");
    EXPECT_EQ(s.layers[1].name, "Dielectric (board.drl)");
    EXPECT_EQ(s.layers[2].name, "Top copper (board.GTL)");
    for (int i : {0, 1, 2}) {
        const Layer& l = s.layers[static_cast<size_t>(i)];
        const Gerber_image g = get_gerber_raster(l.source_path, s.x_min, s.x_max, s.y_min, s.y_max, 200, l.drill_settings);
        ASSERT_TRUE(g.valid) << g.error;
        EXPECT_NEAR(l.width, 402, 1);  // 2.01 x 1.01 in at 200 dpi
        EXPECT_NEAR(l.height, 202, 1);
        ASSERT_EQ(g.width, l.width);
        ASSERT_EQ(g.pixels.size(), l.pixels.size());
        long differ = 0;
        for (size_t k = 0; k < g.pixels.size(); ++k) differ += (g.pixels[k] != 0) != (l.pixels[k] != 0);
        EXPECT_EQ(differ, 0) << "layer " << i;
        EXPECT_GT(metal(l.pixels), 0) << "layer " << i;
    }
    // The silkscreen lies on the top copper at 600 dpi: its 0.1 in square is 60 x 60 bits.
    EXPECT_NEAR(s.layers[2].silkscreen_width, 1206, 1);
    EXPECT_EQ(std::count(s.layers[2].silkscreen.begin(), s.layers[2].silkscreen.end(), true), 3600);
}

TEST_F(Wizard_Test, NewProjectMenuInstallsTheGeneratedStackUp) {
    korGUIMainFrame& w = start();
    const Board_files f = write_board();
    dialogs.expect({"Create new project", "", wxID_OK, {}, "", [&](wxDialog& d) {
        auto& wiz = dynamic_cast<New_project_wizard&>(d);
        add(wiz, f.bottom);
        add(wiz, f.top);
        wiz.dpi_text->SetValue("100");
        click(*wiz.ok_button);
    }, true});
    click_menu(w, {"File", "New Project"});
    ASSERT_TRUE(pump_until([&] { return dialogs.answers.empty(); }));
    settle();
    const World& s = w.get_active_stackup();
    ASSERT_EQ(s.layers.size(), 3u);
    EXPECT_EQ(s.layers[0].source_path, f.bottom);
    EXPECT_EQ(s.layers[2].source_path, f.top);
    EXPECT_EQ(s.dpi, 100);
    // Fitted to the designs: bottom plane 0.2 .. 1.8 by 0.2 .. 0.8 and the top pads inside it.
    EXPECT_NEAR(s.x_min, 0.2, 1e-9);
    EXPECT_NEAR(s.x_max, 1.8, 1e-9);
    EXPECT_NEAR(s.y_max, 0.8, 1e-9);
    EXPECT_TRUE(w.project_path.empty());
}

TEST_F(Wizard_Test, GridEditingAndMillimetreFields) {
    korGUIMainFrame& w = start();
    is_inches = false;
    const Board_files f = write_board();
    New_project_wizard wiz(&w);
    // Millimetre labels and fields of a new wizard.
    EXPECT_EQ(text_of(wiz.x_max_label->GetLabel()), "X max: (mm)");
    EXPECT_EQ(text_of(wiz.copper_label->GetLabel()), "Copper thickness: (mm)");
    EXPECT_EQ(text_of(wiz.permittivity_label->GetLabel()), "Permittivity:");
    const std::vector<std::string> fields{text_of(wiz.x_min_text->GetValue()), text_of(wiz.x_max_text->GetValue()),
                                          text_of(wiz.dpi_text->GetValue()), text_of(wiz.permittivity_text->GetValue()),
                                          text_of(wiz.thickness_text->GetValue()), text_of(wiz.copper_text->GetValue())};
    EXPECT_EQ(fields, (std::vector<std::string>{"0", "25.4", "600", "4.8", "1.6", "0"}));
    EXPECT_FALSE(wiz.x_max_text->IsEnabled());
    // "Autodetect" shows its whole label, with room on either side.
    wiz.Show();
    settle();
    wxClientDC dc(wiz.autodetect_button);
    dc.SetFont(wiz.autodetect_button->GetFont());
    EXPECT_GE(wiz.autodetect_button->GetSize().x, dc.GetTextExtent("Autodetect").x + 8);
    EXPECT_GE(wiz.autodetect_button->GetSize().y, dc.GetTextExtent("Autodetect").y + 4);
    // The layer list says which end of the stack is on top.
    bool top_named = false;
    for (wxWindow* child : wiz.GetChildren())
        if (auto* box = dynamic_cast<wxStaticBox*>(child)) top_named |= box->GetLabel().Contains("top of the stack first");
    EXPECT_TRUE(top_named);
    screenshot(wiz, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/new_project_wizard_empty.png");
    // Typing millimetres stores inches; letters keep the value.
    set_check(*wiz.fit_check, false);
    EXPECT_TRUE(wiz.x_max_text->IsEnabled());
    wiz.x_max_text->SetValue("50.8");
    EXPECT_DOUBLE_EQ(wiz.data.x_max, 2.0);
    wiz.x_max_text->SetValue("abc");
    EXPECT_DOUBLE_EQ(wiz.data.x_max, 2.0);
    wiz.copper_text->SetValue("0.035mm");
    EXPECT_NEAR(wiz.data.copper_thickness, 0.035 / 25.4, 1e-15);

    // Three layers; the grid shows the last one on top; up/down/remove follow the selection.
    wiz.add_design_files({f.bottom, f.top, f.silk}, false, {}, {});
    wiz.refresh_dialog(-1);
    ASSERT_EQ(wiz.data.layers.size(), 3u);
    auto row_names = [&] {
        std::vector<std::string> names;
        for (wxPropertyGridIterator it = wiz.layer_grid->GetIterator(wxPG_ITERATE_NORMAL); !it.AtEnd(); ++it)
            if (!(*it)->IsCategory() && (*it)->GetParent()->IsCategory()) names.push_back(text_of((*it)->GetBaseName()));
        return names;
    };
    EXPECT_EQ(row_names(), (std::vector<std::string>{"2", "1", "0"}));
    EXPECT_NE(text_of(wiz.layer_grid->GetPropertyByName("0")->GetValueAsString()).find("X size (mm):[5.08 : 45.72]"),
              std::string::npos);
    click(*wiz.layer_up_button);  // nothing selected: nothing moves
    EXPECT_EQ(wiz.data.layers[0].path, f.bottom);
    select_property(*wiz.layer_grid, wiz.layer_grid->GetPropertyByName("0"));
    click(*wiz.layer_up_button);
    EXPECT_EQ(wiz.data.layers[1].path, f.bottom);
    EXPECT_EQ(wiz.get_selected_layer_index(), 1);
    select_property(*wiz.layer_grid, wiz.layer_grid->GetPropertyByName("2"));
    click(*wiz.layer_up_button);  // the top row only re-selects itself
    EXPECT_EQ(wiz.get_selected_layer_index(), 2);
    EXPECT_EQ(wiz.data.layers[2].path, f.silk);
    click(*wiz.layer_down_button);
    EXPECT_EQ(wiz.data.layers[1].path, f.silk);
    // Ticking "Invert layer contents" changes the layer at once.
    wxPGProperty* invert = wiz.layer_grid->GetPropertyByName("1")->Item(0);
    ASSERT_NE(invert, nullptr);
    EXPECT_EQ(wiz.layer_index_of_property(invert), 1);
    wiz.layer_grid->ChangePropertyValue(invert, true);
    EXPECT_TRUE(wiz.data.layers[1].invert);
    // Remove: the same index stays selected while valid.
    click(*wiz.remove_layer_button);
    EXPECT_EQ(wiz.data.layers.size(), 2u);
    EXPECT_EQ(wiz.get_selected_layer_index(), 1);
    click(*wiz.remove_layer_button);
    click(*wiz.remove_layer_button);
    EXPECT_TRUE(wiz.data.layers.empty());
    EXPECT_EQ(wiz.get_selected_layer_index(), -1);
    // Autodetect with no layers gives the floor.
    click(*wiz.autodetect_button);
    EXPECT_EQ(wiz.data.dpi, 100);
    is_inches = true;
}

// A layer drawn from the origin keeps its edge at 0.0 on the board (its copper would fall off
// it otherwise); an edge that is no number widens nothing.
TEST_F(Wizard_Test, FittingCountsEdgesAtZeroAndLargeDpiQuestionRemembersItsBox) {
    korGUIMainFrame& w = start();
    New_project_wizard wiz(&w);
    Wizard_Layer a, b, c;
    a.x_min = 0, a.x_max = 2, a.y_min = 0, a.y_max = 1;
    b.x_min = 0.5, b.x_max = 3, b.y_min = 0.25, b.y_max = 4;
    c.x_min = std::nan(""), c.x_max = std::numeric_limits<double>::infinity(), c.y_min = -1, c.y_max = 2;
    wiz.data.layers = {a, b, c};
    wiz.refresh_dialog(-1);
    EXPECT_EQ(wiz.data.x_min, 0);
    EXPECT_EQ(wiz.data.x_max, 3);
    EXPECT_EQ(wiz.data.y_min, -1);
    EXPECT_EQ(wiz.data.y_max, 4);

    show_dpi_warning = true;
    EXPECT_TRUE(confirm_large_dpi(&wiz, 10, 10, 600));  // 36,000,000 pixels exactly
    dialogs.expect({"Large DPI/height/width", "very large", wxID_NO, true});
    EXPECT_FALSE(confirm_large_dpi(&wiz, 10, 10, 601));
    EXPECT_FALSE(show_dpi_warning);
    EXPECT_TRUE(confirm_large_dpi(&wiz, 10, 10, 601));  // not asked again
    EXPECT_NE(read_file(data_folder() + "/preferences.xml").find("show_dpi_warning"), std::string::npos);
    show_dpi_warning = true;
}

TEST_F(Wizard_Test, QuestionsSkipAndFailuresAreReportedUnderWindowManager) {
    korGUIMainFrame& w = start();
    const Board_files f = write_board();
    const std::string mech = write("board-Dwgs_User.gbr", kHead + region(0, 0, 0.1, 0.1) + "M02*\n");
    const std::string mask = write("board.GTS", kHead + region(0, 0, 0.1, 0.1) + "M02*\n");
    const std::string paste = write("board.GTP", kHead + region(0, 0, 0.1, 0.1) + "M02*\n");
    const std::string junk = write("notes.pho", "hello\n");
    New_project_wizard wiz(&w);
    wiz.Show();  // its buttons are clicked, so it is on the screen
    add(wiz, mech, {{"Skip mechanical layer?", "appears to be a mechanical layer.", wxID_YES}});
    add(wiz, mask, {{"Skip soldermask?", "appears to be a soldermask layer.", wxID_YES}});
    add(wiz, paste, {{"Skip pastemask?", "appears to be a pastemask layer.", wxID_YES}});
    add(wiz, f.silk, {{"Add as silkscreen?", "", wxID_CANCEL}});
    add(wiz, f.outline, {{"Extract dimension from file?", "", wxID_CANCEL}});
    EXPECT_TRUE(wiz.data.layers.empty());
    EXPECT_TRUE(wiz.data.fit_to_design);
    add(wiz, mech, {{"Skip mechanical layer?", "", wxID_NO}});
    ASSERT_EQ(wiz.data.layers.size(), 1u);
    EXPECT_EQ(wiz.data.layers[0].layer_type, 10);  // MECHANICAL, used as a conductive layer
    // A file that is no design file: asked about (its name says nothing), then refused with
    // the converter's reason.
    add(wiz, junk, {unknown_layer_answer("Top copper"),
                    {"Unable to open file", "please make sure that the file is a valid gerber file.", wxID_OK}});
    EXPECT_EQ(wiz.data.layers.size(), 1u);
    // Parameter files, logs and reports beside the layers are left out, saying so.
    const std::string param = write("nc_param.txt", "FORMAT 2.5\nOUTPUT-UNITS ENGLISH\n");
    add(wiz, param, {{"Files left out", "nc_param.txt", wxID_OK}});
    EXPECT_EQ(wiz.data.layers.size(), 1u);
    EXPECT_TRUE(wiz.data.via_path.empty());
    // A via file that fails keeps the previous one.
    wiz.set_via_file(f.bottom);
    EXPECT_EQ(wiz.data.via_path, f.bottom);
    dialogs.expect({"Unable to open file", "valid gerber file.", wxID_OK});
    wiz.set_via_file(junk);
    dialogs.expect({"Unable to open file", "unable to read file.", wxID_OK});
    wiz.set_via_file(data_dir() + "/gone.gbr");
    EXPECT_EQ(wiz.data.via_path, f.bottom);
    // A valid drill program without a hole is an empty layer, not a file that fails.
    dialogs.expect({"Empty drill file", "Empty layer: the file draws nothing", wxID_OK});
    wiz.set_via_file(write("no-holes.drl", "M48\nINCH,TZ\nT1C0.02\n%\nT1\nM30\n"));
    EXPECT_EQ(wiz.data.via_path, f.bottom);
    click(*wiz.via_clear_button);
    EXPECT_TRUE(wiz.data.via_path.empty());
    // Cancelled file dialog: nothing changes.
    dialogs.expect({"Open gerber or drill file", "", wxID_CANCEL});
    click(*wiz.add_layers_button);
    EXPECT_EQ(wiz.data.layers.size(), 1u);
    // A missing file among others.
    dialogs.expect({"Unable to open file", "unable to read file.", wxID_OK});
    wiz.add_design_files({f.bottom, data_dir() + "/gone.gbr", f.top}, false, {}, {1, 2});
    ASSERT_EQ(wiz.data.layers.size(), 3u);
    EXPECT_EQ(wiz.data.layers[1].layer_type, 1);
    EXPECT_EQ(wiz.data.layers[2].layer_type, 0);  // the type list is shorter than the path list
    // A negative-polarity file starts inverted.
    const std::string neg = write("neg.gbr", kHead + "%TF.FilePolarity,Negative*%\n" + region(0, 0, 1, 1) + "M02*\n");
    wiz.add_design_files({neg}, false, {}, {});
    EXPECT_TRUE(wiz.data.layers.back().invert);
}

// A border whose box does not hold the copper is not taken without a word: the user is told
// and may take the layers' extent instead, or keep the border.
TEST_F(Wizard_Test, ABorderSmallerThanTheCopperIsSaid) {
    korGUIMainFrame& w = start();
    const std::string top = write("small-border.GTL", kHead + region(0, 0, 1, 1) + "M02*\n");
    const std::string outline = write("small-border.GKO", kHead + "%ADD10C,0.01*%\nD10*\nX2000Y2000D02*\nX6000Y2000D01*\n"
                                                                "X6000Y6000D01*\nX2000Y6000D01*\nX2000Y2000D01*\nM02*\n");
    for (const int answer : {wxID_YES, wxID_NO}) {
        New_project_wizard wiz(&w);
        dialogs.expect({"Extract dimension from file?", "appears to be a border layer.", wxID_YES});
        dialogs.expect({"Border smaller than the copper", "does not hold the copper layers", answer});
        wiz.add_chosen_files({top, outline});
        EXPECT_TRUE(dialogs.answers.empty()) << "unanswered: " << dialogs.answers.front().caption;
        const double want_min = answer == wxID_YES ? 0.0 : 0.195, want_max = answer == wxID_YES ? 1.0 : 0.605;
        EXPECT_NEAR(wiz.data.x_min, want_min, 0.01);
        EXPECT_NEAR(wiz.data.x_max, want_max, 0.01);
        EXPECT_NEAR(wiz.data.y_max, want_max, 0.01);
        EXPECT_EQ(wiz.data.fit_to_design, answer == wxID_YES);
    }
}

// A negative plane (X2 FilePolarity,Negative) draws its pull-back as a stroke 0.03 in past the
// board: that is no copper beyond the border, so nothing is asked, the board is the outline's,
// and the plane is metal up to the board's edge. Without the outline the board is the positive
// copper's extent, where the plane ends too.
TEST_F(Wizard_Test, ANegativePlanesPullBackIsNoCopperPastTheBorder) {
    korGUIMainFrame& w = start();
    const std::string top = write("planes.GTL", kHead + region(0.1, 0.1, 1.9, 0.9) + "M02*\n");
    const std::string plane = write("planes.GP1", "%TF.FilePolarity,Negative*%\n" + kHead +
                                                      "%ADD10C,0.02*%\nD10*\nX-300Y-300D02*\nX20300Y-300D01*\n"
                                                      "X20300Y10300D01*\nX-300Y10300D01*\nX-300Y-300D01*\n"
                                                      "%ADD12C,0.05*%\nD12*\nX10000Y5000D03*\nM02*\n");
    const std::string outline = write("planes.GM1", kHead + "%ADD11C,0.001*%\nD11*\nX0Y0D02*\nX20000Y0D01*\n"
                                                            "X20000Y10000D01*\nX0Y10000D01*\nX0Y0D01*\nM02*\n");
    for (const bool with_outline : {true, false}) {
        New_project_wizard wiz(&w);
        if (with_outline) dialogs.expect({"Extract dimension from file?", "appears to be a border layer.", wxID_YES});
        std::vector<std::string> files{top, plane};
        if (with_outline) files.push_back(outline);
        wiz.add_chosen_files(files);
        EXPECT_TRUE(dialogs.answers.empty()) << "unanswered: " << dialogs.answers.front().caption;
        dialogs.answers.clear();
        const double x0 = with_outline ? -0.0005 : 0.1, x1 = with_outline ? 2.0005 : 1.9;
        EXPECT_NEAR(wiz.data.x_min, x0, 1e-6) << with_outline;
        EXPECT_NEAR(wiz.data.x_max, x1, 1e-6) << with_outline;
        ASSERT_EQ(wiz.data.layers.size(), 2u);
        EXPECT_TRUE(wiz.data.layers[0].invert != wiz.data.layers[1].invert);
        // The plane's metal reaches the board's edge all round; only its clearance is bare.
        Wizard_Data built = wiz.data;
        built.dpi = 100;
        const World world = generate_stackup_from_wizard(built);
        int planes = 0;
        for (const Layer& l : world.layers) {
            if (l.source_path != plane) continue;
            ++planes;
            long edge = 0, edge_metal = 0;
            for (int32_t r = 0; r < l.height; ++r)
                for (int32_t c = 0; c < l.width; ++c) {
                    if (r != 0 && c != 0 && r != l.height - 1 && c != l.width - 1) continue;
                    ++edge;
                    edge_metal += l.pixels[static_cast<size_t>(r) * static_cast<size_t>(l.width) + static_cast<size_t>(c)] != 0;
                }
            EXPECT_EQ(edge_metal, edge) << with_outline;
            EXPECT_LT(metal(l.pixels), static_cast<long>(l.pixels.size())) << "the clearance is bare";
            EXPECT_GT(metal(l.pixels), static_cast<long>(l.pixels.size()) - 40);
        }
        EXPECT_EQ(planes, 1);
    }
}

// A file whose name follows no convention is never made a copper layer unasked: the user says
// what it is, and the answer decides what becomes of it.
TEST_F(Wizard_Test, FileOfUnknownNameIsAskedAbout) {
    korGUIMainFrame& w = start();
    const Board_files f = write_board();
    const std::string bottom = write("plane.pho", kHead + region(0.2, 0.2, 1.8, 0.8) + "M02*\n");
    const std::string legend = write("art3.pho", kHead + region(1.2, 0.3, 1.3, 0.4) + "M02*\n");
    const std::string extra = write("art4.pho", kHead + region(0, 0, 0.1, 0.1) + "M02*\n");
    const std::string border = write("art5.pho", kHead + "%ADD10C,0.01*%\nD10*\nX0Y0D02*\nG01X30000Y0D01*\n"
                                                         "X30000Y20000D01*\nX0Y20000D01*\nX0Y0D01*\nM02*\n");
    New_project_wizard wiz(&w);
    wiz.Show();
    add(wiz, f.top);
    std::string text;
    Dialog_Answer first = unknown_layer_answer("Bottom copper", &text);
    const auto pick = first.act;
    first.act = [&, pick](wxDialog& d) {
        screenshot(d, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/wizard_unknown_layer.png");
        pick(d);
    };
    add(wiz, bottom, {first});
    EXPECT_NE(text.find(bottom), std::string::npos) << text;
    add(wiz, legend, {unknown_layer_answer("Top silkscreen")});
    add(wiz, extra, {unknown_layer_answer("Skip this file")});
    add(wiz, extra, {{"What layer is this file?", "", wxID_CANCEL}});  // closed: skipped as well
    add(wiz, border, {unknown_layer_answer("Board outline (use as border)")});
    ASSERT_EQ(wiz.data.layers.size(), 3u);
    EXPECT_EQ(wiz.data.layers[0].path, f.top);
    EXPECT_EQ(wiz.data.layers[1].path, bottom);
    EXPECT_EQ(wiz.data.layers[1].layer_type, BOTTOM_GERBER);
    EXPECT_EQ(wiz.data.layers[2].path, legend);
    EXPECT_EQ(wiz.data.layers[2].layer_type, TOP_SILKSCREEN);
    EXPECT_TRUE(wiz.data.layers[2].silkscreen);
    EXPECT_FALSE(wiz.data.fit_to_design);
    EXPECT_NEAR(wiz.data.x_max - wiz.data.x_min, 3.01, 1e-9);
    // A drawing of the user's own (DXF, SVG, image) is no fabrication file: not asked about.
    EXPECT_TRUE(is_drawing_file("/x/sensor.DXF"));
    EXPECT_FALSE(is_drawing_file("/x/plane.pho"));
    wiz.Hide();
}

TEST_F(Wizard_Test, DrillFormatListAndSilencingUnderWindowManager) {
    start();
    install_drill_format_dialog();
    // A board of 2 x 1 in; a drill file with coordinates in an unknown format.
    const std::string drl = write("fmt.drl", "M48\nT1C0.02\n%\nT1\nX005500Y004500\nX015000Y005000\nM30\n");
    Wizard_Data wizard;
    wizard.x_max = 2;
    Drill_settings drill;
    drill.drill_file_found = true;
    // No: the list of 31 formats; pick "mm, lz: none, dec: 3" (entry 1 + 15 + 1).
    dialogs.expect({"Use default drill file settings", "pressing no will allow you to manually choose another format.", wxID_NO});
    Dialog_Answer pick{"", "", wxID_OK};
    pick.run = true;
    pick.act = [](wxDialog& d) {
        auto& list = dynamic_cast<Select_Item_From_List&>(d);
        ASSERT_EQ(list.list->GetCount(), 31u);
        EXPECT_EQ(text_of(list.list->GetString(0)).rfind("Default X size:[0.540 : 1.510], Y size:[", 0), 0u)
            << text_of(list.list->GetString(0));
        EXPECT_EQ(text_of(list.list->GetString(17)).rfind("mm, lz: none, dec: 3 X size:[", 0), 0u);
        // OK takes the chosen entry: it is live only while one is chosen.
        EXPECT_EQ(list.ok_button->IsEnabled(), list.list->GetSelection() >= 0);
        pick_row(*list.list, 17);
        click(*list.ok_button);
    };
    dialogs.expect(pick);
    drill_format_dialog(drl, drill, &wizard, nullptr);
    EXPECT_TRUE(drill.use_format);
    EXPECT_FALSE(drill.in_inches);
    EXPECT_EQ(drill.decimals, 3);
    // Ticking the box silences later questions in this session.
    Drill_settings second;
    second.drill_file_found = true;
    dialogs.expect({"Use default drill file settings", "", wxID_YES, true});
    drill_format_dialog(drl, second, &wizard, nullptr);
    EXPECT_EQ(second.decimals, 4);  // autodetected: inches, no suppression, 4 decimals
    EXPECT_TRUE(drill_format_dialog_silenced());
    Drill_settings third;
    third.drill_file_found = true;
    drill_format_dialog(drl, third, &wizard, nullptr);
    EXPECT_FALSE(third.use_format);
    drill_format_dialog_silenced() = false;
}

// Inner copper layers whose names give no number (KiCad 2013's "-Inner_GND", or files
// answered "Inner copper") are ordered in one question for all of them, the next free copper
// numbers proposed; the numbers the user types stack the batch, whatever the selection order.
TEST_F(Wizard_Test, InnerLayersWithoutNumbersAreOrderedInOneQuestion) {
    korGUIMainFrame& w = start();
    const std::string plane = kHead + region(0.2, 0.2, 1.8, 0.8) + "M02*\n";
    // One answer to "Inner layer order": the proposed numbers are read into `proposed`, then
    // `numbers` typed (none: OK as proposed).
    auto inner_order = [](std::vector<int> numbers, std::vector<int>* proposed) {
        Dialog_Answer q{"Inner layer order", "", wxID_OK};
        q.run = true;
        q.act = [numbers, proposed](wxDialog& d) {
            std::vector<wxSpinCtrl*> spins;
            for (wxWindow* c : d.GetChildren())
                if (auto* s = dynamic_cast<wxSpinCtrl*>(c)) spins.push_back(s);
            for (wxSpinCtrl* s : spins) {
                ASSERT_TRUE(s->IsShown() && s->IsEnabled());
                proposed->push_back(s->GetValue());
            }
            ASSERT_TRUE(numbers.empty() || numbers.size() == spins.size());
            for (size_t k = 0; k < numbers.size(); ++k) set_spin(*spins[k], numbers[k]);
            screenshot(d, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/inner_layer_order.png");
            wxButton* ok = find_button(d, "OK");
            ASSERT_NE(ok, nullptr);
            real_click(*ok, std::chrono::milliseconds(0));
        };
        return q;
    };
    {
        // Six layers of KiCad 2013: the inner four named by their use only.
        const std::vector<std::string> names{"six-Front.gtl", "six-Inner_GND.gbr", "six-Inner_Analog_Signal.gbr",
                                             "six-Inner_Power.gbr", "six-Inner_Digital_Signal.gbr", "six-Back.gbl"};
        std::vector<std::string> files;
        for (const std::string& n : names) files.push_back(write(n, plane));
        New_project_wizard wiz(&w);
        std::vector<int> proposed;
        // The real order from the top: signal, ground, power, signal.
        dialogs.expect(inner_order({3, 2, 4, 5}, &proposed));
        wiz.add_chosen_files(files);
        EXPECT_TRUE(dialogs.answers.empty());
        EXPECT_EQ(proposed, (std::vector<int>{2, 3, 4, 5}));
        ASSERT_EQ(wiz.data.layers.size(), 6u);
        const std::vector<std::string> bottom_first{files[5], files[4], files[3], files[1], files[2], files[0]};
        for (size_t i = 0; i < 6; ++i) EXPECT_EQ(wiz.data.layers[i].path, bottom_first[i]) << i;
    }
    {
        // Two files of unknown names, answered "Inner copper" beside a numbered layer 2: the
        // numbers proposed are the free ones, and OK keeps the selection order.
        const std::string a = write("plane-a.pho", plane), b = write("plane-b.pho", plane);
        const std::string l2 = write("board_L2.gbr", plane);
        New_project_wizard wiz(&w);
        std::vector<int> proposed;
        dialogs.expect(unknown_layer_answer("Inner copper"));
        dialogs.expect(unknown_layer_answer("Inner copper"));
        dialogs.expect(inner_order({}, &proposed));
        wiz.add_chosen_files({a, b, l2});
        EXPECT_TRUE(dialogs.answers.empty());
        EXPECT_EQ(proposed, (std::vector<int>{3, 4}));
        ASSERT_EQ(wiz.data.layers.size(), 3u);
        EXPECT_EQ(wiz.data.layers[0].path, b);
        EXPECT_EQ(wiz.data.layers[1].path, a);
        EXPECT_EQ(wiz.data.layers[2].path, l2);
        EXPECT_EQ(wiz.data.layers[0].layer_type, MIDDLE_GERBER);
    }
}

// Separate blobs of metal (4-connected) in a raster of `width` columns.
long blobs(const std::vector<uint8_t>& r, int32_t width) {
    std::vector<uint8_t> seen(r.size(), 0);
    long n = 0;
    std::vector<size_t> stack;
    for (size_t i = 0; i < r.size(); ++i) {
        if (!r[i] || seen[i]) continue;
        ++n;
        stack.assign(1, i);
        seen[i] = 1;
        while (!stack.empty()) {
            const size_t k = stack.back();
            stack.pop_back();
            const size_t w = static_cast<size_t>(width);
            for (const size_t m : {k % w ? k - 1 : k, k % w + 1 < w ? k + 1 : k, k >= w ? k - w : k, k + w < r.size() ? k + w : k})
                if (r[m] && !seen[m]) seen[m] = 1, stack.push_back(m);
        }
    }
    return n;
}

// EasyEDA writes plated holes and vias to two drill files: both are kept, each in its own
// format, the via layer holds the holes of both, and the project stores both files and
// rebuilds them after the originals are gone. The via file is taken first here (its 84 vias
// are among the 121 hits of the other file, which adds 37 pad holes and 7 slots: 128 holes in
// all, the hit lines of EasyEDA's files). A report and a document layer in the selection are
// left out, unasked.
TEST_F(Wizard_Test, EveryDrillFileOfABoardKeepsItsHoles) {
    const std::string root = std::string(KORVEL_SOURCE_DIR) + "/../shared/fixtures/gerber/more-boards/easyeda-simplefoc";
    const std::string alt = std::string(KORVEL_SOURCE_DIR) + "/../../shared/fixtures/gerber/more-boards/easyeda-simplefoc";
    const std::string board = fs::exists(root) ? root : alt;
    if (!fs::exists(board)) GTEST_SKIP() << "EasyEDA fixture board not found at " << root;
    korGUIMainFrame& w = start();
    install_drill_format_dialog();
    const std::string dir = data_dir() + "/easyeda";
    fs::create_directories(dir);
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(board)) {
        const std::string n = e.path().filename().string();
        if (n == "LICENSE" || n == "SOURCE" || n == "manifest.json") continue;
        fs::copy_file(e.path(), dir + "/" + n);
        files.push_back(dir + "/" + n);
    }
    std::sort(files.rbegin(), files.rend());  // the via file before the other
    const std::string pth = dir + "/Drill_PTH_Through.DRL", vias = dir + "/Drill_PTH_Through_Via.DRL";
    New_project_wizard wiz(&w);
    dialogs.expect({"Files left out", "Gerber_DocumentLayer.GDL", wxID_OK});
    dialogs.expect({"Add as silkscreen?", "", wxID_CANCEL});
    for (int i = 0; i < 2; ++i) dialogs.expect({"Skip pastemask?", "", wxID_YES});
    for (int i = 0; i < 2; ++i) dialogs.expect({"Skip soldermask?", "", wxID_YES});
    dialogs.expect({"Add as silkscreen?", "", wxID_CANCEL});
    dialogs.expect({"Extract dimension from file?", "", wxID_YES});
    for (int i = 0; i < 2; ++i) dialogs.expect({"Use as drill file?", "", wxID_YES});
    for (int i = 0; i < 2; ++i) dialogs.expect({"Use default drill file settings", "", wxID_YES});
    wiz.add_chosen_files(files);
    EXPECT_TRUE(dialogs.answers.empty()) << "unanswered: " << dialogs.answers.front().caption;
    for (const Seen_Dialog& d : dialogs.seen) EXPECT_EQ(d.caption.find("Replace"), std::string::npos) << d.caption;
    ASSERT_EQ(wiz.data.layers.size(), 2u);
    EXPECT_EQ(wiz.data.via_path, vias);
    ASSERT_EQ(wiz.data.further_via_files.size(), 1u);
    EXPECT_EQ(wiz.data.further_via_files[0].path, pth);
    EXPECT_TRUE(wiz.data.further_via_files[0].drill_settings.drill_file_found);
    // Below the field "Via layer:" the other file is named.
    const std::string further = "Drill_PTH_Through.DRL";
    EXPECT_TRUE(wiz.further_via_label->IsShown());
    EXPECT_NE(text_of(wiz.further_via_label->GetLabel()).find(further), std::string::npos);

    wiz.data.dpi = 400;  // vias of 0.3 mm stay apart from the pads' holes
    const World s = generate_stackup_from_wizard(wiz.data);
    ASSERT_EQ(s.layers.size(), 3u);
    const Layer& via = s.layers[1];
    ASSERT_EQ(via.additional_filenames.size(), 1u);
    EXPECT_EQ(via.source_path, vias);
    EXPECT_EQ(via.additional_filenames[0], pth);
    const long holes = 121 + 7;
    EXPECT_EQ(blobs(via.pixels, via.width), holes);

    // Stored and read back without the files on disk: the holes of both come from the project.
    const std::string bytes = write_with([&](Output_Archive& ar) { put(ar, s); });
    fs::remove(pth);
    fs::remove(vias);
    World back;
    read_with(bytes, [&](Input_Archive& ar) { get(ar, back); });
    ASSERT_EQ(back.layers.size(), 3u);
    back.layers[1].pixels.assign(back.layers[1].pixels.size(), 0);
    refresh_layers_from_design_files(back, [](const std::string& path) { ADD_FAILURE() << "unreadable " << path; });
    EXPECT_EQ(blobs(back.layers[1].pixels, back.layers[1].width), holes);
}

// A PADS drill program without a header whose origin lies 20.9 in, 14.8 in away from the
// Gerbers': no format puts its holes on the copper. The format question says so, with the count,
// and the offset that follows puts every hole on its pad once the user centres it.
TEST_F(Wizard_Test, DrillWithItsOwnOriginIsReportedAndShiftedOntoTheCopper) {
    korGUIMainFrame& w = start();
    install_drill_format_dialog();
    std::string pads = kHead + "%ADD10C,0.06*%\nD10*\n", drill = "%\nT1C.030F095S3\n";
    std::vector<std::pair<double, double>> centres;
    for (int k = 0; k < 10; ++k) {
        const double x = 0.3 + 0.15 * k, y = k % 2 ? 0.5 : 0.7;
        centres.push_back({x, y});
        pads += "X" + c4(x) + "Y" + c4(y) + "D03*\n";
        // Trailing zeros dropped, two integer digits: 21.20 in is "2120".
        auto tz = [](double v) {
            std::string t = std::to_string(std::llround(v * 100));
            while (t.size() > 2 && t.back() == '0') t.pop_back();
            return t;
        };
        drill += "X" + tz(x + 20.9) + "Y" + tz(y + 14.8) + "\n";
    }
    const std::string top = write("amp.GTL", pads + "M02*\n");
    const std::string drl = write("amp-drill.drl", drill + "M30\n");
    New_project_wizard wiz(&w);
    wiz.add_design_files({top}, false, {}, {TOP_GERBER});
    ASSERT_EQ(wiz.data.layers.size(), 1u);
    wiz.fit_extents_to_layers();
    std::string offset_seen;
    dialogs.expect({"Use default drill file settings", "Only 0 of 10 holes land on the board's pads", wxID_YES});
    Dialog_Answer offset{"Drill file offset", "", wxID_OK};
    offset.run = true;
    offset.act = [&](wxDialog& d) {
        wxButton* centre = find_button(d, "Centre on the copper");
        ASSERT_NE(centre, nullptr);
        ASSERT_TRUE(centre->IsShown() && centre->IsEnabled());
        real_click(*centre);
        ASSERT_TRUE(pump_until([&] {
            for (wxWindow* c : d.GetChildren())
                if (auto* t = dynamic_cast<wxStaticText*>(c); t && text_of(t->GetLabel()).find("Format: inches, lz: TZ") == 0)
                    return true;
            return false;
        })) << "the format is not shown after centring";
        screenshot(d, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/drill_file_offset.png");
        for (wxWindow* c : d.GetChildren())
            if (auto* t = dynamic_cast<wxStaticText*>(c)) offset_seen += text_of(t->GetLabel()) + "\n";
        wxButton* ok = find_button(d, "OK");
        ASSERT_NE(ok, nullptr);
        real_click(*ok, std::chrono::milliseconds(0));
    };
    dialogs.expect(offset);
    wiz.set_via_file(drl);
    EXPECT_TRUE(dialogs.answers.empty()) << "unanswered: " << dialogs.answers.front().caption;
    ASSERT_EQ(wiz.data.via_path, drl);
    EXPECT_NE(offset_seen.find("Holes on pads: 10 of 10"), std::string::npos) << offset_seen;
    const Drill_settings& d = wiz.data.via_drill_settings;
    EXPECT_NEAR(d.x_shift, -20.9, 0.01);
    EXPECT_NEAR(d.y_shift, -14.8, 0.01);
    // The holes as the converter draws them, shifted: one on every pad centre written above.
    const double dpi = 200, x0 = wiz.data.x_min, x1 = wiz.data.x_max, y0 = wiz.data.y_min, y1 = wiz.data.y_max;
    const Gerber_image holes = get_gerber_raster(drl, x0, x1, y0, y1, dpi, d);
    ASSERT_TRUE(holes.valid) << holes.error;
    for (const auto& [x, y] : centres) {
        const long c = std::lround((x - x0) * dpi), r = std::lround((y1 - y) * dpi);
        ASSERT_TRUE(c >= 0 && r >= 0 && c < holes.width && r < holes.height) << x << ", " << y;
        EXPECT_NE(holes.pixels[static_cast<size_t>(r * holes.width + c)], 0) << "no hole on the pad at " << x << ", " << y;
    }
}

// A file named as copper that holds a drawing (only lines, or an Altium layer without its
// copper order) is asked about, not stacked as metal unseen; the answer decides.
TEST_F(Wizard_Test, DrawingNamedAsCopperIsAskedAbout) {
    korGUIMainFrame& w = start();
    const std::string lines = kHead + "%ADD10C,0.01*%\nD10*\nX0Y0D02*\nX10000Y0D01*\nX10000Y5000D01*\nM02*\n";
    const struct {
        const char* name;
        std::string text;
        const char* caption;
        int answer;
        size_t layers;
    } cases[] = {
        {"b_top.pho", lines, "Copper or drawing?", wxID_YES, 0},
        {"b_bot.pho", lines, "Copper or drawing?", wxID_NO, 1},
        {"b-Component Placement Top.gbr", "G04 Layer_Color=32768*\n" + lines, "Skip mechanical layer?", wxID_YES, 0},
        {"b-Top Layer.gbr", "G04 Layer_Physical_Order=1/2*\n" + lines, "", 0, 1},
    };
    for (const auto& c : cases) {
        New_project_wizard wiz(&w);
        if (*c.caption) dialogs.expect({c.caption, "is named as a copper layer but", c.answer});
        wiz.add_chosen_files({write(c.name, c.text)});
        EXPECT_TRUE(dialogs.answers.empty()) << c.name;
        dialogs.answers.clear();
        EXPECT_EQ(wiz.data.layers.size(), c.layers) << c.name;
    }
}

// The PADS 9.5 set's drill has an origin of its own. The format question and the offset dialog
// count the same holes on the same pads, and "Centre on the copper" puts them on their pads:
// counted here by hand, 47 of the 51 holes lie within 0.002 in of a pad centre the copper
// flashes (the other 4 are mounting holes).
TEST_F(Wizard_Test, RealDrillOfItsOwnOriginIsCentredOnItsPads) {
    const std::string root = std::string(KORVEL_SOURCE_DIR) + "/../shared/fixtures/gerber/more-boards/pads95-pararf";
    const std::string alt = std::string(KORVEL_SOURCE_DIR) + "/../../shared/fixtures/gerber/more-boards/pads95-pararf";
    const std::string dir = fs::exists(root) ? root : alt;
    if (!fs::exists(dir + "/drl01.drl")) GTEST_SKIP() << "PADS set not found at " << root;
    korGUIMainFrame& w = start();
    install_drill_format_dialog();
    New_project_wizard wiz(&w);
    wiz.add_design_files({dir + "/art0118.pho", dir + "/art0618.pho"}, false, {}, {TOP_GERBER, BOTTOM_GERBER});
    ASSERT_EQ(wiz.data.layers.size(), 2u);
    wiz.fit_extents_to_layers();
    std::string question, first_count, centred_count;
    dialogs.expect({"Use default drill file settings", "of 51 holes land on the board's pads", wxID_YES});
    Dialog_Answer offset{"Drill file offset", "", wxID_OK};
    offset.run = true;
    offset.act = [&](wxDialog& d) {
        auto count_text = [&] {
            for (wxWindow* c : d.GetChildren())
                if (auto* t = dynamic_cast<wxStaticText*>(c); t && text_of(t->GetLabel()).rfind("Holes on", 0) == 0)
                    return text_of(t->GetLabel());
            return std::string();
        };
        // The offset proposed is the centred one, OK ready for it.
        const std::string proposed = count_text();
        wxWindow* ok_before = d.FindWindow(wxID_OK);
        ASSERT_NE(ok_before, nullptr);
        EXPECT_TRUE(ok_before->IsEnabled()) << proposed;
        // The drill's own origin (typed 0 / 0) lies far off the board: the count says so under
        // it, and OK waits for an offset within reach.
        std::vector<wxTextCtrl*> fields;
        for (wxWindow* c : d.GetChildren())
            if (auto* t = dynamic_cast<wxTextCtrl*>(c)) fields.push_back(t);
        ASSERT_EQ(fields.size(), 2u);
        for (wxTextCtrl* f : fields) type_text(*f, "0");
        ASSERT_TRUE(pump_until([&] { return count_text() != proposed; })) << "typing 0 / 0 changed nothing";
        const std::string first = count_text();
        first_count = first.substr(0, first.find('\n'));
        EXPECT_NE(first.find("This offset puts the holes far off the board"), std::string::npos) << first;
        EXPECT_FALSE(ok_before->IsEnabled());
        wxButton* centre = find_button(d, "Centre on the copper");
        ASSERT_NE(centre, nullptr);
        ASSERT_TRUE(centre->IsShown() && centre->IsEnabled());
        real_click(*centre);
        ASSERT_TRUE(pump_until([&] { return count_text() != first; })) << "centring changed nothing";
        centred_count = count_text();
        wxButton* ok = find_button(d, "OK");
        ASSERT_NE(ok, nullptr);
        real_click(*ok, std::chrono::milliseconds(0));
    };
    dialogs.expect(offset);
    const size_t seen_before = dialogs.seen.size();
    wiz.set_via_file(dir + "/drl01.drl");
    EXPECT_TRUE(dialogs.answers.empty()) << "unanswered: " << dialogs.answers.front().caption;
    for (size_t i = seen_before; i < dialogs.seen.size(); ++i)
        if (dialogs.seen[i].caption == "Use default drill file settings") question = dialogs.seen[i].text;
    // "Only N of 51 holes land ..." and "Holes on pads: N of 51": one count of one set of holes.
    const size_t only = question.find("Only ");
    ASSERT_NE(only, std::string::npos) << question;
    const std::string n = question.substr(only + 5, question.find(' ', only + 5) - only - 5);
    EXPECT_EQ(first_count, "Holes on pads: " + n + " of 51") << question;
    ASSERT_EQ(wiz.data.via_path, dir + "/drl01.drl");
    const Drill_settings& d = wiz.data.via_drill_settings;
    EXPECT_NEAR(d.x_shift, 20.669, 0.005);
    EXPECT_NEAR(d.y_shift, 14.764, 0.005);
    // The hole centres as the converter reads them, against the pad centres the copper flashes.
    std::vector<Pad_flash> pads;
    for (const Wizard_Layer& l : wiz.data.layers) ASSERT_TRUE(get_gerber_pads(l.path, pads));
    const gerber::Image holes = gerber::parse_file(wiz.data.via_path, d);
    int centred = 0, total = 0;
    for (const gerber::Object& o : holes.objects)
        for (const gerber::Item& it : o.items) {
            if (!it.circle) continue;
            ++total;
            bool near = false;
            for (const Pad_flash& p : pads) near = near || std::hypot(it.cx + d.x_shift - p.x, it.cy + d.y_shift - p.y) <= 0.002;
            centred += near;
        }
    EXPECT_EQ(total, 51);
    EXPECT_GE(centred, 47);
    const int shown = std::atoi(centred_count.substr(centred_count.find(':') + 1).c_str());
    EXPECT_GE(shown, centred) << centred_count;
    EXPECT_EQ(centred_count.substr(centred_count.find(" of ")), " of 51");
}

// PADS plots its title block 2.8 in below the board: the border holds every drill hole (once
// the drill of its own origin is centred) and the copper outside it none, so keeping the border
// is proposed and what lies outside said; the board then holds the board's copper only.
TEST_F(Wizard_Test, BorderThatHoldsEveryHoleIsProposedOverATitleBlock) {
    const std::string dir = fixtures() + "/more-boards/pads95-pararf";
    if (!fs::exists(dir + "/drl01.drl")) GTEST_SKIP() << "PADS set not found at " << dir;
    korGUIMainFrame& w = start();
    install_drill_format_dialog();
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    New_project_wizard wiz(&w);
    Dialog_Answer offset{"Drill file offset", "", wxID_OK};
    offset.run = true;
    offset.act = [](wxDialog& d) {
        wxButton* centre = find_button(d, "Centre on the copper");
        ASSERT_NE(centre, nullptr);
        ASSERT_TRUE(centre->IsShown() && centre->IsEnabled());
        real_click(*centre);
        wxWindow* ok = d.FindWindow(wxID_OK);
        ASSERT_TRUE(pump_until([&] { return ok != nullptr && ok->IsEnabled(); })) << "centring left the holes off the board";
        real_click(*dynamic_cast<wxButton*>(ok), std::chrono::milliseconds(0));
    };
    dialogs.expect(offset);
    dialogs.expect({"Border smaller than the copper", "holds all 51 drill holes", wxID_YES});
    for (int i = 0; i < 100; ++i) dialogs.expect({"", "", Dialog_Answer::proposed});
    const size_t seen_before = dialogs.seen.size();
    wiz.add_chosen_files(files);
    dialogs.answers.clear();
    std::string said;
    for (size_t i = seen_before; i < dialogs.seen.size(); ++i)
        if (dialogs.seen[i].caption == "Border smaller than the copper") said = dialogs.seen[i].text;
    EXPECT_NE(said.find("2.82 in below"), std::string::npos) << said;
    // The board is the outline's, with every hole on it.
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    Drill_settings none;
    ASSERT_TRUE(get_gerber_bounds(dir + "/outline.pho", x0, x1, y0, y1, none));
    EXPECT_FALSE(wiz.data.fit_to_design);
    EXPECT_NEAR(wiz.data.y_min, y0, 1e-6);
    EXPECT_NEAR(wiz.data.y_max, y1, 1e-6);
    EXPECT_EQ(wiz.data.via_path, dir + "/drl01.drl");
    // Without the outline the board is the layers' extent, title block and all: that copper
    // lies far past the holes is said.
    New_project_wizard bare(&w);
    files.erase(std::remove(files.begin(), files.end(), dir + "/outline.pho"), files.end());
    dialogs.expect(offset);
    dialogs.expect({"Copper outside the drill's extent", "2.8", wxID_OK});
    for (int i = 0; i < 100; ++i) dialogs.expect({"", "", Dialog_Answer::proposed});
    bare.add_chosen_files(files);
    bool said_beyond = false;
    for (const Seen_Dialog& d : dialogs.seen) said_beyond = said_beyond || d.caption == "Copper outside the drill's extent";
    dialogs.answers.clear();
    EXPECT_TRUE(said_beyond);
    EXPECT_TRUE(bare.data.fit_to_design);
}

// A whole board chosen at once: its drill file's format is judged against the batch's copper,
// not the wizard's starting square, so that the holes land on the pads.
TEST_F(Wizard_Test, OneBatchOfARealBoardPutsTheHolesOnItsCopper) {
    const std::string root = std::string(KORVEL_SOURCE_DIR) + "/../shared/fixtures/gerber";
    const std::string alt = std::string(KORVEL_SOURCE_DIR) + "/../../shared/fixtures/gerber";
    const std::string fixtures = fs::exists(root) ? root : alt;
    if (!fs::exists(fixtures + "/more-boards/amp24-pads")) GTEST_SKIP() << "fixture boards not found at " << root;
    korGUIMainFrame& w = start();
    install_drill_format_dialog();
    const struct {
        const char* dir;
        const char* drill;
        int masks, legends;
    } boards[] = {{"boards/freeduino", "freeduino.drd", 2, 1}, {"more-boards/amp24-pads", "Drill.drl", 2, 2}};
    for (const auto& b : boards) {
        SCOPED_TRACE(b.dir);
        const std::string dir = fixtures + "/" + b.dir;
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string n = e.path().filename().string();
            if (n.rfind("LICENSE", 0) != 0 && n != "README" && e.path().extension() != ".json") files.push_back(e.path().string());
        }
        std::sort(files.begin(), files.end());
        New_project_wizard wiz(&w);
        for (int i = 0; i < b.masks; ++i) dialogs.expect({"Skip soldermask?", "", wxID_YES});
        for (int i = 0; i < b.legends; ++i) dialogs.expect({"Add as silkscreen?", "", wxID_CANCEL});
        dialogs.expect({"Use as drill file?", b.drill, wxID_YES});
        dialogs.expect({"Use default drill file settings", "", wxID_YES});
        wiz.add_chosen_files(files);
        EXPECT_TRUE(dialogs.answers.empty()) << "unanswered: " << dialogs.answers.front().caption;
        ASSERT_EQ(wiz.data.via_path, dir + "/" + b.drill);
        ASSERT_FALSE(wiz.data.layers.empty());
        // Hole centres (the converter's reading in the chosen format) against the copper rasters.
        const gerber::Image holes = gerber::parse_file(wiz.data.via_path, wiz.data.via_drill_settings);
        const double dpi = 200, x0 = wiz.data.x_min, x1 = wiz.data.x_max, y0 = wiz.data.y_min, y1 = wiz.data.y_max;
        std::vector<Gerber_image> copper;
        for (const Wizard_Layer& l : wiz.data.layers) {
            copper.push_back(get_gerber_raster(l.path, x0, x1, y0, y1, dpi, l.drill_settings));
            ASSERT_TRUE(copper.back().valid) << l.path << ": " << copper.back().error;
        }
        long total = 0, on = 0;
        for (const gerber::Object& o : holes.objects)
            for (const gerber::Item& it : o.items) {
                if (!it.circle) continue;
                ++total;
                const long c = static_cast<long>((it.cx - x0) * dpi), r = static_cast<long>((y1 - it.cy) * dpi);
                for (const Gerber_image& g : copper)
                    if (c >= 0 && r >= 0 && c < g.width && r < g.height && g.pixels[static_cast<size_t>(r * g.width + c)]) {
                        ++on;
                        break;
                    }
            }
        ASSERT_GT(total, 100);
        EXPECT_GE(on, 0.95 * total) << on << " of " << total << " hole centres on copper";
    }
}

TEST_F(Wizard_Test, RealBoardSetBuildsAStackUp) {
    const std::string board = std::string(KORVEL_SOURCE_DIR) + "/../shared/fixtures/gerber/boards/clockblock";
    const std::string alt = std::string(KORVEL_SOURCE_DIR) + "/../../shared/fixtures/gerber/boards/clockblock";
    const std::string dir = fs::exists(board) ? board : alt;
    if (!fs::exists(dir)) GTEST_SKIP() << "fixture board set not found at " << board;
    korGUIMainFrame& w = start();
    // The silkscreen under a name the guess knows.
    const std::string silk = data_dir() + "/clockblock.GTO";
    fs::copy_file(dir + "/clockblock-F_SilkS.gbr", silk);
    std::optional<World> result;
    dialogs.expect({"Create new project", "", wxID_OK, {}, "", [&](wxDialog& d) {
        auto& wiz = dynamic_cast<New_project_wizard&>(d);
        add(wiz, dir + "/clockblock-B_Cu.gbr");
        add(wiz, dir + "/clockblock-F_Cu.gbr");
        add(wiz, dir + "/clockblock-Edge_Cuts.gbr", {{"Extract dimension from file?", "", wxID_YES}});
        add(wiz, dir + "/clockblock.drl", {{"Use as drill file?", "", wxID_YES},
                                           {"Use default drill file settings", "", wxID_YES}});
        add(wiz, silk, {{"Add as silkscreen?", "", wxID_YES}});
        ASSERT_EQ(wiz.data.layers.size(), 3u);
        wiz.dpi_text->SetValue("100");
        wiz.copper_text->SetValue("0.0014");
        click(*wiz.ok_button);
    }, true});
    result = run_new_project_wizard(&w);
    ASSERT_TRUE(result.has_value());
    const World& s = *result;
    // Copper 0.0014 in: E, B_Cu, E, via, E, F_Cu, E.
    ASSERT_EQ(s.layers.size(), 7u);
    const double v = 0.063 - 2 * 0.0014;
    EXPECT_NEAR(s.layers[3].thickness, v, 1e-12);
    EXPECT_NEAR(s.layers[1].thickness, 0.0014, 1e-12);
    EXPECT_NEAR(s.layers[5].thickness, 0.0014, 1e-12);
    for (int i : {0, 2, 4, 6}) EXPECT_EQ(s.layers[static_cast<size_t>(i)].type, 1) << i;
    EXPECT_NEAR(s.x_max - s.x_min, 4.105, 1e-9);
    for (int i : {1, 3, 5}) {
        const Layer& l = s.layers[static_cast<size_t>(i)];
        const Gerber_image g = get_gerber_raster(l.source_path, s.x_min, s.x_max, s.y_min, s.y_max, 100, l.drill_settings);
        ASSERT_TRUE(g.valid) << g.error;
        ASSERT_EQ(g.pixels.size(), l.pixels.size());
        long differ = 0;
        for (size_t k = 0; k < g.pixels.size(); ++k) differ += (g.pixels[k] != 0) != (l.pixels[k] != 0);
        EXPECT_EQ(differ, 0) << i;
        EXPECT_GT(metal(l.pixels), 1000) << i;
    }
    // The drill format chosen fits the board: every hole lies inside it.
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    Drill_settings d = s.layers[3].drill_settings;
    EXPECT_TRUE(d.confirmed && d.use_format);
    ASSERT_TRUE(get_gerber_bounds(s.layers[3].source_path, x0, x1, y0, y1, d));
    EXPECT_GT(x0, s.x_min);
    EXPECT_LT(x1, s.x_max);
    EXPECT_GT(y0, s.y_min);
    EXPECT_LT(y1, s.y_max);
    EXPECT_FALSE(s.layers[5].silkscreen.empty());
}

// A DXF design file added to the wizard opens the DXF dialog; the layers chosen there, in the
// drawing's own units, make the electrode layer.
TEST_F(Wizard_Test, DxfDesignFileGoesThroughTheDxfDialog) {
    korGUIMainFrame& w = start();
    // Millimetres ($INSUNITS 4): on COPPER a 25.4 x 12.7 mm rectangle and a 12.7 mm square
    // 38.1 mm along; on NOTES a circle far away that is left out.
    auto rect = [](double x0, double y0, double x1, double y1) {
        auto n = [](double v) { return std::to_string(v); };
        return "0\nLWPOLYLINE\n8\nCOPPER\n90\n4\n70\n1\n10\n" + n(x0) + "\n20\n" + n(y0) + "\n10\n" + n(x1) + "\n20\n" +
               n(y0) + "\n10\n" + n(x1) + "\n20\n" + n(y1) + "\n10\n" + n(x0) + "\n20\n" + n(y1) + "\n";
    };
    const std::string path = std::string(std::getenv("XDG_DATA_HOME")) + "/board.dxf";
    std::ofstream(path, std::ios::binary) << "0\nSECTION\n2\nHEADER\n9\n$INSUNITS\n70\n4\n0\nENDSEC\n0\nSECTION\n2\n"
                                             "ENTITIES\n" +
                                                 rect(0, 0, 25.4, 12.7) + rect(38.1, 0, 50.8, 12.7) +
                                                 "0\nCIRCLE\n8\nNOTES\n10\n200\n20\n200\n40\n5\n0\nENDSEC\n0\nEOF\n";
    bool dxf_dialog_seen = false;
    dialogs.expect({"Create new project", "", wxID_OK, {}, "", [&](wxDialog& d) {
        auto& wiz = dynamic_cast<New_project_wizard&>(d);
        dialogs.expect({"Open gerber or drill file", "", wxID_OK, {}, path});
        dialogs.expect({"", "", wxID_OK, {}, "", [&](wxDialog& dd) {
                            auto& dxf = dynamic_cast<DXF_wizard&>(dd);
                            dxf_dialog_seen = true;
                            EXPECT_EQ(dxf.layer_names, (std::vector<std::string>{"COPPER", "NOTES"}));
                            EXPECT_EQ(dxf.units_choice->GetSelection(), 1);  // mm, from the drawing
                            EXPECT_TRUE(change_property(*dxf.layer_grid, "0", wxVariant(true)));
                        }});
        click(*wiz.add_layers_button);
        EXPECT_TRUE(dialogs.answers.empty());
        ASSERT_EQ(wiz.data.layers.size(), 1u);
        const Wizard_Layer& l = wiz.data.layers[0];
        EXPECT_TRUE(l.dxf_settings.is_dxf);
        EXPECT_FALSE(l.dxf_settings.units_inches);
        EXPECT_EQ(l.dxf_settings.selected_layers, std::vector<std::string>{"COPPER"});
        // Millimetres become inches by the single-precision 1/25.4 of drawing exchange.
        EXPECT_NEAR(l.x_min, 0.0, 1e-7);
        EXPECT_NEAR(l.x_max, 2.0, 1e-7);
        EXPECT_NEAR(l.y_max, 0.5, 1e-7);
        wiz.dpi_text->SetValue("100");
        click(*wiz.ok_button);
    }, true});
    click_menu(w, {"File", "New Project"});
    ASSERT_TRUE(pump_until([&] { return dialogs.answers.empty(); }));
    settle();
    EXPECT_TRUE(dxf_dialog_seen);
    // The 2 x 0.5 in board at 100 dpi: 100 x 50 and 50 x 50 pixels of metal, give or take the
    // row and column the float factor may shift across a pixel edge.
    const World& s = w.get_active_stackup();
    EXPECT_NEAR(s.x_max - s.x_min, 2.0, 1e-7);
    long electric_metal = -1;
    for (const Layer& l : s.layers)
        if (l.type == 1 && l.dxf_settings.is_dxf) electric_metal = metal(l.pixels);
    EXPECT_NEAR(electric_metal, 100 * 50 + 50 * 50, 150 + 100);
    EXPECT_EQ(w.get_overworld()->solvers.size(), 2u);
}

// A large DXF among the files added to the wizard is read behind a progress dialog; Cancel there
// leaves that file out without a message and the wizard goes on with the next file. Set as the
// via file, a cancelled reading leaves the via file as it was.
TEST_F(Wizard_Test, CancelledDxfReadingLeavesTheFileOut) {
    korGUIMainFrame& w = start();
    const Board_files f = write_board();
    const std::string large = write_large_dxf(data_dir() + "/large.dxf", 450000);
    New_project_wizard wiz(&w);
    Progress_Cancel cancelled;
    dialogs.on_next_progress([&](wxDialog& d) {
        cancelled = cancel_once_moving(d, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/dxf_read_progress_wizard.png");
    });
    wiz.add_design_files({large, f.top}, true, {}, {});
    EXPECT_EQ(cancelled.message, "Reading the DXF drawing large.dxf");
    EXPECT_LT(cancelled.bar_at_click, 1000);
    EXPECT_TRUE(dialogs.answers.empty());
    ASSERT_EQ(wiz.data.layers.size(), 1u);
    EXPECT_EQ(wiz.data.layers[0].path, f.top);

    dialogs.expect({"Use default drill file settings", "", wxID_YES});
    wiz.set_via_file(f.drill);
    ASSERT_EQ(wiz.data.via_path, f.drill);
    dialogs.on_next_progress([&](wxDialog& d) {
        cancelled = cancel_once_moving(d, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/dxf_read_progress_via.png");
    });
    wiz.set_via_file(large);
    EXPECT_LT(cancelled.bar_at_click, 1000);
    EXPECT_EQ(wiz.data.via_path, f.drill);
    EXPECT_FALSE(wiz.data.via_dxf_settings.is_dxf);
    EXPECT_EQ(wiz.data.layers.size(), 1u);
}

// An unused copper side (settings, an aperture, nothing drawn) is a valid layer: the wizard
// keeps it with a one-line note instead of refusing it, it adds nothing to the board's extent,
// and the stack-up gets it as an empty layer.
TEST_F(Wizard_Test, EmptyGerberLayerIsKeptWithoutExtent) {
    korGUIMainFrame& w = start();
    const Board_files f = write_board();
    const std::string empty = write("unused.GBL", kHead + "%ADD10C,0.1*%\nG04 nothing on this side*\nM02*\n");
    New_project_wizard wiz(&w);
    wiz.Show();  // its buttons are clicked, so it is on the screen
    add(wiz, f.top);
    add(wiz, empty);  // an "Unable to open file" box would fail here as unexpected
    ASSERT_EQ(wiz.data.layers.size(), 2u);
    size_t k = wiz.data.layers[0].path == empty ? 0 : 1;
    ASSERT_EQ(wiz.data.layers[k].path, empty);
    EXPECT_TRUE(wiz.data.layers[k].empty);
    // The extent is the two top pads', 0.5 .. 0.71 by 0.4 .. 0.5 in.
    EXPECT_NEAR(wiz.data.x_min, 0.5, 1e-9);
    EXPECT_NEAR(wiz.data.x_max, 0.71, 1e-9);
    EXPECT_NEAR(wiz.data.y_min, 0.4, 1e-9);
    EXPECT_NEAR(wiz.data.y_max, 0.5, 1e-9);
    wxPGProperty* row = wiz.layer_grid->GetPropertyByName(wxString::Format("%d", static_cast<int>(k)));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(text_of(row->GetValueAsString()),
              "Empty layer: the file draws nothing and adds nothing to the board's extent");
    // Shown in full on the screen: the value column of the shown grid is as wide as the note.
    wiz.Show();
    settle();
    wxPropertyGrid& grid = *wiz.layer_grid;
    ASSERT_TRUE(grid.IsShownOnScreen());
    wxClientDC dc(&grid);
    dc.SetFont(grid.GetFont());
    const int note = dc.GetTextExtent(row->GetValueAsString()).x;
    const int value_column = grid.GetClientSize().x - grid.GetSplitterPosition(0);
    EXPECT_GE(value_column, note) << "the note is cut";
    screenshot(wiz, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/wizard_empty_layer.png");
    wiz.Hide();
    World s = generate_stackup_from_wizard(wiz.data);
    long with_empty = 0, top_metal = 0;
    for (const Layer& l : s.layers) {
        if (l.source_path == empty) {
            ++with_empty;
            EXPECT_EQ(metal(l.pixels), 0) << "the empty layer drew metal";
        }
        if (l.source_path == f.top) top_metal = metal(l.pixels);
    }
    EXPECT_EQ(with_empty, 1) << "the empty copper layer left the stack";
    EXPECT_GT(top_metal, 0);
}

// Whole board sets chosen at once, every question answered with its proposed (first) button:
// the metal layers are the manifest's copper, bottom first, and the via files its plated drill
// files; check plots, drill drawings, unplated holes and files beside the layers give no metal.
TEST_F(Wizard_Test, ProposedAnswersMakeMetalOfCopperAndPlatedHolesOnly) {
    // Our own sets in the naming of tools the real sets lack, and a real PADS set (check plots).
    const std::string own = std::string(KORVEL_SOURCE_DIR) + "/tests/data/board-sets";
    korGUIMainFrame& w = start();
    install_drill_format_dialog();
    for (const char* set : {"geda", "proteus", "pcb-rnd", "pulsonix", "target3001", "circuitmaker"})
        expect_proposed_answers(w, own + "/" + set);
    const std::string pads = fixtures() + "/more-boards/pads95-pararf";
    if (fs::exists(pads)) expect_proposed_answers(w, pads);
}

// The real sets in six shares, each a test of its own, so that each stays well within CTest's
// time limit on a busy machine: a set goes to the share of its place in the sorted list.
class Wizard_Share_Test : public Wizard_Test, public testing::WithParamInterface<int> {};

TEST_P(Wizard_Share_Test, ProposedAnswersOnEveryRealBoardSet) {
    if (!fs::exists(fixtures() + "/more-boards")) GTEST_SKIP() << "fixture boards not found at " << fixtures();
    std::vector<std::string> sets;
    for (const char* collection : {"/boards", "/more-boards"})
        for (const auto& e : fs::directory_iterator(fixtures() + collection))
            if (fs::exists(e.path() / "manifest.json")) sets.push_back(e.path().string());
    std::sort(sets.begin(), sets.end());
    ASSERT_GE(sets.size(), 6u);
    korGUIMainFrame& w = start();
    install_drill_format_dialog();
    for (size_t i = static_cast<size_t>(GetParam()); i < sets.size(); i += 6) expect_proposed_answers(w, sets[i]);
}

INSTANTIATE_TEST_SUITE_P(Shares, Wizard_Share_Test, testing::Range(0, 6));
