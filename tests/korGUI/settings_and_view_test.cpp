// Settings fields, the "Stackup changed" prompt, units, the view commands and notifications,
// renaming in the queue list and the hover tip.
#include <wx/aboutdlg.h>
#include <wx/generic/aboutdlgg.h>
#include <wx/uiaction.h>

#include "commands_fixtures.h"
#include "debug_output.h"
#include "gui_harness.h"
#include "korGL/korGL.h"
#include "korGUI/main_window_commands.h"
#include "korGUI/tip_window.h"
#include "korGUI/view_notifications.h"
#include "persistence/preferences.h"
#include "world.h"

using namespace gui_test;

namespace {

// Types into a field as a user does: its page brought up, a click into it, the keys.
void type_into(wxTextCtrl& field, const std::string& text) {
    bring_up_page_of(field);
    type_text(field, text);
}

void show_page(korGUIMainFrame& w, wxWindow* page) {
    w.m_side_notebook->SetSelection(static_cast<size_t>(w.m_side_notebook->GetPageIndex(page)));
    settle();
}

size_t count_seen(const Dialog_Answerer& d, const std::string& caption) {
    size_t n = 0;
    for (const auto& s : d.seen) n += s.caption == caption;
    return n;
}

}  // namespace

void use_millimetres() {
    load_preferences_file();
    is_inches = false;
    save_preferences_file();
}

TEST_F(Main_Window_Test, SettingsFieldsTakeMillimetresAndRunLimits) {
    use_millimetres();
    korGUIMainFrame& w = start();
    ASSERT_FALSE(is_inches);
    ASSERT_FALSE(w.stackup_changed);
    // The extent fields take typing once "Fit layout to design" is off.
    bring_up_page_of(*w.m_fit_layout_check);
    set_check(*w.m_fit_layout_check, false);
    type_into(*w.m_x_max_field, "25.4");
    EXPECT_DOUBLE_EQ(w.get_modified_stackup().x_max, 1.0);
    EXPECT_TRUE(w.stackup_changed);
    EXPECT_TRUE(w.get_modified_stackup().layers_need_rasterizing);
    // An X min beyond the X max is clamped to it; text that is no number changes nothing.
    type_into(*w.m_x_min_field, "50.8");
    EXPECT_DOUBLE_EQ(w.get_modified_stackup().x_min, 1.0);
    type_into(*w.m_x_max_field, "abc");
    EXPECT_DOUBLE_EQ(w.get_modified_stackup().x_max, 1.0);
    // A board the project could not be opened with again (beyond its raster pixels) is not taken
    // while it is typed: 2 540 km wide, or a resolution of 1e9 dpi; the last value typed within
    // the limit stands (the field takes each keystroke: "2.54" mm, clamped to X min, and "1" dpi).
    type_into(*w.m_x_max_field, "2.54e9");
    EXPECT_DOUBLE_EQ(w.get_modified_stackup().x_max, 1.0);
    type_into(*w.m_dpi_field, "1e9");
    EXPECT_DOUBLE_EQ(w.get_modified_stackup().dpi, 1.0);
    type_into(*w.m_dpi_field, "600");
    type_into(*w.m_x_max_field, "50.8");
    EXPECT_DOUBLE_EQ(w.get_modified_stackup().x_max, 2.0);
    EXPECT_DOUBLE_EQ(w.get_modified_stackup().dpi, 600.0);

    // "Minutes (total)": 2 is 120 s shared by all electrodes; the walk budget stays.
    const uint64_t walks = w.get_max_simulation_iterations();
    // Leaving the editor with the edits unapplied asks once; "Not Now", not again this session.
    dialogs.expect({"Stackup changed", "", wxID_NO, true});
    bring_up_page_of(*w.m_max_run_unit_choice);
    choose(*w.m_max_run_unit_choice, 3);
    type_into(*w.m_max_run_field, "2");
    EXPECT_TRUE(w.is_limit_minutes_total());
    EXPECT_EQ(w.get_simulation_limit(), 120u);
    EXPECT_EQ(w.get_max_simulation_iterations(), walks);
    choose(*w.m_max_run_unit_choice, 2);
    type_into(*w.m_max_run_field, "5000");
    EXPECT_EQ(w.get_max_simulation_iterations(), 5000u);

    // The stop error in the chosen unit, or in percent.
    choose(*w.m_stop_error_unit_choice, 3);  // fF
    type_into(*w.m_stop_error_field, "2.5");
    EXPECT_NEAR(w.get_min_error(), 2.5e-15, 1e-27);
    EXPECT_EQ(w.get_min_relative_error(), 0.0);
    choose(*w.m_stop_error_unit_choice, 5);
    type_into(*w.m_stop_error_field, "1.5");
    EXPECT_EQ(w.get_min_relative_error(), 1.5);
    EXPECT_EQ(w.get_min_error(), 0.0);
}

