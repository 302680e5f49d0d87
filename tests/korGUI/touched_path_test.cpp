// The touched path drawn by dragging over the area touch probe's positions, and the electrodes
// greyed while a spring is dragged.
#include <cmath>
#include <cstdlib>

#include "commands_fixtures.h"
#include "cube_overworld.h"
#include "floating_random_walk.h"
#include "gui_harness.h"
#include "korGL/korGL.h"
#include "korGUI/touched_path.h"
#include "world.h"
#include "world_model.h"

using namespace gui_test;

namespace {

constexpr double mm = 1 / 25.4;

// A 10 x 10 grid of 0.1 in cells.
Position_Grid ten_by_ten() {
    Position_Grid g;
    g.columns = g.rows = 10;
    g.cell_width = g.cell_height = 0.1;
    return g;
}

bool neighbours(int64_t a, int64_t b, int64_t columns) {
    return std::llabs(a % columns - b % columns) <= 1 && std::llabs(a / columns - b / columns) <= 1;
}

void drag(korGUIMainFrame& w, int item, float dx, float dy) {
    w.view->drag_kind = item;
    wxCommandEvent e(view_evt_drag_delta, 0);
    auto* d = new View_Point_Data;
    d->p = {dx, dy, 0};
    e.SetClientObject(d);
    w.ProcessWindowEvent(e);
}

}  // namespace

TEST(Touched_Path, SwipeFromTheAnchorAlongTheDrag) {
    Touched_Path_State s;
    std::vector<int64_t> path{99};
    const Position_Grid g = ten_by_ten();
    // The first drag of a new path only sets the anchor, cell (2, 3).
    extend_touched_path(s, 32, 0, 0, g, 1, path);
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(s.anchor, 32);
    // Dragged (0.35, 0.12): half-cell steps along it end in cell (5, 4); the line from (2, 3)
    // moves one row down once the error term drops below zero, after the first column.
    extend_touched_path(s, 45, 0.35, 0.12, g, 1, path);
    EXPECT_EQ(path, (std::vector<int64_t>{32, 33, 44, 45}));
    // Over the anchor itself nothing changes.
    extend_touched_path(s, 32, 0.0, 0.0, g, 1, path);
    EXPECT_EQ(path.size(), 4u);
    // A steep line runs along the rows; a drag past the grid ends at its last cell.
    Touched_Path_State t;
    extend_touched_path(t, 2, 0, 0, g, 1, path);
    extend_touched_path(t, 93, 0.05, 5.0, g, 1, path);
    ASSERT_EQ(path.size(), 10u);
    for (size_t k = 0; k < path.size(); ++k) EXPECT_EQ(path[k] / 10, static_cast<int64_t>(k));
    EXPECT_EQ(path.back(), 92);
}

TEST(Touched_Path, CircleAndFreePath) {
    const Position_Grid g = ten_by_ten();
    Touched_Path_State s;
    std::vector<int64_t> path;
    extend_touched_path(s, 55, 0, 0, g, 2, path);
    extend_touched_path(s, 58, 0.3, 0.0, g, 2, path);
    // A circle of radius 3 cells around (5, 5) starting at (8, 5): every cell lies on it (within
    // a cell's diagonal, the cells being taken at their corners) and no cell repeats at once.
    ASSERT_GT(path.size(), 8u);
    EXPECT_EQ(path.front(), 58);
    for (size_t k = 0; k < path.size(); ++k) {
        const double dx = static_cast<double>(path[k] % 10) - 5, dy = static_cast<double>(path[k] / 10) - 5;
        EXPECT_LE(std::fabs(std::hypot(dx, dy) - 3.0), std::sqrt(2.0)) << path[k];
        if (k > 0) {
            EXPECT_NE(path[k], path[k - 1]);
        }
    }

    // Drawing: each drag extends the path from its last cell, without gaps or repeats.
    Touched_Path_State f;
    extend_touched_path(f, 11, 0, 0, g, 3, path);
    extend_touched_path(f, 14, 0.3, 0.0, g, 3, path);
    EXPECT_EQ(path, (std::vector<int64_t>{11, 12, 13, 14}));
    // The drag counts from the anchor: (0.3, 0.3) in half-cell steps along the diagonal ends in
    // cell (3, 3).
    extend_touched_path(f, 44, 0.0, 0.3, g, 3, path);
    EXPECT_EQ(path.front(), 11);
    EXPECT_EQ(path.back(), 33);
    for (size_t k = 1; k < path.size(); ++k) EXPECT_TRUE(neighbours(path[k - 1], path[k], 10)) << k;
    // A new path after a reset: the old one is gone.
    f.reset = true;
    extend_touched_path(f, 70, 0, 0, g, 3, path);
    EXPECT_TRUE(path.empty());
    extend_touched_path(f, 72, 0.2, 0, g, 3, path);
    EXPECT_EQ(path, (std::vector<int64_t>{70, 71, 72}));
}

