// The main window's tooltip: a small borderless popup beside the mouse pointer that hides itself
// five seconds after it was last shown. Clicks and focus changes do not dismiss it; a modal
// dialog does (a popup stands above every window, the dialog included), and while one is up
// the tip stays hidden.
#pragma once

#include <wx/arrstr.h>
#include <wx/modalhook.h>
#include <wx/popupwin.h>
#include <wx/timer.h>

class customTipWindowView;

class customTipWindow : public wxPopupWindow, public wxTimer, public wxModalDialogHook {
public:
    // owner: a variable of the owner that is set to null when the tip goes away (may be null).
    customTipWindow(wxWindow* parent, const wxString& text, int max_line_length, customTipWindow** owner);
    ~customTipWindow() override;

    // Wraps the text, places the tip below and right of the pointer and shows or hides it.
    void show_tip(bool show, const wxString& text);
    virtual void hide_tip() { Show(false); }
    virtual void close_tip();
    void Notify() override { Show(false); }
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

    wxArrayString lines;
    int line_height = 0;
    int max_line_length = 100;
    customTipWindowView* view = nullptr;
    customTipWindow** owner = nullptr;
    int modal_dialogs = 0;  // modal dialogs shown now
};

class customTipWindowView : public wxWindow {
public:
    explicit customTipWindowView(customTipWindow* parent);
    // Breaks lines at the first blank after they grew wider than max_length; sizes both windows.
    void adjust(const wxString& text, int max_length);

private:
    void on_paint(wxPaintEvent& event);
    customTipWindow* tip;
};
