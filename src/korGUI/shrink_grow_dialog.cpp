#include "korGUI/shrink_grow_dialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/utils.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/valnum.h>

#include <cfloat>

#include "cube_overworld.h"
#include "floating_random_walk.h"
#include "korGL/korGL.h"
#include "korGUI/kor_gui_main_frame.h"
#include "persistence/preferences.h"

float shrink_grow_unit_factor(bool inches, double dpi) { return static_cast<float>((inches ? 1.0 : 25.4) / dpi); }

// ---------------------------------------------------------------------------------------------
// The dialog

wxTextCtrl* shrinkgrownumberentry::add_group(wxSizer* top, const wxString& message, const wxString& prompt,
                                             float* value) {
    top->Add(new wxStaticText(this, wxID_ANY, message), 0, wxALL, 10);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    if (!prompt.empty()) row->Add(new wxStaticText(this, wxID_ANY, prompt), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 10);
    wxFloatingPointValidator<float> validator(6, value, wxNUM_VAL_NO_TRAILING_ZEROES);
    validator.SetRange(-FLT_MAX, FLT_MAX);
    auto* text = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(140, -1), 0, validator);
    row->Add(text, 1, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 10);
    top->Add(row, 1, wxEXPAND | wxLEFT | wxRIGHT, 5);
    return text;
}

bool shrinkgrownumberentry::Create(wxWindow* parent, const wxString& message_1, const wxString& prompt_1,
                                   const wxString& message_2, const wxString& prompt_2, const wxString& message_3,
                                   const wxString& prompt_3, const wxString& title, float v1, float v2, float v3,
                                   const wxPoint& position) {
    wxBusyCursor busy;
    if (!wxDialog::Create(parent, wxID_ANY, title, position, wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "dialog")) return false;
    value_1 = v1;
    value_2 = v2;
    value_3 = v3;
    auto* top = new wxBoxSizer(wxVERTICAL);
    text_1 = add_group(top, message_1, prompt_1, &value_1);
    text_2 = add_group(top, message_2, prompt_2, &value_2);
    text_3 = add_group(top, message_3, prompt_3, &value_3);
    auto* buttons = CreateSeparatedButtonSizer(wxOK | wxCANCEL);
    if (buttons != nullptr) top->Add(buttons, 0, wxEXPAND | wxALL, 10);
    SetSizerAndFit(top);
    Centre(wxBOTH);
    Bind(wxEVT_BUTTON, &shrinkgrownumberentry::on_ok, this, wxID_OK);
    Bind(wxEVT_BUTTON, &shrinkgrownumberentry::on_cancel, this, wxID_CANCEL);
    TransferDataToWindow();
    text_1->SetFocus();
    text_1->SelectAll();
    return true;
}

void shrinkgrownumberentry::on_ok(wxCommandEvent&) {
    // A field that does not read as a number keeps its value; nothing blocks closing.
    for (wxTextCtrl* text : {text_1, text_2, text_3})
        if (wxValidator* v = text->GetValidator()) v->TransferFromWindow();
    EndModal(wxID_OK);
}

void shrinkgrownumberentry::on_cancel(wxCommandEvent&) { EndModal(wxID_CANCEL); }

// ---------------------------------------------------------------------------------------------
// The job

int ShrinkGrowThreadable::run() {
    progress = 50;
    electrode_original_material =
        grow->shrink_grow(amount, ignore_thinner_than, ignore_thicker_than, world, electrode_original_material);
    progress = 99;
    if (electrode >= 0 && static_cast<size_t>(electrode) < world->solvers.size())
        world->solvers[static_cast<size_t>(electrode)].gauss.seed = electrode_original_material;
    world->cubes.clear();
    world->rebuild_world(false);
    // No earlier result survives the change of geometry.
    for (Floating_Random_Walk& s : world->solvers) {
        s.walk_count = 0;
        s.batch_count = 0;
        s.batch_count_2 = 0;
        s.resistance.computed = false;
    }
    done = true;
    return -1;
}

// ---------------------------------------------------------------------------------------------
// The command

void resize_electrode(korGUIMainFrame& w, const std::vector<int>& electrodes) {
    if (electrodes.empty()) return;
    Cube_Overworld* world = w.get_overworld();
    if (world == nullptr) return;
    for (int e : electrodes)
        if (e < 0 || static_cast<size_t>(e) >= world->solvers.size()) return;
    ensure_preferences_loaded();
    const wxString unit = is_inches ? "inches" : "mm";
    const float factor = shrink_grow_unit_factor(is_inches, world->stackup.dpi);
    const ShrinkGrow& first = world->solvers[static_cast<size_t>(electrodes.front())].shrink_grow;

    shrinkgrownumberentry dialog;
    if (!dialog.Create(nullptr,
                       "Enter how much to shrink or grow the electrode,\nnegative value to shrink, positive to grow,\n"
                       "applied uniformly in all directions, so for example:\ngrowing 1mm will add 0.5 mm to all edges.",
                       unit, "Do not resize traces of width less than:", unit,
                       "Do not resize parts with width more than:(Use 0 for maximum size)", unit, "Resize electrode",
                       first.amount * factor, first.ignore_thinner_than * factor, first.ignore_thicker_than * factor))
        return;
    if (dialog.ShowModal() != wxID_OK) return;
    const float amount = dialog.value_1 / factor;
    const float thinner = dialog.value_2 / factor;
    const float thicker = dialog.value_3 / factor;

    const bool has_view = w.view != nullptr;
    const korGL::Camera camera = has_view ? w.view->get_camera() : korGL::Camera{};
    for (int e : electrodes) {
        Floating_Random_Walk& solver = world->solvers[static_cast<size_t>(e)];
        ShrinkGrowThreadable job(solver.gauss.seed, amount, thinner, thicker, world, &solver.shrink_grow, e);
        // The rebuild replaces the electrode maps that the view's timer redraw reads.
        if (has_view) w.view->pause_drawing = true;
        try {
            w.run_job(job, "Shrink/Grow", "Shrink/Grow", "Changing electrode area", wxPD_APP_MODAL | wxPD_AUTO_HIDE);
        } catch (const std::exception& error) {
            if (has_view) w.view->pause_drawing = false;
            wxMessageBox(wxString::FromUTF8(error.what()), "Shrink/Grow", wxOK | wxICON_ERROR, &w);
            break;
        }
        if (has_view) w.view->pause_drawing = false;
    }
    w.clear_cached_results();
    w.show_results();
    if (has_view) {
        w.view->set_world_and_view(&w, camera);
        w.view->Refresh(true);
    }
}
