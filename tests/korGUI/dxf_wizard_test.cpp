// The DXF import dialog on the real window system: detected units, the records it returns, the
// remembered widths and the colour preview rendered on its worker thread.
#include <wx/dcclient.h>
#include <wx/uiaction.h>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "gui_harness.h"
#include "korGUI/dxf_wizard.h"

using namespace gui_test;

namespace {

std::string write_dxf(const std::string& name, const std::string& header, const std::string& entities) {
    const std::string path = std::string(std::getenv("XDG_DATA_HOME")) + "/" + name;
    std::ofstream(path) << "0\nSECTION\n2\nHEADER\n" << header << "0\nENDSEC\n0\nSECTION\n2\nENTITIES\n" << entities
                        << "0\nENDSEC\n0\nEOF\n";
    return path;
}

std::string square(const std::string& layer, double x0, double y0, double x1, double y1) {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "0\nLWPOLYLINE\n8\n%s\n90\n4\n70\n1\n10\n%g\n20\n%g\n10\n%g\n20\n%g\n10\n%g\n20\n%g\n10\n%g\n20\n%g\n",
                  layer.c_str(), x0, y0, x1, y0, x1, y1, x0, y1);
    return buf;
}

struct Rgb3 {
    int r, g, b;
    bool operator==(const Rgb3&) const = default;
};

Rgb3 pixel(const wxImage& im, int x, int y) { return {im.GetRed(x, y), im.GetGreen(x, y), im.GetBlue(x, y)}; }

}  // namespace

TEST_F(Main_Window_Test, DxfWizardTakesUnitsFromTheFile) {
    korGUIMainFrame& w = start();
    {
        DXF_wizard mm(&w, write_dxf("mm.dxf", "9\n$INSUNITS\n70\n4\n", square("A", 0, 0, 1, 1)), DXF_settings{}, {"A"}, false);
        EXPECT_EQ(text_of(mm.units_choice->GetValue()), "mm");
        EXPECT_EQ(text_of(mm.scale_text->GetValue()), "1");
    }
    DXF_wizard ft(&w, write_dxf("ft.dxf", "9\n$INSUNITS\n70\n2\n", square("A", 0, 0, 1, 1)), DXF_settings{}, {"A"}, false);
    EXPECT_EQ(text_of(ft.units_choice->GetValue()), "inches");
    EXPECT_EQ(text_of(ft.scale_text->GetValue()), "12");
    // Settings that already say DXF keep their own unit.
    DXF_settings kept;
    kept.is_dxf = true;
    kept.units_inches = false;
    DXF_wizard k(&w, write_dxf("ft2.dxf", "9\n$INSUNITS\n70\n2\n", square("A", 0, 0, 1, 1)), kept, {"A"}, false);
    EXPECT_EQ(text_of(k.units_choice->GetValue()), "mm");
    EXPECT_FALSE(k.units_note->IsShown());
}

