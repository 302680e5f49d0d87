// Push-button rows of the project tree: a property that owns a real wxButton, moved over its row
// after every grid paint while the row is on the screen and parked outside the grid's content
// otherwise (a collapsed category, a row scrolled away).
#pragma once

#include <wx/button.h>
#include <wx/propgrid/propgrid.h>

class korGUIMainFrame;
using Main_Window_Handler = void (korGUIMainFrame::*)(wxCommandEvent&);

class ButtonMover : public wxPGCellRenderer {
public:
    explicit ButtonMover(wxButton* b = nullptr) : button(b) {}
    bool Render(wxDC& dc, const wxRect& rect, const wxPropertyGrid* grid, wxPGProperty* property, int column, int item,
                int flags) const override;
    wxButton* button;
    // Where the row's cell began when it was last drawn (its indent).
    mutable int left = 0;
};

// The paint-event handler of a button row: once the grid's paint is over the button is put over
// its row, found from the row's own place in the grid, when that row is on screen, and hidden
// otherwise. Partial paints (which draw other rows only) and scrolling leave it right; showing
// or moving it only on a change keeps a paint from asking for the next one.
void place_button_after_paint(wxPaintEvent& event, wxPropertyGrid& grid, wxPGProperty& property, ButtonMover& renderer);
// The button stands over its row (not parked away from the screen).
bool button_row_on_screen(const wxButton& button);

// A button row is never edited: it is disabled, so selecting it (a click beside the button, the
// keyboard) makes no editor, and it names the text editor only so the grid always has one.
class ButtonProperty : public wxPGProperty, public wxEvtHandler {
public:
    ButtonProperty(wxWindow* grid, korGUIMainFrame* window, Main_Window_Handler handler, const wxString& button_text,
                   const wxString& label = wxPG_LABEL, const wxString& name = wxPG_LABEL);
    ~ButtonProperty() override;
    const wxPGEditor* DoGetEditorClass() const override { return wxPGEditor_TextCtrl; }
    wxPGCellRenderer* GetCellRenderer(int) const override { return const_cast<ButtonMover*>(&renderer); }
    void on_grid_paint(wxPaintEvent& event);

    wxButton* button;
    ButtonMover renderer;

private:
    wxWindow* grid_window;
};

class RotateManuallyButtonProperty : public wxPGProperty, public wxEvtHandler {
public:
    RotateManuallyButtonProperty(wxWindow* grid, korGUIMainFrame* window, Main_Window_Handler handler,
                                 const wxString& button_text, const wxString& label, const wxString& name,
                                 int model_index);
    ~RotateManuallyButtonProperty() override;
    const wxPGEditor* DoGetEditorClass() const override { return wxPGEditor_TextCtrl; }
    wxPGCellRenderer* GetCellRenderer(int) const override { return const_cast<ButtonMover*>(&renderer); }
    void on_grid_paint(wxPaintEvent& event);

    wxButton* button;
    ButtonMover renderer;

private:
    wxWindow* grid_window;
};