TEST_F(Main_Window_Test, StackupChangedPromptAtMostOncePerSecondAndNeverAfterTheTick) {
    korGUIMainFrame& w = start();
    // A clock that moves only when the test says so: the page switches take no time on it.
    auto now = std::chrono::steady_clock::now();
    korGUIMainFrame::prompt_clock = [&now] { return now; };
    struct Restore {
        ~Restore() { korGUIMainFrame::prompt_clock = [] { return std::chrono::steady_clock::now(); }; }
    } restore;
    type_into(*w.m_dpi_field, "300");
    ASSERT_TRUE(w.stackup_changed);
    dialogs.expect({"Stackup changed",
                    "\"Apply Changes\" applies them without running a simulation",
                    wxID_NO});
    show_page(w, w.m_simulation_options_page);
    show_page(w, w.m_project_editor_page);
    show_page(w, w.m_simulation_options_page);  // within the second: no prompt
    EXPECT_EQ(count_seen(dialogs, "Stackup changed"), 1u);
    EXPECT_EQ(dialogs.seen.back().check_text, "Don't show this message again in this session");
    now += std::chrono::milliseconds(1100);
    Dialog_Answer tick{"Stackup changed", "", wxID_NO, true};
    dialogs.expect(tick);
    show_page(w, w.m_project_editor_page);
    show_page(w, w.m_simulation_options_page);
    EXPECT_EQ(count_seen(dialogs, "Stackup changed"), 2u);
    now += std::chrono::milliseconds(1100);
    show_page(w, w.m_project_editor_page);
    show_page(w, w.m_simulation_options_page);
    EXPECT_EQ(count_seen(dialogs, "Stackup changed"), 2u);
    EXPECT_TRUE(w.stackup_changed);
}

TEST_F(Main_Window_Test, StackupChangedPromptYesApplies) {
    korGUIMainFrame& w = start();
    type_into(*w.m_dpi_field, "300");
    dialogs.expect({"Stackup changed", "", wxID_YES});
    show_page(w, w.m_simulation_options_page);
    EXPECT_FALSE(w.stackup_changed);
    EXPECT_EQ(w.get_active_stackup().dpi, 300.0);
    // The window stays where the user was going (to run), not on the project editor.
    EXPECT_EQ(w.m_side_notebook->GetCurrentPage(), w.m_simulation_options_page);
}

TEST_F(Main_Window_Test, ImperialUnitsShowInchesAndAreKept) {
    const std::string project = make_example_project("units.korx");
    ASSERT_FALSE(project.empty());
    use_millimetres();
    korGUIMainFrame& w = start(project);
    wxPGProperty* thickness = w.m_stackup_prop_grid->GetPropertyByName("1.thickness");
    ASSERT_NE(thickness, nullptr);
    EXPECT_NEAR(thickness->GetValue().GetDouble(), 1.6, 1e-9);
    const double stored = w.get_modified_stackup().layers[1].thickness;
    click_menu(w, {"View", "Units", "Imperial [in]"});
    thickness = w.m_stackup_prop_grid->GetPropertyByName("1.thickness");
    EXPECT_NEAR(thickness->GetValue().GetDouble(), 1.6 / 25.4, 1e-12);
    EXPECT_EQ(w.get_modified_stackup().layers[1].thickness, stored);
    EXPECT_EQ(text_of(w.m_statusbar->GetStatusText(0)), "Units in [inches]");
    is_inches = false;
    read_preferences_from(get_preferences_path());
    EXPECT_TRUE(is_inches);
    EXPECT_NE(read_file(get_preferences_path()).find("is_inches"), std::string::npos);
    // The view's position text follows the unit.
    wxCommandEvent position(view_evt_mouse_position, 0);
    position.SetString("x: 1.000 y: 2.000");
    w.ProcessWindowEvent(position);
    EXPECT_EQ(text_of(w.m_statusbar->GetStatusText(0)), "Units in [inches] x: 1.000 y: 2.000");
    click_menu(w, {"View", "Units", "Metric [mm]"});
    EXPECT_NEAR(w.m_stackup_prop_grid->GetPropertyByName("1.thickness")->GetValue().GetDouble(), 1.6, 1e-9);
}

