// The model menu's commands on the edited stack-up's 3D models.
#include <wx/clntdata.h>
#include <wx/menu.h>
#include <wx/textdlg.h>

#include <cstring>
#include <fstream>

#include "command_test_support.h"
#include "world.h"
#include "world_model.h"

using namespace gui_test;
namespace fs = std::filesystem;

TEST_F(Main_Window_Test, ModelMenuImportsBoxesSavesAndNamesBezels) {
    const std::string project = example_project();
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    std::vector<World_Model>& models = w.get_modified_stackup().world_models;
    const fs::path work = fs::path(project).parent_path();

    // Import an STL this test wrote; a broken one is named as such and adds nothing.
    const std::string good = (work / "tetra.stl").string(), bad = (work / "broken.stl").string();
    write_tetrahedron(good);
    std::ofstream(bad) << "this is no model";
    dialogs.expect({"Choose an STL or STEP file to open", "", wxID_OK, std::nullopt, good});
    dialogs.expect({"Open model", "", wxID_OK});
    choose_model_item(w, -1, 2018);
    ASSERT_EQ(models.size(), 1u);
    EXPECT_GT(models[0].surface_area, 0.0);
    dialogs.expect({"Choose an STL or STEP file to open", "", wxID_OK, std::nullopt, bad});
    dialogs.expect({"Open model", "", wxID_OK});
    dialogs.expect({"Message", "The file could not be read, possibly not a valid STL file?", wxID_OK});
    choose_model_item(w, -1, 2018);
    EXPECT_EQ(models.size(), 1u);

    // A 10 mm box, saved as binary STL: 84 + 12 x 50 bytes.
    dialogs.expect({"Add box", "", wxID_OK});
    choose_model_item(w, -1, 2025);
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[1].file_path, "Box x:10 y:10 z:10");
    const std::string stl = (work / "box.stl").string();
    dialogs.expect({"Save File As", "", wxID_OK, std::nullopt, stl});
    choose_model_item(w, 1, 2045);
    const std::string bytes = read_file(stl);
    ASSERT_EQ(bytes.size(), 684u);
    uint32_t count = 0;
    std::memcpy(&count, bytes.data() + 80, 4);
    EXPECT_EQ(count, 12u);
    float first[12];
    std::memcpy(first, bytes.data() + 84, sizeof first);  // normal, then three corners of the top
    EXPECT_EQ(first[2], 1.0f);
    EXPECT_EQ(first[5], 10.0f);

    // Bezels take the smallest free number.
    choose_model_item(w, -1, 2054);
    choose_model_item(w, -1, 2054);
    ASSERT_EQ(models.size(), 4u);
    EXPECT_EQ(models[2].name, "Bezel 1");
    EXPECT_EQ(models[3].name, "Bezel 2");

    // Removing a model keeps the others' links on the same models.
    models[3].move_together_with = 1;
    choose_model_item(w, 0, 2009);
    ASSERT_EQ(models.size(), 3u);
    EXPECT_EQ(models[2].move_together_with, 0);
    EXPECT_EQ(models[0].file_path, "Box x:10 y:10 z:10");
}

