// Events of the main window that are not plain button or menu commands: typing in the settings
// fields, page changes, label edits and hovering in the grids, the view's notifications, and the
// small View-menu commands. bind_window_commands connects them all.
#include <wx/busyinfo.h>
#include <wx/filename.h>
#include <wx/modalhook.h>
#include <wx/richmsgdlg.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "cube_overworld.h"
#include "debug_output.h"
#include "korGL/korGL.h"
#include "korGUI/gui_resources.h"
#include "korGUI/electrode_grouping.h"
#include "korGUI/kor_gui_main_frame.h"
#include "korGUI/main_window_commands.h"
#include "korGUI/progress_dialog_with_thread.h"
#include "korGUI/tip_window.h"
#include "korGUI/view_notifications.h"
#include "korGUI/dialog_keys.h"
#include "persistence/preferences.h"
#include "persistence/project_limits.h"
#include "world.h"


namespace {

// A number at the start of a text by C conventions; false when the text does not start with one.
bool leading_number(const wxString& text, double& value) {
    const wxScopedCharBuffer b = text.utf8_str();
    char* end = nullptr;
    const double v = std::strtod(b.data(), &end);
    if (end == b.data() || !std::isfinite(v)) return false;
    value = v;
    return true;
}

bool leading_integer(const wxString& text, long long& value) {
    const wxScopedCharBuffer b = text.utf8_str();
    char* end = nullptr;
    const long long v = std::strtoll(b.data(), &end, 10);
    if (end == b.data()) return false;
    value = v;
    return true;
}

bool parse_index(const wxString& text, long& n) {
    if (text.empty()) return false;
    const wxScopedCharBuffer b = text.utf8_str();
    char* end = nullptr;
    n = std::strtol(b.data(), &end, 10);
    return end != b.data() && *end == '\0';
}

const char* const floating_prefix = "[Floating]";

}  // namespace