TEST_F(Main_Window_Test, DragOverTheAreaProbeGridDrawsTheTouchedPath) {
    const std::string project = make_example_project("path.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ASSERT_NE(w.view, nullptr);
    Multi_Finger_Probe& a = w.get_active_stackup().area_probe;
    a.samples_x = 8;
    a.samples_y = 6;
    a.size_x = 0.8f;
    a.size_y = 0.6f;
    w.view->touch_path_gesture = 1;
    // The mouse over cell (1, 1), then dragged 0.3 in right and 0.15 in down: half-cell steps
    // end in cell (3, 2).
    w.view->picked_kind = 8;
    w.view->picked_code = 9;
    drag(w, 8, 0, 0);
    EXPECT_TRUE(w.view->touch_path.empty());
    w.view->picked_code = 19;
    drag(w, 8, 0.3f, 0.15f);
    EXPECT_EQ(w.view->touch_path, (std::vector<int64_t>{9, 10, 19}));
    // The button comes up: the next drag begins a new path where the mouse is.
    wxCommandEvent up(view_evt_gesture_left_up, 0);
    w.ProcessWindowEvent(up);
    w.view->picked_code = 0;  // the first cell is a position like any other
    drag(w, 8, 0, 0);
    EXPECT_TRUE(w.view->touch_path.empty());
    w.view->picked_code = 2;
    drag(w, 8, 0.25f, 0.0f);
    EXPECT_EQ(w.view->touch_path, (std::vector<int64_t>{0, 1, 2}));
}

TEST_F(Main_Window_Test, DraggedSpringGreysTheElectrodesItsEndsTouch) {
    const std::string project = make_example_project("spring_drag.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ASSERT_NE(w.view, nullptr);
    World& edited = w.get_modified_stackup();
    Cube_Overworld* current = w.get_overworld();
    ASSERT_NE(current, nullptr);
    auto index_of = [&](const std::string& name) {
        for (size_t k = 0; k < current->solvers.size(); ++k)
            if (current->solvers[k].name == name) return static_cast<int>(k);
        return -1;
    };
    const int btn1 = index_of("BTN1"), btn2 = index_of("BTN2");
    ASSERT_GE(btn1, 0);
    ASSERT_GE(btn2, 0);
    // A spring standing on the top copper (both ends on it), touching with its centre, placed
    // 1 mm left of BTN1's centre (12 mm, 17 mm; the buttons are 10 mm wide).
    World_Model s;
    s.is_primitive = true;
    s.is_dielectric = false;
    s.primitive.spring_from_layer = s.primitive.spring_to_layer = 2;
    s.primitive.electrical_connection = 1;
    s.position = V3d(11 * mm, 17 * mm, edited.layers[0].thickness + edited.layers[1].thickness);
    s.primitive.length = 0;
    edited.world_models = {s};
    auto greyed = [&](int k) { return static_cast<size_t>(k + 2) < w.view->electrode_greyed.size() && w.view->electrode_greyed[static_cast<size_t>(k + 2)]; };
    // Dragged 1 mm right: onto BTN1's centre.
    drag(w, 15, static_cast<float>(1 * mm), 0);
    EXPECT_NEAR(edited.world_models[0].position.x, 12 * mm, 1e-6);
    EXPECT_TRUE(greyed(btn1));
    EXPECT_FALSE(greyed(btn2));
    // 16 mm further: onto BTN2's centre.
    drag(w, 15, static_cast<float>(16 * mm), 0);
    EXPECT_FALSE(greyed(btn1));
    EXPECT_TRUE(greyed(btn2));
    // Between the buttons, over bare board: nothing is greyed.
    drag(w, 15, static_cast<float>(-8 * mm), 0);
    size_t count = 0;
    for (bool g : w.view->electrode_greyed) count += g;
    EXPECT_EQ(count, 0u);
    // A locked model stays where it is.
    const V3d before = edited.world_models[0].position;
    edited.world_models[0].lock_position = true;
    drag(w, 15, static_cast<float>(5 * mm), 0);
    EXPECT_EQ(edited.world_models[0].position, before);
}
