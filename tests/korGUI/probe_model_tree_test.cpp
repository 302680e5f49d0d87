// The touch probe's own 3D model driven from the project tree: "Use custom 3D model", the model's
// angles and position, its file, and what a run and a saved project make of them.
#include <wx/propgrid/propgrid.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "command_test_support.h"
#include "cube_overworld.h"
#include "korGUI/model_dialogs.h"
#include "persistence/preferences.h"
#include "persistence/root_archive.h"
#include "world.h"

using namespace gui_test;
namespace fs = std::filesystem;

namespace {

constexpr double mm = 1 / 25.4;

// A binary STL of one tetrahedron with legs of `leg` mm along x, y and z from the origin.
void write_tetrahedron(const std::string& path, float leg) {
    const float p[4][3] = {{0, 0, 0}, {leg, 0, 0}, {0, leg, 0}, {0, 0, leg}};
    const int faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    std::ofstream out(path, std::ios::binary);
    const char header[80] = {};
    out.write(header, 80);
    const uint32_t n = 4;
    out.write(reinterpret_cast<const char*>(&n), 4);
    for (const auto& f : faces) {
        const float normal[3] = {0, 0, 0};
        out.write(reinterpret_cast<const char*>(normal), 12);
        for (int c = 0; c < 3; ++c) out.write(reinterpret_cast<const char*>(p[f[c]]), 12);
        out.write("\0\0", 2);
    }
}

// Three right triangles of l²/2 and one equilateral triangle of side l√2, in square inches.
double tetrahedron_area(double leg_mm) {
    const double l = leg_mm * mm;
    return 3 * l * l / 2 + std::sqrt(3.0) / 4 * 2 * l * l;
}

std::string grid_text(wxPropertyGrid& grid, const wxString& name) {
    wxPGProperty* p = grid.GetPropertyByName(name);
    return p == nullptr ? std::string("<none>") : p->GetValueAsString().utf8_string();
}

}  // namespace

