// Display-free pieces of the layer editor pass: grid step and lines, snapping, and the texels of
// the edited bitmap.
#include <gtest/gtest.h>

#include <algorithm>

#include "korGL/layer_edit_pass.h"
#include "layer_editor.h"

TEST(Layer_Edit_Grid, StepFollowsTheCameraDistanceInTheDisplayUnit) {
    // 3 in above the plane: decade 1, a twentieth is 0.05 in; in millimetres 2.5 mm.
    EXPECT_FLOAT_EQ(editor_grid_step(3, true), 0.05f);
    EXPECT_NEAR(editor_grid_step(3, false), 2.5 / 25.4, 1e-7);
    EXPECT_FLOAT_EQ(editor_grid_step(30, true), 0.5f);
    EXPECT_NEAR(editor_grid_step(30, false), 25 / 25.4, 1e-6);
    EXPECT_EQ(editor_grid_step(0, true), 0.0f);
    EXPECT_EQ(editor_grid_step(std::nan(""), true), 0.0f);
}

TEST(Layer_Edit_Grid, LinesRunThroughTheWorldOriginBothWays) {
    // Board x from -1 to 2, y from 0 to 1, step 0.5: vertical lines at world x 0, 0.5, 1, 1.5
    // and again 0, -0.5, -1 (view x = world x + 1); none at 2.
    const auto lines = editor_grid_lines(-1, 2, 0, 1, 0.5);
    std::vector<float> vertical;
    for (const auto& l : lines)
        if (l[0] == l[2]) vertical.push_back(l[0] - 1.0f);
    EXPECT_EQ(vertical, (std::vector<float>{0, 0.5f, 1, 1.5f, 0, -0.5f, -1}));
    // Horizontal: the origin lies at view y = y_max = 1 = H: only the downward sweep runs.
    std::vector<float> horizontal;
    for (const auto& l : lines)
        if (l[1] == l[3]) horizontal.push_back(l[1]);
    EXPECT_EQ(horizontal, (std::vector<float>{1, 0.5f, 0}));
    EXPECT_TRUE(editor_grid_lines(0, 1, 0, 1, 0).empty());
    EXPECT_TRUE(editor_grid_lines(0, 1, 0, 1, 1e-4).empty()) << "10000 lines a direction";
}

TEST(Layer_Edit_Grid, SnapRoundsHalvesAwayFromZeroAndKeepsZero) {
    edit_tools_state().grid_step = 0.1f;
    V3d p(0.25, -0.25, 7);
    const V3d q = snap_to_grid(p);
    EXPECT_NEAR(q.x, 0.3, 1e-6);
    EXPECT_NEAR(q.y, -0.3, 1e-6);
    EXPECT_EQ(q.z, 7);
    EXPECT_NEAR(p.x, 0.3, 1e-6) << "written back";
    V3d zero(0, 0.04, 0);
    EXPECT_EQ(snap_to_grid(zero).x, 0);
    EXPECT_EQ(snap_to_grid(zero).y, 0);
    edit_tools_state().grid_step = 1.0f;
}

TEST(Layer_Edit_Buffer, MetalBitsBecomeThreeOthersTwo) {
    Editor e;
    Bitmap b;
    b.width = 3;
    b.height = 2;
    b.bits = {true, false, false, false, false, true};
    e.set_bitmap(b);
    update_edit_layer_buffer(&e);
    EXPECT_EQ(edit_layer_width, 3);
    EXPECT_EQ(edit_layer_height, 2);
    EXPECT_EQ(edit_layer_buffer, (std::vector<int32_t>{3, 2, 2, 2, 2, 3}));
    edit_layer_buffer.clear();
    update_edit_layer_buffer(nullptr);
    EXPECT_EQ(edit_layer_buffer, (std::vector<int32_t>{2}));
    EXPECT_EQ(edit_layer_width, 3) << "a null editor keeps the size";
}
