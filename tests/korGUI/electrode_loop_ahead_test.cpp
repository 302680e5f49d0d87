// The window's electrode loop names each electrode the one it walks next, whose start surfaces
// are then built during its last walks: on one thread the window's "Run Simulation" gives the
// numbers of script mode's electrode loop bit for bit, and Skip and Cancel leave nothing built
// ahead that a later run would take.
#include <wx/progdlg.h>

#include <filesystem>
#include <fstream>
#include <iomanip>
#include <set>

#include "board_projects.h"
#include "command_test_support.h"
#include "cube_overworld.h"
#include "floating_random_walk.h"
#include "gui_harness.h"

using namespace gui_test;
namespace fs = std::filesystem;

namespace {

// Four buttons, mirror images of one another: the first two pilot their start surfaces, the
// last two take what those pilots showed and walk at once.
constexpr int buttons = 4;
constexpr double target_percent = 0.4;

// The numbers of a run: per electrode its walks, value, error and couplings.
struct Electrode_Numbers {
    uint64_t walks = 0;
    double value = 0, error = 0;
    std::vector<std::pair<std::string, double>> couplings;
    bool operator==(const Electrode_Numbers&) const = default;
};

void PrintTo(const Electrode_Numbers& n, std::ostream* os) {
    *os << std::setprecision(17) << n.walks << " walks, " << n.value << " +- " << n.error << ";";
    for (const auto& [name, value] : n.couplings) *os << " " << name << " " << value;
}

// The table's couplings are the two electrodes' walks pooled: those with `unlike` (an electrode
// whose walks differ) are left out.
Electrode_Numbers numbers_of(const Result_table& table, const std::string& name, const std::string& unlike = "") {
    for (const Simulation_result& r : table) {
        if (r.name != name) continue;
        Electrode_Numbers n{r.iterations, r.capacitance, r.uncertainty, {}};
        for (const Simulation_result& c : r.children)
            if (c.name != unlike) n.couplings.emplace_back(c.name, c.capacitance);
        return n;
    }
    return {};
}

// Script mode's run of the project on one thread with only `queued` queued: its saved results.
Result_table script_run(const std::string& project, const std::set<std::string>& queued) {
    const fs::path work = fs::path(project).parent_path();
    std::ofstream script(work / "run.txt");
    script << "load " << fs::path(project).filename().string() << "\nset_all_electrodes_disabled\n";
    for (const std::string& name : queued) script << "set_electrode_enabled " << name << " 1\n";
    script << "start_simulation\nsave scripted.korx\n";
    script.close();
    const std::string run = "cd " + work.string() + " && OMP_NUM_THREADS=1 " + KORVEL_BINARY_DIR + "/korvel run.txt > run.out 2>&1";
    if (std::system(run.c_str()) != 0) {
        ADD_FAILURE() << read_file((work / "run.out").string());
        return {};
    }
    Overworld_manager scripted(new Cube_Overworld(World()));
    std::string reason;
    if (!scripted.load_project((work / "scripted.korx").string(), reason)) ADD_FAILURE() << reason;
    return scripted.get_results(false);
}

size_t electrode_named(korGUIMainFrame& w, const std::string& name) {
    for (size_t i = 0; i < w.get_electrode_count(); ++i)
        if (w.get_electrode_name(i) == name) return i;
    ADD_FAILURE() << "no electrode " << name;
    return 0;
}

// Queues exactly the named electrodes by real clicks on the queue list's boxes.
void queue_only(korGUIMainFrame& w, const std::set<std::string>& names) {
    bring_up_page_of(*w.m_settings_prop_grid);
    for (size_t i = 0; i < w.get_electrode_count(); ++i) {
        const wxString key = wxString::Format("%zu", i);
        if (w.m_settings_prop_grid->GetPropertyByName(key) == nullptr) continue;
        change_property(*w.m_settings_prop_grid, key, names.count(w.get_electrode_name(i)) > 0);
    }
    for (size_t i = 0; i < w.get_electrode_count(); ++i)
        EXPECT_EQ(w.get_electrode_solver(i)->enabled, names.count(w.get_electrode_name(i)) > 0) << w.get_electrode_name(i);
}

// The window's walks on one thread, chosen in its menu as a user does.
void one_thread(korGUIMainFrame& w) {
    click_menu(w, {"Preferences", "Number of CPU cores to use for simulation", "1"});
    wxMenuItem* one = find_menu_item(w, {"Preferences", "Number of CPU cores to use for simulation", "1"});
    ASSERT_NE(one, nullptr);
    EXPECT_TRUE(one->IsChecked());
}

std::set<std::string> all_buttons() {
    std::set<std::string> names;
    for (int i = 1; i <= buttons; ++i) names.insert("B" + std::to_string(i));
    return names;
}

bool holds_any_built_ahead(korGUIMainFrame& w) {
    for (size_t i = 0; i < w.get_electrode_count(); ++i)
        if (w.get_electrode_solver(i)->holds_surfaces_built_ahead()) return true;
    return false;
}

// Presses `button` ("Skip" or "Cancel") in the third button's dialog once its walks passed the
// count of a run's first walks (8192, after which a run may pilot): more are made only in its last
// walk loop, on whose one thread the walker built B4's surfaces before its first walk. `jobs`: the
// run's dialogs up to that one (the floating electrodes' preparation first).
void press_in_third(Dialog_Answerer& dialogs, const Floating_Random_Walk& third, const std::string& button, int jobs) {
    for (int job = 0; job < jobs; ++job)
        dialogs.on_next_progress([&third, button](wxDialog& d) {
            if (text_of(d.GetTitle()) != "Simulation 3/" + std::to_string(buttons) + " in progress") return;
            ASSERT_TRUE(pump_until([&] { return third.walk_count > 8192; }, std::chrono::seconds(120)));
            if (button == "Cancel") press_dialog_button(d, wxID_CANCEL);
            else press_dialog_button(d, button);
        });
}

// The board's project, script mode's results of it with `script_queue` queued (none where empty),
// and the window on it walking on one thread with every button queued.
class Electrode_Loop : public Main_Window_Test {
protected:
    korGUIMainFrame& start_board(const std::set<std::string>& script_queue) {
        std::string why;
        const std::string project = button_board_project(buttons, 200, target_percent, why);
        EXPECT_FALSE(project.empty()) << why;
        if (!script_queue.empty()) reference = script_run(project, script_queue);
        korGUIMainFrame& w = start(project);
        one_thread(w);
        queue_only(w, all_buttons());
        return w;
    }
    const Floating_Random_Walk& solver(korGUIMainFrame& w, const std::string& name) {
        return *w.get_electrode_solver(electrode_named(w, name));
    }
    Result_table reference;
};

}  // namespace

