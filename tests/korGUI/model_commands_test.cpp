// The model menu's commands on the edited stack-up's 3D models.
#include <wx/clntdata.h>
#include <wx/menu.h>

#include <cstring>
#include <fstream>

#include "command_test_support.h"
#include "world.h"
#include "world_model.h"

using namespace gui_test;
namespace fs = std::filesystem;

namespace {

// The model menu opened on model `index` (-1: the models' branch) and item `id` chosen in it.
void choose_model_item(korGUIMainFrame& w, int index, int id) {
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
void write_tetrahedron(const std::string& path) {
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

}  // namespace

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
    choose_model_item(w, -1, 2018);
    ASSERT_EQ(models.size(), 1u);
    EXPECT_GT(models[0].surface_area, 0.0);
    dialogs.expect({"Choose an STL or STEP file to open", "", wxID_OK, std::nullopt, bad});
    dialogs.expect({"Message", "The file could not be read, possibly not a valid STL file?", wxID_OK});
    choose_model_item(w, -1, 2018);
    EXPECT_EQ(models.size(), 1u);

    // A 10 mm box, saved as binary STL: 84 + 12 x 50 bytes.
    dialogs.expect({"Add box", "", wxID_OK});
    choose_model_item(w, -1, 2025);
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[1].file_path, "Box x:10 y:10 z:10");
    const std::string stl = (work / "box.stl").string();
    dialogs.expect({"Save File As _?", "", wxID_OK, std::nullopt, stl});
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
