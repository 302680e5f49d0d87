// The main window's small methods on its form: panes, pages, stop error, selection, grids.
#include "gui_harness.h"
#include "korGUI/file_row_property.h"
#include "korGUI/main_window_commands.h"

using namespace gui_test;

TEST_F(Main_Window_Test, TouchResultsPaneIsAddedOnceAndRemoved) {
    korGUIMainFrame& w = start();
    EXPECT_FALSE(w.m_aui_manager.GetPane(w.m_touch_results_panel).IsOk());  // taken out at construction
    w.show_side_pane(true);
    w.show_side_pane(true);
    size_t managed = 0;
    wxAuiPaneInfoArray& panes = w.m_aui_manager.GetAllPanes();
    for (size_t i = 0; i < panes.GetCount(); ++i) managed += panes.Item(i).window == w.m_touch_results_panel;
    EXPECT_EQ(managed, 1u);
    EXPECT_TRUE(w.m_touch_results_panel->IsShown());
    w.show_side_pane(false);
    EXPECT_FALSE(w.m_aui_manager.GetPane(w.m_touch_results_panel).IsOk());
    EXPECT_FALSE(w.m_touch_results_panel->IsShown());
}

TEST_F(Main_Window_Test, RemovingTheSelectedDeviceProfilePageSelectsTheFirst) {
    korGUIMainFrame& w = start();
    w.show_device_profile_page(true);
    w.show_device_profile_page(true);
    ASSERT_EQ(w.m_side_notebook->GetPageIndex(w.m_device_profile_page), 2);
    EXPECT_EQ(w.m_side_notebook->GetPageCount(), 4u);
    w.m_side_notebook->SetSelection(2);
    w.show_device_profile_page(false);
    EXPECT_EQ(w.m_side_notebook->GetPageIndex(w.m_device_profile_page), wxNOT_FOUND);
    EXPECT_EQ(w.m_side_notebook->GetSelection(), 0);
    EXPECT_FALSE(w.m_device_profile_page->IsBeingDeleted());  // removed, not destroyed
}

TEST_F(Main_Window_Test, StopErrorReadsInTheChosenUnitAndClearsTheOther) {
    korGUIMainFrame& w = start();
    w.set_min_error(2e-12);
    w.set_min_relative_error(0.5);
    w.m_stop_error_unit_choice->SetSelection(1);  // nF
    EXPECT_NEAR(w.get_stop_error(), 2e-3, 1e-15);
    EXPECT_EQ(w.get_min_relative_error(), 0.0);
    w.set_min_relative_error(0.5);
    w.m_stop_error_unit_choice->SetSelection(5);  // %
    EXPECT_EQ(w.get_stop_error(), 0.5);
    EXPECT_EQ(w.get_min_error(), 0.0);
}

TEST_F(Main_Window_Test, SelectedLayerIndexComesFromTheTreeEntry) {
    korGUIMainFrame& w = start();
    EXPECT_EQ(w.get_selected_layer_index(), -1);
    wxPropertyGrid& grid = *w.m_stackup_prop_grid;
    wxPGProperty* layer = grid.AppendIn(grid.GetPropertyByName("Stackup"), new wxStringProperty("top, electric:", "7"));
    wxPGProperty* child = grid.AppendIn(layer, new wxFloatProperty("Thickness (in)", "thickness", 0.0));
    grid.SelectProperty(child);
    EXPECT_EQ(w.get_selected_layer_index(), 7);
    grid.SelectProperty(grid.AppendIn(grid.GetPropertyByName("Stackup"), new wxStringProperty("x", "abc")));
    EXPECT_EQ(w.get_selected_layer_index(), -1);
}

TEST_F(Main_Window_Test, ResizeGridDropsLeadingColumnsAndRows) {
    korGUIMainFrame& w = start();
    wxGrid& grid = *w.m_touch_results_grid;
    grid.SetCellValue(0, 4, "last");
    resize_grid(&grid, 3, 7);
    EXPECT_EQ(grid.GetNumberCols(), 3);
    EXPECT_EQ(grid.GetNumberRows(), 7);
    EXPECT_EQ(text_of(grid.GetCellValue(0, 2)), "last");  // the first two columns went
    resize_grid(&grid, -1, -4);
    EXPECT_EQ(grid.GetNumberCols(), 0);
    EXPECT_EQ(grid.GetNumberRows(), 0);
}

TEST_F(Main_Window_Test, ResultValuesDropTrailingZeros) {
    korGUIMainFrame& w = start();
    bring_up_page_of(*w.m_decimals_spin);
    set_spin(*w.m_decimals_spin, 3);
    EXPECT_EQ(text_of(w.format_result_value(2.0)), "2");
    EXPECT_EQ(text_of(w.format_result_value(1.5)), "1.5");
    set_spin(*w.m_decimals_spin, 0);
    EXPECT_EQ(text_of(w.format_result_value(2.4)), "2");
    EXPECT_EQ(text_of(w.format_uncertainty(0.0)), "Inf");
    EXPECT_EQ(text_of(w.format_uncertainty(std::nan(""))), "Inf");
}

// Results rows stand in the order a reader expects of numbered names, one order whatever the
// order the rows came in.
TEST(Result_Names, NumbersInNamesOrderByTheirValue) {
    const std::vector<std::wstring> ordered = {L"BTN2",        L"BTN10",       L"electrode",    L"electrode 1",
                                               L"electrode 01", L"electrode 2", L"electrode 9",  L"electrode 10",
                                               L"electrode 89", L"electrode 98", L"electrode 99", L"electrode 100",
                                               L"electrode 100a", L"electrode 100b", L"w2 self",   L"w10 self"};
    for (size_t i = 0; i < ordered.size(); ++i)
        for (size_t j = 0; j < ordered.size(); ++j) {
            const int expected = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(compare_result_names(ordered[i], ordered[j]), expected)
                << std::string(ordered[i].begin(), ordered[i].end()) << " / " << std::string(ordered[j].begin(), ordered[j].end());
        }
}

// A file row takes a typed text holding a folder as the whole path (the toolkit's row would keep
// only the name and join it to the old file's folder); a bare name renames within the folder.
TEST(File_Row, TypedPathsAndNames) {
    struct Case {
        const char* before;
        const char* typed;
        const char* after;  // null: no change
    };
    const Case cases[] = {
        {"/data/old/a.gbr", "/other/place/b.gbr", "/other/place/b.gbr"},
        {"", "/tmp/x/good.ibs", "/tmp/x/good.ibs"},
        {"/data/old/a.gbr", "sub/b.gbr", "sub/b.gbr"},
        {"/data/old/a.gbr", "b.gbr", "/data/old/b.gbr"},
        {"/data/old/a.gbr", "/data/old/a.gbr", nullptr},
    };
    for (const Case& c : cases) {
        File_Row_Property row("File", "file", c.before);
        wxVariant value(wxString(c.before));
        const bool changed = row.StringToValue(value, c.typed, 0);
        EXPECT_EQ(changed, c.after != nullptr) << c.typed;
        if (c.after != nullptr) EXPECT_EQ(text_of(value.GetString()), c.after) << c.typed;
    }
}