void korGUIMainFrame::bind_window_commands() {
    tip_window = new customTipWindow(this, wxEmptyString, 100, &tip_window);
    Bind(wxEVT_PG_RIGHT_CLICK, &korGUIMainFrame::on_grid_right_click, this);
    // A right click of the electrode list, from its press until the grid has handled its release.
    // A left press in the electrode list, with the row selected before it, while the grid
    // handles the press: the grid may begin a name's edit on the press that selects the row.
    // The toolkit reports a press that follows the last one quickly as a double click instead.
    for (const auto& press : {wxEVT_LEFT_DOWN, wxEVT_LEFT_DCLICK})
        m_settings_prop_grid->Bind(press, [this](wxMouseEvent& e) {
            left_press_in_electrode_list = true;
            selected_at_left_press = m_settings_prop_grid->GetSelection();
            CallAfter([this] { left_press_in_electrode_list = false; });
            e.Skip();
        });
    for (const auto& press : {wxEVT_RIGHT_DOWN, wxEVT_RIGHT_DCLICK})
        m_settings_prop_grid->Bind(press, [this](wxMouseEvent& e) {
            right_click_in_electrode_list = true;
            e.Skip();
        });
    m_settings_prop_grid->Bind(wxEVT_RIGHT_UP, [this](wxMouseEvent& e) {
        e.Skip();
        CallAfter([this] { right_click_in_electrode_list = false; });
    });
    Bind(wxEVT_PG_SELECTED, &korGUIMainFrame::on_grid_selected, this);
    Bind(wxEVT_PG_HIGHLIGHTED, &korGUIMainFrame::on_grid_highlighted, this);
    Bind(wxEVT_PG_LABEL_EDIT_BEGIN, &korGUIMainFrame::on_queue_label_edit_begin, this);
    Bind(wxEVT_PG_LABEL_EDIT_ENDING, &korGUIMainFrame::on_label_edit_ending, this);
    Bind(wxEVT_TEXT, &korGUIMainFrame::on_text_changed, this);
    Bind(wxEVT_TEXT_ENTER, &korGUIMainFrame::on_text_changed, this);
    Bind(rebuild_project_tree_event, &korGUIMainFrame::on_rebuild_project_tree, this);
    Bind(view_evt_hover, &korGUIMainFrame::on_view_electrode_hover, this);
    // "Touch from reverse side" switched in the view: the touch column and the gesture plot read
    // the other side's block of positions.
    Bind(view_evt_touch_settings, [this](wxCommandEvent&) {
        update_result_values(false, {});
        show_area_touch_results();
    });
    Bind(view_evt_right_click, &korGUIMainFrame::on_view_right_click, this);
    Bind(view_evt_left_released, &korGUIMainFrame::on_view_click_ended, this);
    Bind(view_evt_drag_end, &korGUIMainFrame::on_view_drag_ended, this);
    m_results_prop_grid_manager->Bind(wxEVT_HEADER_CLICK, &korGUIMainFrame::on_results_header_click, this);
    // A results column dragged wider or narrower keeps that width; the others keep theirs and the
    // table scrolls sideways when they no longer fit, also after the panel changes size.
    wxPropertyGrid* results = m_results_prop_grid_manager->GetGrid();
    // The grid reports its events through the manager that holds it.
    m_results_prop_grid_manager->Bind(wxEVT_PG_COL_END_DRAG, [this, results](wxPropertyGridEvent& event) {
        const unsigned c = event.GetColumn();
        if (c < results_column_titles.size()) {
            const int left = c == 0 ? 0 : results->GetSplitterPosition(c - 1);
            results_column_widths[results_column_titles[c]] = results->GetSplitterPosition(c) - left;
        }
        CallAfter([this] { fit_results_columns(); });
        event.Skip();
    });
    results->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        CallAfter([this] { fit_results_columns(); });
        event.Skip();
    });
    // The manager's own resize moves its header by the table's sideways offset once more (the
    // offset is passed where a step is meant), so titles would drift off their columns each time
    // the page is laid out, and it narrows the header to the pane before it repaints the titles
    // (see widen_results_header). The table goes to its left edge before that handler runs (the
    // header follows that scroll step by step), and the header sits the resize out hidden (no
    // repaint) and comes back widened once it is over.
    m_results_prop_grid_manager->Bind(wxEVT_SIZE, [this, results](wxSizeEvent& event) {
        event.Skip();
        if (results->GetViewStart().x != 0) results->Scroll(0, -1);
        wxWindow* header = results_header();
        if (header == nullptr || !header->IsShown()) return;
        header->Hide();
        CallAfter([this] {
            wxWindow* h = results_header();
            if (h == nullptr) return;
            h->Show();
            // Without its header the manager put the table at its top: the header goes back
            // above the table, as the manager places them.
            const wxSize room = m_results_prop_grid_manager->GetClientSize();
            const int height = h->GetSize().y;
            h->SetSize(0, 0, room.x, height);
            widen_results_header();  // before the table's resize repaints the titles
            m_results_prop_grid_manager->GetGrid()->SetSize(0, height, room.x, std::max(room.y - height, 0));
        });
    });
    m_results_prop_grid_manager->Bind(wxEVT_PG_COL_DRAGGING, [this](wxPropertyGridEvent& event) {
        widen_results_header();
        event.Skip();
    });
    show_inductance_controls();
    Bind(view_evt_open_web_page, &korGUIMainFrame::on_view_open_link, this);
    bind_edit_mode_handlers();
    Bind(view_evt_mouse_position, &korGUIMainFrame::on_view_status_text, this);
    Bind(view_evt_gesture_left_up, &korGUIMainFrame::on_gesture_finished, this);
    for (wxDataViewListCtrl* list : passive_lists)
        list->Bind(wxEVT_DATAVIEW_ITEM_EDITING_DONE, &korGUIMainFrame::on_passive_cell_edited, this);
    for (wxDataViewListCtrl* list : passive_lists)
        list->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, &korGUIMainFrame::on_passive_selection_changed, this);
}

