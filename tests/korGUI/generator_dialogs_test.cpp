// The touch-surface pattern dialog and the sensor designer, shown modally and driven through
// their controls' events.
#include <wx/statbmp.h>

#include <cmath>
#include <cstring>
#include <set>

#include "commands_fixtures.h"
#include "cube_overworld.h"
#include "floating_random_walk.h"
#include "editing/sensor_designer.h"
#include "gui_harness.h"
#include "korGL/korGL.h"
#include "korGUI/editing_menu.h"
#include "korGUI/main_window_commands.h"
#include "korGUI/new_project_wizard.h"
#include "korGUI/pattern_dialog.h"
#include "korGUI/sensor_designer_dialog.h"
#include "world.h"

using namespace gui_test;

namespace {

std::vector<std::string> length_texts(PatternDialog& d) {
    std::vector<std::string> out;
    for (wxTextCtrl* t : d.length_fields) out.push_back(text_of(t->GetValue()));
    return out;
}

}  // namespace

TEST_F(Main_Window_Test, PatternDialogInMillimetres) {
    korGUIMainFrame& w = start();
    click_menu(w, {"View", "Units", "Metric [mm]"});
    PatternDialog dialog(&w);
    Dialog_Answer a{"Create new touch surface pattern"};
    a.run = true;
    a.act = [](wxDialog& d) {
        auto& p = dynamic_cast<PatternDialog&>(d);
        EXPECT_EQ(length_texts(p), (std::vector<std::string>{"5", "1", "1", "0.2", "0.2", "0.2", "5"}));
        EXPECT_EQ(text_of(p.m_unit_label->GetLabel()), "Units in [mm]");
        // 10 pitches of 5 mm plus one diamond diagonal of 5 - sqrt(2) mm.
        EXPECT_EQ(text_of(p.m_size_x->GetValue()), "53.5858");
        EXPECT_EQ(text_of(p.m_size_y->GetValue()), "53.5858");
        EXPECT_FALSE(p.m_size_x->IsEnabled());
        EXPECT_EQ(p.m_x_count->GetValue(), 10);

        // The diameter as the diamond's own diagonal: 10 (5 + sqrt(2)) + 5 mm.
        choose(*p.m_diameter_measured, 1);
        EXPECT_EQ(text_of(p.m_size_x->GetValue()), "69.1421");
        choose(*p.m_diameter_measured, 0);
        EXPECT_EQ(text_of(p.m_size_x->GetValue()), "53.5858");

        // A length of zero or less is not taken: size and preview stay.
        const wxImage before = p.m_layout_bitmap->GetBitmap().ConvertToImage();
        type_text(*p.m_sensor_diameter, "0");
        EXPECT_EQ(text_of(p.m_size_x->GetValue()), "53.5858");
        type_text(*p.m_sensor_diameter, "-3");
        EXPECT_EQ(text_of(p.m_size_x->GetValue()), "53.5858");
        type_text(*p.m_sensor_diameter, "-");  // not a number yet
        EXPECT_EQ(text_of(p.m_size_x->GetValue()), "53.5858");
        type_text(*p.m_sensor_diameter, "5");

        // Fewer sensors: 5 pitches + diagonal.
        set_spin(*p.m_x_count, 5);
        EXPECT_EQ(text_of(p.m_size_x->GetValue()), "28.5858");
        set_spin(*p.m_x_count, 10);

        // Fan-out off: another endpoint changes nothing in the layout.
        choose(*p.m_fanout_endpoint, 3);
        EXPECT_EQ(p.pattern.fanout_endpoint, 3);
        const wxImage after = p.m_layout_bitmap->GetBitmap().ConvertToImage();
        ASSERT_EQ(after.GetWidth(), before.GetWidth());
        EXPECT_EQ(0, std::memcmp(after.GetData(), before.GetData(), static_cast<size_t>(after.GetWidth()) * after.GetHeight() * 3));
        choose(*p.m_fanout_endpoint, 0);

        set_check(*p.m_cut_along_edge, true);
        EXPECT_EQ(text_of(p.m_size_x->GetValue()), "50");
        EXPECT_EQ(text_of(p.m_size_y->GetValue()), "50");
        screenshot(d, "build/test-artifacts/pattern_dialog_mm.png");
        press_dialog_button(d, wxID_OK);
    };
    dialogs.expect(a);
    EXPECT_EQ(dialog.ShowModal(), 5100);
    EXPECT_TRUE(dialog.pattern.cut_along_edge);
    EXPECT_TRUE(dialog.pattern.diameter_center_to_center);
    EXPECT_NEAR(dialog.pattern.sensor_diameter, 5 / 25.4, 1e-6);
    EXPECT_NEAR(dialog.pattern.fanout_trace_width, 0.2 / 25.4, 1e-6);
}

