// IO endpoint markers: colours, box layout, anchors, and the expanded box's actions on the
// electrode's IO lists, driven frame by frame on an ImGui context without a renderer.
#include "imgui_frame.h"

#include "floating_random_walk.h"
#include "korGL/io_markers.h"

TEST(Io_Marker_Colour, RanksGoMagentaCyanThenGoldenAngleHues) {
    // Independent values: hue 60 is yellow; 197.508 lies in sector 3 with fraction 0.2918, so
    // green = 255 (1 - 0.2918) = 180.6; 335.016 in sector 5 with fraction 0.5836: blue = 106.2.
    const struct {
        int rank;
        std::array<unsigned char, 3> rgb;
    } cases[] = {{0, {255, 0, 255}}, {1, {0, 255, 255}}, {2, {255, 255, 0}}, {3, {0, 180, 255}}, {4, {255, 0, 106}}};
    for (const auto& c : cases) EXPECT_EQ(io_marker_colour(c.rank), c.rgb) << c.rank;
}

TEST(Io_Label_Layout, OverlappingBoxesMoveApartAlongTheSmallerOverlapOthersStay) {
    // Two 100 x 30 boxes on the same spot overlap by 32 in y (with the 2 px margin) and 102 in
    // x: they part vertically by 0.51 x 32 each, after which they no longer overlap.
    std::vector<Io_Label_Box> boxes(3);
    boxes[0] = {0, 0, 0, 100, 100, 100, 30};
    boxes[1] = {1, 0, 0, 100, 100, 100, 30};
    boxes[2] = {2, 0, 0, 600, 600, 100, 30};
    layout_io_label_boxes(boxes, 1280, 800);
    EXPECT_FLOAT_EQ(boxes[0].y, 100 - 0.51f * 32);
    EXPECT_FLOAT_EQ(boxes[1].y, 100 + 0.51f * 32);
    EXPECT_FLOAT_EQ(boxes[0].x, 100);
    EXPECT_FLOAT_EQ(boxes[2].x, 600);
    EXPECT_FLOAT_EQ(boxes[2].y, 600);
}

TEST(Io_Anchor, ClipSpaceUpIsTheWindowsTop) {
    const auto centre = io_anchor_of({0, 0, 0.3f, 2}, 0, 0, 1280, 800);
    EXPECT_FLOAT_EQ(centre[0], 640);
    EXPECT_FLOAT_EQ(centre[1], 400);
    const auto upper_right = io_anchor_of({1, 1, 0, 2}, 10, 20, 1280, 800);
    EXPECT_FLOAT_EQ(upper_right[0], 10 + 960);
    EXPECT_FLOAT_EQ(upper_right[1], 20 + 200);
}

class Io_Markers_Test : public Imgui_Frame_Test {
protected:
    Floating_Random_Walk solver;
    bool io_mode = false, modal = false, click_active = false;
    int choice = -1, only = -1;
    std::vector<bool> greyed;
    std::vector<wxEventType> posted;
    Io_Marker_Context context;

    void SetUp() override {
        Imgui_Frame_Test::SetUp();
        solver.name = "SLIDER";
        solver.io_endpoints.resize(3);
        for (int i = 0; i < 3; ++i) solver.io_endpoints[static_cast<size_t>(i)].pixel_x = 10 * i;
        solver.io_pads.resize(3);
        solver.io_pads[2].pixels = {V3i(1, 2, 0)};
        solver.io_pad_radii = {5.0f, 6.0f, 7.0f};
        // Samples 0 and 1 of electrode 0 (endpoints 0 and 2), well apart on screen.
        io_sample_clip_positions = {{-0.5f, 0, 0, 1}, {0.5f, 0, 0, 1}};
        io_sample_labels = {"IN", "OUT 2"};
        io_sample_flags = {false, true};
        io_sample_electrodes = {0, 0};
        io_sample_sub_indices = {0, 2};
        expanded_io_sample = -1;
        io_marker_dragging = false;
        context.electrode_greyed = &greyed;
        context.io_endpoint_mode = &io_mode;
        context.modal_mode = &modal;
        context.endpoint_choice = &choice;
        context.only_electrode = &only;
        context.endpoint_click_active = &click_active;
        context.solver = [this](uint64_t e) { return e == 0 ? &solver : nullptr; };
        context.post = [this](wxEventType t) { posted.push_back(t); };
    }
    void TearDown() override {
        io_sample_clip_positions.clear();
        io_sample_labels.clear();
        io_sample_flags.clear();
        io_sample_electrodes.clear();
        io_sample_sub_indices.clear();
        expanded_io_sample = -1;
        Imgui_Frame_Test::TearDown();
    }
    void draw() { draw_io_endpoint_markers(context); }
};