// ---------------------------------------------------------------------------------------------
// Settings fields

void korGUIMainFrame::apply_stop_error(double value) {
    const int s = m_stop_error_unit_choice->GetSelection();
    if (s == 5) {
        set_min_error(0);
        set_min_relative_error(value);
    } else {
        set_min_relative_error(0);
        set_min_error(value * std::pow(10.0, -3.0 * std::max(0, s) - 6.0));
    }
}

void korGUIMainFrame::on_text_changed(wxCommandEvent& event) {
    event.Skip();
    wxObject* source = event.GetEventObject();
    wxTextCtrl* const fields[] = {m_x_min_field,    m_x_max_field,           m_y_min_field,
                                  m_y_max_field,    m_dpi_field,             m_max_run_field,
                                  m_stop_error_field, m_driven_shield_efficiency_field, m_max_capacitance_field,
                                  m_min_delta_field, m_probe_capacitance_field, m_series_r_field};
    bool ours = false;
    for (wxTextCtrl* f : fields) ours |= source == f;
    if (!ours) return;  // text boxes of property-grid editors and other panels are not settings

    ensure_preferences_loaded();
    World& edited = get_modified_stackup();
    auto length = [](const wxTextCtrl* field, double& inches) {
        double v = 0;
        if (!leading_number(field->GetValue(), v)) return false;
        inches = is_inches ? v : v / 25.4;
        return true;
    };
    double v = 0;
    // Each field's value is taken unless it makes a board the project could not be opened with
    // again (beyond its raster pixels).
    auto take = [&](double x0, double x1, double y0, double y1, double dpi) {
        if (project_limits::board_refusal(x0, x1, y0, y1, dpi).empty())
            edited.x_min = x0, edited.x_max = x1, edited.y_min = y0, edited.y_max = y1, edited.dpi = dpi;
    };
    const World& e = edited;
    if (length(m_x_min_field, v)) take(std::min(v, e.x_max), e.x_max, e.y_min, e.y_max, e.dpi);
    if (length(m_x_max_field, v)) take(e.x_min, std::max(v, e.x_min), e.y_min, e.y_max, e.dpi);
    if (length(m_y_min_field, v)) take(e.x_min, e.x_max, std::min(v, e.y_max), e.y_max, e.dpi);
    if (length(m_y_max_field, v)) take(e.x_min, e.x_max, e.y_min, std::max(v, e.y_min), e.dpi);
    if (leading_number(m_dpi_field->GetValue(), v) && v > 0) take(e.x_min, e.x_max, e.y_min, e.y_max, v);

    long long limit = 0;
    if (leading_integer(m_max_run_field->GetValue(), limit) && limit >= 0) {
        const auto n = static_cast<uint64_t>(limit);
        if (is_limit_seconds_per_electrode()) set_simulation_limit(n, true);
        else if (is_limit_minutes_per_electrode()) set_simulation_limit(n * 60, true);
        else if (is_limit_minutes_total()) set_simulation_limit(n * 60, false);
        else set_max_simulation_iterations(n);
    }
    if (leading_number(m_stop_error_field->GetValue(), v)) {
        apply_stop_error(v);
    } else if (wxString(m_stop_error_field->GetValue()).Trim().Trim(false).empty()) {
        // No target: the run goes to its walk or time limit.
        set_min_error(0);
        set_min_relative_error(0);
    }

    bool dimensions_typed = false;
    for (wxTextCtrl* f : {m_x_min_field, m_x_max_field, m_y_min_field, m_y_max_field, m_dpi_field})
        dimensions_typed |= f->IsModified();
    if (dimensions_typed) {
        set_stackup_changed(true);
        edited.layers_need_rasterizing = true;
    }

    Device_Profile& profile = get_device_profile();
    if (source == m_driven_shield_efficiency_field && leading_number(m_driven_shield_efficiency_field->GetValue(), v) &&
        v / 100.0 != profile.driven_shield_efficiency) {
        set_driven_shield_efficiency(v / 100.0);
        show_results();
    }
    const double unit = std::pow(10.0, -3.0 * std::max(0, m_capacitance_unit_choice->GetSelection()) - 6.0);
    if (source == m_max_capacitance_field && leading_number(m_max_capacitance_field->GetValue(), v) &&
        v * unit != profile.max_capacitance) {
        profile.max_capacitance = v * unit;
        clear_cached_results();
        show_results();
    }
    if (source == m_min_delta_field && leading_number(m_min_delta_field->GetValue(), v) &&
        v * unit != profile.min_detectable_capacitance) {
        profile.min_detectable_capacitance = v * unit;
        clear_cached_results();
        show_results();
    }
    if (source == m_probe_capacitance_field && leading_number(m_probe_capacitance_field->GetValue(), v)) {
        get_active_stackup().probe_ground_capacitance = v * 1e-12;
        unsaved_changes = true;
        clear_cached_results();
        show_results();
    }
    if (source == m_series_r_field && leading_number(m_series_r_field->GetValue(), v)) {
        get_active_stackup().series_resistance = v;
        clear_cached_results();
        show_results();
    }
    edited.stackup_changed = stackup_changed;
    if (view != nullptr) view->Refresh(false);
}