TEST_F(Main_Window_Test, PatternDialogInInchesCancels) {
    korGUIMainFrame& w = start();
    click_menu(w, {"View", "Units", "Imperial [in]"});
    PatternDialog dialog(&w);
    Dialog_Answer a{"Create new touch surface pattern"};
    a.run = true;
    a.act = [](wxDialog& d) {
        auto& p = dynamic_cast<PatternDialog&>(d);
        EXPECT_EQ(length_texts(p),
                  (std::vector<std::string>{"0.19685", "0.03937", "0.03937", "0.007874", "0.007874", "0.007874", "0.19685"}));
        EXPECT_EQ(text_of(p.m_unit_label->GetLabel()), "Units in [inches]");
        // From the lengths as the fields show them: 10 * 0.19685 + (0.19685 - 0.03937 * sqrt(2)).
        const double expected = 10 * 0.19685 + 0.19685 - 0.03937 * std::sqrt(2.0);
        double shown = 0;
        ASSERT_TRUE(p.m_size_x->GetValue().ToCDouble(&shown));
        EXPECT_NEAR(shown, expected, 1e-5);
        press_dialog_button(d, wxID_CANCEL);
    };
    dialogs.expect(a);
    EXPECT_EQ(dialog.ShowModal(), 5101);
}

TEST_F(Main_Window_Test, SensorDesignerForNewSensor) {
    const std::string project = make_example_project("designer.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    click_menu(w, {"View", "Units", "Imperial [in]"});
    World& edited = w.get_modified_stackup();
    // A sensor is copper: the list offers the shown layers that conduct, never a dielectric.
    std::vector<std::string> conducting;
    size_t dielectrics = 0;
    for (const Layer& l : edited.layers) {
        if (!l.hidden && !insulating(l)) conducting.push_back(l.name);
        dielectrics += insulating(l);
    }
    ASSERT_GT(dielectrics, 0u) << "the example has dielectrics to leave out";
    ASSERT_GT(conducting.size(), 1u);

    Dialog_Answer a{"Sensor Designer"};
    a.run = true;
    a.act = [this, conducting](wxDialog& d) {
        auto& s = dynamic_cast<SensorDesigner&>(d);
        EXPECT_EQ(text_of(s.m_sensor_type->GetStringSelection()), "Round button");
        EXPECT_FALSE(s.m_ok->IsEnabled());
        std::vector<std::string> offered;
        for (unsigned k = 0; k < s.m_layer_choice->GetCount(); ++k) offered.push_back(text_of(s.m_layer_choice->GetString(k)));
        EXPECT_EQ(offered, conducting);
        EXPECT_EQ(s.m_layer_choice->GetSelection(), wxNOT_FOUND);
        // The bottom row whole in the dialog, with the layer names in its list: OK and Cancel
        // inside the right edge, at their full size.
        settle();
        for (wxButton* b : {s.m_ok, s.m_cancel}) {
            EXPECT_LE(b->GetRect().GetRight(), d.GetClientSize().x) << text_of(b->GetLabel()) << " cut off";
            EXPECT_GE(b->GetSize().x, b->GetBestSize().x) << text_of(b->GetLabel());
        }
        EXPECT_GE(s.m_layer_choice->GetSize().x, s.m_layer_choice->GetBestSize().x);
        wxPGProperty* r = s.m_grid->GetPropertyByName("round_sensor_r");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(text_of(r->GetLabel()), "Radius (inches)");
        EXPECT_DOUBLE_EQ(r->GetValue().GetDouble(), 0.25);
        // A radius of 0 is refused with the grid's message: the grid and the record keep 0.25 in.
        dialogs.expect({"Property Error", "invalid value", wxID_OK});
        EXPECT_FALSE(change_property(*s.m_grid, "round_sensor_r", 0.0));
        EXPECT_FLOAT_EQ(s.box.sensor_parameters.round_sensor_r, 0.25f);
        EXPECT_TRUE(change_property(*s.m_grid, "round_sensor_r", 0.3));
        EXPECT_FLOAT_EQ(s.box.sensor_parameters.round_sensor_r, 0.3f);
        // A 40-gon of radius 0.3 is 0.6 in across both ways.
        EXPECT_NEAR(s.box.half_size.x, 0.3, 1e-6);

        choose(*s.m_sensor_type, 2);
        EXPECT_EQ(s.m_grid->GetPropertyByName("round_sensor_r"), nullptr);
        unsigned rows = 0;
        for (wxPropertyGridIterator it = s.m_grid->GetIterator(); !it.AtEnd(); ++it) ++rows;
        EXPECT_EQ(rows, 6u);
        EXPECT_EQ(text_of(s.m_grid->GetPropertyByName("slider_angle")->GetLabel()), "Chevron angle (degrees)");
        // The default slider spans 2.2464 x 0.8 in (its shape test works the width out by hand).
        EXPECT_EQ(text_of(s.width_label), "\xE2\x86\x90 2.246 inches \xE2\x86\x92");
        EXPECT_EQ(text_of(s.height_label), "\xE2\x86\x90 0.800 inches \xE2\x86\x92");
        // The preview shows metal in the sensor colour.
        bool metal = false;
        const wxImage& img = s.preview_image;
        for (int y = 0; y < img.GetHeight() && !metal; ++y)
            for (int x = 0; x < img.GetWidth() && !metal; ++x)
                metal = img.GetRed(x, y) == 70 && img.GetGreen(x, y) == 114 && img.GetBlue(x, y) == 196;
        EXPECT_TRUE(metal);

        // The picture that explains the slider's parameters.
        EXPECT_GT(count_colours(s.m_type_picture->GetBitmap().ConvertToImage()), 1u);

        choose(*s.m_sensor_type, 7);
        EXPECT_TRUE(change_property(*s.m_grid, "mutual_button_y_trace", 0.0));  // zero accepted here
        choose(*s.m_sensor_type, 0);

        choose(*s.m_layer_choice, 1);
        EXPECT_TRUE(s.m_ok->IsEnabled());
        EXPECT_EQ(s.chosen_layer, 1);
        screenshot(d, "build/test-artifacts/sensor_designer.png");
        press_dialog_button(d, wxID_OK);
    };
    dialogs.expect(a);
    // A new sensor starts from the File menu; "Modify sensor" only reaches one already placed.
    click_menu(w, {"File", "Open Sensor Designer"});
    ASSERT_TRUE(dialogs.answers.empty());

    // The chosen entry's layer is in the layer editor with the sensor as its placement template.
    int layer = -1, seen = 0;
    for (int i = 0; i < edited.get_number_of_layers(); ++i)
        if (!edited.layers[static_cast<size_t>(i)].hidden && !insulating(edited.layers[static_cast<size_t>(i)]) &&
            seen++ == 1)
            layer = i;
    ASSERT_GE(layer, 0);
    EXPECT_TRUE(w.edit_mode_active);
    EXPECT_EQ(w.edit_mode_kind, korGUIMainFrame::draw_on_layer);
    ASSERT_NE(w.view, nullptr);
    EXPECT_EQ(w.view->edit_tool, 9);
    EXPECT_TRUE(w.view->pattern_preview_changed);
    EXPECT_EQ(w.view->layer_editor, &w.get_modified_stackup().layers[static_cast<size_t>(layer)].editor);
    const Resize_Box& t = w.get_modified_stackup().layers[static_cast<size_t>(layer)].editor.template_box;
    EXPECT_TRUE(t.sensor_parameters.is_sensor);
    EXPECT_FLOAT_EQ(t.sensor_parameters.round_sensor_r, 0.3f);
    EXPECT_EQ(t.preview_width, static_cast<int64_t>(std::trunc(w.get_modified_stackup().dpi)));
    screenshot(w, "build/test-artifacts/sensor_designer_layer_edit.png");
}

// The default pattern through the new-project wizard at 600 dpi: one electrode per line, named
// after its line family in scan order.
TEST_F(Main_Window_Test, DefaultPatternGivesTenXAndTenYElectrodesAt600Dpi) {
    korGUIMainFrame& w = start("");
    dialogs.expect({"Create new touch surface pattern", "", wxID_OK});
    dialogs.expect({"Create new project", "", wxID_OK, {}, "",
                    [&](wxDialog& d) {
                        auto& wiz = dynamic_cast<New_project_wizard&>(d);
                        wiz.dpi_text->SetValue("600");
                        click(*wiz.ok_button);
                    },
                    true});
    click_menu(w, {"File", "New Pattern", "Diamond Pattern (Touch Screen/Surface)"});
    ASSERT_TRUE(pump_until([&] { return dialogs.answers.empty(); }, std::chrono::seconds(60)));
    settle();
    EXPECT_EQ(w.get_active_stackup().dpi, 600.0);
    std::set<std::string> names;
    for (const Floating_Random_Walk& s : w.get_overworld()->solvers) names.insert(s.name);
    std::set<std::string> want;
    for (int i = 0; i < 10; ++i) want.insert({"X_" + std::to_string(i), "Y_" + std::to_string(i)});
    EXPECT_EQ(names, want);
    EXPECT_EQ(w.get_overworld()->solvers.size(), 20u);
}
