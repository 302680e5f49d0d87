// The window's "Run Simulation" on the button board of board_to_target_bench: every button in
// turn to a relative error target on the given number of threads, as the window runs them (each
// job in its progress dialog, the floating electrodes' preparation first). Each round runs the
// board twice, alternately: with every button's start surfaces built during the last walks of the
// button before it (ahead, the window's way) and with every button building its own when its run
// begins (serial), after a first run that is not paired; it prints both wall times, their ratio, the walks, how many buttons started
// from surfaces built ahead and, on one thread, whether the two runs gave the same numbers. Run
// under a display, e.g.
//   LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1600x1200x24" build/bench/main_window_run_bench
//
//   main_window_run_bench [buttons=8] [threads=8] [target percent=1] [rounds=3]
//
// The window's preferences and project go to a folder of its own, removed at the end.
#include <wx/app.h>
#include <wx/button.h>
#include <wx/evtloop.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/korGUI/board_projects.h"
#include "cube_overworld.h"
#include "korGUI/kor_gui_main_frame.h"
#include "persistence/preferences.h"
#include "view_window.h"

namespace {

// The window's events, its queued calls and its idle work, as the toolkit's loop runs them.
void pump() {
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    while (loop != nullptr && loop->Pending()) loop->Dispatch();
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

struct Run_Numbers {
    double seconds = 0;
    double in_runs = 0;  // the electrodes' runs' own wall time (Run_Timing), summed
    uint64_t walks = 0;
    int built_ahead = 0;
    std::vector<double> values;
};

Run_Numbers run_board(korGUIMainFrame& w, bool ahead) {
    w.build_surfaces_ahead = ahead;
    for (Floating_Random_Walk& s : w.get_overworld()->solvers) s.clear_statistics();
    wxButton& button = *w.m_run_simulation_button;
    wxCommandEvent click(wxEVT_BUTTON, button.GetId());
    click.SetEventObject(&button);
    const auto t0 = std::chrono::steady_clock::now();
    button.GetEventHandler()->ProcessEvent(click);
    Run_Numbers r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (const Floating_Random_Walk& s : w.get_overworld()->solvers) {
        if (!s.enabled) continue;
        r.walks += s.walk_count;
        r.in_runs += static_cast<double>(s.run_timing.run_ns) * 1e-9;
        r.built_ahead += s.run_timing.surfaces_built_ahead ? 1 : 0;
        r.values.push_back(s.get_capacitance(s.own_entry(), false));
    }
    pump();
    return r;
}

void run_rounds(int buttons, int threads, double target, int rounds, const std::string& project) {
    load_preferences_file();
    show_startup_preferences = false;
    threads_to_use_while_simulating = threads;
    // The window reads them again from the file as it starts.
    save_preferences_file();
    korGUIMainFrame::startup_hook_done = false;
    korGUIMainFrame* w = create_main_window(new Cube_Overworld(World()), wxString::FromUTF8(project));
    const auto opened = std::chrono::steady_clock::now();
    while (!korGUIMainFrame::startup_hook_done) {
        if (std::chrono::steady_clock::now() - opened > std::chrono::minutes(2)) {
            std::cerr << "main_window_run_bench: the window's start-up never ended" << std::endl;
            w->Destroy();
            return;
        }
        pump();
    }

    std::printf("%d buttons, %d threads, target %.2f %%\n", buttons, threads, target);
    std::printf("round, ahead s (in the runs), serial s (in the runs), ahead / serial, walks ahead, walks serial, built ahead, "
                "same numbers\n");
    // The first run of a window differs (its view draws results only after one): it is not paired.
    const Run_Numbers first_run = run_board(*w, true);
    std::printf("first run, ahead: %.3f s (%.3f in the runs), %llu walks, %d of %zu built ahead\n", first_run.seconds,
                first_run.in_runs, static_cast<unsigned long long>(first_run.walks), first_run.built_ahead,
                first_run.values.size());
    for (int round = 0; round < rounds; ++round) {
        // The order alternates, so that neither mode always runs on a warmer machine.
        const bool ahead_first = round % 2 == 0;
        const Run_Numbers first = run_board(*w, ahead_first), second = run_board(*w, !ahead_first);
        const Run_Numbers& ahead = ahead_first ? first : second;
        const Run_Numbers& serial = ahead_first ? second : first;
        std::printf("%d, %.3f (%.3f), %.3f (%.3f), %.3f, %llu, %llu, %d of %zu, %s\n", round + 1, ahead.seconds,
                    ahead.in_runs, serial.seconds, serial.in_runs,
                    ahead.seconds / serial.seconds, static_cast<unsigned long long>(ahead.walks),
                    static_cast<unsigned long long>(serial.walks), ahead.built_ahead, ahead.values.size(),
                    threads != 1 ? "(not on threads)" : ahead.values == serial.values && ahead.walks == serial.walks ? "yes" : "NO");
    }
    w->Destroy();
    while (!wxTopLevelWindows.empty()) pump();
}

}  // namespace

int main(int argc, char** argv) {
    const int buttons = argc > 1 ? std::atoi(argv[1]) : 8;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
    const double target = argc > 3 ? std::atof(argv[3]) : 1.0;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
    if (!bench_view::shaders_found("main_window_run_bench")) return 2;

    namespace fs = std::filesystem;
    std::string folder = (fs::temp_directory_path() / "korvel_run_bench_XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        std::perror("main_window_run_bench: a folder of its own");
        return 1;
    }
    for (const char* dir : {"home", "data"}) fs::create_directories(fs::path(folder) / dir);
    setenv("HOME", (fs::path(folder) / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (fs::path(folder) / "data").c_str(), 1);
    std::string why_not;
    const std::string project = button_board_project(buttons, 200, target, why_not);
    if (project.empty()) {
        std::cerr << "main_window_run_bench: " << why_not << std::endl;
        fs::remove_all(folder);
        return 1;
    }

    if (!bench_view::toolkit_started(argc, argv)) {
        fs::remove_all(folder);
        return 1;
    }
    {
        // The window's timers and queued calls need an active loop.
        wxEventLoop loop;
        wxEventLoopActivator active(&loop);
        run_rounds(buttons, threads, target, rounds, project);
    }
    cleanup_graphical_toolkit();
    fs::remove_all(folder);
    return 0;
}
