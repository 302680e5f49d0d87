// Helpers of the command tests: the example project and typing into a property grid's editor.
#pragma once

#include <wx/aui/auibook.h>
#include <wx/clntdata.h>
#include <wx/menu.h>
#include <wx/propgrid/propgrid.h>
#include <wx/uiaction.h>

#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "gui_harness.h"

namespace gui_test {

// Writes korvel's example project (two buttons over a ground hatch, finger probe over BTN1)
// into this test's data folder; returns its path, empty when the writer failed.
inline std::string example_project(const std::string& name = "plain.korx") {
    const std::filesystem::path work = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "example";
    std::filesystem::create_directories(work);
    const std::string path = (work / name).string();
    const std::string make = std::string(KORVEL_BINARY_DIR) + "/korvel_make_example " + path + " > /dev/null";
    if (std::system(make.c_str()) != 0) return "";
    return path;
}

// Types a text into the property's editor as a user does and takes it by Enter: the grid's own
// validation runs (so a refused value gets the grid's real feedback). True when the value changed.
inline bool type_into_property(wxPropertyGrid& grid, const wxString& name, const wxString& text,
                               std::source_location where = std::source_location::current()) {
    return type_into_row(grid, name, text_of(text), where);
}

// The model menu opened on model `index` (-1: the models' branch) and item `id` chosen in it.
inline void choose_model_item(korGUIMainFrame& w, int index, int id) {
    wxMenu menu;
    menu.Append(id, "item");
    menu.SetClientObject(new wxStringClientData(wxString::Format("%d", index)));
    menu.Bind(wxEVT_MENU, &korGUIMainFrame::on_model_menu, &w);
    korGUIMainFrame::popup_menu_answerer = [id](wxMenu&) { return id; };
    w.popup_menu(menu);
    korGUIMainFrame::popup_menu_answerer = nullptr;
    pump_for(std::chrono::milliseconds(20));
}

// A binary STL of a closed tetrahedron, written here byte by byte.
inline void write_tetrahedron(const std::string& path) {
    const float p[4][3] = {{0, 0, 0}, {5, 0, 0}, {0, 5, 0}, {0, 0, 5}};
    const int faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    std::ofstream out(path, std::ios::binary);
    const char header[80] = {};
    out.write(header, 80);
    const uint32_t count = 4;
    out.write(reinterpret_cast<const char*>(&count), 4);
    for (const auto& f : faces) {
        const float normal[3] = {0, 0, 0};
        out.write(reinterpret_cast<const char*>(normal), 12);
        for (int k = 0; k < 3; ++k) out.write(reinterpret_cast<const char*>(p[f[k]]), 12);
        out.write("\0\0", 2);
    }
}

// A real click of the system mouse on the tab of a side-notebook page.
inline void click_tab(korGUIMainFrame& w, wxWindow* page) {
    wxAuiTabCtrl* tabs = nullptr;
    int index = -1;
    ASSERT_TRUE(w.m_side_notebook->FindTab(page, &tabs, &index));
    ASSERT_TRUE(tabs->IsShownOnScreen() && tabs->IsEnabled());
    const wxRect tab = tabs->GetPage(static_cast<size_t>(index)).rect;
    wxUIActionSimulator sim;
    sim.MouseMove(tabs->ClientToScreen(wxPoint(tab.x + tab.width / 2, tab.y + tab.height / 2)));
    pump_for(std::chrono::milliseconds(200));
    sim.MouseClick();
    // The page is shown and the tabs have let the pointer go (they hold it from the press to the
    // release) before the test clicks anything else: on a busy machine a click that came while
    // they held it went to the tabs, and a run's button did nothing.
    EXPECT_TRUE(pump_until([&] { return w.m_side_notebook->GetCurrentPage() == page && wxWindow::GetCapture() == nullptr; },
                           std::chrono::seconds(10)));
    pump_for(std::chrono::milliseconds(300));
}

}  // namespace gui_test
