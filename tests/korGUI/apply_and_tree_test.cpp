// "Apply Changes", "Undo" and the project tree's edits, driven through the window's controls.
#include <wx/font.h>

#include <cmath>

#include "command_test_support.h"
#include "cube_overworld.h"
#include "device_profile.h"
#include "persistence/preferences.h"
#include "world.h"

using namespace gui_test;

namespace {

bool apply_button_bold(korGUIMainFrame& w) {
    return w.m_apply_changes_button->GetFont().GetWeight() == wxFONTWEIGHT_BOLD;
}

size_t progress_dialogs(const Dialog_Answerer& d, const std::string& caption) {
    size_t n = 0;
    for (const auto& s : d.seen) n += s.progress && s.caption == caption ? 1 : 0;
    return n;
}

}  // namespace

TEST_F(Main_Window_Test, ApplyChangesRebuildsThenAsksOnNoChangesAndUndoRestoresTheAppliedStackup) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ensure_preferences_loaded();
    is_inches = true;
    // The finger stays well above the board: no air-gap advice in this flow.
    for (World* s : {&w.get_modified_stackup(), &w.get_active_stackup()}) s->finger_probe.positions = {V3d(0.5, 0.6, 0.2)};
    w.build_project_tree();

    // A thickness edit in the tree (the FR4 core, layer 1) makes the button bold.
    ASSERT_FALSE(apply_button_bold(w));
    EXPECT_TRUE(change_property(*w.m_stackup_prop_grid, "1.thickness", 0.05));
    EXPECT_DOUBLE_EQ(w.get_modified_stackup().layers[1].thickness, 0.05);
    EXPECT_NE(w.get_active_stackup().layers[1].thickness, 0.05);
    EXPECT_TRUE(apply_button_bold(w));

    // Leaving the editor with the edit unapplied offers to apply it; No leaves it to the button.
    dialogs.expect({"Stackup changed", "", wxID_NO});
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_simulation_options_page));
    Cube_Overworld* before = w.get_overworld();
    w.get_overworld()->device_profile.max_capacitance = 2.5e-9;  // carried over by the rebuild
    bring_up_page_of(*w.m_apply_changes_button);
    click(*w.m_apply_changes_button);
    EXPECT_EQ(progress_dialogs(dialogs, "Rebuilding stackup"), 1u);
    EXPECT_NE(w.get_overworld(), before);
    EXPECT_DOUBLE_EQ(w.get_active_stackup().layers[1].thickness, 0.05);
    EXPECT_DOUBLE_EQ(w.get_overworld()->device_profile.max_capacitance, 2.5e-9);
    EXPECT_EQ(w.m_side_notebook->GetSelection(), 0);
    EXPECT_FALSE(apply_button_bold(w));
    EXPECT_NE(w.m_stackup_prop_grid->GetPropertyByName("1.thickness"), nullptr);

    // Again without edits: the question; No keeps the world.
    Cube_Overworld* applied = w.get_overworld();
    dialogs.expect({"Apply changes with no changes",
                    "No changes have been registered. Any simulation results will be lost.\nProceed?", wxID_NO});
    bring_up_page_of(*w.m_apply_changes_button);
    click(*w.m_apply_changes_button);
    EXPECT_EQ(w.get_overworld(), applied);
    EXPECT_EQ(progress_dialogs(dialogs, "Rebuilding stackup"), 1u);

    // More edits, then Undo: the applied stack-up is back, the world and its settings stay.
    EXPECT_TRUE(change_property(*w.m_stackup_prop_grid, "1.thickness", 0.09));
    EXPECT_TRUE(change_property(*w.m_stackup_prop_grid, "1.permittivity", 9.0));
    EXPECT_TRUE(apply_button_bold(w));
    bring_up_page_of(*w.m_undo_button);
    click(*w.m_undo_button);
    EXPECT_DOUBLE_EQ(w.get_modified_stackup().layers[1].thickness, 0.05);
    EXPECT_DOUBLE_EQ(w.get_modified_stackup().layers[1].permittivity, w.get_active_stackup().layers[1].permittivity);
    EXPECT_EQ(w.get_overworld(), applied);
    EXPECT_DOUBLE_EQ(w.get_overworld()->device_profile.max_capacitance, 2.5e-9);
    EXPECT_FALSE(apply_button_bold(w));
    EXPECT_DOUBLE_EQ(w.m_stackup_prop_grid->GetPropertyByName("1.thickness")->GetValue().GetDouble(), 0.05);
}