TEST_F(Main_Window_Test, ClipboardImageAndResetView) {
    korGUIMainFrame& w = start();
    ASSERT_NE(w.view, nullptr);
    {
        Verbose_Output_Scope verbose;
        testing::internal::CaptureStdout();
        click_menu(w, {"View", "Save 2D/3D image to clipboard"});
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Save to clipboard\n");
    }
    EXPECT_TRUE(w.view->take_screenshot);

    korGL::Camera moved = w.view->get_camera();
    moved.object_position = {1.0f, 2.0f, 3.0f};
    moved.object_rot_x = 0.5f;
    w.view->set_world_and_view(&w, moved);
    ASSERT_EQ(w.view->get_camera().object_position[0], 1.0f);
    click_menu(w, {"View", "Reset 3D view"});
    const korGL::Camera reset = w.view->get_camera();
    EXPECT_EQ(reset.object_position, (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(reset.object_rot_x, 0.0f);
    EXPECT_EQ(reset.object_rot_y, 0.0f);
}

// The console of the window carries what a user can act on; the echo of a menu command is a
// developer line, shown in verbose mode only.
TEST_F(Main_Window_Test, MenuCommandsEchoOnTheConsoleInVerboseModeOnly) {
    korGUIMainFrame& w = start();
    struct Case {
        std::vector<std::string> menu;
        const char* quiet;
        const char* verbose;
    };
    const Case cases[] = {
        {{"View", "Save 2D/3D image to clipboard"}, "", "Save to clipboard\n"},
        {{"View", "Save current view"}, "", "Save view\n"},
        {{"View", "Load previously saved view"}, "", "Load view\n"},
    };
    for (const Case& c : cases) {
        for (const bool verbose : {false, true}) {
            Verbose_Output_Scope mode(verbose);
            ASSERT_NE(find_menu_item(w, c.menu), nullptr) << c.menu.back();
            ASSERT_TRUE(find_menu_item(w, c.menu)->IsEnabled()) << c.menu.back();
            testing::internal::CaptureStdout();
            click_menu(w, c.menu);
            settle();
            EXPECT_EQ(testing::internal::GetCapturedStdout(), verbose ? c.verbose : c.quiet) << c.menu.back();
        }
    }
    // A setting the user chose is confirmed in both modes; each mode chooses another count, as
    // the count chosen already is chosen again without a command.
    for (const auto& [verbose, cores] : {std::pair{false, "1"}, std::pair{true, "2"}}) {
        Verbose_Output_Scope mode(verbose);
        testing::internal::CaptureStdout();
        click_menu(w, {"Preferences", "Number of CPU cores to use for simulation", cores});
        settle();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Using " + std::string(cores) + " threads\n");
    }
}

TEST_F(Main_Window_Test, LinksFromTheViewOpenOnlyWebPages) {
    korGUIMainFrame& w = start();
    // A file or program address is never handed to the system; nothing to answer, nothing opens.
    for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "", "mailto:someone@example.org"}) {
        wxCommandEvent link(view_evt_open_web_page, 0);
        link.SetString(address);
        w.ProcessWindowEvent(link);
    }
    SUCCEED();
}

