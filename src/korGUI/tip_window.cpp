#include "korGUI/tip_window.h"

#include <wx/dcclient.h>
#include <wx/settings.h>

#include <algorithm>

customTipWindow::customTipWindow(wxWindow* parent, const wxString& text, int max_length, customTipWindow** owner_pointer)
    : wxPopupWindow(parent, wxBORDER_NONE), wxTimer(), max_line_length(max_length), owner(owner_pointer) {
    SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOTEXT));
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOBK));
    view = new customTipWindowView(this);
    Register();
    show_tip(false, text);
    if (view->HasCapture()) view->ReleaseMouse();
    if (HasCapture()) ReleaseMouse();
}

customTipWindow::~customTipWindow() {
    Unregister();
    if (owner != nullptr) *owner = nullptr;
}

int customTipWindow::Enter(wxDialog*) {
    ++modal_dialogs;
    Show(false);
    return wxID_NONE;  // the dialog shows as usual
}

void customTipWindow::Exit(wxDialog*) {
    if (modal_dialogs > 0) --modal_dialogs;
}

void customTipWindow::close_tip() {
    if (owner != nullptr) *owner = nullptr;
    owner = nullptr;
    Show(false);
    Destroy();
}

void customTipWindow::show_tip(bool show, const wxString& text) {
    if (modal_dialogs > 0) show = false;
    lines.clear();
    view->adjust(text, max_line_length);
    wxPoint mouse = wxGetMousePosition();
    mouse.y += wxSystemSettings::GetMetric(wxSYS_CURSOR_Y) / 2;
    Position(mouse, wxSize(0, 0));
    Show(show);
    if (show) Start(5000, wxTIMER_ONE_SHOT);
    Refresh(true);
}

customTipWindowView::customTipWindowView(customTipWindow* parent)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE, "panel"), tip(parent) {
    SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOTEXT));
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOBK));
    Bind(wxEVT_PAINT, &customTipWindowView::on_paint, this);
}

void customTipWindowView::adjust(const wxString& text, int max_length) {
    wxClientDC dc(this);
    dc.SetFont(GetFont());
    wxString line;
    int widest = 0;
    tip->line_height = 0;
    bool break_here = false;
    auto measure = [&]() {
        wxCoord w = 0, h = 0;
        dc.GetTextExtent(line, &w, &h);
        widest = std::max(widest, static_cast<int>(w));
        tip->line_height = std::max(tip->line_height, static_cast<int>(h));
        return static_cast<int>(w);
    };
    for (size_t i = 0;; ++i) {
        const bool end = i >= text.length();
        const wxUniChar c = end ? wxUniChar('\n') : text[i];
        if (c == '\n') {
            measure();
            tip->lines.Add(line);
            if (end) break;
            line.clear();
            break_here = false;
        } else if ((c == ' ' || c == '\t') && break_here) {
            tip->lines.Add(line);
            line.clear();
            break_here = false;
        } else {
            line += c;
            if (measure() > max_length) break_here = true;
        }
    }
    const wxSize size(widest + 8, static_cast<int>(tip->lines.size()) * tip->line_height + 8);
    tip->SetClientSize(size);
    SetSize(0, 0, size.x, size.y);
}

void customTipWindowView::on_paint(wxPaintEvent&) {
    wxPaintDC dc(this);
    dc.SetBrush(wxBrush(GetBackgroundColour()));
    dc.SetPen(wxPen(GetForegroundColour(), 1));
    dc.DrawRectangle(wxPoint(0, 0), GetClientSize());
    dc.SetTextBackground(GetBackgroundColour());
    dc.SetTextForeground(GetForegroundColour());
    dc.SetFont(GetFont());
    for (size_t i = 0; i < tip->lines.size(); ++i)
        dc.DrawText(tip->lines[i], 3, 3 + static_cast<int>(i) * tip->line_height);
}
