// The import commands through the menus: a Gerber job becomes the applied stack-up, an IPC-356
// netlist names the electrodes under its test points, the diamond pattern runs through the
// new-project wizard and leaves no drawing behind.
#include <wx/spinctrl.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <set>

#include "command_test_support.h"
#include "cube_overworld.h"
#include "floating_random_walk.h"
#include "import/design_files.h"
#include "import/drill_format.h"
#include "import/gerber_raster.h"
#include "korGUI/list_select_dialog.h"
#include "korGUI/main_window_import_commands.h"
#include "korGUI/new_project_wizard.h"
#include "korGUI/pattern_dialog.h"

using namespace gui_test;
namespace fs = std::filesystem;

namespace {

class Import_Test : public Main_Window_Test {
protected:
    void SetUp() override {
        Main_Window_Test::SetUp();
        set_gerber_converter_path(std::string(KORVEL_BINARY_DIR) + "/gerber_converter");
        raster_cache() = Raster_Cache{};
        folder = std::string(std::getenv("XDG_DATA_HOME")) + "/job";
        fs::create_directories(folder);
    }
    void TearDown() override {
        set_gerber_converter_path("");
        set_drill_format_dialog({});
        Main_Window_Test::TearDown();
    }
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string rects(const std::string& name, const std::vector<std::array<double, 4>>& boxes) {
        auto c = [](double v) { return std::to_string(std::llround(v * 1e4)); };
        std::string t = "%FSLAX24Y24*%\n%MOIN*%\n";
        for (const auto& b : boxes)
            t += "G36*\nX" + c(b[0]) + "Y" + c(b[1]) + "D02*\nG01X" + c(b[2]) + "Y" + c(b[1]) + "D01*\nX" + c(b[2]) +
                 "Y" + c(b[3]) + "D01*\nX" + c(b[0]) + "Y" + c(b[3]) + "D01*\nX" + c(b[0]) + "Y" + c(b[1]) +
                 "D01*\nG37*\n";
        return write(name, t + "M02*\n");
    }
    std::string folder;
};

// One IPC-356 test point record: net name in columns 4-17, access code from column 39.
std::string test_point(const std::string& net, const std::string& access, const std::string& xy) {
    std::string l = "317" + net;
    l.resize(38, ' ');
    return l + access + xy + "\n";
}

long metal(const std::vector<uint8_t>& r) {
    long n = 0;
    for (uint8_t v : r) n += v != 0;
    return n;
}

}  // namespace