TEST_F(Io_Markers_Test, HeaderExpandsMakeMainIoSwapsTheListsCoverPadOffEmptiesThePad) {
    frame([&] { draw(); });
    ASSERT_TRUE(items.count("IO header IN"));
    // The box stands above its point: the right sample's anchor is at x = 960, y = 400.
    const auto header = items["IO header OUT 2"];
    EXPECT_LT(header[3], 400);
    EXPECT_NEAR((header[0] + header[2]) / 2, 960, 1);
    click("IO header OUT 2", [&] { draw(); });
    EXPECT_EQ(expanded_io_sample, 1);
    ASSERT_TRUE(items.count("Make main IO"));
    ASSERT_TRUE(items.count("Cover pad"));
    // The endpoint's pad exists: its size field shows.
    EXPECT_TRUE(items.count("Max size(mm):"));
    // Cover pad off empties the endpoint's pad and keeps it expanded.
    click("Cover pad", [&] { draw(); });
    EXPECT_TRUE(solver.io_pads[2].pixels.empty());
    EXPECT_EQ(expanded_io_sample, 1);
    EXPECT_FALSE(items.count("Max size(mm):"));
    // "Make main IO": entry 2 trades places with entry 0 in every list; nothing stays expanded.
    click("Make main IO", [&] { draw(); });
    EXPECT_EQ(solver.io_endpoints[0].pixel_x, 20);
    EXPECT_EQ(solver.io_endpoints[2].pixel_x, 0);
    EXPECT_FLOAT_EQ(solver.io_pad_radii[0], 7.0f);
    EXPECT_FLOAT_EQ(solver.io_pad_radii[2], 5.0f);
    EXPECT_EQ(expanded_io_sample, -1);
    // A second header click collapses.
    click("IO header IN", [&] { draw(); });
    EXPECT_EQ(expanded_io_sample, 0);
    click("IO header IN", [&] { draw(); });
    EXPECT_EQ(expanded_io_sample, -1);
}

TEST_F(Io_Markers_Test, PressOnTheExpandedPointDragsTheEndpointUntilRelease) {
    expanded_io_sample = 1;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(964, 403);  // 5 px from the anchor (960, 400)
    frame([&] { draw(); });
    io.MouseDown[0] = true;
    frame([&] { draw(); });
    EXPECT_TRUE(io_marker_dragging);
    EXPECT_TRUE(io_mode);
    EXPECT_TRUE(modal);
    EXPECT_EQ(choice, 2);
    EXPECT_EQ(only, 2);
    frame([&] { draw(); });
    EXPECT_TRUE(click_active);
    // While dragging no box is drawn.
    EXPECT_FALSE(items.count("IO header IN"));
    io.MouseDown[0] = false;
    frame([&] { draw(); });
    EXPECT_FALSE(io_marker_dragging);
    EXPECT_FALSE(io_mode);
    EXPECT_FALSE(click_active);
    EXPECT_EQ(posted, (std::vector<wxEventType>{EVT_IO_EDIT_BEGIN, EVT_IO_EDIT_END}));
    // A press 12 px away starts nothing.
    io.MousePos = ImVec2(972, 400);
    io.MouseDown[0] = true;
    frame([&] { draw(); });
    EXPECT_FALSE(io_marker_dragging);
    io.MouseDown[0] = false;
    frame([&] { draw(); });
}

TEST_F(Io_Markers_Test, NothingIsDrawnForListsOfUnequalLengthOrTheEditedStackup) {
    io_sample_sub_indices.pop_back();
    frame([&] { draw(); });
    EXPECT_TRUE(items.empty());
    io_sample_sub_indices.push_back(2);
    context.show_modified_stackup = true;
    frame([&] { draw(); });
    EXPECT_TRUE(items.empty());
    context.show_modified_stackup = false;
    frame([&] { draw(); });
    EXPECT_FALSE(items.empty());
}
