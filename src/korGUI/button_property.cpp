#include "korGUI/button_property.h"

#include "korGUI/kor_gui_main_frame.h"

bool ButtonMover::Render(wxDC&, const wxRect& rect, const wxPropertyGrid*, wxPGProperty*, int column, int,
                         int) const {
    if (column == 0) left = rect.x;
    return true;
}

namespace {
bool row_on_screen(const wxPGProperty& property) {
    for (const wxPGProperty* a = property.GetParent(); a != nullptr; a = a->GetParent()) {
        if (a->IsRoot()) break;
        if (!a->IsExpanded() || a->HasFlag(wxPG_PROP_HIDDEN)) return false;
    }
    return !property.HasFlag(wxPG_PROP_HIDDEN);
}
}  // namespace

namespace {
// Where a button waits while its row is not on the screen: far outside the grid's content. It
// stays shown there: GTK moves every child of a scrolled window along with the scroll, and
// complains (Gtk-CRITICAL) about each hidden one.
const wxPoint parked(-20000, -20000);

void park(wxButton& button) {
    if (button.GetPosition() != parked) button.Move(parked);
    if (!button.IsShown()) button.Show();
}
}  // namespace

bool button_row_on_screen(const wxButton& button) { return button.IsShown() && button.GetPosition() != parked; }

void place_button_after_paint(wxPaintEvent& event, wxPropertyGrid& grid, wxPGProperty& property, ButtonMover& renderer) {
    event.Skip();
    // Runs after the grid's own paint handler; dropped with the button if the row goes first.
    wxButton* button = renderer.button;
    wxPropertyGrid* g = &grid;
    wxPGProperty* p = &property;
    button->CallAfter([button, g, p, &renderer] {
        const wxSize client = g->GetClientSize();
        // The row's rectangle is in the grid's content coordinates; a child window is placed in
        // its client coordinates, which move with the scrolling.
        const wxRect row = row_on_screen(*p) && p->GetGrid() == g ? g->GetPropertyRect(p, p) : wxRect();
        const wxPoint shown_at = g->CalcScrolledPosition(row.GetTopLeft());
        const bool visible = row.height > 0 && shown_at.y + row.height > 0 && shown_at.y < client.y && client.x > renderer.left;
        if (!visible) {
            park(*button);
            return;
        }
        const wxRect place(renderer.left, shown_at.y, client.x - renderer.left, row.height);
        if (button->GetRect() != place) button->SetSize(place, wxSIZE_AUTO);
        if (!button->IsShown()) button->Show();
    });
}

ButtonProperty::ButtonProperty(wxWindow* grid, korGUIMainFrame* window, Main_Window_Handler handler,
                               const wxString& button_text, const wxString& label, const wxString& name)
    : wxPGProperty(label, name), grid_window(grid) {
    button = new wxButton(grid, wxID_ANY, button_text);
    renderer.button = button;
    renderer.IncRef();  // held by value: never handed out for deletion
    button->Bind(wxEVT_BUTTON, handler, window);
    park(*button);
    ChangeFlag(wxPG_PROP_DISABLED, true);
    grid->Bind(wxEVT_PAINT, &ButtonProperty::on_grid_paint, this);
}

ButtonProperty::~ButtonProperty() {
    grid_window->Unbind(wxEVT_PAINT, &ButtonProperty::on_grid_paint, this);
    delete button;
}

void ButtonProperty::on_grid_paint(wxPaintEvent& event) {
    place_button_after_paint(event, *static_cast<wxPropertyGrid*>(grid_window), *this, renderer);
}

RotateManuallyButtonProperty::RotateManuallyButtonProperty(wxWindow* grid, korGUIMainFrame* window,
                                                           Main_Window_Handler handler, const wxString& button_text,
                                                           const wxString& label, const wxString& name, int model_index)
    : wxPGProperty(label, name), grid_window(grid) {
    button = new wxButton(grid, wxID_ANY, button_text);
    renderer.button = button;
    renderer.IncRef();
    button->Bind(wxEVT_BUTTON, handler, window, wxID_ANY, wxID_ANY, new StringObject(wxString::Format("%d", model_index)));
    park(*button);
    ChangeFlag(wxPG_PROP_DISABLED, true);
    grid->Bind(wxEVT_PAINT, &RotateManuallyButtonProperty::on_grid_paint, this);
}

RotateManuallyButtonProperty::~RotateManuallyButtonProperty() {
    grid_window->Unbind(wxEVT_PAINT, &RotateManuallyButtonProperty::on_grid_paint, this);
    delete button;
}

void RotateManuallyButtonProperty::on_grid_paint(wxPaintEvent& event) {
    place_button_after_paint(event, *static_cast<wxPropertyGrid*>(grid_window), *this, renderer);
}