TEST_F(Import_Test, GerberJobBecomesTheStackUpAndNetlistNamesItsElectrodes) {
    korGUIMainFrame& w = start();
    const wxString title = w.GetTitle();
    // Top: two 0.4 in squares; bottom: one under the first; a plated hole apart from them all.
    rects("top.gbr", {{0.2, 0.2, 0.6, 0.6}, {1.0, 0.2, 1.4, 0.6}});
    rects("bottom.gbr", {{0.2, 0.2, 0.6, 0.6}});
    rects("edge.gbr", {{0, 0, 2, 1}});
    write("pth.drl", "M48\nINCH\nT1C0.1\n%\nT1\nX1.7Y0.5\nM30\n");
    const std::string job = write("board.gbrjob", R"({"MaterialStackup": [
        {"Type": "Legend", "Name": "Top Silk"},
        {"Type": "SolderMask", "Name": "Top Mask", "Thickness": 0.02, "DielectricConstant": 3.5},
        {"Type": "Copper", "Name": "Top Copper", "Thickness": 0.035},
        {"Type": "Dielectric", "Name": "Core", "Thickness": 1.5, "DielectricConstant": 4.6},
        {"Type": "Copper", "Name": "Bottom Copper", "Thickness": 0.035},
        {"Type": "SolderMask", "Name": "Bottom Mask", "Thickness": 0.02}],
      "FilesAttributes": [
        {"Path": "top.gbr", "FileFunction": "Copper,L1,Top", "FilePolarity": "Positive"},
        {"Path": "../missing.gbr", "FileFunction": "Copper,L2,Bot"},
        {"Path": "bottom.gbr", "FileFunction": "Copper,L2,Bot"},
        {"Path": "edge.gbr", "FileFunction": "Profile,NP"},
        {"Path": "pth.drl", "FileFunction": "Plated,1,2,PTH"}]})");
    const std::string garbage = write("broken.gbrjob", "{\"MaterialStackup\": [");
    const std::string ipc = write("board.ipc", "C netlist\n" + test_point("GND", "A01", "X+004000Y+004000") +
                                                  test_point("VCC", "A01", "X+012000Y+004000") +
                                                  test_point("SENSE", "A02", "X+004000Y+004000") +
                                                  test_point("NOWHERE", "A01", "X+019000Y+009000"));
    // Before the import no layer comes from a design file: the mapping dialog has no rows and
    // OK names nothing.
    {
        std::vector<std::string> before;
        for (const auto& e : w.get_overworld()->solvers) before.push_back(e.name);
        dialogs.expect({"Choose an IPC-356 file to open", "", wxID_OK, {}, ipc});
        dialogs.expect({"Name  electrodes from IPC-356 file", "", wxID_OK, {}, "", [&](wxDialog& d) {
                            EXPECT_EQ(dynamic_cast<IPC_356_dialog&>(d).property_grid->GetRoot()->GetChildCount(), 0u);
                        }});
        dialogs.expect({"Test points naming nothing", "4 of 4 points of the netlist lie on no electrode", wxID_OK});
        EXPECT_TRUE(import_electrode_names_from_ipc356(w));
        std::vector<std::string> after;
        for (const auto& e : w.get_overworld()->solvers) after.push_back(e.name);
        EXPECT_EQ(after, before);
    }
    const size_t layers_before = w.get_active_stackup().layers.size();

    // Cancel, then a job that does not parse: nothing changes.
    dialogs.expect({"Choose an .gbrjob file to open", "", wxID_CANCEL});
    click_menu(w, {"File", "Import Gerber Job (.gbrjob)..."});
    dialogs.expect({"Choose an .gbrjob file to open", "", wxID_OK, {}, garbage});
    dialogs.expect({"Message", "Failed to parse job file, possibly not a valid gbrjob file?", wxID_OK});
    click_menu(w, {"File", "Import Gerber Job (.gbrjob)..."});
    EXPECT_TRUE(dialogs.answers.empty());
    // A job of the older Gerber kind (Eagle 9.0) is named as such in the window.
    const std::string older = write("eagle.gbrjob", "G04 #@! TF.GenerationSoftware,Autodesk,EAGLE,9.0.0*\n"
                                                    "%TF.FileFunction,JobInfo*%\nM02*\n");
    dialogs.expect({"Choose an .gbrjob file to open", "", wxID_OK, {}, older});
    dialogs.expect({"Message", "this job file is of the older Gerber kind; add its layer files instead", wxID_OK});
    click_menu(w, {"File", "Import Gerber Job (.gbrjob)..."});
    EXPECT_TRUE(dialogs.answers.empty());
    EXPECT_EQ(w.get_active_stackup().layers.size(), layers_before);
    EXPECT_FALSE(w.stackup_changed);

    dialogs.expect({"Choose an .gbrjob file to open", "", wxID_OK, {}, job});
    // A file the job names outside its folder is listed with the reason it is not read.
    dialogs.expect({"Message", "are not read; they were left out:\n../missing.gbr: climbs out of the job's folder", wxID_OK});
    // The plated drill's format, once for the session: asked on the GUI thread over the
    // "Please wait" of the conversion, which runs on a worker.
    bool asked_over_please_wait = false;
    Dialog_Answer question{"Use default drill file settings", "", wxID_YES, true};
    question.act = [&](wxDialog&) {
        for (wxWindow* top : wxTopLevelWindows)
            if (text_of(top->GetLabel()) == "Please wait" && top->IsShown()) asked_over_please_wait = wxIsMainThread();
    };
    dialogs.expect(question);
    const size_t seen_before = dialogs.seen.size();
    click_menu(w, {"File", "Import Gerber Job (.gbrjob)..."});
    ASSERT_TRUE(pump_until([&] { return dialogs.answers.empty(); }));
    settle();
    EXPECT_TRUE(asked_over_please_wait);
    ASSERT_GT(dialogs.seen.size(), seen_before + 1);
    EXPECT_TRUE(dialogs.seen[seen_before + 1].progress);  // after the file dialog
    EXPECT_EQ(dialogs.seen[seen_before + 1].caption, "Please wait");

    // Applied at once; the project keeps its path and title.
    EXPECT_FALSE(w.stackup_changed);
    EXPECT_EQ(w.GetTitle(), title);
    const World& s = w.get_active_stackup();
    EXPECT_EQ(s.dpi, 600.0);
    EXPECT_EQ(s.x_max - s.x_min, 2.0);
    EXPECT_EQ(s.y_max - s.y_min, 1.0);
    ASSERT_EQ(s.layers.size(), 6u);
    const std::vector<int32_t> types{1, 0, 1, 0, 1, 0};
    for (size_t i = 0; i < types.size(); ++i) EXPECT_EQ(s.layers[i].type, types[i]) << i;
    EXPECT_EQ(s.layers[3].name, "Core");
    EXPECT_NEAR(s.layers[3].thickness, 1.5 / 25.4, 1e-12);
    EXPECT_EQ(s.layers[3].permittivity, 4.6);
    // 240 x 240 px per square (edges on pixel edges at 600 dpi), the hole pi r^2 within its rim;
    // nothing of the file outside the folder.
    const double hole = 3.14159265358979 * 0.05 * 0.05 * 600 * 600, rim = 2 * 3.14159265358979 * 0.05 * 600;
    EXPECT_NEAR(metal(s.layers[4].pixels), 2 * 240 * 240 + hole, rim);
    EXPECT_NEAR(metal(s.layers[2].pixels), 240 * 240 + hole, rim);
    EXPECT_NEAR(metal(s.layers[3].pixels), hole, rim);

    // Four electrodes: the two top squares, the bottom one, the via.
    Cube_Overworld* world = w.get_overworld();
    ASSERT_EQ(world->solvers.size(), 4u);
    std::vector<std::string> old_names;
    for (const auto& e : world->solvers) old_names.push_back(e.name);

    // IPC-356: cancel, an unreadable file, then the netlist (layer 1 on the top copper, layer 2
    // on the bottom: the default mapping, top first).
    const std::string junk = write("junk.ipc", "hello\n");
    dialogs.expect({"Choose an IPC-356 file to open", "", wxID_CANCEL});
    EXPECT_FALSE(import_electrode_names_from_ipc356(w));
    dialogs.expect({"Choose an IPC-356 file to open", "", wxID_OK, {}, junk});
    dialogs.expect({"Message", "The file could not be read, possibly not a valid IPC file?", wxID_OK});
    EXPECT_FALSE(import_electrode_names_from_ipc356(w));
    // A test point whose coordinates cannot be read is reported with its line.
    const std::string partly = write("partly.ipc", "C netlist\n" + test_point("GND", "A01", "X+004000Y+004000") +
                                                       test_point("BAD", "A01", "X+0040x0Y"));
    dialogs.expect({"Choose an IPC-356 file to open", "", wxID_OK, {}, partly});
    dialogs.expect({"Test points left out", "1 test point(s) could not be read and name no electrode:\nline 3: ",
                    wxID_OK});
    dialogs.expect({"Name  electrodes from IPC-356 file", "", wxID_CANCEL});
    EXPECT_FALSE(import_electrode_names_from_ipc356(w));
    EXPECT_TRUE(dialogs.answers.empty());
    // The mapping dialog cancelled: no name changes.
    dialogs.expect({"Choose an IPC-356 file to open", "", wxID_OK, {}, ipc});
    dialogs.expect({"Name  electrodes from IPC-356 file", "", wxID_CANCEL});
    EXPECT_FALSE(import_electrode_names_from_ipc356(w));
    for (size_t i = 0; i < old_names.size(); ++i) EXPECT_EQ(world->solvers[i].name, old_names[i]);

    dialogs.expect({"Choose an IPC-356 file to open", "", wxID_OK, {}, ipc});
    dialogs.expect({"Name  electrodes from IPC-356 file", "", wxID_OK, {}, "", [&](wxDialog& d) {
                        auto& dialog = dynamic_cast<IPC_356_dialog&>(d);
                        wxPropertyGrid& grid = *dialog.property_grid;
                        ASSERT_EQ(grid.GetRoot()->GetChildCount(), 2u);
                        wxPGProperty* first = grid.GetPropertyByName("0");
                        wxPGProperty* second = grid.GetPropertyByName("1");
                        ASSERT_TRUE(first != nullptr && second != nullptr);
                        EXPECT_EQ(text_of(first->GetLabel()), "IPC layer 1");
                        EXPECT_EQ(text_of(second->GetLabel()), "IPC layer 2");
                        EXPECT_EQ(text_of(first->GetValueAsString()), "Layer 4 : top.gbr");
                        EXPECT_EQ(text_of(second->GetValueAsString()), "Layer 2 : bottom.gbr");
                    }});
    // The point off the board is counted.
    dialogs.expect({"Test points naming nothing", "1 of 4 points of the netlist lie on no electrode", wxID_OK});
    EXPECT_TRUE(import_electrode_names_from_ipc356(w));
    settle();
    std::multiset<std::string> names;
    for (const auto& e : world->solvers) names.insert(e.name);
    EXPECT_EQ(names.count("GND"), 1u);
    EXPECT_EQ(names.count("VCC"), 1u);
    EXPECT_EQ(names.count("SENSE"), 1u);
    EXPECT_EQ(names.count("NOWHERE"), 0u);
    // The electrode list shows the new names.
    bool listed = false;
    for (wxPropertyGridIterator it = w.m_settings_prop_grid->GetIterator(); !it.AtEnd(); ++it)
        listed = listed || text_of((*it)->GetLabel()).find("SENSE") != std::string::npos;
    EXPECT_TRUE(listed);
}

