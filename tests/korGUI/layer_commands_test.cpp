// The "Stackup editor" buttons on the example project (bottom copper, FR4, top copper, overlay).
#include "commands_fixtures.h"
#include "gui_harness.h"
#include "world.h"

using namespace gui_test;

namespace {

void select_layer(korGUIMainFrame& w, int index) {
    wxPGProperty* p = w.m_stackup_prop_grid->GetPropertyByName(wxString::Format("%d", index));
    ASSERT_NE(p, nullptr) << "no tree entry for layer " << index;
    select_property(*w.m_stackup_prop_grid, p);
}

std::vector<std::string> layer_names(korGUIMainFrame& w) {
    std::vector<std::string> names;
    for (const Layer& l : w.get_modified_stackup().layers) names.push_back(l.name);
    return names;
}

bool apply_is_bold(korGUIMainFrame& w) {
    return w.stackup_changed && w.m_apply_changes_button->GetFont().GetWeight() == wxFONTWEIGHT_BOLD;
}

}  // namespace

TEST_F(Main_Window_Test, DeletingDielectricsFollowsTheAlternationRule) {
    const std::string project = make_example_project("layers.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    const std::vector<std::string> all = {"Bottom copper", "FR4 core", "Top copper", "Plastic overlay"};
    ASSERT_EQ(layer_names(w), all);
    ASSERT_FALSE(apply_is_bold(w));

    // FR4 lies between two shown copper layers: refused.
    select_layer(w, 1);
    dialogs.expect({"Could not delete layer",
                    "No two electric layers can touch without a dielectric inbetween.\nTo delete this layer, first "
                    "delete one of the electric layers touching this layer",
                    wxID_OK});
    click(*w.m_delete_layer_button);
    EXPECT_EQ(layer_names(w), all);
    EXPECT_TRUE(apply_is_bold(w));

    // Deleting the top copper hides it; then the overlay goes together with it.
    select_layer(w, 2);
    click(*w.m_delete_layer_button);
    EXPECT_TRUE(w.get_modified_stackup().layers[2].hidden);
    select_layer(w, 3);
    click(*w.m_delete_layer_button);
    EXPECT_EQ(layer_names(w), (std::vector<std::string>{"Bottom copper", "FR4 core"}));

    // FR4 is now the only insulating dielectric: deleting it would delete everything; No keeps all.
    select_layer(w, 1);
    dialogs.expect({"Delete whole stackup?",
                    "This is the only dielectric present, deleting this layer will delete all layers.\nContinue?",
                    wxID_NO});
    click(*w.m_delete_layer_button);
    EXPECT_EQ(layer_names(w), (std::vector<std::string>{"Bottom copper", "FR4 core"}));
    EXPECT_TRUE(apply_is_bold(w));
    dialogs.expect({"Delete whole stackup?", "", wxID_YES});
    click(*w.m_delete_layer_button);
    EXPECT_EQ(w.get_modified_stackup().get_number_of_layers(), 0);
}

TEST_F(Main_Window_Test, ArrowsMoveTheSelectedLayerAndKeepItSelected) {
    const std::string project = make_example_project("move.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    select_layer(w, 3);  // the overlay goes below the board, next to the other dielectric's place
    click(*w.m_move_layer_down_button);
    EXPECT_EQ(layer_names(w), (std::vector<std::string>{"Bottom copper", "Plastic overlay", "Top copper", "FR4 core"}));
    EXPECT_EQ(w.get_selected_layer_index(), 1);
    EXPECT_TRUE(apply_is_bold(w));
    EXPECT_TRUE(w.get_modified_stackup().stackup_changed);
    click(*w.m_move_layer_up_button);
    EXPECT_EQ(layer_names(w), (std::vector<std::string>{"Bottom copper", "FR4 core", "Top copper", "Plastic overlay"}));
    EXPECT_EQ(w.get_selected_layer_index(), 3);
}

TEST_F(Main_Window_Test, MovingAModelKeepsTheLinksOnTheirModels) {
    korGUIMainFrame& w = start();
    World& world = w.get_modified_stackup();
    world.world_models.resize(6);
    for (size_t i = 0; i < 6; ++i) world.world_models[i].permittivity = 1.0 + static_cast<double>(i);  // identity
    world.world_models[5].move_together_with = 2;
    // The entry of model 2 as the tree names it.
    wxPGProperty* entry = w.m_stackup_prop_grid->Append(new wxStringProperty("Model 2", "world_model_no 2", ""));
    select_property(*w.m_stackup_prop_grid, entry);
    click(*w.m_move_layer_up_button);
    EXPECT_EQ(world.world_models[3].permittivity, 3.0);  // model 2 is now at index 3
    EXPECT_EQ(world.world_models[2].permittivity, 4.0);
    EXPECT_EQ(world.world_models[5].move_together_with, 3);
    // The request to select the moved model is served by the tree's rebuild (models hidden here:
    // nothing to select, the request is spent all the same).
    EXPECT_EQ(world.world_model_to_select, -1);
    EXPECT_TRUE(apply_is_bold(w));
}

// The world model's rule for a layer on top of an empty stack: a dielectric between two copper
// layers, so that both faces of the first dielectric carry an electric layer.
TEST_F(Main_Window_Test, AddLayerOnAnEmptyStackAddsLayersAndAppliesWithoutAMenu) {
    korGUIMainFrame& w = start();
    ASSERT_EQ(w.get_modified_stackup().get_number_of_layers(), 0);
    korGUIMainFrame::popup_menu_answerer = [](wxMenu&) {
        ADD_FAILURE() << "no menu on an empty stack";
        return wxID_NONE;
    };
    const size_t progress_before = dialogs.seen.size();
    click(*w.m_add_layer_above_button);
    ASSERT_EQ(w.get_modified_stackup().get_number_of_layers(), 3);
    EXPECT_EQ(w.get_modified_stackup().layers[0].type, 1);
    EXPECT_EQ(w.get_modified_stackup().layers[1].type, 0);
    EXPECT_EQ(w.get_modified_stackup().layers[2].type, 1);
    EXPECT_EQ(w.get_active_stackup().get_number_of_layers(), 0);  // not applied inside the click
    // The queued "Apply Changes" runs after the click: the rebuilt world has the layers.
    EXPECT_TRUE(pump_until([&] { return w.get_active_stackup().get_number_of_layers() == 3; }));
    EXPECT_GT(dialogs.seen.size(), progress_before);
    EXPECT_EQ(dialogs.seen.back().caption, "Rebuilding stackup");
    EXPECT_FALSE(w.stackup_changed);
}

TEST_F(Main_Window_Test, AddElectricLayerIsGreyedOnAnElectricLayer) {
    const std::string project = make_example_project("add.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    struct Seen {
        std::vector<std::string> labels;
        bool dielectric = false, electric = false;
    };
    std::vector<Seen> menus;
    korGUIMainFrame::popup_menu_answerer = [&menus](wxMenu& m) {
        menus.push_back({menu_labels(m), m.IsEnabled(m.GetMenuItems()[0]->GetId()), m.IsEnabled(m.GetMenuItems()[1]->GetId())});
        return wxID_NONE;
    };
    select_layer(w, 2);  // top copper
    click(*w.m_add_layer_above_button);
    select_layer(w, 3);  // overlay, nothing above it
    click(*w.m_add_layer_above_button);
    select_layer(w, 1);  // FR4: the copper below it is shown
    click(*w.m_add_layer_below_button);
    ASSERT_EQ(menus.size(), 3u);
    for (const Seen& s : menus) {
        EXPECT_EQ(s.labels, (std::vector<std::string>{"Add dielectric layer", "Add electric layer"}));
        EXPECT_TRUE(s.dielectric);
    }
    EXPECT_FALSE(menus[0].electric);
    EXPECT_TRUE(menus[1].electric);
    EXPECT_FALSE(menus[2].electric);
    // A dismissed menu still leaves the stack-up marked changed.
    EXPECT_TRUE(apply_is_bold(w));
    EXPECT_EQ(w.get_modified_stackup().get_number_of_layers(), 4);
}

TEST_F(Main_Window_Test, ChoosingFromTheAddMenuAddsTheLayerAndSelectsIt) {
    const std::string project = make_example_project("add_choice.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    const double fr4_thickness = w.get_modified_stackup().layers[1].thickness;
    const double fr4_permittivity = w.get_modified_stackup().layers[1].permittivity;
    korGUIMainFrame::popup_menu_answerer = [](wxMenu& m) { return m.GetMenuItems()[0]->GetId(); };
    select_layer(w, 1);  // FR4
    click(*w.m_add_layer_above_button);
    const World& world = w.get_modified_stackup();
    ASSERT_EQ(world.get_number_of_layers(), 6);
    // Old dielectric, hidden electric, new dielectric with the old one's values, selected.
    EXPECT_EQ(world.layers[2].type != 0 && world.layers[2].hidden, true);
    EXPECT_EQ(world.layers[3].type, 0);
    EXPECT_DOUBLE_EQ(world.layers[3].thickness, fr4_thickness);
    EXPECT_DOUBLE_EQ(world.layers[3].permittivity, fr4_permittivity);
    wxPGProperty* selected = w.m_stackup_prop_grid->GetSelection();
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->GetName(), "3");
    EXPECT_TRUE(apply_is_bold(w));
}