TEST_F(Main_Window_Test, IdenticalModelsPlacementAndParentItems) {
    const std::string project = example_project("parents.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    World& edited = w.get_modified_stackup();
    std::vector<World_Model>& models = edited.world_models;
    auto mesh = [](std::vector<V3d> corners) { return std::make_shared<std::vector<V3d>>(std::move(corners)); };
    const std::vector<V3d> triangle{V3d(0, 0, 0.2), V3d(1, 0, 0.3), V3d(0, 1, 0.5)};
    models.assign(4, World_Model());
    models[0].vertices = mesh(triangle);
    models[0].name = "a.stl";
    models[1].vertices = mesh({triangle[2], triangle[0], triangle[1]});  // the same corners in another order
    models[1].name = "b.stl";
    models[2].vertices = mesh({V3d(0, 0, 0), V3d(2, 0, 0), V3d(0, 2, 0)});
    models[2].name = "c.stl";
    models[3].vertices = mesh(triangle);
    models[3].name = "d.stl";
    models[3].move_together_with = 1;  // grouped under the copy that goes

    // The later copies go; the model grouped under one follows the kept model.
    choose_model_item(w, -1, 2040);
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0].name, "a.stl");
    EXPECT_EQ(models[1].name, "c.stl");

    // On the top of the stack-up: its lowest corner at the stack's height.
    choose_model_item(w, 0, 2022);
    EXPECT_NEAR(models[0].position.z + 0.2, edited.get_stack_height(), 1e-6);  // float rotation matrix

    // The parent items of model 0's menu: "Set c.stl as parent" is 2053 + 1 = 2054, which on the
    // branch's menu would create a bezel.
    std::vector<std::string> labels;
    korGUIMainFrame::popup_menu_answerer = [&labels](wxMenu& m) {
        for (wxMenuItem* i : m.GetMenuItems())
            if (i->GetSubMenu() != nullptr)
                for (wxMenuItem* s : i->GetSubMenu()->GetMenuItems()) labels.push_back(text_of(s->GetItemLabelText()));
        return korGUIMainFrame::model_parent_base_id + 1;
    };
    w.show_model_menu(0);
    korGUIMainFrame::popup_menu_answerer = nullptr;
    settle();
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0].rfind("Set c.stl", 0), 0u) << labels[0];
    ASSERT_EQ(models.size(), 2u);  // no bezel
    EXPECT_EQ(models[0].move_together_with, 1);

    // "Make parent in current model": model 0 heads the group, its old parent follows it.
    choose_model_item(w, 0, 2052);
    EXPECT_EQ(models[0].move_together_with, -1);
    EXPECT_EQ(models[1].move_together_with, 0);
    choose_model_item(w, 1, 2051);
    EXPECT_EQ(models[1].move_together_with, -1);
}

TEST_F(Main_Window_Test, ModelsBranchOfTheTreeOpensTheModelMenu) {
    const std::string project = example_project("branch.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    World& edited = w.get_modified_stackup();
    edited.use_3D_models = true;
    edited.world_models.assign(2, World_Model());
    edited.world_models[1].name = "/models/knob.stl";
    for (World_Model& m : edited.world_models) m.is_dielectric = false;  // no mesh: not a dielectric
    w.build_project_tree();
    wxPropertyGrid& tree = *w.m_stackup_prop_grid;
    auto right_click = [&tree](const wxString& name, int answer) {
        std::vector<std::string> labels;
        korGUIMainFrame::popup_menu_answerer = [&labels, answer](wxMenu& m) {
            for (wxMenuItem* i : m.GetMenuItems()) labels.push_back(text_of(i->GetItemLabelText()));
            return answer;
        };
        wxPGProperty* row = tree.GetPropertyByName(name);
        EXPECT_NE(row, nullptr) << text_of(name);
        if (row != nullptr) {
            wxPropertyGridEvent event(wxEVT_PG_RIGHT_CLICK, tree.GetId());
            event.SetPropertyGrid(&tree);
            event.SetProperty(row);
            event.SetEventObject(&tree);
            tree.GetEventHandler()->ProcessEvent(event);
        }
        korGUIMainFrame::popup_menu_answerer = nullptr;
        return labels;
    };
    // The branch: the commands that add models.
    EXPECT_EQ(right_click("world_models", wxID_NONE),
              (std::vector<std::string>{"Create Bezel", "Import 3D model ...", "Create 3D box model ...", "Create Spring",
                                        "Remove identical models"}));
    // A model's row: its own commands; "Rename ..." renames that model.
    Dialog_Answer rename{"Rename", "", wxID_OK};
    rename.act = [](wxDialog& d) { static_cast<wxTextEntryDialog&>(d).SetValue("Knob"); };
    dialogs.expect(rename);
    const auto labels = right_click("world_model_no 1", 2049);
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.front(), "Rename ...");
    EXPECT_EQ(edited.world_models[1].name, "Knob");
    EXPECT_EQ(edited.world_models[0].name, "3D model");
}