TEST_F(Main_Window_Test, LargeRasterWarningStartsAboveThirtySixMillionPixels) {
    korGUIMainFrame& w = start();
    ensure_preferences_loaded();
    World& edited = w.get_modified_stackup();
    // 6 x 6 in at 1000 dpi is exactly the limit: no question.
    edited.x_min = 0;
    edited.x_max = 6;
    edited.y_min = 0;
    edited.y_max = 6;
    edited.dpi = 1000;
    edited.layers_need_rasterizing = true;
    w.set_stackup_changed(true);
    const size_t seen = dialogs.seen.size();
    click(*w.m_apply_changes_button);
    ASSERT_EQ(dialogs.seen.size(), seen + 1);
    EXPECT_EQ(dialogs.seen.back().caption, "Rebuilding stackup");
    EXPECT_DOUBLE_EQ(w.get_active_stackup().x_max, 6);

    // 6.001 in: the question; its box ticked with No stops and stores the preference.
    w.get_modified_stackup().y_max = 6.001;
    w.get_modified_stackup().layers_need_rasterizing = true;
    w.set_stackup_changed(true);
    Cube_Overworld* kept = w.get_overworld();
    dialogs.expect({"Large DPI/height/width", "Do you want to continue?", wxID_NO, true});
    click(*w.m_apply_changes_button);
    EXPECT_EQ(w.get_overworld(), kept);
    EXPECT_FALSE(show_dpi_warning);
    EXPECT_NE(read_file(get_preferences_path()).find("show_dpi_warning"), std::string::npos);
    EXPECT_TRUE(apply_button_bold(w));

    // Never asked again.
    click(*w.m_apply_changes_button);
    EXPECT_NE(w.get_overworld(), kept);
    EXPECT_DOUBLE_EQ(w.get_active_stackup().y_max, 6.001);
}

TEST_F(Main_Window_Test, AirGapAdviceForAFingerCloseToBareTopElectrodes) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    auto prepare = [&w](double z) {
        World& e = w.get_modified_stackup();
        e = w.get_active_stackup();
        while (e.layers.back().type == 0) e.layers.pop_back();  // bare top copper
        e.layers.back().source_path = "buttons.gbr";
        e.finger_probe.enabled = true;
        e.finger_probe.touch_from_bottom = false;
        e.area_probe.enabled = false;
        e.finger_probe.positions = {V3d(0.5, 0.6, z)};
        w.set_stackup_changed(true);
    };
    // Taking the overlay off changes the layout: the names are carried over.
    dialogs.expect({"Message", "Copy electrode names to new layout?", wxID_YES, true});
    // 0.04 in: no question.
    prepare(0.04);
    size_t layers = w.get_modified_stackup().layers.size();
    size_t seen = dialogs.seen.size();
    click(*w.m_apply_changes_button);
    EXPECT_EQ(dialogs.seen.size(), seen + 2);  // the rebuild and the names question
    EXPECT_EQ(w.get_active_stackup().layers.size(), layers);

    // 0.039 in: asked; Yes adds 0.2 mm of permittivity 4.8 and a hidden electric layer on top.
    prepare(0.039);
    layers = w.get_modified_stackup().layers.size();
    dialogs.expect({"Add dielectric over top layer?", "bare electrodes on the top layer", wxID_YES});
    click(*w.m_apply_changes_button);
    const World& active = w.get_active_stackup();
    ASSERT_EQ(active.layers.size(), layers + 2);
    EXPECT_EQ(active.layers[layers].type, 0);
    EXPECT_DOUBLE_EQ(active.layers[layers].thickness, 0.00787402);
    EXPECT_DOUBLE_EQ(active.layers[layers].permittivity, 4.8);
    EXPECT_NE(active.layers[layers + 1].type, 0);
    EXPECT_TRUE(active.layers[layers + 1].hidden);

    // With a 3D model in the scene: no question, even at 0.01 in.
    prepare(0.01);
    w.get_modified_stackup().world_models.emplace_back();
    seen = dialogs.seen.size();
    layers = w.get_modified_stackup().layers.size();
    w.advise_air_gap(false);
    EXPECT_EQ(dialogs.seen.size(), seen);
    EXPECT_EQ(w.get_modified_stackup().layers.size(), layers);
    w.get_modified_stackup().world_models.clear();
}