// ---------------------------------------------------------------------------------------------
// Pages of the side notebook

void korGUIMainFrame::refresh_shown_page() {
    const int selected = m_side_notebook->GetSelection();
    if (selected < 0 || static_cast<size_t>(selected) >= m_side_notebook->GetPageCount()) return;
    wxWindow* page = m_side_notebook->GetPage(static_cast<size_t>(selected));
    if (page == nullptr || !page->IsShownOnScreen()) return;
    page->Layout();
    // A grid keeps what it drew until something over it changes (its header, its expanded
    // rows), and a rebuild made while a dialog covered it was never drawn.
    if (page == m_simulation_results_page) {
        m_results_prop_grid_manager->Layout();
        m_results_prop_grid_manager->GetGrid()->Refresh();
        // GTK selects a field's text when the focus comes back to it after a dialog; where the
        // keys went on to the table, that selection would still be drawn.
        if (wxWindow::FindFocus() != m_series_r_field) m_series_r_field->SelectNone();
    }
    page->Refresh();
    page->Update();
    ++page_refreshes;
}

namespace {

class Page_Refresh_Hook : public wxModalDialogHook {
public:
    explicit Page_Refresh_Hook(korGUIMainFrame& frame) : frame(frame) { Register(); }
    ~Page_Refresh_Hook() override { Unregister(); }

protected:
    int Enter(wxDialog*) override { return wxID_NONE; }
    // After the dialog has gone, when the window under it can paint again. A run's dialog stays
    // up from one job to the next (end_run_dialog paints the page once it has gone): painting the
    // page under it after every job cost a run of a board's buttons more than their walks.
    void Exit(wxDialog* dialog) override {
        if (frame.run_dialog != nullptr && dialog == frame.run_dialog) return;
        frame.CallAfter(&korGUIMainFrame::refresh_shown_page);
    }

private:
    korGUIMainFrame& frame;
};

}  // namespace

std::unique_ptr<wxModalDialogHook> make_page_refresh_hook(korGUIMainFrame& frame) {
    return std::make_unique<Page_Refresh_Hook>(frame);
}

