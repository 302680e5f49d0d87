// "New Project" from the File menu: the wizard's stack-up replaces the project, which becomes
// untitled; Cancel changes nothing.
#include <wx/button.h>
#include <wx/infobar.h>

#include <algorithm>
#include <fstream>

#include "command_test_support.h"
#include "cube_overworld.h"
#include "import/design_files.h"
#include "import/gerber_raster.h"
#include "korGUI/new_project_wizard.h"

using namespace gui_test;

namespace {

// A 1 x 0.5 in copper rectangle in RS-274X, inches, 2.4 format.
std::string write_top_copper() {
    const std::string path = std::string(std::getenv("XDG_DATA_HOME")) + "/pad.GTL";
    std::ofstream(path, std::ios::binary) << "%FSLAX24Y24*%\n%MOIN*%\nG36*\nX0Y0D02*\nG01X10000Y0D01*\n"
                                             "X10000Y5000D01*\nX0Y5000D01*\nX0Y0D01*\nG37*\nM02*\n";
    return path;
}

}  // namespace

TEST_F(Main_Window_Test, NewProjectReplacesTheProjectWithTheWizardsStackup) {
    set_gerber_converter_path(std::string(KORVEL_BINARY_DIR) + "/gerber_converter");
    raster_cache() = Raster_Cache{};
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    const size_t example_layers = w.get_overworld()->stackup.layers.size();
    ASSERT_FALSE(w.project_path.empty());
    // A crosstalk circuit of the old project: an O-Scope on its first electrode, wired to a GND node.
    Custom_Components& old_circuit = w.get_overworld()->custom_components;
    old_circuit.items = {Custom_Component(custom_voltage_probe, 0.0, "", 0, -2), Custom_Component(custom_ground_node, 0.0, "", -2, -2)};
    old_circuit.items[0].label = "Read V";
    old_circuit.wires = {{0, 1}};
    old_circuit.wire_ends = {{1, 0}};

    // A notice of the old project over the view.
    const wxString old_notice = "Layer \"Top copper\" of the old project was fitted to the board.";
    w.show_user_notice(old_notice);
    ASSERT_TRUE(pump_until([&] { return w.m_notice_bar->IsShown(); }));

    // Cancel: nothing changes, the notice stays.
    dialogs.expect({"Create new project", "", wxID_CANCEL});
    click_menu(w, {"File", "New Project"});
    EXPECT_TRUE(dialogs.answers.empty());
    EXPECT_EQ(text_of(w.project_path), project);
    EXPECT_EQ(w.get_overworld()->stackup.layers.size(), example_layers);
    EXPECT_TRUE(w.m_notice_bar->IsShown());
    EXPECT_NE(std::find(w.shown_notices.begin(), w.shown_notices.end(), old_notice), w.shown_notices.end());

    const std::string pad = write_top_copper();
    // The wizard is shown for real: its "Add layer(s)" and OK are clicked.
    dialogs.expect({"Create new project", "", wxID_OK, {}, "",
                    [&](wxDialog& d) {
                        auto& wiz = dynamic_cast<New_project_wizard&>(d);
                        dialogs.expect({"Open gerber or drill file", "", wxID_OK, {}, pad});
                        click(*wiz.add_layers_button);
                        EXPECT_EQ(wiz.data.layers.size(), 1u);
                        click(*wiz.ok_button);
                    },
                    true});
    click_menu(w, {"File", "New Project"});
    settle();
    EXPECT_TRUE(dialogs.answers.empty()) << "unanswered: " << dialogs.answers.front().caption;

    // Untitled, the new layout applied, nothing pending.
    EXPECT_TRUE(w.project_path.empty());
    EXPECT_EQ(text_of(w.GetTitle()).rfind("untitled - ", 0), 0u) << text_of(w.GetTitle());
    const World& active = w.get_overworld()->stackup;
    int electric = 0;
    for (const Layer& l : active.layers) electric += l.type != 0;
    EXPECT_GE(electric, 1);
    EXPECT_NE(active.layers.size(), example_layers);
    EXPECT_FALSE(w.stackup_changed);
    EXPECT_EQ(w.get_modified_stackup().layers.size(), active.layers.size());
    // A new project's crosstalk circuit is empty: nothing of the example's is tied to its board.
    EXPECT_TRUE(w.get_overworld()->custom_components.items.empty());
    EXPECT_TRUE(w.get_overworld()->custom_components.wires.empty());
    // The old project's notice went with it.
    EXPECT_EQ(std::find(w.shown_notices.begin(), w.shown_notices.end(), old_notice), w.shown_notices.end());
    if (w.shown_notices.empty()) {
        EXPECT_TRUE(pump_until([&] { return !w.m_notice_bar->IsShown(); }));
    }
}
