/*
 * Lays out a label, a list and OK and Cancel buttons, and ends the dialog from on_ok once a list
 * entry is selected, with the chosen index left in selected_index.
 */
#include "korGUI/list_select_dialog.h"

#include <wx/sizer.h>

List_Select_Dialog::List_Select_Dialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                       const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    label = new wxStaticText(this, wxID_ANY, "MyLabel");
    label->Wrap(-1);
    sizer->Add(label, 0, wxALL, 5);
    list = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE | wxLB_HSCROLL);
    list->SetMinSize(wxSize(-1, 100));
    sizer->Add(list, 1, wxALL | wxEXPAND, 5);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(0, 0, 1, wxEXPAND, 5);
    // The id is not wxID_OK, so wxDialog does not close on this button by itself; on_ok decides.
    ok_button = new wxButton(this, wxID_ANY, "OK");
    buttons->Add(ok_button, 0, wxALL, 5);
    cancel_button = new wxButton(this, wxID_CANCEL, "Cancel");
    buttons->Add(cancel_button, 0, wxALL, 5);
    sizer->Add(buttons, 0, wxEXPAND, 5);
    SetSizer(sizer);
    Layout();
    sizer->Fit(this);
    Centre(wxBOTH);
    ok_button->Bind(wxEVT_BUTTON, &List_Select_Dialog::on_ok, this);
}

List_Select_Dialog::~List_Select_Dialog() { ok_button->Unbind(wxEVT_BUTTON, &List_Select_Dialog::on_ok, this); }

void Select_Item_From_List::on_select(wxCommandEvent&) {
    selected_index = list->GetSelection();
    if (selected_index >= 0) ok_button->Enable();
}

void Select_Item_From_List::on_ok(wxCommandEvent&) {
    selected_index = list->GetSelection();
    // With nothing selected GetSelection gives -1 and the dialog stays open. Zero marks a choice
    // and Cancel ends with wxID_CANCEL; on_select may have set selected_index even then.
    if (selected_index >= 0 && IsModal()) EndModal(0);
}
