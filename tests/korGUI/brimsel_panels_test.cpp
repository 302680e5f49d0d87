// The Brimsel panels, driven through their controls: "Add" with its checks, choosing an IBIS
// file, component, pin and selector model per line, the simplified IBIS dialog and the
// read-only configuration panel.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/propgrid/propgrid.h>
#include <wx/textctrl.h>

#include <fstream>

#include "../ibis/ibis_test_file.h"
#include "cube_overworld.h"
#include "debug_output.h"
#include "gui_harness.h"
#include "korGUI/file_row_property.h"
#include "ibis/ibis_reader.h"
#include "korGUI/brimsel_panels.h"

using namespace gui_test;

namespace {

const wxColour kRed(255, 160, 160), kWhite(255, 255, 255);

std::string write_text(const std::string& name, const std::string& text) {
    const std::string path = data_folder() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The edited configuration gets n lines, and the grid the file rows of lines 0 .. n-1.
void give_lines(korGUIMainFrame& w, size_t n) {
    auto& c = w.get_overworld()->edited_brimsel_configuration;
    c.ibis_files.assign(n, IBIS_Parser());
    c.selected_component.assign(n, -1);
    c.selected_pin.assign(n, -1);
    c.selected_model.assign(n, -1);
    c.selected_model_selector.assign(n, -1);
    w.reset_brimsel_ibis_grid();
    for (size_t i = 1; i < n; ++i)
        w.brimsel_new_config->property_grid->Append(
            new File_Row_Property("Input #" + std::to_string(i), "Input #" + std::to_string(i), ""));
}

// A property found by its own name anywhere in the grid (full names carry every parent's).
wxPGProperty* named(wxPropertyGrid& g, const wxString& base) {
    for (wxPropertyGridIterator it = g.GetIterator(wxPG_ITERATE_ALL); !it.AtEnd(); ++it)
        if ((*it)->GetBaseName() == base) return *it;
    return nullptr;
}

bool change(wxPropertyGrid& g, const wxString& base, const wxVariant& v) {
    wxPGProperty* p = named(g, base);
    if (!p) {
        ADD_FAILURE() << "no property " << text_of(base);
        return false;
    }
    // As change_property does, by the property itself (a name with blanks is not found again).
    return g.ChangePropertyValue(p, v);
}

}  // namespace

TEST_F(Main_Window_Test, BrimselAddChecksFrequenciesAndNames) {
    korGUIMainFrame& w = start();
    Brimsel_New_Config_Implementation& p = *w.brimsel_new_config;
    EXPECT_FALSE(w.m_brimsel_host_panel->IsShown());
    // No command of the window shows the panel yet; the test shows it, as its buttons are clicked.
    w.show_brimsel_panel(true);
    auto& stored = w.get_overworld()->brimsel_configurations;
    struct Case {
        const char* text;
        bool accepted;
    };
    const Case cases[] = {{"2.4 GHz", false}, {"", false}, {"0", false}, {"inf", false},
                          {"nan", false},     {"2.4 ", false}, {" 2.4", true}};
    for (const Case& c : cases) {
        type_text(*p.frequency_text, c.text);
        type_text(*p.configuration_name_text, std::string("cfg ") + c.text);
        const size_t before = stored.size();
        click(*p.add_button);
        EXPECT_EQ(stored.size(), before + (c.accepted ? 1 : 0)) << "'" << c.text << "'";
        EXPECT_EQ(p.frequency_text->GetBackgroundColour(), c.accepted ? kWhite : kRed) << "'" << c.text << "'";
    }
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].frequency, 2.4e9);
    // The same name again is refused on the name field.
    click(*p.add_button);
    EXPECT_EQ(stored.size(), 1u);
    EXPECT_EQ(p.configuration_name_text->GetBackgroundColour(), kRed);
    // A sweep: the end must differ from the start; no order is required.
    set_check(*p.sine_wave_sweep_check, true);
    type_text(*p.configuration_name_text, "sweep");
    type_text(*p.frequency_from_text, "1");
    type_text(*p.frequency_to_text, "1.0");
    click(*p.add_button);
    EXPECT_EQ(stored.size(), 1u);
    EXPECT_EQ(p.frequency_to_text->GetBackgroundColour(), kRed);
    type_text(*p.frequency_from_text, "5");
    type_text(*p.frequency_to_text, "1");
    click(*p.add_button);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].frequency_from, 5e9);
    EXPECT_EQ(stored[1].frequency_to, 1e9);
    EXPECT_TRUE(stored[1].sine_wave_sweep);
    EXPECT_EQ(p.configuration_name_text->GetBackgroundColour(), kWhite);
}