TEST_F(Main_Window_Test, TouchProbeModelIsChosenTurnedAndUsedByTheRunAndTheSavedProject) {
    const std::string project = example_project("probe_model.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    is_inches = false;  // the tree shows millimetres
    World& edited = w.get_modified_stackup();
    ASSERT_TRUE(edited.finger_probe.enabled);
    ASSERT_FALSE(edited.model_finger_probe.use_model);
    // Two fingers well above the board (no air-gap advice on Apply).
    edited.finger_probe.positions = {V3d(0.5, 0.6, 0.2), V3d(0.9, 0.6, 0.2)};
    w.build_project_tree();
    wxPropertyGrid& grid = *w.m_stackup_prop_grid;
    const std::string model_file = (fs::path(project).parent_path() / "probe.stl").string();
    write_tetrahedron(model_file, 5);

    // On: the model stands where the first finger was, and the tree shows the model's rows.
    EXPECT_TRUE(change_property(grid, "touch.touch_advanced.touch_use_model", true));
    EXPECT_FALSE(edited.finger_probe.enabled);
    EXPECT_TRUE(edited.model_finger_probe.use_model);
    EXPECT_EQ(edited.model_finger_probe.position, V3d(0.5, 0.6, 0.2));
    settle();
    EXPECT_EQ(grid.GetPropertyByName("touch.touch_length"), nullptr);
    ASSERT_NE(grid.GetPropertyByName("touch.touch_change_model"), nullptr);
    EXPECT_EQ(grid.GetPropertyByName("touch.touch_advanced.number_of_fingers"), nullptr);

    // The file: "Open model" preset from the probe (millimetres, scale 1), no grouping row and no
    // STEP rows for one STL file; then prepared in "Loading model".
    dialogs.expect({"Open model", "", wxID_OK, std::nullopt, "", [](wxDialog& d) {
                        auto& o = dynamic_cast<Model_Open_Dialog&>(d);
                        EXPECT_FALSE(o.file_in_inches);
                        EXPECT_DOUBLE_EQ(o.scale, 1.0);
                        EXPECT_EQ(o.move_together_check, nullptr);
                        EXPECT_EQ(o.linear_deflection_text, nullptr);
                    }});
    EXPECT_TRUE(type_into_property(grid, "touch.touch_change_model", model_file));
    const Model_Finger_Probe& probe = edited.model_finger_probe;
    EXPECT_EQ(probe.file_path, model_file);
    EXPECT_EQ(probe.triangle_count(), 4u);
    EXPECT_NEAR(probe.surface_area, tetrahedron_area(5), 1e-12);
    EXPECT_EQ(probe.position, V3d(0.5, 0.6, 0.2));
    bool loading_shown = false;
    for (const auto& s : dialogs.seen) loading_shown |= s.progress && s.caption == "Loading model";
    EXPECT_TRUE(loading_shown);

    // Roll 90°: a rotation about x turns the model's y axis into z. The distance typed in
    // millimetres moves the model, not the fingers.
    EXPECT_TRUE(type_into_property(grid, "touch.model_touch_roll", "90"));
    const V3d y_turned = probe.rotate(V3d(0, 1, 0));
    EXPECT_NEAR(y_turned.x, 0, 1e-6);
    EXPECT_NEAR(y_turned.y, 0, 1e-6);
    EXPECT_NEAR(y_turned.z, 1, 1e-6);
    EXPECT_TRUE(type_into_property(grid, "touch.touch_distance_from_top_layer", "7.62"));
    EXPECT_NEAR(probe.position.z, 0.3, 1e-9);
    EXPECT_EQ(edited.finger_probe.positions.size(), 2u);
    EXPECT_DOUBLE_EQ(edited.finger_probe.positions[0].z, 0.2);

    // Applied: the solver walks around the model, not around a finger.
    click(*w.m_apply_changes_button);
    const Floating_Random_Walk& solver = w.get_overworld()->solver_template;
    EXPECT_TRUE(solver.model_probe.use_model);
    EXPECT_FALSE(solver.finger_probe.enabled);
    EXPECT_EQ(solver.model_probe.triangle_count(), 4u);
    EXPECT_NEAR(solver.model_probe.get_surface_area(0), tetrahedron_area(5), 1e-12);

    // Saved and read back: the switch, the file, its mesh and its placement.
    click_menu(w, {"File", "Save Project"});
    ASSERT_TRUE(w.last_save_succeeded);
    std::string error;
    const std::unique_ptr<Cube_Overworld> loaded = load_project_file(project, error);
    ASSERT_NE(loaded, nullptr) << error;
    for (const World* s : {&loaded->stackup, &loaded->modified_stackup}) {
        const Model_Finger_Probe& m = s->model_finger_probe;
        EXPECT_TRUE(m.use_model);
        EXPECT_FALSE(s->finger_probe.enabled);
        EXPECT_EQ(m.file_path, model_file);
        EXPECT_EQ(m.triangle_count(), 4u);
        EXPECT_NEAR(m.surface_area, tetrahedron_area(5), 1e-12);
        EXPECT_DOUBLE_EQ(m.angles.x, 90);
        EXPECT_NEAR(m.position.z, 0.3, 1e-9);
    }

    // Off: one finger where the model stood; the next run uses the finger again. (Apply made a
    // new world: the edited stack-up is fetched again.)
    World& again = w.get_modified_stackup();
    EXPECT_TRUE(change_property(grid, "touch.touch_advanced.touch_use_model", false));
    EXPECT_TRUE(again.finger_probe.enabled);
    EXPECT_FALSE(again.model_finger_probe.use_model);
    ASSERT_EQ(again.finger_probe.positions.size(), 1u);
    EXPECT_NEAR(again.finger_probe.positions[0].x, 0.5, 1e-12);
    EXPECT_NEAR(again.finger_probe.positions[0].z, 0.3, 1e-9);
    settle();
    EXPECT_NE(grid.GetPropertyByName("touch.touch_length"), nullptr);
    EXPECT_EQ(grid.GetPropertyByName("touch.touch_change_model"), nullptr);
    click(*w.m_apply_changes_button);
    EXPECT_FALSE(w.get_overworld()->solver_template.model_probe.use_model);
    EXPECT_TRUE(w.get_overworld()->solver_template.finger_probe.enabled);
}

TEST_F(Main_Window_Test, TouchProbeModelFileThatCannotBeReadKeepsTheModelAndNamesTheFile) {
    const std::string project = example_project("probe_refused.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    is_inches = false;
    World& edited = w.get_modified_stackup();
    wxPropertyGrid& grid = *w.m_stackup_prop_grid;
    const fs::path work = fs::path(project).parent_path();
    const std::string good = (work / "probe.stl").string();
    write_tetrahedron(good, 5);
    ASSERT_TRUE(change_property(grid, "touch.touch_advanced.touch_use_model", true));
    settle();
    dialogs.expect({"Open model", "", wxID_OK});
    ASSERT_TRUE(type_into_property(grid, "touch.touch_change_model", good));
    ASSERT_TRUE(type_into_property(grid, "touch.model_touch_yaw", "30"));
    const Model_Finger_Probe& probe = edited.model_finger_probe;
    const V3d position = probe.position;

    struct Case {
        const char* name;
        const char* content;  // null: no file at all
    };
    const Case cases[] = {{"words.stl", "no model"}, {"empty.stl", ""}, {"missing.stl", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bad = (work / c.name).string();
        if (c.content != nullptr) std::ofstream(bad) << c.content;
        // Asked in inches and scale 3: refused all the same, and none of it is taken.
        dialogs.expect({"Open model", "", wxID_OK, std::nullopt, "", [](wxDialog& d) {
                            auto& o = dynamic_cast<Model_Open_Dialog&>(d);
                            o.file_in_inches = true;
                            o.scale = 3;
                        }});
        dialogs.expect({"", "The file could not be read, possibly not a valid STL file?\n\n" + bad, wxID_OK});
        EXPECT_FALSE(type_into_property(grid, "touch.touch_change_model", bad));
        EXPECT_EQ(probe.file_path, good);
        EXPECT_EQ(probe.triangle_count(), 4u);
        EXPECT_NEAR(probe.surface_area, tetrahedron_area(5), 1e-12);
        EXPECT_FALSE(probe.units_inches);
        EXPECT_DOUBLE_EQ(probe.scale, 1);
        EXPECT_DOUBLE_EQ(probe.angles.z, 30);
        EXPECT_EQ(probe.position, position);
        EXPECT_EQ(grid_text(grid, "touch.touch_change_model"), good);
        settle();
    }

    // "Open model" cancelled: a readable file is not taken either, and the tree keeps the old one.
    const std::string other = (work / "other.stl").string();
    write_tetrahedron(other, 10);
    dialogs.expect({"Open model", "", wxID_CANCEL});
    EXPECT_FALSE(type_into_property(grid, "touch.touch_change_model", other));
    EXPECT_EQ(probe.file_path, good);
    EXPECT_NEAR(probe.surface_area, tetrahedron_area(5), 1e-12);
    EXPECT_EQ(grid_text(grid, "touch.touch_change_model"), good);
}
