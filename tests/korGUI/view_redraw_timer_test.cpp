// The view's redraw timer against frames that take longer than its period (software OpenGL on a
// busy machine, a long crosstalk trace): the event loop's idle work must still run.
#include <wx/evtloop.h>

#include <chrono>
#include <thread>

#include "gui_harness.h"
#include "korGL/korGL.h"

using namespace gui_test;

// Closing a window is finished by the loop's idle work. With every frame slower than the timer's
// half second, a timer that drew each time it came due would be due again at once and the
// window would stay open for good. The loop is run as the program's own loop runs it (dispatch
// only, no idle work forced in between).
TEST_F(Main_Window_Test, FramesSlowerThanTheRedrawTimerStillLetTheMainWindowClose) {
    korGUIMainFrame& w = start();
    korGL& view = *w.view;
    ASSERT_TRUE(pump_until([&] { return view.IsShownOnScreen() && view.get_view_width() > 100; }));
    const auto slow_frame = std::chrono::milliseconds(750);  // the timer's period is half a second
    int slow_frames = 0;
    // A window that moves by itself: an unchanged view would draw nothing at all.
    korGL::register_overlay_window("slow frame", 1000, [&](korGL& v) {
        ++slow_frames;
        std::this_thread::sleep_for(slow_frame);
        v.request_animation_frame();
    });
    view.Refresh(false);  // a new window is a change: its first frame starts the animation
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    ASSERT_NE(loop, nullptr);
    auto run_loop = [&](std::chrono::seconds limit, const std::function<bool()>& done) {
        Paced_Limit paced(limit);
        while (!done() && !paced.passed()) loop->DispatchTimeout(100);
    };
    // A few periods of slow frames first, so that the timer has come due while frames were slow.
    run_loop(std::chrono::seconds(3), [] { return false; });
    const int before_close = slow_frames;

    w.Destroy();
    run_loop(std::chrono::seconds(15), [] { return wxTopLevelWindows.empty(); });
    korGL::unregister_overlay_window("slow frame");
    EXPECT_TRUE(wxTopLevelWindows.empty()) << "the main window was still open 15 s after Destroy; "
                                           << slow_frames << " frames of " << slow_frame.count() << " ms drawn";
    EXPECT_GE(before_close, 2);  // the view went on drawing: the timer was not simply stopped
}
