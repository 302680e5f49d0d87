// Quick taps on the view's overlay buttons: ImGui must see every press and release the toolkit
// delivered, even when they all arrive between two frames.
#include <gtest/gtest.h>

#include "imgui_test_context.h"
#include "korGL/overlay_mouse_queue.h"

namespace {

struct Tap_Case {
    const char* what;
    int taps;  // press + release pairs delivered before the first frame
};

class Overlay_Tap : public ::testing::TestWithParam<Tap_Case> {};

TEST_P(Overlay_Tap, EveryTapDeliveredBetweenFramesClicksTheButtonOnce) {
    Imgui_Test_Context context;
    Overlay_Mouse_Queue queue;
    int clicks = 0;
    auto draw = [&] {
        ImGui::SetCursorPos(ImVec2(20, 20));
        if (ImGui::Button("2D View", ImVec2(100, 30))) ++clicks;
    };
    // A first frame lays the button out, as the view has drawn before the user taps.
    context.frame(draw);
    for (int t = 0; t < GetParam().taps; ++t) {
        queue.push(0, true, 60, 35);
        queue.push(0, false, 61, 35);
    }
    // The toolkit already reports the button up at frame time: a tap is over by then.
    int frames = 0;
    bool more = true;
    while (more && frames < 20) {
        more = queue.apply(ImGui::GetIO(), true);
        context.frame(draw);
        ++frames;
    }
    context.frame(draw);
    EXPECT_EQ(clicks, GetParam().taps) << GetParam().what;
    EXPECT_FALSE(queue.down(0));
}

INSTANTIATE_TEST_SUITE_P(Taps, Overlay_Tap,
                         ::testing::Values(Tap_Case{"one tap", 1}, Tap_Case{"double tap", 2}, Tap_Case{"three taps", 3}));

TEST(Overlay_Mouse_Queue, HeldButtonStaysDownUntilItsReleaseOrUntilTheToolkitSeesItUp) {
    Imgui_Test_Context context;
    Overlay_Mouse_Queue queue;
    ImGuiIO& io = ImGui::GetIO();
    queue.push(0, true, 10, 10);
    // The press shows in its frame even though the toolkit's state already reads up.
    EXPECT_FALSE(queue.apply(io, true));
    EXPECT_TRUE(io.MouseDown[0]);
    EXPECT_EQ(io.MousePos.x, 10.0f);
    // Held: later frames with the button still down keep it down.
    queue.apply(io, false);
    EXPECT_TRUE(io.MouseDown[0]);
    // Its release went to another window: once nothing is queued and the toolkit sees every
    // button up, the overlay lets go too.
    queue.apply(io, true);
    EXPECT_FALSE(io.MouseDown[0]);
    // The right button is queued and applied on its own.
    queue.push(1, true, 5, 5);
    queue.push(0, true, 6, 6);
    EXPECT_FALSE(queue.apply(io, false));
    EXPECT_TRUE(io.MouseDown[0]);
    EXPECT_TRUE(io.MouseDown[1]);
}

}  // namespace
