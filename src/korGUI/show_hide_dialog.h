// The modeless "Show/Hide Layers" dialog: one check box per layer of the view, switching the
// layer's drawing on and off. Closing it only hides it.
#pragma once

#include <wx/dialog.h>
#include <wx/propgrid/propgrid.h>

class korGL;

class ShowHideDialog : public wxDialog {
public:
    ShowHideDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                   long style);
    wxPropertyGrid* property_grid;
};

class ShowHide : public ShowHideDialog {
public:
    ShowHide(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size, long style);
    void rebuild_layer_list();

    korGL* view = nullptr;

private:
    void on_property_changed(wxPropertyGridEvent& event);
    void on_close(wxCloseEvent& event);
};