void korGUIMainFrame::on_page_changed(wxAuiNotebookEvent& event) {
    event.Skip();
    if (event.GetEventObject() != m_side_notebook) return;
    auto page_at = [this](int index) -> wxWindow* {
        return index >= 0 && static_cast<size_t>(index) < m_side_notebook->GetPageCount()
                   ? m_side_notebook->GetPage(static_cast<size_t>(index))
                   : nullptr;
    };
    wxWindow* shown = page_at(m_side_notebook->GetSelection());
    wxWindow* previous = page_at(event.GetOldSelection());
    if (shown == m_simulation_results_page) show_results();
    if (shown == m_simulation_options_page) build_simulation_queue_list();
    // The notebook shows the page after this event: it is painted whole once it is there.
    CallAfter(&korGUIMainFrame::refresh_shown_page);

    if (previous == m_project_editor_page && shown == m_simulation_options_page && stackup_changed &&
        stackup_prompt_enabled) {
        const auto now = prompt_clock();
        if (!last_stackup_prompt_check) last_stackup_prompt_check = now - std::chrono::seconds(2);
        if (now - *last_stackup_prompt_check > std::chrono::nanoseconds(1000999999)) {
            last_stackup_prompt_check = now;
            // Worded and labelled by what each button does: this question, unlike the one of
            // "Run Simulation", runs nothing.
            wxRichMessageDialog ask(this,
                                    "Your changes to the stack-up have not yet been applied, would you like to apply "
                                    "the changes now?\n\n\"Apply Changes\" applies them without running a simulation; "
                                    "\"Not Now\" leaves them unapplied.",
                                    "Stackup changed", wxYES_NO | wxICON_INFORMATION);
            ask.SetYesNoLabels("Apply Changes", "Not Now");
            escape_answers(ask, wxID_NO);
            ask.ShowCheckBox("Don't show this message again in this session", false);
            const int answer = ask.ShowModal();
            if (ask.IsCheckBoxChecked()) stackup_prompt_enabled = false;
            if (answer == wxID_YES) {
                wxCommandEvent apply;
                on_apply_changes(apply);
                // The user was on the way to the simulation options (to run): the apply ends on
                // the project editor, so the window goes on to where the user was going.
                if (!stackup_changed)
                    m_side_notebook->SetSelection(static_cast<size_t>(m_side_notebook->GetPageIndex(m_simulation_options_page)));
            }
        }
        last_stackup_prompt_check = prompt_clock();
    }

    if (view != nullptr) {
        const bool results = shown == m_simulation_results_page || shown == m_device_profile_page;
        view->project_editor_page_shown = shown == m_project_editor_page;
        view->show_modified_stackup = shown == m_project_editor_page;
        view->results_page_shown = shown == m_simulation_results_page;
        if (!results) {
            show_brimsel_panel(false);
            show_side_pane(false);
            view->device_profile = Device_Profile();
            view->touch_results_shown = false;
        } else if (get_active_stackup().area_probe.enabled) {
            show_touch_position_results();
            view->touch_results_shown = true;
        }
        view->Refresh(true);
    }
}

// ---------------------------------------------------------------------------------------------
// Label edits of the simulation queue

void korGUIMainFrame::on_queue_label_edit_begin(wxPropertyGridEvent& event) {
    wxPGProperty* p = event.GetProperty();
    if (p == nullptr) return;
    long n = 0;
    // The grid begins a name's edit on a click of either button; the right one opens the row's
    // menu instead, as on the row's other cells.
    if (p->GetGrid() != m_settings_prop_grid || !parse_index(p->GetBaseName(), n) || right_click_in_electrode_list) {
        event.Veto();
        return;
    }
    // A click on a name selects its row; the name's editor opens on a click on the row already
    // selected, as in a file list, not on the click that selects it.
    if (left_press_in_electrode_list && p != selected_at_left_press) {
        event.Veto();
        return;
    }
    // The editor opens on the plain name (no "[Floating]" before it), which the user edits;
    // the row's own label comes back once the edit has ended, however it ended.
    if (n < 0 || static_cast<size_t>(n) >= get_electrode_count()) {
        event.Veto();
        return;
    }
    p->SetLabel(wxString::FromUTF8(get_electrode_name(static_cast<size_t>(n)).c_str()));
    CallAfter([this] {
        if (wxTextCtrl* editor = m_settings_prop_grid->GetLabelEditor()) editor->SelectAll();
    });
}