TEST_F(Main_Window_Test, TreeEditsStoreInchesOrAreRefused) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ensure_preferences_loaded();
    is_inches = false;  // millimetres shown
    World& e = w.get_modified_stackup();
    e.layers[1].x_offset = 0.5;  // the offset rows show once an offset is set
    e.finger_probe.glove_thickness = 0.11811023622047245;
    e.resistance_enabled = true;
    w.set_water_droplets_enabled(true);
    w.set_droplet_coverage_mode(true);
    w.build_project_tree();
    wxPropertyGrid& tree = *w.m_stackup_prop_grid;

    // Fingers: 65 refused with the grid's message.
    dialogs.expect({"", "The number of fingers must be between 1 and 64", wxID_OK});
    EXPECT_FALSE(type_into_property(tree, "touch_advanced.number_of_fingers", "65"));
    EXPECT_EQ(e.finger_probe.positions.size(), 1u);
    EXPECT_TRUE(type_into_property(tree, "touch_advanced.number_of_fingers", "3"));
    EXPECT_EQ(e.finger_probe.positions.size(), 3u);

    struct Case {
        const char* key;
        const char* typed;
        bool taken;
        std::function<double()> stored;
        double expected;
    };
    const Case cases[] = {
        {"touch_advanced.glove_thickness", "0.4", false, [&] { return e.finger_probe.glove_thickness; },
         0.11811023622047245},
        {"touch_advanced.glove_thickness", "0.5", true, [&] { return e.finger_probe.glove_thickness; },
         0.5 / 25.4},
        {"droplet_coverage", "0.5", false, [&] { return w.get_droplet_coverage(); }, w.get_droplet_coverage()},
        {"droplet_coverage", "40", true, [&] { return w.get_droplet_coverage(); }, 40.0},
        {"1.permittivity", "0.99", false, [&] { return e.layers[1].permittivity; }, e.layers[1].permittivity},
        {"1.permittivity", "1", true, [&] { return e.layers[1].permittivity; }, 1.0},
        {"1.x_offset", "25.4", true, [&] { return e.layers[1].x_offset; }, 1.0},
        {"1.thickness", "-1", false, [&] { return e.layers[1].thickness; }, e.layers[1].thickness},
        {"1.thickness", "2.54", true, [&] { return e.layers[1].thickness; }, 0.1},
    };
    for (const Case& c : cases) {
        const size_t before = dialogs.seen.size();
        EXPECT_EQ(type_into_property(tree, c.key, c.typed), c.taken) << c.key << " " << c.typed;
        EXPECT_NEAR(c.stored(), c.expected, 1e-12) << c.key << " " << c.typed;
        EXPECT_EQ(dialogs.seen.size(), before) << "a silent refusal showed a dialog: " << c.key;
        settle();
    }
    // Choices: "Glass" sets 7.0, and the rebuilt tree shows it; "ITO, 50Ω/sq" gives 50 Ω/sq.
    EXPECT_TRUE(change_property(tree, "1.layer_material", 4L));
    EXPECT_DOUBLE_EQ(e.layers[1].permittivity, 7.0);
    settle();
    EXPECT_DOUBLE_EQ(tree.GetPropertyByName("1.permittivity")->GetValue().GetDouble(), 7.0);
    EXPECT_TRUE(change_property(tree, "sheet_resistance_quick", 4L));
    EXPECT_DOUBLE_EQ(e.sheet_resistance, 50.0);
    settle();
    EXPECT_DOUBLE_EQ(tree.GetPropertyByName("sheet_resistance")->GetValue().GetDouble(), 50.0);
    // Nothing of this reached the applied stack-up.
    EXPECT_NE(w.get_active_stackup().layers[1].permittivity, 7.0);

    // Fingers of no size and no glove: the pitch counts as one pixel, so placing them ends.
    e.finger_probe.diameter_top = e.finger_probe.diameter_bottom = 0;
    e.finger_probe.glove_thickness = 0;
    e.finger_probe.positions = {V3d(1, 1, 0)};
    w.build_project_tree();
    EXPECT_TRUE(type_into_property(tree, "touch_advanced.number_of_fingers", "3"));
    ASSERT_EQ(e.finger_probe.positions.size(), 3u);
    EXPECT_DOUBLE_EQ(e.finger_probe.positions[2].x, 1 + 2 / e.dpi);
}

