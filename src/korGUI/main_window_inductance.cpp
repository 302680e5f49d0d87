// The inductance extraction as "Run Simulation" starts it when the applied stack-up asks for
// inductances: one job in a progress dialog (the current bins once per world, then each enabled
// electrode's inductance and its follow-ups), and the results table's inductance column.
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/propgrid/manager.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "cube_overworld.h"
#include "korGL/korGL.h"
#include "korGUI/kor_gui_main_frame.h"
#include "korGUI/progress_dialog_with_thread.h"
#include "world.h"

namespace {

// The manager's run on the dialog's thread. Cancel (the dialog sets `done`) is seen between the
// builder's electrodes, between jobs and between the transforms of an electrode's sums; the run
// then puts the world back as it was. The dialog shows the stage in progress and the time left. A completed
// run leaves in `undo` what it changed, for a Cancel that came too late for the run to see. The
// dialog's bar shows the share of the whole run, read from the counters of the stage in progress.
class Inductance_Job : public Threadable_Object, public Progress_On_Demand {
public:
    explicit Inductance_Job(Overworld_manager& m) : manager(m) {}
    int run() override {
        Inductance_Run_Hooks hooks;
        hooks.progress = [this](const std::string& stage, int, int) {
            if (stage == "Building current bins") built_bins = true;
        };
        hooks.cancelled = [this] { return done.load(); };
        hooks.live = &live;
        outcome = manager.run_inductance(hooks, &undo);
        done = true;
        return -1;
    }
    int get_progress_max() override { return 1000; }
    int current_progress() const override {
        return std::clamp(static_cast<int>(live.fraction() * 999.0), 0, 999);
    }
    std::string current_stage() const override { return live.stage(); }

    Overworld_manager& manager;
    Inductance_Run_Outcome outcome;
    Inductance_Run_Undo undo;
    Inductance_Run_Progress live;
    std::atomic<bool> built_bins{false};
};

}  // namespace

void korGUIMainFrame::show_inductance_controls() {
    // The check box the stack-up's inductance flag follows; the run starts from "Run Simulation".
    m_inductance_check->Show();
    m_inductance_label->Show();
    if (m_inductance_check->GetContainingSizer() != nullptr) m_inductance_check->GetContainingSizer()->Layout();
    m_inductance_unit_choice->Bind(wxEVT_CHOICE, [this](wxCommandEvent& event) {
        event.Skip();
        show_results();
    });
}

bool korGUIMainFrame::run_inductance_jobs(const wxString& prefix) {
    inductance_results.clear();
    Inductance_Job job(*this);
    bool keep_running = true;
    {
        // The view reads the world the job changes.
        if (view != nullptr) {
            view->pause_drawing = true;
            for (int i = 0; i < 10 && view->frame_in_progress; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        run_job(job, "inductance", "Inductance extraction in progress",
                prefix + "Extracting inductances\n\nCancelling will discard the inductances and the current bins",
                wxPD_CAN_ABORT | wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_REMAINING_TIME, &keep_running);
        if (view != nullptr) view->pause_drawing = false;
    }
    inductance_bins_built = job.built_bins;
    switch (job.outcome.status) {
        case Inductance_Run_Status::completed:
            // Cancel reaches the job only between its stages; pressed during the last one, or
            // after the job ended but before the dialog closed, it still discards the run.
            if (!keep_running) {
                if (get_overworld() != nullptr) job.undo.restore(*get_overworld());
                return false;
            }
            inductance_results = job.outcome.results;
            // An electrode left out says so over the view and under the results, with what to do.
            for (const std::string& note : job.outcome.notes) {
                const wxString line = wxString::FromUTF8(note.c_str());
                if (last_run_note.Contains(line)) continue;  // a parametric run's next set
                show_user_notice(line);
                last_run_note += (last_run_note.empty() ? "" : "\n") + line;
            }
            return true;
        case Inductance_Run_Status::cancelled:
            return false;
        case Inductance_Run_Status::failed:
            wxMessageBox(wxString::FromUTF8(job.outcome.message.c_str()), "Message", wxOK, this);
            return false;
        case Inductance_Run_Status::not_enabled:
            return true;
    }
    return true;
}

void korGUIMainFrame::show_inductance_results() {
    wxPropertyGridManager* manager = m_results_prop_grid_manager;
    if (inductance_results.empty() || manager->GetPageCount() == 0) return;
    wxPropertyGrid* grid = manager->GetGrid();
    const unsigned column = grid->GetColumnCount();
    manager->SetColumnCount(static_cast<int>(column + 1));
    manager->SetColumnTitle(static_cast<int>(column), "Inductance");
    // Titled like the others, so that the column is made as wide as its cells ("not converged").
    if (results_column_titles.size() == column) results_column_titles.push_back("Inductance");
    const int unit = std::max(0, m_inductance_unit_choice->GetSelection());
    const double factor = std::pow(10.0, 3.0 * unit + 6.0);
    wxPropertyGridPage* page = manager->GetPage(0);
    for (const Inductance_Run_Result& r : inductance_results) {
        const wxString key = wxString::Format("%d", r.electrode_index);
        for (wxPropertyGridIterator it = page->GetIterator(wxPG_ITERATE_NORMAL); !it.AtEnd(); ++it) {
            wxPGProperty* p = *it;
            // Electrode rows only, not the coupling rows under them.
            if (p->GetBaseName() != key || (p->GetParent() != nullptr && !p->GetParent()->IsRoot() && !p->GetParent()->IsCategory()))
                continue;
            grid->SetPropertyCell(p, static_cast<int>(column),
                                  r.converged ? format_result_value(r.partial_self_inductance * factor) : wxString("not converged"));
        }
    }
    m_inductance_unit_choice->Show();
    if (m_inductance_unit_choice->GetContainingSizer() != nullptr) m_inductance_unit_choice->GetContainingSizer()->Layout();
}
