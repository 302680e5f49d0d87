// A small modal dialog: a line of text above a list; the user picks one entry (OK or a double
// click). List_Select_Dialog is the form, Select_Item_From_List remembers the choice.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/stattext.h>

class List_Select_Dialog : public wxDialog {
public:
    List_Select_Dialog(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxEmptyString,
                       const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                       long style = wxDEFAULT_DIALOG_STYLE);
    ~List_Select_Dialog() override;

    wxStaticText* label;
    wxListBox* list;
    wxButton* ok_button;
    wxButton* cancel_button;

protected:
    virtual void on_ok(wxCommandEvent& event) { event.Skip(); }
};

class Select_Item_From_List : public List_Select_Dialog {
public:
    Select_Item_From_List(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxEmptyString,
                          const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                          long style = wxDEFAULT_DIALOG_STYLE)
        : List_Select_Dialog(parent, id, title, pos, size, style) {
        Bind(wxEVT_LISTBOX, &Select_Item_From_List::on_select, this);
        Bind(wxEVT_LISTBOX_DCLICK, &Select_Item_From_List::on_ok, this);
    }

    int selected_index = -1;

    void on_select(wxCommandEvent& event);
    void on_ok(wxCommandEvent& event) override;
};