namespace {

// The add-layer popup as the add-layer buttons open it: its client data names the chosen layer,
// the answerer picks the item, which goes through the menu to the window's handler.
void choose_add_layer_item(korGUIMainFrame& w, int chosen_layer, int item) {
    wxMenu menu;
    const bool above = item == 9990 || item == 9991;
    menu.Append(above ? 9990 : 9992, "Add dielectric layer");
    menu.Append(above ? 9991 : 9993, "Add electric layer");
    menu.SetClientObject(new wxStringClientData(wxString::Format("%d", chosen_layer)));
    menu.Bind(wxEVT_MENU, &korGUIMainFrame::on_add_layer_menu_item, &w);
    korGUIMainFrame::layer_to_select = -1;
    korGUIMainFrame::popup_menu_answerer = [item](wxMenu&) { return item; };
    w.popup_menu(menu);
    korGUIMainFrame::popup_menu_answerer = nullptr;
}

Layer plain_layer(int32_t type, double thickness, double permittivity) {
    return Layer(type, permittivity, 1, 1, thickness, std::vector<uint8_t>(1, 0), "", true, DXF_settings{}, Drill_settings{});
}

}  // namespace

TEST_F(Main_Window_Test, AddLayerChoicesKeepTheAlternation) {
    korGUIMainFrame& w = start();
    std::vector<Layer>& layers = w.get_modified_stackup().layers;
    layers = {plain_layer(1, 0, 1), plain_layer(0, 0.0625, 4.5), plain_layer(1, 0, 1), plain_layer(0, 0.03, 3.4)};

    // Above the insulating dielectric 1: old dielectric, hidden electric, new dielectric.
    choose_add_layer_item(w, 1, 9990);
    ASSERT_EQ(layers.size(), 6u);
    EXPECT_EQ(layers[1].type, 0);
    EXPECT_EQ(layers[2].type, 1);
    EXPECT_TRUE(layers[2].hidden);
    EXPECT_EQ(layers[2].thickness, 0.0);
    EXPECT_EQ(layers[3].type, 0);
    EXPECT_FALSE(layers[3].hidden);
    EXPECT_DOUBLE_EQ(layers[3].thickness, 0.0625);
    EXPECT_DOUBLE_EQ(layers[3].permittivity, 4.5);
    EXPECT_EQ(korGUIMainFrame::layer_to_select, 3);

    // "Add electric layer" above the new dielectric's lower neighbour brings the hidden one in.
    choose_add_layer_item(w, 1, 9991);
    EXPECT_FALSE(layers[2].hidden);
    EXPECT_EQ(korGUIMainFrame::layer_to_select, 2);
    // Again: the neighbour is in use, nothing changes.
    choose_add_layer_item(w, 1, 9991);
    EXPECT_EQ(korGUIMainFrame::layer_to_select, -1);
    EXPECT_EQ(layers.size(), 6u);

    // Below the bottom electric layer: hidden electric, new dielectric, old layer 0.
    choose_add_layer_item(w, 0, 9992);
    ASSERT_EQ(layers.size(), 8u);
    EXPECT_TRUE(layers[0].hidden);
    EXPECT_EQ(layers[1].type, 0);
    EXPECT_DOUBLE_EQ(layers[1].thickness, 0.0625);  // the lowest insulating dielectric's
    EXPECT_EQ(korGUIMainFrame::layer_to_select, 1);

    // A list already out of alternation (two dielectrics on top): any choice is undone whole and
    // the first faulty pair is selected.
    layers.push_back(plain_layer(0, 0.01, 2));
    const size_t before = layers.size();
    choose_add_layer_item(w, 2, 9992);
    EXPECT_EQ(layers.size(), before);
    EXPECT_EQ(korGUIMainFrame::layer_to_select, static_cast<int>(before));
}

namespace {
std::vector<std::string> stackup_labels(wxPropertyGrid& grid) {
    std::vector<std::string> out;
    wxPGProperty* stackup = grid.GetPropertyByName("Stackup");
    if (stackup == nullptr) return out;
    for (unsigned i = 0; i < stackup->GetChildCount(); ++i)
        out.push_back(text_of(stackup->Item(i)->GetName()) + " " + text_of(stackup->Item(i)->GetLabel()));
    return out;
}
}  // namespace