TEST_F(Main_Window_Test, BrimselLineTakesAnIbisFileComponentPinAndSelectorModel) {
    korGUIMainFrame& w = start();
    Brimsel_New_Config_Implementation& p = *w.brimsel_new_config;
    w.show_brimsel_panel(true);  // its buttons are clicked
    wxPropertyGrid& g = *p.property_grid;
    give_lines(w, 2);
    auto& c = w.get_overworld()->edited_brimsel_configuration;

    // A damaged file is vetoed with the message and the line's data stays.
    std::vector<std::string> broken = ibis_test_lines();
    for (auto& l : broken)
        if (l.rfind("  3.3       66mA", 0) == 0) l = "  3.3       sixty     50mA      80mA";
    const std::string bad = write_text("bad.ibs", ibis_test_text(broken));
    dialogs.expect({"Property Error", "The file does not appear to be a valid IBIS file", wxID_OK});
    EXPECT_FALSE(change_property(g, "Input #1", wxString(bad)));
    // The message the user read, once (the refusal is not repeated).
    size_t told = 0;
    for (const Seen_Dialog& d : dialogs.seen) told += d.text.find("The file does not appear to be a valid IBIS file") != std::string::npos;
    EXPECT_EQ(told, 1u);
    EXPECT_FALSE(c.ibis_files[1].is_valid);

    const std::string good = write_text("good.ibs", ibis_test_text(ibis_test_lines()));
    IBIS_Parser expected;
    std::string error;
    ASSERT_TRUE(load_ibis_file(good, expected, error)) << error;
    ASSERT_TRUE(change_property(g, "Input #1", wxString(good)));
    EXPECT_TRUE(c.ibis_files[1].is_valid);
    EXPECT_EQ(c.ibis_files[1].ibis, expected.ibis);
    EXPECT_EQ(c.ibis_files[1].name, good);
    EXPECT_FALSE(c.ibis_files[0].is_valid);  // line 0 untouched
    wxPGProperty* component = named(g, "Component");
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(text_of(component->GetParent()->GetLabel()), "korvel_test.ibs 1.0");
    ASSERT_TRUE(change(g, "Component", 1L));
    EXPECT_EQ(c.selected_component[1], 0);
    EXPECT_EQ(c.selected_pin[1], -1);
    wxPGProperty* pin = named(g, "Pin");
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(text_of(pin->GetChoices().GetLabel(0)), "Select pin...");
    // Pin 1 names the selector DQ_SEL: its list appears, and its first entry picks DQ_FULL.
    ASSERT_TRUE(change(g, "Pin", 1L));
    EXPECT_EQ(c.selected_pin[1], 0);
    EXPECT_EQ(c.selected_model_selector[1], 0);
    EXPECT_EQ(c.selected_model[1], -1);
    ASSERT_NE(named(g, "Model Selector"), nullptr);
    ASSERT_TRUE(change(g, "Model Selector", 1L));
    ASSERT_GE(c.selected_model[1], 0);
    EXPECT_EQ(expected.ibis.models[static_cast<size_t>(c.selected_model[1])].model_name, "DQ_FULL");
    // Choosing "Select component..." clears the component and the pin list.
    ASSERT_TRUE(change(g, "Component", 0L));
    EXPECT_EQ(c.selected_component[1], -1);
    EXPECT_EQ(named(g, "Pin"), nullptr);
}