TEST_F(Import_Test, DiamondPatternRunsThroughTheWizardAndLeavesNoDrawingUnderWindowManager) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    const size_t example_layers = w.get_active_stackup().layers.size();
    std::string drawing;
    auto small_pattern = [&](wxDialog& d) {
        auto& pattern = dynamic_cast<PatternDialog&>(d);
        set_spin(*pattern.m_x_count, 2);
        set_spin(*pattern.m_y_count, 3);
    };

    // Cancel in the pattern dialog, then in the wizard: nothing changes, no drawing stays.
    dialogs.expect({"Create new touch surface pattern", "", wxID_CANCEL});
    click_menu(w, {"File", "New Pattern", "Diamond Pattern (Touch Screen/Surface)"});
    dialogs.expect({"Create new touch surface pattern", "", wxID_OK, {}, "", small_pattern});
    dialogs.expect({"Create new project", "", wxID_CANCEL, {}, "", [&](wxDialog& d) {
                        auto& wiz = dynamic_cast<New_project_wizard&>(d);
                        ASSERT_FALSE(wiz.data.layers.empty());
                        drawing = wiz.data.layers[0].path;
                        EXPECT_TRUE(fs::exists(drawing));
                    }});
    click_menu(w, {"File", "New Pattern", "Diamond Pattern (Touch Screen/Surface)"});
    EXPECT_TRUE(dialogs.answers.empty());
    ASSERT_FALSE(drawing.empty());
    EXPECT_FALSE(fs::exists(drawing));
    EXPECT_FALSE(fs::exists(fs::path(drawing).parent_path()));
    EXPECT_EQ(text_of(w.project_path), project);
    EXPECT_EQ(w.get_active_stackup().layers.size(), example_layers);

    drawing.clear();
    dialogs.expect({"Create new touch surface pattern", "", wxID_OK, {}, "", small_pattern});
    dialogs.expect({"Create new project", "", wxID_OK, {}, "", [&](wxDialog& d) {
                        auto& wiz = dynamic_cast<New_project_wizard&>(d);
                        ASSERT_FALSE(wiz.data.layers.empty());
                        drawing = wiz.data.layers[0].path;
                        // Both line families of the drawing are taken.
                        std::set<std::string> taken;
                        for (const auto& l : wiz.data.layers)
                            for (const auto& n : l.dxf_settings.selected_layers) taken.insert(n);
                        EXPECT_EQ(taken, (std::set<std::string>{"X_lines", "Y_lines"}));
                        wiz.dpi_text->SetValue("200");
                        click(*wiz.ok_button);
                    }, true});
    // Applied as a changed layout of the open project, so the names question comes.
    dialogs.expect({"Message", "Copy electrode names to new layout?", wxID_NO});
    click_menu(w, {"File", "New Pattern", "Diamond Pattern (Touch Screen/Surface)"});
    ASSERT_TRUE(pump_until([&] { return dialogs.answers.empty(); }));
    settle();
    EXPECT_FALSE(fs::exists(drawing));
    EXPECT_FALSE(fs::exists(fs::path(drawing).parent_path()));

    // An untitled project holding the pattern: two X lines and three Y lines, one electrode each.
    EXPECT_TRUE(w.project_path.empty());
    EXPECT_EQ(text_of(w.GetTitle()).rfind("untitled - ", 0), 0u) << text_of(w.GetTitle());
    EXPECT_FALSE(w.stackup_changed);
    EXPECT_EQ(w.get_active_stackup().dpi, 200.0);
    EXPECT_EQ(w.get_overworld()->solvers.size(), 5u);
}

