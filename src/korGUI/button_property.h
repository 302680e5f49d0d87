// Push-button rows of the project tree: a property that owns a real wxButton, moved over its row
// by the cell renderer whenever the row is drawn and hidden at the start of every grid paint.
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
};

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
