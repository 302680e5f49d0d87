#include "korGUI/show_hide_dialog.h"

#include <wx/sizer.h>

#include "korGL/korGL.h"
#include "overworld_manager.h"
#include "world.h"

ShowHideDialog::ShowHideDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                               const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    property_grid = new wxPropertyGrid(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0);
    sizer->Add(property_grid, 1, wxALL | wxEXPAND, 5);
    SetSizer(sizer);
    Layout();
    Centre(wxBOTH);
}

ShowHide::ShowHide(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                   long style)
    : ShowHideDialog(parent, id, title, pos, size, style) {
    Bind(wxEVT_PG_CHANGED, &ShowHide::on_property_changed, this);
    Bind(wxEVT_CLOSE_WINDOW, &ShowHide::on_close, this);
}

void ShowHide::rebuild_layer_list() {
    property_grid->Clear();
    if (view == nullptr) return;
    wxPGProperty* stackup = property_grid->Append(new wxPropertyCategory("Stackup"));
    const std::vector<bool> visible = view->layer_visible;
    const World* active = view->world != nullptr && view->world->get_overworld() != nullptr
                              ? &view->world->get_active_stackup()
                              : nullptr;
    for (size_t i = 0; i < visible.size(); ++i) {
        const wxString name = active != nullptr && i < active->layers.size()
                                  ? wxString::FromUTF8(active->layers[i].name.c_str())
                                  : wxString::Format("%zu", i);
        property_grid->AppendIn(stackup, new wxBoolProperty("Show layer " + name, wxString::Format("%zu", i), visible[i]));
        property_grid->SetPropertyAttributeAll(wxPG_BOOL_USE_CHECKBOX, true);
    }
}

void ShowHide::on_property_changed(wxPropertyGridEvent& event) {
    wxPGProperty* p = event.GetProperty();
    if (view == nullptr || p == nullptr || p->GetGrid() != property_grid) return;
    unsigned long index = 0;
    if (!p->GetName().ToULong(&index)) return;
    view->set_layer_visible(static_cast<unsigned>(index), p->GetValue().GetBool());
    view->Refresh(true);
}

void ShowHide::on_close(wxCloseEvent&) { Show(false); }