TEST_F(Electrode_Loop, RunSimulationBuildsTheNextSurfacesAheadAndGivesScriptModesNumbersUnderWindowManager) {
    korGUIMainFrame& w = start_board(all_buttons());
    ASSERT_FALSE(reference.empty());
    click(*w.m_run_simulation_button);

    const Result_table& table = w.get_results(false);
    for (int i = 1; i <= buttons; ++i) {
        const std::string name = "B" + std::to_string(i);
        const Floating_Random_Walk& s = solver(w, name);
        // Each button after the first started from surfaces its predecessor's walks built.
        EXPECT_EQ(s.run_timing.surfaces_built_ahead, i > 1) << name;
        EXPECT_EQ(s.last_stop.cause, Walk_Stop_Cause::relative_target) << name;
        const Electrode_Numbers mine = numbers_of(table, name), theirs = numbers_of(reference, name);
        EXPECT_GT(mine.walks, 0u) << name;
        EXPECT_GE(mine.couplings.size(), static_cast<size_t>(buttons)) << name;  // the other buttons and the plane
        EXPECT_EQ(mine, theirs) << name << ": " << mine.walks << " walks, " << mine.value << " against "
                                << theirs.walks << " walks, " << theirs.value;
    }
    EXPECT_FALSE(holds_any_built_ahead(w));
}

TEST_F(Electrode_Loop, SkipHandsTheSurfacesBuiltAheadToTheNextElectrodeUnderWindowManager) {
    korGUIMainFrame& w = start_board(all_buttons());
    ASSERT_FALSE(reference.empty());
    const Floating_Random_Walk &third = solver(w, "B3"), &last = solver(w, "B4");
    press_in_third(dialogs, third, "Skip", 1 + buttons);
    click(*w.m_run_simulation_button);
    EXPECT_EQ(third.last_stop.cause, Walk_Stop_Cause::interrupted);
    // B4 runs next from what B3's walks built, with script mode's numbers (but for the couplings
    // with B3): a skipped walk changes nothing the next one reads.
    EXPECT_TRUE(last.run_timing.surfaces_built_ahead);
    for (const char* name : {"B1", "B2", "B4"})
        EXPECT_EQ(numbers_of(w.get_results(false), name, "B3"), numbers_of(reference, name, "B3")) << name;
    EXPECT_FALSE(holds_any_built_ahead(w));
}

TEST_F(Electrode_Loop, CancelDropsTheSurfacesBuiltAheadAndALaterRunBuildsItsOwnUnderWindowManager) {
    korGUIMainFrame& w = start_board({"B4"});
    ASSERT_FALSE(reference.empty());
    const Floating_Random_Walk &third = solver(w, "B3"), &last = solver(w, "B4");
    press_in_third(dialogs, third, "Cancel", 1 + 3);
    click(*w.m_run_simulation_button);
    EXPECT_EQ(third.last_stop.cause, Walk_Stop_Cause::interrupted);
    EXPECT_EQ(last.walk_count, 0u);
    // What B3's walks built for B4 went with the run.
    EXPECT_FALSE(holds_any_built_ahead(w));

    // B4 alone then builds its own surfaces and gives what script mode gives it alone.
    queue_only(w, {"B4"});
    click(*w.m_run_simulation_button);
    EXPECT_GT(last.walk_count, 0u);
    EXPECT_FALSE(last.run_timing.surfaces_built_ahead);
    EXPECT_EQ(numbers_of(w.get_results(false), "B4"), numbers_of(reference, "B4"));
}

// A resistance extracted after each button reads the world between two walks: no button's
// surfaces are built during the walks of the one before it.
TEST_F(Electrode_Loop, NothingIsBuiltAheadOverAResistanceExtractionUnderWindowManager) {
    korGUIMainFrame& w = start_board({});
    bring_up_page_of(*w.m_resistance_check);
    set_check(*w.m_resistance_check, true);
    ASSERT_TRUE(w.get_active_stackup().resistance_enabled);
    bring_up_page_of(*w.m_run_simulation_button);
    click(*w.m_run_simulation_button);
    for (int i = 1; i <= buttons; ++i) {
        const std::string name = "B" + std::to_string(i);
        EXPECT_GT(solver(w, name).walk_count, 0u) << name;
        EXPECT_FALSE(solver(w, name).run_timing.surfaces_built_ahead) << name;
    }
    EXPECT_FALSE(holds_any_built_ahead(w));
}