// A drawing whose header names a unit only through $MEASUREMENT (KiCad "metric", Onshape
// "imperial" over a drawing in millimetres) opens in that unit and shows its size read both
// ways; one that says nothing shows the same, for the user to choose.
TEST_F(Main_Window_Test, DxfWizardShowsBothReadingsWhenTheDrawingStatesNoUnit) {
    korGUIMainFrame& w = start();
    const std::string outline = square("Edge", 0, 0, 134, 92);
    const struct {
        const char* header;
        const char* unit;
        const char* said;
    } measured[] = {
        {"9\n$MEASUREMENT\n70\n1\n", "mm", "only as \"metric\""},
        {"9\n$INSUNITS\n70\n0\n9\n$MEASUREMENT\n70\n1\n", "mm", "only as \"metric\""},
        {"9\n$MEASUREMENT\n70\n0\n", "inches", "only as \"imperial\""},
    };
    for (const auto& c : measured) {
        DXF_wizard d(&w, write_dxf("measured.dxf", c.header, outline), DXF_settings{}, {"Edge"}, false);
        d.Show();
        EXPECT_EQ(text_of(d.units_choice->GetValue()), c.unit) << c.header;
        ASSERT_TRUE(d.units_note->IsShown()) << c.header;
        const std::string note = text_of(d.units_note->GetLabel());
        EXPECT_NE(note.find(c.said), std::string::npos) << note;
        EXPECT_NE(note.find("read as inches, 134 x 92 in"), std::string::npos) << note;
        EXPECT_NE(note.find("read as millimetres, 134 x 92 mm (5.276 x 3.622 in)"), std::string::npos) << note;
        d.Hide();
    }
    DXF_wizard open(&w, write_dxf("plain.dxf", "", outline), DXF_settings{}, {"Edge"}, false);
    open.Show();
    ASSERT_TRUE(open.units_note->IsShown());
    const std::string note = text_of(open.units_note->GetLabel());
    EXPECT_NE(note.find("does not state its unit"), std::string::npos) << note;
    EXPECT_NE(note.find("read as inches, 134 x 92 in"), std::string::npos) << note;
    EXPECT_NE(note.find("read as millimetres, 134 x 92 mm (5.276 x 3.622 in)"), std::string::npos) << note;
    screenshot(open, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/dxf_unit_note.png");
    open.Hide();
}

// Both lists stand under their heading with a row "Layer i: name" per name of the file (the
// same name twice gives two rows with boxes of their own); a refresh selects the row asked for.
TEST_F(Main_Window_Test, DxfWizardListsTheLayersUnderTheirHeadingAndSelectsTheRowAskedFor) {
    korGUIMainFrame& w = start();
    DXF_wizard d(&w, write_dxf("aba.dxf", "", square("A", 0, 0, 1, 1) + square("B", 0, 0, 2, 2)), DXF_settings{},
                 {"A", "B", "A"}, true);
    for (wxPropertyGrid* grid : {d.layer_grid, d.negative_grid}) {
        wxPGProperty* heading = grid->GetFirstChild(grid->GetRoot());
        ASSERT_NE(heading, nullptr);
        EXPECT_TRUE(heading->IsCategory());
        EXPECT_EQ(text_of(heading->GetLabel()), "DXF Layers");
        EXPECT_EQ(text_of(heading->GetCell(1).GetText()), "Include layer?");
        ASSERT_EQ(heading->GetChildCount(), 3u);
        const char* labels[] = {"Layer 0: A", "Layer 1: B", "Layer 2: A"};
        for (unsigned i = 0; i < 3; ++i) {
            EXPECT_EQ(text_of(heading->Item(i)->GetLabel()), labels[i]);
            EXPECT_EQ(text_of(heading->Item(i)->GetName()), std::to_string(i));
        }
    }
    d.Show();  // its box is clicked, so it is on the screen
    d.Move(0, 0);
    ASSERT_TRUE(change_property(*d.layer_grid, "2", wxVariant(true)));
    EXPECT_EQ(d.include_layer, (std::vector<bool>{false, false, true}));
    for (int row : {1, -1, 2}) {
        d.refresh_controls(row);
        wxPGProperty* selected = d.layer_grid->GetSelection();
        if (row < 0) {
            EXPECT_EQ(selected, nullptr);
            continue;
        }
        ASSERT_NE(selected, nullptr) << row;
        EXPECT_EQ(text_of(selected->GetName()), std::to_string(row));
        EXPECT_EQ(d.negative_grid->GetSelection(), nullptr);
    }
    EXPECT_EQ(d.include_layer, (std::vector<bool>{false, false, true}));
    settle();
    // The whole dialog fits on the screen the tests run on, so every control is in reach.
    EXPECT_TRUE(wxRect(0, 0, 1600, 1200).Contains(d.GetScreenRect()))
        << d.GetScreenRect().x << "," << d.GetScreenRect().y << " " << d.GetSize().x << "x" << d.GetSize().y;
    // Each label shows in full in the names column.
    wxClientDC dc(d.layer_grid);
    dc.SetFont(d.layer_grid->GetFont());
    for (wxPGProperty* p : {d.layer_grid->GetPropertyByName("0"), d.layer_grid->GetPropertyByName("1")})
        EXPECT_GT(d.layer_grid->GetSplitterPosition(0), dc.GetTextExtent(p->GetLabel()).x) << text_of(p->GetLabel());
    screenshot(d, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/dxf_layer_list.png");
    d.Hide();
}

TEST_F(Main_Window_Test, DxfWizardSplitsOrCombinesLayersAndRemembersWidths) {
    korGUIMainFrame& w = start();
    DXF_wizard d(&w, write_dxf("abc.dxf", "", square("A", 0, 0, 1, 1) + square("B", 0, 0, 2, 2) + square("C", 1, 1, 2, 2)),
                 DXF_settings{}, {"A", "B", "C"}, true);
    d.Show();  // its boxes are clicked, so it is on the screen
    d.Move(0, 0);
    EXPECT_EQ(d.include_layer, (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(d.get_dxf_settings().empty());
    ASSERT_TRUE(change_property(*d.layer_grid, "0", wxVariant(true)));
    ASSERT_TRUE(change_property(*d.layer_grid, "2", wxVariant(true)));
    auto split = d.get_dxf_settings();
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[1].selected_layers, std::vector<std::string>{"C"});
    set_check(*d.combine_box, true);
    auto one = d.get_dxf_settings();
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].selected_layers, (std::vector<std::string>{"A", "C"}));

    // Zero width: ticked at 0; cleared it offers 0.1; 0.3 typed; ticked 0; cleared 0.3 again.
    EXPECT_TRUE(d.zero_width_fill_box->GetValue());
    set_check(*d.zero_width_fill_box, false);
    EXPECT_EQ(text_of(d.zero_width_text->GetValue()), "0.1");
    type_text(*d.zero_width_text, "0.3");
    EXPECT_EQ(d.settings.zero_width_line_width, 0.3);
    set_check(*d.zero_width_fill_box, true);
    EXPECT_EQ(d.settings.zero_width_line_width, 0.0);
    set_check(*d.zero_width_fill_box, false);
    EXPECT_EQ(d.settings.zero_width_line_width, 0.3);
    EXPECT_EQ(text_of(d.zero_width_text->GetValue()), "0.3");
    // "Treat background as fill:" follows "Invert polygons in polygons:".
    EXPECT_FALSE(d.background_box->IsEnabled());
    set_check(*d.invert_box, true);
    EXPECT_TRUE(d.background_box->IsEnabled());
    d.Hide();
}

TEST_F(Main_Window_Test, DxfWizardPreviewShowsEachEntryInItsColour) {
    korGUIMainFrame& w = start();
    DXF_wizard d(&w, write_dxf("two.dxf", "", square("A", 0, 0, 1.5, 2) + square("B", 0.5, 0, 2, 2)), DXF_settings{},
                 {"A", "B"}, true);
    d.Show();
    EXPECT_EQ(text_of(d.status_text->GetLabel()), "Rendering preview, please wait...");
    click(*d.select_all_button);
    ASSERT_TRUE(pump_until([&] { return d.renders_applied > 0 && !d.render_running; }));
    ASSERT_TRUE(pump_until([&] { return !d.preview_timer->IsRunning() && !d.render_running; }));
    const std::string status = text_of(d.status_text->GetLabel());
    EXPECT_NE(status.find("Equivalent View DPI: 256.0"), std::string::npos) << status;
    const wxImage& im = d.preview_bitmap;
    ASSERT_TRUE(im.IsOk());
    EXPECT_EQ(pixel(im, 50, 256), (Rgb3{255, 63, 63}));
    EXPECT_EQ(pixel(im, 256, 256), (Rgb3{244, 138, 138}));
    EXPECT_EQ(pixel(im, 460, 400), (Rgb3{11, 180, 180}));
    d.Hide();
}

TEST_F(Main_Window_Test, DxfWizardClosedDuringARenderDropsItsResult) {
    korGUIMainFrame& w = start();
    std::string many;
    for (int i = 0; i < 400; ++i) many += square("A", i * 0.01, 0, i * 0.01 + 0.5, 2);
    const std::string path = write_dxf("many.dxf", "", many);
    for (int round = 0; round < 3; ++round) {
        auto* d = new DXF_wizard(&w, path, DXF_settings{}, {"A"}, false);
        d->include_layer = {true};
        d->Show();
        // Closed as soon as a render has started (on a busy machine it may already be done,
        // which must be just as harmless).
        ASSERT_TRUE(pump_until([&] { return d->render_generation->load() > 0; }));
        d->Destroy();
        settle();
    }
}

// With no layer ticked the preview says so, instead of the sizes of an empty drawing.
TEST_F(Main_Window_Test, DxfWizardPreviewWithNothingTickedSaysSo) {
    korGUIMainFrame& w = start();
    DXF_wizard d(&w, write_dxf("ticks.dxf", "", square("A", 0, 0, 1, 1) + square("B", 1, 0, 2, 1)), DXF_settings{},
                 {"A", "B"}, true);
    d.Show();
    d.Move(0, 0);
    settle();
    auto rendered = [&] { return !d.preview_timer->IsRunning() && !d.render_running && d.renders_applied > 0; };
    for (wxButton* b : {d.select_all_button, d.select_none_button}) {
        const int before = d.renders_applied;
        real_click(*b);
        ASSERT_TRUE(pump_until([&] { return rendered() && d.renders_applied > before; })) << text_of(b->GetLabel());
    }
    const std::string status = text_of(d.status_text->GetLabel());
    EXPECT_EQ(status.rfind("No layer is ticked", 0), 0u) << status;
    EXPECT_EQ(status.find("Width:"), std::string::npos) << status;
    screenshot(d, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/dxf_nothing_ticked.png");
    d.Hide();
}

// A drag in the preview moves the drawing, also one that starts right after a click at its
// start, whose press the toolkit reports as a double click; the wheel zooms.
TEST_F(Main_Window_Test, DxfWizardPreviewFollowsEveryDragAndTheWheel) {
    korGUIMainFrame& w = start();
    DXF_wizard d(&w, write_dxf("drag.dxf", "", square("A", 0, 0, 1, 1)), DXF_settings{}, {"A"}, false);
    d.Show();
    d.Move(0, 0);
    click(*d.select_all_button);
    ASSERT_TRUE(pump_until([&] { return d.renders_applied > 0 && !d.render_running && d.view_inch_per_pixel > 0; }));
    const Double_Click_Time quick(std::chrono::seconds(30));
    const wxPoint start = d.preview_image->ClientToScreen(wxPoint(200, 300));
    wxUIActionSimulator sim;
    for (int drag = 1; drag <= 3; ++drag) {
        const double before = d.view_pan_x;
        sim.MouseMove(start);
        ASSERT_TRUE(pump_until([&] { return wxGetMousePosition() == start; }));
        settle();
        sim.MouseDown();
        press_pointer();
        for (int step = 1; step <= 4; ++step) {
            move_pointer(start + wxPoint(10 * step, 0));
        }
        sim.MouseUp();
        EXPECT_TRUE(pump_until([&] { return !d.dragging_view && d.view_pan_x < before; })) << "drag " << drag << " moved nothing";
    }
    // One notch towards the top zooms in (the view spans less), one back out again.
    for (const bool up : {true, false}) {
        const double before = d.view_zoom;
        ASSERT_TRUE(turn_wheel(up));
        EXPECT_TRUE(pump_until([&] { return up ? d.view_zoom < before : d.view_zoom > before; })) << "the wheel did not zoom";
    }
    ASSERT_TRUE(pump_until([&] {
        return !d.render_running && !d.preview_timer->IsRunning() && d.rendered_zoom == d.view_zoom && d.rendered_pan_x == d.view_pan_x;
    }));
    screenshot(d, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/dxf_preview_dragged.png");
    d.Hide();
}