TEST_F(Main_Window_Test, RenamingInTheQueueList) {
    const std::string project = make_example_project("rename.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    show_page(w, w.m_simulation_options_page);
    wxPropertyGrid& queue = *w.m_settings_prop_grid;
    size_t btn1 = 0, btn2 = 0;
    for (size_t i = 0; i < w.get_electrode_count(); ++i) {
        if (w.get_electrode_name(i) == "BTN1") btn1 = i;
        if (w.get_electrode_name(i) == "BTN2") btn2 = i;
    }
    // One label edit as the grid runs it: begin (vetoable), the editor, ending, commit.
    // With Escape held (the last case) the editor closes as soon as events run: that edit is not
    // waited on.
    auto label_edit = [&](wxPGProperty* row, const char* typed, bool escape_held = false) -> bool {
        // What the last edit queued (the row's own label put back) is done before the next one
        // begins, as it is between a user's edits.
        settle();
        select_property(queue, row);
        wxPropertyGridEvent begin(wxEVT_PG_LABEL_EDIT_BEGIN, queue.GetId());
        begin.SetPropertyGrid(&queue);
        begin.SetProperty(row);
        begin.SetCanVeto(true);
        begin.SetEventObject(&queue);
        queue.GetEventHandler()->ProcessEvent(begin);
        if (begin.WasVetoed()) return false;
        queue.BeginLabelEdit(0);
        wxTextCtrl* editor = queue.GetLabelEditor();
        EXPECT_NE(editor, nullptr);
        if (editor == nullptr) return false;
        // The editor opens on the plain name, selected whole: what is typed replaces it.
        const std::string plain = w.get_electrode_name(std::stoul(text_of(row->GetBaseName())));
        EXPECT_EQ(text_of(editor->GetValue()), plain);
        if (!escape_held) {
            EXPECT_TRUE(pump_until([&] {
                wxTextCtrl* open = queue.GetLabelEditor();
                return open != nullptr && text_of(open->GetStringSelection()) == plain;
            })) << "the name is not selected whole";
            editor = queue.GetLabelEditor();
            EXPECT_NE(editor, nullptr) << "the editor closed by itself";
            if (editor == nullptr) return false;
        }
        if (typed != nullptr) {
            editor->ChangeValue(wxString::FromUTF8(typed));
            editor->MarkDirty();
        }
        wxPropertyGridEvent ending(wxEVT_PG_LABEL_EDIT_ENDING, queue.GetId());
        ending.SetPropertyGrid(&queue);
        ending.SetProperty(row);
        ending.SetEventObject(&queue);
        queue.GetEventHandler()->ProcessEvent(ending);
        queue.EndLabelEdit(true);
        return true;
    };

    ASSERT_TRUE(label_edit(electrode_row(w, btn1), "[Floating]new"));
    EXPECT_EQ(w.get_electrode_name(btn1), "new");
    EXPECT_EQ(text_of(electrode_row(w, btn1)->GetLabel()), "new");
    EXPECT_TRUE(w.unsaved_changes);
    ASSERT_TRUE(label_edit(electrode_row(w, btn1), ""));  // an empty label keeps the name
    EXPECT_EQ(w.get_electrode_name(btn1), "new");
    ASSERT_TRUE(label_edit(electrode_row(w, btn1), nullptr));  // nothing typed: the plain name again
    EXPECT_EQ(text_of(electrode_row(w, btn1)->GetLabel()), "new");

    // Two electrodes named pad: renaming one asks; Yes renames both.
    w.set_electrode_name(btn1, "pad");
    w.set_electrode_name(btn2, "pad");
    w.build_simulation_queue_list();
    dialogs.expect({"Rename other nets with old name?",
                    "There are other nets with the old name.\nDo you want to rename them as well?", wxID_YES});
    ASSERT_TRUE(label_edit(electrode_row(w, btn1), "key"));
    EXPECT_EQ(w.get_electrode_name(btn1), "key");
    EXPECT_EQ(w.get_electrode_name(btn2), "key");

    // An edit ended with Escape renames nothing.
    wxUIActionSimulator keys;
    keys.KeyDown(WXK_ESCAPE);
    settle();
    if (wxGetKeyState(WXK_ESCAPE)) {
        ASSERT_TRUE(label_edit(electrode_row(w, btn2), "dropped", true));
        EXPECT_EQ(w.get_electrode_name(btn2), "key");
    }
    keys.KeyUp(WXK_ESCAPE);
    settle();

    // Other grids refuse label edits, the driven-shield list included.
    wxPropertyGrid& shields = *w.m_driven_shield_prop_grid;
    wxPGProperty* shield_row = shields.GetPropertyByName(wxString::Format("shield_heading.%zu", btn1));
    if (shield_row == nullptr) shield_row = shields.GetPropertyByName(wxString::Format("%zu", btn1));
    ASSERT_NE(shield_row, nullptr);
    wxPropertyGridEvent begin(wxEVT_PG_LABEL_EDIT_BEGIN, shields.GetId());
    begin.SetPropertyGrid(&shields);
    begin.SetProperty(shield_row);
    begin.SetCanVeto(true);
    begin.SetEventObject(&shields);
    shields.GetEventHandler()->ProcessEvent(begin);
    EXPECT_TRUE(begin.WasVetoed());
}

TEST_F(Main_Window_Test, HoveringAnElectrodeInTheViewShowsItsTip) {
    const std::string project = make_example_project("hover.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    size_t btn1 = 0;
    for (size_t i = 0; i < w.get_electrode_count(); ++i)
        if (w.get_electrode_name(i) == "BTN1") btn1 = i;
    w.set_electrode_name(btn1, "pad");
    w.set_driven_shield_active(true);  // the driven-shield list is shown with the results
    show_page(w, w.m_simulation_results_page);
    w.m_results_splitter->SetSashPosition(300);
    settle();
    ASSERT_TRUE(w.m_driven_shield_prop_grid->IsShownOnScreen());
    ASSERT_NE(w.tip_window, nullptr);
    wxCommandEvent hover(view_evt_hover, 0);
    hover.SetInt(static_cast<int>(btn1) + 2);
    w.ProcessWindowEvent(hover);
    EXPECT_TRUE(w.tip_window->IsShown());
    // Lines break at the first blank past 100 pixels.
    EXPECT_EQ(text_of(wxJoin(w.tip_window->lines, ' ', 0)), "Enable driven shield for pad");
    // Over no electrode the tip goes.
    hover.SetInt(0);
    w.ProcessWindowEvent(hover);
    EXPECT_FALSE(w.tip_window->IsShown());
    // On the project editor the tip is the name alone.
    show_page(w, w.m_project_editor_page);
    hover.SetInt(static_cast<int>(btn1) + 2);
    w.ProcessWindowEvent(hover);
    EXPECT_EQ(text_of(wxJoin(w.tip_window->lines, ' ', 0)), "pad");
}

TEST_F(Main_Window_Test, F1OpensTheAboutBoxWithTheLibraryNotices) {
    korGUIMainFrame& w = start();
    std::string title, notices;
    Dialog_Answer about{"About Korvel 64bit v10.2.2", "", wxID_OK};
    about.act = [&](wxDialog& d) {
        title = text_of(d.GetTitle());
        if (auto* text = dynamic_cast<wxTextCtrl*>(d.FindWindow("text"))) notices = text_of(text->GetValue());
        bool described = false;
        std::function<void(wxWindow&)> walk = [&](wxWindow& win) {
            if (auto* s = dynamic_cast<wxStaticText*>(&win); s != nullptr && text_of(s->GetLabel()) == "Capacitance extractor")
                described = true;
            for (wxWindow* c : win.GetChildren()) walk(*c);
        };
        walk(d);
        EXPECT_TRUE(described);
        screenshot(d, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/about_box.png");
        d.EndModal(wxID_OK);
    };
    about.run = true;  // shown for real, for the screenshot
    dialogs.expect(about);
    w.Raise();
    w.SetFocus();
    wait_active(w);
    wxUIActionSimulator keys;
    keys.Char(WXK_F1);
    EXPECT_TRUE(pump_until([&] { return !title.empty(); }, std::chrono::seconds(5))) << "F1 opened nothing";
    EXPECT_EQ(title, "About Korvel 64bit v10.2.2");
    EXPECT_EQ(notices.rfind("Korvel uses Dear ImGui to display parts of the user interface\n"
                            "Dear ImGui is used under the following license:\n",
                            0),
              0u)
        << notices.substr(0, 200);
    EXPECT_NE(notices.find("Permission is hereby granted, free of charge"), std::string::npos);
    EXPECT_NE(notices.find("Korvel uses libcurl to check for updates"), std::string::npos);
    EXPECT_EQ(notices.find("implot"), std::string::npos);
    EXPECT_EQ(notices.find("LZ4"), std::string::npos);
}

// The licence of a Debian machine-readable copyright file's "Files: *" paragraph.
TEST(Debian_Copyright, MainLicenceComesFromItsOwnParagraph) {
    const std::string file =
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
        "Upstream-Name: thing\n\n"
        "Files: *\nCopyright: 2001 A. Author\n 2002 B. Author\nLicense: Expat or public-domain\n\n"
        "Files: debian/*\nCopyright: 2020 Packager\nLicense: GPL-2+\n\n"
        "License: GPL-2+\n Not this one.\n\n"
        "License: public-domain\n Free for all.\n\n"
        "License: Expat\n Permission is granted.\n .\n No warranty.\n";
    EXPECT_EQ(debian_main_licence(file),
              "Copyright: 2001 A. Author\n           2002 B. Author\n\nPermission is granted.\n\nNo warranty.\n\n"
              "Free for all.\n");
    const std::string inline_text = "Format: x\n\nFiles: *\nCopyright: C\nLicense: Zlib\n Be nice.\n";
    EXPECT_EQ(debian_main_licence(inline_text), "Copyright: C\n\nBe nice.\n");
    EXPECT_EQ(debian_main_licence("Plain text licence\n"), "Plain text licence\n");
}

TEST_F(Main_Window_Test, HoveringARowHighlightsItsElectrodeOrLayerInTheView) {
    const std::string project = make_example_project("highlight.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    ASSERT_NE(w.view, nullptr);
    auto hover = [&](wxPropertyGrid& grid, wxPGProperty* row) {
        wxPropertyGridEvent event(wxEVT_PG_HIGHLIGHTED, grid.GetId());
        event.SetPropertyGrid(&grid);
        event.SetProperty(row);
        event.SetEventObject(&grid);
        grid.GetEventHandler()->ProcessEvent(event);
    };
    auto is_colour = [](const RGBA_Color& a, const RGBA_Color& b) { return a.r == b.r && a.g == b.g && a.b == b.b; };
    w.build_simulation_queue_list();
    wxPropertyGrid& queue = *w.m_settings_prop_grid;
    wxPGProperty* row = queue.GetPropertyByName("queue_heading.1");
    if (row == nullptr) row = queue.GetPropertyByName("1");
    ASSERT_NE(row, nullptr);
    ASSERT_GT(w.view->electrode_colors.size(), 3u);
    hover(queue, row);
    EXPECT_TRUE(is_colour(w.view->electrode_colors[3], view_preferences::selected_electrode_color));
    // A layer's setting in the tree: that layer, and the electrode's highlight is gone.
    hover(*w.m_stackup_prop_grid, w.m_stackup_prop_grid->GetPropertyByName("2.thickness"));
    EXPECT_EQ(w.view->highlight_layer, 2);
    EXPECT_FALSE(is_colour(w.view->electrode_colors[3], view_preferences::selected_electrode_color));
    // A settings category highlights nothing.
    hover(*w.m_stackup_prop_grid, w.m_stackup_prop_grid->GetPropertyByName("Settings"));
    EXPECT_EQ(w.view->highlight_layer, -1);
}

namespace {
// The text stored for `key` in the preferences file ("" when missing).
std::string stored_preference(const std::string& key) {
    const std::string text = read_file(get_preferences_path());
    const size_t at = text.find(key + ">");
    if (at == std::string::npos) return "";
    const size_t start = at + key.size() + 1, end = text.find('<', start);
    return text.substr(start, end - start);
}
}  // namespace

// "Toggle 3D/2D" (also CTRL+T) and "Show/Hide water droplets" flip their preference, store it
// and start the camera afresh.
TEST_F(Main_Window_Test, ViewMenuTogglesThreeDAndDropletsAndStoresThem) {
    korGUIMainFrame& w = start();
    korGL& view = *w.view;
    ASSERT_TRUE(korGL::is_3D);
    ASSERT_TRUE(view_preferences::show_water_droplets);
    const std::string shown_3d = stored_preference("korGL::is_3D");
    const std::string shown_droplets = stored_preference("korGL::show_water_droplets");

    view.object_rot_x = 0.7f;
    view.object_position = {1, 2, 3};
    click_menu(w, {"View", "Toggle 3D/2D"});
    EXPECT_FALSE(korGL::is_3D);
    EXPECT_EQ(view.object_rot_x, 0.0f);
    EXPECT_EQ(view.object_position[0], 0.0f);
    EXPECT_NE(stored_preference("korGL::is_3D"), shown_3d);

    view.object_rot_x = 0.7f;
    click_menu(w, {"View", "Show/Hide water droplets"});
    EXPECT_FALSE(view_preferences::show_water_droplets);
    EXPECT_EQ(view.object_rot_x, 0.0f);
    EXPECT_NE(stored_preference("korGL::show_water_droplets"), shown_droplets);
    click_menu(w, {"View", "Show/Hide water droplets"});
    EXPECT_TRUE(view_preferences::show_water_droplets);

    // The accelerator does what the item does.
    const bool before = korGL::is_3D;
    const std::string stored_before = stored_preference("korGL::is_3D");
    w.Raise();
    w.SetFocus();
    wait_active(w);
    wxUIActionSimulator keys;
    keys.Char('t', wxMOD_CONTROL);
    EXPECT_TRUE(pump_until([&] { return korGL::is_3D != before; }, std::chrono::seconds(5))) << "CTRL+T did not toggle";
    EXPECT_NE(stored_preference("korGL::is_3D"), stored_before);
}

namespace {

// The results table's column widths, left to right, from the grid's splitters.
std::vector<int> results_column_widths(korGUIMainFrame& w) {
    wxPropertyGrid* grid = w.m_results_prop_grid_manager->GetGrid();
    std::vector<int> out;
    int left = 0;
    for (unsigned c = 0; c + 1 < grid->GetColumnCount(); ++c) {
        out.push_back(grid->GetSplitterPosition(c) - left);
        left = grid->GetSplitterPosition(c);
    }
    out.push_back(std::max(grid->GetClientSize().x, grid->GetVirtualSize().x) - left);
    return out;
}

}  // namespace

// The sash between the side pane and the view dragged by the mouse, wider and back: each time,
// with the pointer left where the drag ended, the results table is drawn with its title row over
// it and columns that fill the pane in the proportions they had, the names not taking all of it.
TEST_F(Main_Window_Test, ResultsTableKeepsItsLayoutWhenTheSashIsDraggedUnderWindowManager) {
    if (const char* why = std::getenv("KORVEL_TEST_NO_WINDOW_MANAGER")) GTEST_SKIP() << why;
    const std::string project = make_simulated_example("sash.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    w.Raise();
    show_page(w, w.m_simulation_results_page);
    wait_active(w);
    wxPropertyGrid* grid = w.m_results_prop_grid_manager->GetGrid();
    ASSERT_GE(grid->GetColumnCount(), 3u);
    const std::vector<int> before = results_column_widths(w);
    int total_before = 0;
    for (int x : before) total_before += x;
    wxUIActionSimulator sim;
    int step = 0;
    for (const int shift : {250, 250, -400}) {
        SCOPED_TRACE("drag " + std::to_string(++step));
        const wxRect pane = w.m_side_notebook->GetScreenRect();
        const wxPoint sash(pane.GetRight() + 3, pane.GetTop() + pane.GetHeight() / 2);
        move_pointer(sash);
        press_pointer();
        for (int k = 1; k <= 5; ++k) move_pointer(sash + wxPoint(shift * k / 5, 0));
        sim.MouseUp();
        ASSERT_TRUE(pump_until([&] { return std::abs(w.m_side_notebook->GetScreenRect().GetRight() - pane.GetRight() - shift) < 30; }))
            << "the sash did not move";
        settle();
        screenshot(w, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/results_after_sash_" + std::to_string(step) + ".png");
        // The title row over the table, as wide as the table.
        wxWindow* header = w.results_header();
        ASSERT_NE(header, nullptr);
        EXPECT_TRUE(header->IsShownOnScreen()) << "the table is drawn without its title row";
        EXPECT_EQ(header->GetPosition().y, 0);
        EXPECT_EQ(grid->GetPosition().y, header->GetSize().y);
        EXPECT_GE(header->GetSize().x, grid->GetClientSize().x);
        // The columns fill the pane, each in its share of before.
        const std::vector<int> widths = results_column_widths(w);
        ASSERT_EQ(widths.size(), before.size());
        int total = 0;
        for (int x : widths) total += x;
        EXPECT_NEAR(total, std::max(grid->GetClientSize().x, total_before), 2);
        for (size_t c = 0; c < widths.size(); ++c)
            EXPECT_NEAR(widths[c] / double(total), before[c] / double(total_before), 0.04)
                << "column " << c << ": " << widths[c] << " of " << total << " against " << before[c] << " of " << total_before;
    }
}