void korGUIMainFrame::on_label_edit_ending(wxPropertyGridEvent& event) {
    wxPGProperty* p = event.GetProperty();
    if (p == nullptr || p->GetGrid() != m_settings_prop_grid) return;
    long n = 0;
    if (!parse_index(p->GetBaseName(), n) || n < 0 || static_cast<size_t>(n) >= get_electrode_count()) return;
    CallAfter([this, n] { refresh_electrode_row(static_cast<uint64_t>(n)); });
    unsaved_changes = true;
    wxTextCtrl* editor = m_settings_prop_grid->GetLabelEditor();
    // The grid ends an edit the same way for Enter and Escape; Escape held is a cancelled edit.
    if (editor == nullptr || wxGetKeyState(WXK_ESCAPE)) return;
    const std::string old_name = get_electrode_name(static_cast<size_t>(n));
    if (!editor->IsModified()) {
        editor->ChangeValue(wxString::FromUTF8(old_name.c_str()));
        return;
    }
    wxString text = editor->GetValue();
    const wxString prefix = floating_prefix;
    bool stripped = false;
    while (text.Find(prefix) != wxNOT_FOUND) {
        text = text.Mid(static_cast<size_t>(text.Find(prefix)) + prefix.length());
        stripped = true;
    }
    if (stripped) editor->ChangeValue(text);
    std::string new_name = text.utf8_string();
    const bool shared = is_electrode_name_duplicate(old_name);
    if (new_name.empty()) {
        new_name = old_name;
        editor->ChangeValue(wxString::FromUTF8(old_name.c_str()));
    }
    set_electrode_name(static_cast<size_t>(n), new_name);
    if (shared) {
        wxMessageDialog ask(this, "There are other nets with the old name.\nDo you want to rename them as well?",
                            "Rename other nets with old name?", wxYES_NO | wxICON_WARNING);
        if (ask.ShowModal() == wxID_YES) rename_electrodes_named(old_name, new_name);
    }
    get_overworld()->remove_flagged_custom_components();
    clear_cached_results();
}

// ---------------------------------------------------------------------------------------------
// Hovering

void korGUIMainFrame::on_grid_highlighted(wxPropertyGridEvent& event) {
    event.Skip();
    if (view == nullptr) return;
    view->update_electrode_colors();
    view->set_highlight_layer(-1);
    view->set_highlight_world_model(-1);
    wxPGProperty* p = event.GetProperty();
    if (p != nullptr && p->GetGrid() != nullptr) {
        wxPropertyGrid* grid = p->GetGrid();
        long n = 0;
        if (grid == m_settings_prop_grid || grid == m_driven_shield_prop_grid) {
            if (parse_index(p->GetBaseName(), n)) view->highlight_electrode(static_cast<int>(n) + 2, false);
        } else if (grid == m_results_prop_grid_manager->GetGrid()) {
            wxPGProperty* parent = p->GetParent();
            if (parent != nullptr && parse_index(parent->GetBaseName(), n)) view->highlight_electrode(static_cast<int>(n) + 2, true);
            if (parse_index(p->GetBaseName(), n)) {
                view->highlight_electrode(static_cast<int>(n) + 2, false);
                if (parent == nullptr || parent->IsRoot()) view->highlight_electrode(static_cast<int>(n) + 2, true);
                // Electrodes joined to it by resistors light up with it.
                for (const int64_t g : group_connected_electrodes(get_overworld()->custom_components, n))
                    if (g != n) view->highlight_electrode(static_cast<int>(g) + 2, false);
            }
        } else if (grid == m_stackup_prop_grid) {
            wxPGProperty* top = p;
            while (top->GetParent() != nullptr && !top->GetParent()->IsCategory() && !top->GetParent()->IsRoot())
                top = top->GetParent();
            if (parse_index(top->GetBaseName(), n)) view->set_highlight_layer(static_cast<int>(n));
            if (p->GetParent() != nullptr && p->GetParent()->GetBaseName().BeforeFirst(' ') == "world_model_no") {
                const wxString full = p->GetName();
                const size_t at = full.rfind("world_model_no ");
                if (at == wxString::npos) return;
                const wxString number = full.Mid(at).BeforeFirst('.').AfterFirst(' ');
                view->set_highlight_world_model(parse_index(number, n) ? static_cast<int>(n) : -1);
            }
        }
    }
    view->Refresh(true);
}

