// Push-button rows of the project tree: a property that owns a real wxButton, moved over its row
// by the cell renderer whenever the row is drawn and hidden after a grid paint that did not draw
// its row (a collapsed category, a row scrolled away).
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
    // Set by Render; cleared when a grid paint starts.
    mutable bool drawn = false;
};

// The paint-event handler of a button row: the button is hidden once the paint is over unless
// its row was drawn. Hiding it at the start of every paint and showing it again while drawing
// would make each paint ask for the next one, without end.
void hide_button_unless_drawn(wxPaintEvent& event, ButtonMover& renderer);

class ButtonProperty : public wxPGProperty, public wxEvtHandler {
public:
    ButtonProperty(wxWindow* grid, korGUIMainFrame* window, Main_Window_Handler handler, const wxString& button_text,
                   const wxString& label = wxPG_LABEL, const wxString& name = wxPG_LABEL);
    ~ButtonProperty() override;
    const wxPGEditor* DoGetEditorClass() const override { return nullptr; }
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
    const wxPGEditor* DoGetEditorClass() const override { return nullptr; }
    wxPGCellRenderer* GetCellRenderer(int) const override { return const_cast<ButtonMover*>(&renderer); }
    void on_grid_paint(wxPaintEvent& event);

    wxButton* button;
    ButtonMover renderer;

private:
    wxWindow* grid_window;
};