// The drill-format question measures the file with the converter in the default format before
// it asks, and in every format after "No": both behind "Please wait", on a worker.
TEST_F(Import_Test, DrillFormatsAreMeasuredBehindPleaseWait) {
    korGUIMainFrame& w = start();
    const std::string drill = write("holes.drl", "M48\nINCH,LZ\nT1C0.02\n%\nT1\nX002000Y002000\nX006000Y003000\nM30\n");
    install_drill_format_dialog();
    dialogs.expect({"Use default drill file settings", "Is this the correct size?", wxID_NO});
    Dialog_Answer list{"", "", wxID_CANCEL};
    std::vector<std::string> rows;
    list.act = [&](wxDialog& d) {
        auto& choice = dynamic_cast<Select_Item_From_List&>(d);
        EXPECT_EQ(text_of(choice.label->GetLabel()), "Set drill file parameters");
        const wxListBox& box = *choice.list;
        for (unsigned i = 0; i < box.GetCount(); ++i) rows.push_back(text_of(box.GetString(i)));
    };
    dialogs.expect(list);
    const size_t before = dialogs.seen.size();
    Drill_settings settings;
    settings.drill_file_found = true;
    run_drill_format_dialog(drill, settings, nullptr, &w.get_active_stackup());
    EXPECT_TRUE(dialogs.answers.empty());
    std::vector<std::string> order;
    for (size_t i = before; i < dialogs.seen.size(); ++i)
        order.push_back((dialogs.seen[i].progress ? "progress: " : "") + dialogs.seen[i].caption);
    EXPECT_EQ(order, (std::vector<std::string>{"progress: Please wait", "Use default drill file settings",
                                               "progress: Please wait", ""}));
    // Every format measured: the default and the candidates, each with its extents.
    ASSERT_EQ(rows.size(), 1 + drill_candidate_formats().size());
    for (const std::string& r : rows) EXPECT_NE(r.find("X size:["), std::string::npos) << r;
    EXPECT_EQ(rows[0].rfind("Default X size:[", 0), 0u) << rows[0];
    EXPECT_EQ(rows[0].find("[0.000 : 0.000]"), std::string::npos) << rows[0] << ": not measured";
}