// ---------------------------------------------------------------------------------------------
// Notifications of the view

void korGUIMainFrame::on_view_electrode_hover(wxCommandEvent& event) {
    if (view != nullptr) {
        view->update_electrode_colors();
        view->set_highlight_layer(-1);
        view->set_highlight_world_model(-1);
    }
    const std::vector<std::string> names = get_electrode_names();
    const long b = static_cast<long>(event.GetInt()) - 2;
    // While the pointer chooses points or draws, nothing lights up under it.
    if (b < 0 || static_cast<size_t>(b) >= names.size() || (view != nullptr && view->tool_mode_active())) {
        if (tip_window != nullptr) tip_window->show_tip(false, wxEmptyString);
        return;
    }
    const bool shield_list = m_driven_shield_prop_grid->IsShownOnScreen();
    if (view != nullptr) {
        for (wxWindow* list : {static_cast<wxWindow*>(m_results_prop_grid_manager), static_cast<wxWindow*>(m_settings_prop_grid),
                               static_cast<wxWindow*>(m_driven_shield_prop_grid)})
            if (list->IsShownOnScreen()) view->highlight_electrode(static_cast<int>(b) + 2, false);
        view->Refresh(true);
    }
    const wxString name = wxString::FromUTF8(names[static_cast<size_t>(b)].c_str());
    if (tip_window != nullptr) tip_window->show_tip(true, shield_list ? "Enable driven shield for " + name : name);
}

void korGUIMainFrame::on_view_open_link(wxCommandEvent& event) {
    const wxString address = event.GetString();
    // Only web pages: an address handed over by the view never starts another program.
    if (!(address.StartsWith("https://") || address.StartsWith("http://"))) return;
    wxBusyCursor busy;
    open_address(address);
}

void korGUIMainFrame::on_view_status_text(wxCommandEvent& event) {
    ensure_preferences_loaded();
    m_statusbar->SetStatusText(wxString(is_inches ? "Units in [inches]" : "Units in [mm]") + " " + event.GetString(), 0);
}

// ---------------------------------------------------------------------------------------------
// View menu

void korGUIMainFrame::on_reset_3d_view(wxCommandEvent&) {
    if (view == nullptr) return;
    view->reset_view();
    view->Refresh(true);
}

// Both flips are preferences kept for the next start; the camera starts afresh in the new mode.
void korGUIMainFrame::on_toggle_3d_2d(wxCommandEvent& event) {
    if (view == nullptr) return;
    korGL::is_3D = !korGL::is_3D;
    save_preferences_file();
    on_reset_3d_view(event);
}

void korGUIMainFrame::on_show_hide_water_droplets(wxCommandEvent& event) {
    if (view == nullptr) return;
    view_preferences::show_water_droplets = !view_preferences::show_water_droplets;
    save_preferences_file();
    on_reset_3d_view(event);
}

void korGUIMainFrame::on_save_image_to_clipboard(wxCommandEvent&) {
    debug_out() << "Save to clipboard" << std::endl;
    if (view != nullptr) view->take_screenshot = true;
}

void korGUIMainFrame::on_units_imperial(wxCommandEvent&) {
    ensure_preferences_loaded();
    is_inches = true;
    save_preferences();
    build_project_tree();
}

void korGUIMainFrame::on_units_metric(wxCommandEvent&) {
    ensure_preferences_loaded();
    is_inches = false;
    save_preferences();
    build_project_tree();
}
