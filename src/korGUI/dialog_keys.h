// Escape and Enter in dialogs as a user expects them: Escape declines, Enter gives the dialog's
// default answer, wherever the keyboard is in it.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/propgrid/propgrid.h>

// Escape in a question whose only buttons are Yes and No: the toolkit maps the key to a Cancel
// button, and such a question has none, so the key would do nothing. It gives the declining
// answer instead, as the title bar's close does.
inline void escape_answers(wxDialog& dialog, int answer) {
    dialog.Bind(wxEVT_CHAR_HOOK, [&dialog, answer](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE && dialog.IsModal()) {
            dialog.EndModal(answer);
            return;
        }
        event.Skip();
    });
}

// Whether the keyboard is in a property grid's editor whose text was changed: Enter ends that
// edit first.
inline bool in_changed_grid_edit(wxWindow* focus) {
    for (wxWindow* w = focus; w != nullptr && !w->IsTopLevel(); w = w->GetParent())
        if (auto* grid = dynamic_cast<wxPropertyGrid*>(w)) return grid->IsEditorsValueModified();
    return false;
}

// Enter presses `button`, the dialog's default, also in a field or a list that keeps the key for
// itself (a property grid selects with it). On another button Enter presses that one.
inline void enter_presses(wxDialog& dialog, wxButton& button) {
    button.SetDefault();
    dialog.Bind(wxEVT_CHAR_HOOK, [&dialog, &button](wxKeyEvent& event) {
        const int key = event.GetKeyCode();
        wxWindow* focus = wxWindow::FindFocus();
        const bool elsewhere = dynamic_cast<wxButton*>(focus) != nullptr || in_changed_grid_edit(focus);
        if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && !elsewhere && dialog.IsModal() && button.IsEnabled()) {
            wxCommandEvent press(wxEVT_BUTTON, button.GetId());
            press.SetEventObject(&button);
            button.ProcessWindowEvent(press);
            return;
        }
        event.Skip();
    });
}