TEST_F(Main_Window_Test, SimplifiedIbisDialogPresetsAndGeneration) {
    korGUIMainFrame& w = start();
    Brimsel_New_Config_Implementation& p = *w.brimsel_new_config;
    w.show_brimsel_panel(true);  // its buttons are clicked
    give_lines(w, 2);
    auto& c = w.get_overworld()->edited_brimsel_configuration;
    // Presets write one tenth of the period into both edge fields; "Custom" changes nothing.
    Dialog_Answer first{"", "", wxID_CANCEL};
    first.run = true;
    first.act = [&](wxDialog& d) {
        auto& dialog = dynamic_cast<custom_IBIS_implementation&>(d);
        EXPECT_EQ(text_of(dialog.m_preset_choice->GetStringSelection()), "Custom");
        EXPECT_EQ(text_of(dialog.m_T_L_to_H_text->GetValue()), "0.01");
        const std::pair<int, const char*> presets[] = {{6, "0.02"}, {0, "0.02"}, {1, "1"}, {4, "0.1"}, {8, "0.005"}};
        for (const auto& [index, text] : presets) {
            choose(*dialog.m_preset_choice, index);
            EXPECT_EQ(text_of(dialog.m_T_H_to_L_text->GetValue()), text) << index;
            EXPECT_EQ(text_of(dialog.m_T_L_to_H_text->GetValue()), text) << index;
        }
        press_dialog_button(d, wxID_CANCEL);
    };
    dialogs.expect(first);
    const Verbose_Output_Scope quiet(false);
    testing::internal::CaptureStdout();
    click(*p.generate_simplified_ibis_button);
    EXPECT_FALSE(c.ibis_files[0].is_valid);  // Cancel generates nothing
    // A pull-down strength that cancels the fixture is marked and nothing is generated.
    Dialog_Answer refused{"", "", wxID_OK};
    refused.run = true;
    refused.act = [&](wxDialog& d) {
        type_text(*dynamic_cast<custom_IBIS&>(d).m_pulldown_text, "-0.02");
        press_dialog_button(d, wxID_OK);
    };
    dialogs.expect(refused);
    click(*p.generate_simplified_ibis_button);
    EXPECT_FALSE(c.ibis_files[0].is_valid);
    Dialog_Answer ok{"", "", wxID_OK};
    ok.run = true;
    ok.act = [&](wxDialog& d) { press_dialog_button(d, wxID_OK); };
    dialogs.expect(ok);
    click(*p.generate_simplified_ibis_button);
    // The panel's own progress lines stay off a user's console (the reader's are its own).
    const std::string said = testing::internal::GetCapturedStdout();
    for (const char* line : {" clicked", "Ibis generated"}) EXPECT_EQ(said.find(line), std::string::npos) << said;
    for (size_t L = 0; L < 2; ++L) {
        EXPECT_TRUE(c.ibis_files[L].is_valid);
        ASSERT_EQ(c.ibis_files[L].ibis.components.size(), 1u);
        EXPECT_EQ(c.ibis_files[L].ibis.components[0].name, "BrimselGenerated");
        EXPECT_EQ(c.selected_model[L], 0);
        EXPECT_EQ(c.selected_pin[L], 0);
    }
}

TEST_F(Main_Window_Test, BrimselConfigurationPanelShowsAStoredConfiguration) {
    korGUIMainFrame& w = start();
    auto& configs = w.get_overworld()->brimsel_configurations;
    Brimsel_Configuration_container cfg;
    const std::string good = write_text("good.ibs", ibis_test_text(ibis_test_lines()));
    IBIS_Parser parsed;
    std::string error;
    ASSERT_TRUE(load_ibis_file(good, parsed, error)) << error;
    parsed.name = good;
    cfg.ibis_files = {parsed, parsed, IBIS_Parser()};
    cfg.selected_model = {0, 99, -1};
    configs.push_back(cfg);
    wxFrame frame(&w, wxID_ANY, "panel test");
    auto* panel = new Brimsel_Configuration_Implementation(&frame);
    panel->main_window = &w;
    panel->configuration_index = 0;
    {
        // Its progress lines are for the developer: shown in verbose mode only.
        Verbose_Output_Scope verbose;
        testing::internal::CaptureStdout();
        panel->populate_based_on_brimsel_confgiguration_containers();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "194 populate_based_on_brimsel_confgiguration_containers\n"
                       "242 populate_based_on_brimsel_confgiguration_containers\n");
    }
    wxPropertyGrid& g = *panel->property_grid;
    wxPGProperty* output = g.GetPropertyByName("Output");
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(text_of(output->GetValue().GetString()), good);
    EXPECT_FALSE(output->IsEnabled());  // a chosen model greys the line
    EXPECT_EQ(text_of(output->Item(0)->GetLabel()), "korvel_test.ibs revision 1.0");
    ASSERT_EQ(output->Item(0)->GetChildCount(), 1u);
    EXPECT_EQ(text_of(output->Item(0)->Item(0)->GetValueAsString()), parsed.ibis.models[0].model_name);
    wxPGProperty* in1 = g.GetPropertyByName("Input #1");
    ASSERT_NE(in1, nullptr);
    EXPECT_TRUE(in1->IsEnabled());  // model index past the file's models: no model row
    EXPECT_EQ(in1->Item(0)->GetChildCount(), 0u);
    EXPECT_EQ(text_of(g.GetPropertyByName("Input #2")->Item(0)->GetLabel()), " revision ");
    // One picture page per line after "Configuration"; the tabs of inputs count from 2.
    ASSERT_EQ(panel->notebook->GetPageCount(), 4u);
    EXPECT_EQ(text_of(panel->notebook->GetPageText(1)), "Output");
    EXPECT_EQ(text_of(panel->notebook->GetPageText(2)), "Input #2");
    EXPECT_EQ(panel->line_bitmaps.size(), 3u);
    // A stale index shows nothing more.
    panel->configuration_index = 5;
    {
        Verbose_Output_Scope quiet(false);
        testing::internal::CaptureStdout();
        panel->populate_based_on_brimsel_confgiguration_containers();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    EXPECT_EQ(panel->notebook->GetPageCount(), 4u);
    frame.Destroy();
}
