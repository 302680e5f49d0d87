// "Run Simulation" (the queued electrodes' capacitance and resistance jobs, each in its own
// progress dialog, for every set of a parametric sweep) and "Export as csv".
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/richmsgdlg.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <thread>

#include "cube_overworld.h"
#include "floating_electrode_worker.h"
#include "floating_random_walk.h"
#include "korGL/korGL.h"
#include "korGUI/csv_export_dialog.h"
#include "korGUI/gui_resources.h"
#include "korGUI/kor_gui_main_frame.h"
#include "korGUI/progress_dialog_with_thread.h"
#include "results_export.h"
#include "persistence/preferences.h"
#include "shrink_grow.h"
#include "world.h"

namespace {

constexpr int job_style = wxPD_CAN_ABORT | wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_REMAINING_TIME;
constexpr int skippable_style = job_style | wxPD_CAN_SKIP;
constexpr int resistance_style = wxPD_CAN_ABORT | wxPD_CAN_SKIP | wxPD_APP_MODAL | wxPD_AUTO_HIDE;
const char* const keep_note = "\n\nCancelling or skipping will preserve the results obtained so far";
const char* const discard_note = "\n\nCancelling or skipping will discard the results obtained so far";

// Stops the view drawing while the world it reads is prepared or replaced; the flags come back
// on every way out.
class Quiet_View {
public:
    explicit Quiet_View(korGL* v) : view(v) {
        if (view == nullptr) return;
        view->pause_drawing = true;
        view->rotated_model = -1;
        for (int i = 0; i < 10 && view->frame_in_progress; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~Quiet_View() { resume(); }
    void resume() {
        if (view != nullptr) view->pause_drawing = false;
        view = nullptr;
    }
    Quiet_View(const Quiet_View&) = delete;
    Quiet_View& operator=(const Quiet_View&) = delete;

private:
    korGL* view;
};

// Restores the floating flags of the component-floating electrodes on every way out of a job.
class Floating_Flags_Lifted {
public:
    Floating_Flags_Lifted(Cube_Overworld& w, const std::vector<uint64_t>& list, size_t running) : world(w) {
        for (uint64_t i : list) lift(i);
        lift(running);
    }
    ~Floating_Flags_Lifted() {
        for (uint64_t i : lifted) world.solvers[i].floating = true;
    }
    Floating_Flags_Lifted(const Floating_Flags_Lifted&) = delete;
    Floating_Flags_Lifted& operator=(const Floating_Flags_Lifted&) = delete;

private:
    void lift(uint64_t i) {
        if (i >= world.solvers.size() || !world.solvers[i].floating) return;
        world.solvers[i].floating = false;
        lifted.push_back(i);
    }
    Cube_Overworld& world;
    std::vector<uint64_t> lifted;
};

}  // namespace

wxString korGUIMainFrame::stop_target_text() {
    const int unit = m_stop_error_unit_choice->GetSelection();
    if (get_min_relative_error() > 0) return wxString::Format("%g %%", get_min_relative_error());
    if (get_min_error() > 0 && unit >= 0 && unit < 5)
        return wxString::Format("%g ", get_min_error() * std::pow(10.0, 3 * unit + 6)) + m_stop_error_unit_choice->GetString(unit).BeforeFirst(' ');
    return wxEmptyString;
}

wxString korGUIMainFrame::target_stop_text(const Floating_Random_Walk& solver) {
    // A walk ends at its walk budget or time limit, by Cancel or Skip, or at its error target:
    // the target ended it when its error is below the target with walks of the budget left.
    const Cube_Overworld* world = get_overworld();
    if (world == nullptr) return wxEmptyString;
    const bool time_limited = world->limit_seconds_per_electrode || world->limit_minutes_per_electrode ||
                              world->limit_shared_over_electrodes;
    if (!time_limited && solver.walk_count >= world->max_simulation_iterations) return wxEmptyString;
    const wxString target = stop_target_text();
    const double relative = get_min_relative_error(), absolute = get_min_error();
    const double error = solver.error_estimate;
    if (relative > 0 && error > 0 && error < relative)
        return wxString::Format("stopped at %.2g %% ", error) + U8("≤ ") + target;
    const double farads = solver.get_capacitance_error(solver.own_entry(), false);
    if (absolute > 0 && farads > 0 && farads < absolute) {
        const int unit = std::clamp(m_stop_error_unit_choice->GetSelection(), 0, 4);
        return wxString::Format("stopped at %.2g ", farads * std::pow(10.0, 3 * unit + 6)) +
               m_stop_error_unit_choice->GetString(static_cast<unsigned>(unit)).BeforeFirst(' ') + U8(" ≤ ") + target;
    }
    return wxEmptyString;
}

wxString korGUIMainFrame::walk_end_text(const Floating_Random_Walk& solver) {
    const wxString by_target = target_stop_text(solver);
    if (!by_target.empty()) return by_target;
    const Walk_Stop& stop = solver.last_stop;
    const wxString with = stop.error_known ? wxString::Format(" with %.3g %%", stop.relative_error) : wxString();
    switch (stop.cause) {
    case Walk_Stop_Cause::walk_budget:
        return "stopped at the walk budget" + with;
    case Walk_Stop_Cause::time_limit:
        return "stopped at the time limit" + with;
    case Walk_Stop_Cause::interrupted:
        return "stopped on request" + with;
    default:
        return "stopped" + with;
    }
}

bool korGUIMainFrame::run_simulation_job(Threadable_Object& job, const wxString& title, const wxString& message,
                                         int style, std::function<wxString()> outcome) {
    bool keep_running = true;
    run_job(job, "simulation", title, message, style, &keep_running, std::move(outcome));
    return keep_running;
}

void korGUIMainFrame::on_run_simulation(wxCommandEvent&) {
    // The user asked for a run: pending edits are offered for applying first, and Yes applies
    // them and runs on the new stack-up ("Run Without Them" runs on the applied one). Cancel,
    // Escape and the title bar's close run nothing.
    if (stackup_changed && show_stackup_changed_warning) {
        wxRichMessageDialog dialog(this,
                                   "Your changes to the stack-up have not yet been applied, would you like to apply them "
                                   "before this run?\n\n\"Apply and Run\" runs this simulation on the edited stack-up; "
                                   "\"Run Without Them\" runs it on the stack-up applied before; \"Cancel\" runs "
                                   "nothing.",
                                   "Stackup changed", wxYES_NO | wxCANCEL | wxICON_INFORMATION);
        dialog.SetYesNoCancelLabels("Apply and Run", "Run Without Them", "Cancel");
        dialog.ShowCheckBox("Don't show this message again in this session", false);
        const int answer = dialog.ShowModal();
        if (answer != wxID_YES && answer != wxID_NO) return;
        if (dialog.IsCheckBoxChecked()) show_stackup_changed_warning = false;
        if (answer == wxID_YES) {
            wxCommandEvent apply;
            on_apply_changes(apply);
            // A question of the apply answered No (save first, large raster) stops the run too.
            if (stackup_changed) return;
        }
    }
    // After a tick of Resistance or Inductance on a world whose capacitances are gathered, the
    // run adds what is missing instead of walking again.
    const bool only_missing = run_only_missing && results_match_world();
    run_only_missing = false;
    clear_cached_results();
    if (!only_missing) inductance_results.clear();
    unsaved_changes = true;
    last_run_note.clear();
    update_results_note();
    const wxString target = stop_target_text();
    const wxString target_line = target.empty() ? wxString("\nNo error target: runs to its limit")
                                                : "\nStops when the error is below " + target;
    // How each walked electrode's walks ended, in run order (a later set's end replaces the
    // earlier one's), and whether the error target ended any of them.
    std::vector<std::pair<wxString, wxString>> walk_ends;
    bool any_stopped_by_target = false;
    std::vector<wxString> resistance_problems;

    const bool parametric = get_active_stackup().is_parametric_enabled();
    const uint64_t sets = parametric ? get_active_stackup().parametric.get_number_of_simulations() : 1;

    // The capacitance jobs of the whole run (the touch probe's and the queued electrodes', in
    // every set) and how long the finished ones took: each job's dialog counts down to the end
    // of the run, not of its own job.
    struct Run_Clock {
        korGUIMainFrame& w;
        double finished_seconds = 0;
        int finished = 0;
        std::chrono::steady_clock::time_point began{};
        void start(int jobs_after) {
            w.run_jobs_after = jobs_after;
            w.run_mean_job_seconds = finished > 0 ? finished_seconds / finished : -1;
            began = std::chrono::steady_clock::now();
        }
        void finish() {
            finished_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            ++finished;
            w.run_jobs_after = 0;  // the jobs between (resistance, floating electrodes) count alone
        }
        ~Run_Clock() {
            w.run_jobs_after = 0;
            w.run_mean_job_seconds = -1;
        }
    } run_clock{*this};

    // One progress dialog from the first job of the run to its last, closed on every way out.
    struct Run_Dialog {
        korGUIMainFrame& w;
        explicit Run_Dialog(korGUIMainFrame& frame) : w(frame) { w.begin_run_dialog(); }
        ~Run_Dialog() { w.end_run_dialog(); }
    } run_dialog_scope{*this};

    wxString failure;
    try {
        for (uint64_t set = 0; set < sets; ++set) {
            wxString prefix;
            if (parametric) {
                prefix = wxString::Format("Parametric simulation %llu of %llu in progress\n",
                                          static_cast<unsigned long long>(set + 1), static_cast<unsigned long long>(sets));
                wxBusyCursor busy;
                Quiet_View quiet(view);
                Parametric_Sim_Container& sweep = get_active_stackup().parametric;
                if (set < sweep.get_simulation_count()) {
                    auto stored = std::move(sweep.simulations);
                    sweep.simulations.clear();
                    show_parametric_simulation(set, std::move(stored));
                    refresh_all_views();
                } else {
                    std::vector<bool> enabled;
                    for (const auto& s : get_overworld()->solvers) enabled.push_back(s.enabled);
                    const Shrink_grow_request_list requests =
                        apply_parameters_to_world(sweep, set, get_modified_stackup(), enabled);
                    auto simulations = std::move(sweep.simulations);
                    auto stackups = std::move(sweep.stackups);
                    sweep.simulations.clear();
                    sweep.stackups.clear();
                    wxCommandEvent apply;
                    apply.SetString("keep_view");
                    on_apply_changes(apply);
                    Cube_Overworld* world = get_overworld();
                    world->stackup.parametric.simulations = std::move(simulations);
                    world->stackup.parametric.stackups = std::move(stackups);
                    const double dpi = world->stackup.dpi;
                    for (size_t r = 0; r < requests.electrodes.size(); ++r) {
                        const int64_t e = requests.electrodes[r];
                        if (e < 0 || static_cast<size_t>(e) >= world->solvers.size()) continue;
                        Floating_Random_Walk& s = world->solvers[static_cast<size_t>(e)];
                        ShrinkGrow grow;
                        s.gauss.seed = grow.shrink_grow(static_cast<float>(requests.amounts[r] * dpi),
                                                        static_cast<float>(requests.ignore_thinner[r] * dpi),
                                                        static_cast<float>(requests.ignore_thicker[r] * dpi),
                                                        &world->stackup, s.gauss.seed);
                    }
                    if (!requests.electrodes.empty()) {
                        world->cubes.clear();
                        world->rebuild_world(false);
                    }
                }
            }

            Cube_Overworld* world = get_overworld();
            bool cancelled = false;
            {
                Quiet_View quiet(view);
                // Derived structures are built again from the applied stack-up before every run,
                // as script mode does, so both start from the same state.
                world->cubes.clear();
                world->rebuild_world(false);
                // Sums gathered on another stack-up are never continued nor returned as this run's.
                prepare_results_for_run();
                const auto queued = enable_custom_component_electrodes();
                // Floating electrodes are prepared for walks; none is needed when every queued
                // electrode keeps the capacitances it has.
                bool walks_missing = !only_missing;
                for (size_t e = 0; e < queued.size() && e < world->solvers.size(); ++e)
                    walks_missing |= queued[e].second && world->solvers[e].walk_count == 0;
                if (walks_missing) {
                    Floating_Electrode_Worker floating(world, get_floating_flags());
                    cancelled = !run_simulation_job(floating, "Simulation in progress",
                                                    prefix + "Preparing floating electrodes", job_style);
                }
            }
            if (cancelled) break;

            const auto queue = enable_custom_component_electrodes();
            size_t queued_count = 0;
            for (const auto& q : queue) queued_count += q.second ? 1 : 0;
            Floating_Random_Walk& probe = world->solver_template;
            const bool probe_job = probe.enabled && probe.is_probe_solver && !(only_missing && probe.walk_count > 0);
            // Later sets are taken to queue as many jobs as this one.
            const size_t jobs_per_set = queued_count + (probe_job ? 1 : 0);
            const size_t later_jobs = static_cast<size_t>(sets - set - 1) * jobs_per_set;
            if (probe_job) {
                run_clock.start(static_cast<int>(queued_count + later_jobs));
                if (!run_simulation_job(probe, "Simulation in progress",
                                        prefix + "Extracting capacitance for Touch probe" + keep_note, skippable_style))
                    break;
                run_clock.finish();
            }

            // Queued floating electrodes first, the highest index first, then the rest in order.
            std::vector<size_t> order;
            for (size_t e = 0; e < world->solvers.size(); ++e) {
                const bool queued = e < queue.size() && queue[e].second;
                if (queued && world->solvers[e].floating) {
                    order.insert(order.begin(), e);
                } else {
                    order.push_back(e);
                }
            }
            const std::vector<uint64_t> component_floating = world->get_component_floating_electrodes();

            // A run that adds what is missing walks only the electrodes without walks.
            auto walks = [&](size_t e) { return !(only_missing && world->solvers[e].walk_count > 0); };
            auto extracts_resistance = [&](const Floating_Random_Walk& s) {
                return get_active_stackup().resistance_enabled && !(only_missing && s.resistance.computed);
            };
            std::vector<size_t> walking;
            for (size_t e : order)
                if (e < queue.size() && queue[e].second && walks(e)) walking.push_back(e);

            size_t begun = 0, walked = 0;
            bool ended = false;
            for (size_t e : order) {
                if (e >= queue.size() || !queue[e].second) continue;
                ++begun;
                Floating_Random_Walk* solver = get_electrode_solver(e);
                if (solver == nullptr) continue;
                const wxString name = wxString::FromUTF8(solver->name.c_str());
                // How the walk ended, in the dialog as it ends (under its own text) and over the
                // results.
                wxString stop;
                auto outcome = [&] {
                    stop = target_stop_text(*solver);
                    return stop.empty() ? wxString() : name + " " + stop;
                };
                bool go_on = true;
                const bool walk = walks(e);
                if (walk) {
                    name_next_in_run(walking, walked++, extracts_resistance(*solver));
                    Floating_Flags_Lifted lifted(*world, component_floating, e);
                    run_clock.start(static_cast<int>(queued_count - begun + later_jobs));
                    go_on = run_simulation_job(*solver,
                                               wxString::Format("Simulation %zu/%zu in progress", begun, queued_count),
                                               prefix + "Extracting capacitance for " + name + target_line + keep_note,
                                               skippable_style, outcome);
                }
                if (walk) {
                    any_stopped_by_target |= !stop.empty();
                    const wxString end = stop.empty() ? walk_end_text(*solver) : stop;
                    auto same = std::find_if(walk_ends.begin(), walk_ends.end(), [&](const auto& p) { return p.first == name; });
                    if (same != walk_ends.end()) same->second = end;
                    else walk_ends.emplace_back(name, end);
                }
                if (!go_on) {
                    ended = true;
                    break;
                }
                if (walk) run_clock.finish();
                if (extracts_resistance(*solver)) {
                    solver->resistance.world = world;
                    solver->resistance.electrode = e;
                    const bool resistance_went_on = run_simulation_job(solver->resistance, "Simulation in progress",
                                                                       prefix + "Extracting resistance for " + name + discard_note,
                                                                       resistance_style);
                    // A resistance not extracted is no number: the note says why.
                    if (resistance_went_on && !solver->resistance.has_value())
                        resistance_problems.push_back("Resistance of " + name + " not extracted: " +
                                                      U8(solver->resistance.failure_reason().c_str()));
                    if (!resistance_went_on) {
                        ended = true;
                        break;
                    }
                }
            }
            if (!ended && get_active_stackup().inductance_enabled && !(only_missing && !inductance_results.empty()) &&
                !run_inductance_jobs(prefix))
                ended = true;
            if (parametric) {
                store_simulation(get_active_stackup().parametric, *world, static_cast<int32_t>(set));
                m_parametric_number_spin->SetRange(1, static_cast<int>(set + 1));
                m_parametric_number_spin->SetValue(static_cast<int>(set + 1));
            }
            if (ended) break;
        }
    } catch (const std::exception& e) {
        failure = wxString::FromUTF8(e.what());
    }
    // A run ended by Cancel or a failure keeps no surfaces built for an electrode it did not walk.
    forget_surfaces_built_ahead();
    // The run's dialog goes before the window shows its message, its results and its focus.
    end_run_dialog();
    if (!failure.empty()) wxMessageBox(failure, "Message", wxOK, this);
    if (any_stopped_by_target) {
        // Before the notes the run's jobs left. Every electrode is named with its own end: one
        // that ran to its budget short of the target is not hidden by another that met it.
        wxString note = "How the walks ended: ";
        for (size_t i = 0; i < walk_ends.size(); ++i)
            note += (i > 0 ? "; " : "") + walk_ends[i].first + " " + walk_ends[i].second;
        last_run_note = note + (last_run_note.empty() ? wxString() : "\n" + last_run_note);
    }
    for (const wxString& problem : resistance_problems) last_run_note += (last_run_note.empty() ? "" : "\n") + problem;
    update_results_note();
    clear_cached_results();
    show_results();
    // The run's numbers are what the user waits for: show them.
    const int results_page = m_side_notebook->GetPageIndex(m_simulation_results_page);
    if (results_page != wxNOT_FOUND) m_side_notebook->SetSelection(static_cast<size_t>(results_page));
    // The keys go to the results table, not to the page's first field (the series resistance,
    // whose text a key would then replace), also once the window is active again.
    // The field took the focus on its way (GTK selects a field's whole text as it does), and a
    // selection left behind would still be drawn as if the field had the keys.
    wxWindow* table = m_results_prop_grid_manager->GetGrid();
    wxTextCtrl* series = m_series_r_field;
    auto focus_table = [table, series] {
        table->SetFocus();
        series->SelectNone();
    };
    focus_table();
    CallAfter([table, focus_table] {
        if (table->IsShownOnScreen()) focus_table();
    });
    if (view != nullptr) {
        // The view keeps itself fresh behind other windows once there are results to show.
        view->results_ready = true;
        view->Refresh(false);
    }
}

void korGUIMainFrame::on_export_results(wxCommandEvent&) {
    const Result_table results = get_results(false);
    std::vector<std::string> self_names, mutual_names;
    for (const Simulation_result& r : results) self_names.push_back(r.name);
    for (const Simulation_result& r : results)
        if (!r.children.empty()) {
            for (const Simulation_result& c : r.children) mutual_names.push_back(c.name);
            break;
        }
    CSV_dialog settings(this, self_names, mutual_names);
    if (settings.ShowModal() != wxID_OK) return;
    wxFileDialog files(this, "Save File As", wxEmptyString, wxEmptyString,
                       "XML Spreadsheet (*.xml)|*.xml|CSV (Comma delimited, period as decimal separator) (*.csv)|*.csv|"
                       "CSV (Semicolon delimited, comma as decimal separator) (*.csv)|*.csv",
                       wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    // The command is "Export as csv": the CSV filter with the user's decimal mark comes first.
    ensure_preferences_loaded();
    files.SetFilterIndex(use_comma_decimal_separator ? 2 : 1);
    if (files.ShowModal() != wxID_OK) return;
    const wxString typed = file_dialog_path(files);
    if (typed.empty()) return;
    const Export_File_Choice choice =
        export_file_choice(typed.utf8_string(), files.GetFilterIndex(), use_comma_decimal_separator);
    const wxString path = wxString::FromUTF8(choice.path);
    // The chooser asked about the name as typed; a file it only meets with the added extension
    // is asked about here.
    if (path != typed && wxFileName::Exists(path)) {
        wxMessageDialog ask(this, wxFileName(path).GetFullName() + " already exists.\nDo you want to replace it?",
                            "Confirm Save As", wxYES_NO | wxNO_DEFAULT | wxICON_WARNING | wxCENTRE);
        if (ask.ShowModal() != wxID_YES) return;
    }
    const int unit = std::max(0, m_capacitance_unit_choice->GetSelection());
    const double factor = std::pow(10.0, 3 * unit + 6);
    try {
        store_results(choice.path, factor, is_inches, choice.period_decimal, settings.include_stackup,
                      settings.include_uncertainties, settings.self_selection, settings.mutual_selection, choice.as_xml,
                      settings.include_resistances);
    } catch (const std::exception& e) {
        wxMessageBox(write_failure_message(path, e.what()), "Message", wxOK, this);
    }
}
