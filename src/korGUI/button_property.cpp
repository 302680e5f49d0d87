#include "korGUI/button_property.h"

#include "korGUI/kor_gui_main_frame.h"

bool ButtonMover::Render(wxDC&, const wxRect& rect, const wxPropertyGrid* grid, wxPGProperty* property, int column,
                         int, int) const {
    if (column != 0 || button == nullptr) return true;
    for (wxPGProperty* a = property->GetParent(); a != nullptr; a = a->GetParent()) {
        if (a->IsCategory() || a->IsRoot()) continue;
        if (a->GetChildCount() > 0 && a->IsExpanded()) continue;
        button->Hide();
        return true;
    }
    if (rect.height <= 0) {
        button->Hide();
        return true;
    }
    const int width = grid->GetClientSize().x;
    const wxRect place(rect.x, rect.y, width - rect.x, rect.height);
    if (button->GetRect() != place) button->SetSize(place, wxSIZE_AUTO);
    if (!button->IsShown()) button->Show();
    drawn = true;
    return true;
}

void hide_button_unless_drawn(wxPaintEvent& event, ButtonMover& renderer) {
    renderer.drawn = false;
    event.Skip();
    // Runs after the grid's own paint handler; dropped with the button if the row goes first.
    wxButton* button = renderer.button;
    button->CallAfter([button, &renderer] {
        if (!renderer.drawn && button->IsShown()) button->Hide();
    });
}

ButtonProperty::ButtonProperty(wxWindow* grid, korGUIMainFrame* window, Main_Window_Handler handler,
                               const wxString& button_text, const wxString& label, const wxString& name)
    : wxPGProperty(label, name), grid_window(grid) {
    button = new wxButton(grid, wxID_ANY, button_text);
    renderer.button = button;
    renderer.IncRef();  // held by value: never handed out for deletion
    button->Bind(wxEVT_BUTTON, handler, window);
    button->Hide();
    grid->Bind(wxEVT_PAINT, &ButtonProperty::on_grid_paint, this);
}

ButtonProperty::~ButtonProperty() {
    grid_window->Unbind(wxEVT_PAINT, &ButtonProperty::on_grid_paint, this);
    delete button;
}

void ButtonProperty::on_grid_paint(wxPaintEvent& event) { hide_button_unless_drawn(event, renderer); }

RotateManuallyButtonProperty::RotateManuallyButtonProperty(wxWindow* grid, korGUIMainFrame* window,
                                                           Main_Window_Handler handler, const wxString& button_text,
                                                           const wxString& label, const wxString& name, int model_index)
    : wxPGProperty(label, name), grid_window(grid) {
    button = new wxButton(grid, wxID_ANY, button_text);
    renderer.button = button;
    renderer.IncRef();
    button->Bind(wxEVT_BUTTON, handler, window, wxID_ANY, wxID_ANY, new StringObject(wxString::Format("%d", model_index)));
    button->Hide();
    grid->Bind(wxEVT_PAINT, &RotateManuallyButtonProperty::on_grid_paint, this);
}

RotateManuallyButtonProperty::~RotateManuallyButtonProperty() {
    grid_window->Unbind(wxEVT_PAINT, &RotateManuallyButtonProperty::on_grid_paint, this);
    delete button;
}

void RotateManuallyButtonProperty::on_grid_paint(wxPaintEvent& event) { hide_button_unless_drawn(event, renderer); }
