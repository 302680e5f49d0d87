// "CSV export settings" driven through its buttons, grids and check boxes.
#include "gui_harness.h"
#include "korGUI/csv_export_dialog.h"

#include <wx/propgrid/propgrid.h>
#include <wx/uiaction.h>

#include <cstdlib>

using namespace gui_test;

// Two tests drive CSV_dialog while it is modal and then read the choices it leaves in its public
// fields. Each queues a Dialog_Answer before ShowModal, because that call blocks; the answer's act
// does the clicking from inside the modal loop. The first test follows the tick vectors through
// the bulk buttons, a single row and a check box, and the second ends the dialog with the Enter
// key.
TEST_F(Main_Window_Test, CsvExportSettingsFollowTheirButtonsAndGrids) {
    korGUIMainFrame& w = start();
    CSV_dialog dialog(&w, {"electrode 3", "electrode 3a", "Electrode 3", "electrode  3", "TX1"}, {"TX1", "electrode 7"});
    EXPECT_EQ(text_of(dialog.GetTitle()), "CSV export settings");
    EXPECT_EQ(dialog.self_selection, std::vector<bool>(5, true));
    Dialog_Answer answer{"CSV export settings", "", wxID_NONE};
    answer.run = true;
    answer.act = [&](wxDialog&) {
        click(*dialog.m_self_named_button);
        // Only "electrode 3" and "electrode  3" lose their ticks: a letter after the number, a
        // capital E or another word such as TX1 keeps a row selected.
        EXPECT_EQ(dialog.self_selection, (std::vector<bool>{false, true, true, false, true}));
        // Rows are named by their index in the list given to the constructor, so "4" is TX1 and
        // maps to self_selection[4].
        ASSERT_TRUE(change_property(*dialog.m_self_prop_grid, "4", false));  // untick TX1
        click(*dialog.m_mutual_none_button);
        click(*dialog.m_mutual_all_button);  // the mutual buttons leave the self rows alone
        set_check(*dialog.m_stackup_check, false);
        EXPECT_FALSE(dialog.m_self_prop_grid->GetPropertyByName("4")->GetValue().GetBool());
        click(*dialog.m_ok_button);
    };
    dialogs.expect(answer);
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    EXPECT_EQ(dialog.self_selection, (std::vector<bool>{false, true, true, false, false}));
    EXPECT_EQ(dialog.mutual_selection, (std::vector<bool>{true, true}));
    EXPECT_TRUE(dialog.include_uncertainties);
    EXPECT_FALSE(dialog.include_stackup);
    EXPECT_TRUE(dialog.include_resistances);
}

// Enter is OK, with the keyboard where the dialog starts and in a list after a click on a row.
TEST_F(Main_Window_Test, CsvExportSettingsTakeEnterAsOkUnderWindowManager) {
    if (const char* why = std::getenv("KORVEL_TEST_NO_WINDOW_MANAGER")) GTEST_SKIP() << why;
    korGUIMainFrame& w = start();
    for (const bool in_list : {false, true}) {
        SCOPED_TRACE(in_list ? "after a click in the self list" : "as the dialog opens");
        CSV_dialog dialog(&w, {"BTN1", "BTN2"}, {"BTN1", "BTN2"});
        bool ended = false;
        Dialog_Answer answer{"CSV export settings", "", wxID_NONE};
        answer.run = true;
        answer.act = [&](wxDialog& d) {
            EXPECT_TRUE(pump_until([&] { return shown_with_keyboard(d); }, std::chrono::seconds(5)));
            settle();
            if (in_list) {
                wxPropertyGrid& grid = *dialog.m_self_prop_grid;
                wxPGProperty* row = grid.GetPropertyByName("1");
                ASSERT_NE(row, nullptr);
                const wxRect cell = grid.GetPropertyRect(row, row);
                // Half the splitter position lies in the label column, so the click selects the
                // row without landing on its check box; the ticks compared after the loop must
                // still be true.
                system_click(grid.GetPanel()->ClientToScreen(
                    grid.CalcScrolledPosition(wxPoint(grid.GetSplitterPosition() / 2, cell.y + cell.height / 2))));
                EXPECT_EQ(grid.GetSelection(), row);
            }
            wxUIActionSimulator().Char(WXK_RETURN);
            ended = pump_until([&] { return !d.IsModal(); }, std::chrono::seconds(3));
            // Without this fallback an ignored Enter would leave ShowModal blocked; cancelling
            // lets the test go on and fail on its result.
            if (!ended) d.EndModal(wxID_CANCEL);
        };
        dialogs.expect(answer);
        EXPECT_EQ(dialog.ShowModal(), wxID_OK);
        EXPECT_TRUE(ended) << "Enter did nothing";
        EXPECT_EQ(dialog.self_selection, (std::vector<bool>{true, true}));
    }
}