// A thick electric layer is one electric entry (its body's); its faces get none. Thickness 0 gives
// the sheet and its entry back.
TEST_F(Main_Window_Test, AThickElectricLayerIsOneElectricEntry) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ensure_preferences_loaded();
    is_inches = true;
    w.build_project_tree();
    wxPropertyGrid& grid = *w.m_stackup_prop_grid;
    const std::vector<std::string> sheet = stackup_labels(grid);
    ASSERT_EQ(w.get_modified_stackup().layers.size(), 4u);  // bottom copper, core, top copper, overlay
    wxPGProperty* top = grid.GetPropertyByName("2");
    ASSERT_NE(top, nullptr);
    const std::string top_label = text_of(top->GetLabel());
    ASSERT_NE(top_label.find(", electric:"), std::string::npos) << top_label;

    ASSERT_TRUE(change_property(grid, "2.thickness", 0.002));
    settle();  // the queued rebuild
    ASSERT_EQ(w.get_modified_stackup().layers.size(), 6u);  // face, body, face in place of the sheet
    std::vector<std::string> thick = stackup_labels(grid);
    EXPECT_EQ(thick.size(), sheet.size()) << ::testing::PrintToString(thick);
    EXPECT_EQ(grid.GetPropertyByName("2"), nullptr);  // the faces
    EXPECT_EQ(grid.GetPropertyByName("4"), nullptr);
    wxPGProperty* body = grid.GetPropertyByName("3");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(text_of(body->GetLabel()), top_label);
    size_t electric = 0, dielectric = 0;
    for (const std::string& l : thick) {
        electric += l.find(", electric:") != std::string::npos;
        dielectric += l.find(", dielectric:") != std::string::npos;
    }
    EXPECT_EQ(electric, 2u);    // the bottom copper and the thick top copper
    EXPECT_EQ(dielectric, 2u);  // the core and the overlay
    EXPECT_DOUBLE_EQ(w.get_modified_stackup().layers[3].thickness, 0.002);

    ASSERT_TRUE(change_property(grid, "3.thickness", 0.0));
    settle();
    EXPECT_EQ(w.get_modified_stackup().layers.size(), 4u);
    EXPECT_EQ(stackup_labels(grid), sheet);
}

// A layer's extra design files, its DXF layers and its silkscreen have rows of their own.
TEST_F(Main_Window_Test, ExtraFilesDxfLayersAndSilkscreenHaveTheirRows) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    Layer& top = w.get_modified_stackup().layers[2];
    top.additional_filenames = {"/boards/panel/extra_top.gbr", "/boards/panel/slots.drl"};
    top.dxf_settings.is_dxf = true;
    top.dxf_settings.selected_layers = {"TOP", "PADS"};
    top.silkscreen.assign(4, true);
    top.silkscreen_colour = {10, 200, 30};
    w.build_project_tree();
    wxPropertyGrid& grid = *w.m_stackup_prop_grid;
    struct Row {
        const char* name;
        const char* label;
        const char* value;
    };
    const Row rows[] = {
        {"2.additional_filenames 2 0", "Additional file: ", "extra_top.gbr"},
        {"2.additional_filenames 2 1", "Additional file: ", "slots.drl"},
        {"2.DXF layers2", "DXF layers", "TOP PADS "},
    };
    for (const Row& r : rows) {
        wxPGProperty* p = grid.GetPropertyByName(r.name);
        ASSERT_NE(p, nullptr) << r.name;
        EXPECT_EQ(text_of(p->GetLabel()), r.label);
        EXPECT_EQ(text_of(p->GetValueAsString()), r.value);
    }
    EXPECT_FALSE(grid.GetPropertyByName("2.DXF layers2")->IsEnabled());
    wxPGProperty* silk = grid.GetPropertyByName("2.silcscreen_colour");
    ASSERT_NE(silk, nullptr);
    EXPECT_EQ(text_of(silk->GetLabel()), "Silkscreen color");
    wxColour c;
    c << silk->GetValue();
    EXPECT_EQ(c, wxColour(10, 200, 30));
    EXPECT_TRUE(grid.GetPropertyByName("2")->IsExpanded());
    // Rows come in their order: DXF layers, the files, then the thickness.
    wxPGProperty* entry = grid.GetPropertyByName("2");
    ASSERT_GE(entry->GetChildCount(), 4u);
    EXPECT_EQ(text_of(entry->Item(0)->GetLabel()), "DXF layers");
    EXPECT_EQ(text_of(entry->Item(3)->GetBaseName()), "thickness");
}
