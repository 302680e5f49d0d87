// "Save layer contents..." as Gerber writes the copper the window simulates: a real board's copper
// layer plain and after "Invert layer contents", and a layer of editor strokes alone inverted,
// each chosen through the project tree's layer menu. The written file is read back by our import
// and drawn by gerbv on the layer's pixel grid and compared with the layer's raster.
#include <wx/filedlg.h>
#include <wx/filename.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../gerbv_drawing.h"
#include "cube_overworld.h"
#include "gui_harness.h"
#include "import/design_files.h"
#include "import/gerber_raster.h"
#include "import/stackup_generation.h"
#include "layer_editor.h"
#include "persistence/root_archive.h"
#include "world.h"

using namespace gui_test;

namespace {

namespace fs = std::filesystem;

constexpr double dpi = 128;

Dialog_Answer save_as(const std::string& path, int filter) {
    Dialog_Answer a{"Save Layer Contents As", "", wxID_OK};
    a.act = [path, filter](wxDialog& d) {
        auto& f = static_cast<wxFileDialog&>(d);
        const wxFileName name(wxString::FromUTF8(path));
        f.SetDirectory(name.GetPath());
        f.SetFilename(name.GetFullName());
        f.SetPath(wxString::FromUTF8(path));
        f.wxFileDialogBase::SetPath(wxString::FromUTF8(path));
        f.SetFilterIndex(filter);
    };
    return a;
}

long metal(const std::vector<uint8_t>& p) { return std::count_if(p.begin(), p.end(), [](uint8_t v) { return v != 0; }); }

class Layer_Export_Test : public Main_Window_Test {};

}  // namespace

TEST_F(Layer_Export_Test, GerberExportOfPlainInvertedAndDrawnLayersIsTheirRaster) {
    if (std::system("command -v gerbv > /dev/null 2>&1") != 0) GTEST_SKIP() << "gerbv not installed";
    fs::path dir = fs::path(KORVEL_SOURCE_DIR) / "../shared/fixtures/gerber/more-boards/altium-kvision";
    if (!fs::exists(dir)) dir = fs::path(KORVEL_SOURCE_DIR) / "../../shared/fixtures/gerber/more-boards/altium-kvision";
    const std::string top = (dir / "KVision_PCB_V1I1.GTL").string(), bottom = (dir / "KVision_PCB_V1I1.GBL").string();
    if (!fs::exists(top) || !fs::exists(bottom)) GTEST_SKIP() << "the Altium set is not at " << dir;
    set_gerber_converter_path(std::string(KORVEL_BINARY_DIR) + "/gerber_converter");
    Wizard_Data wizard;
    wizard.dpi = dpi;
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const std::string& path : {bottom, top}) {
        Wizard_Layer e;
        e.path = path;
        bool valid = false;
        get_design_file_bounds(path, e.x_min, e.x_max, e.y_min, e.y_max, valid, e.invert, DXF_settings{}, e.drill_settings,
                               nullptr, nullptr);
        ASSERT_TRUE(valid) << path;
        x0 = std::min(x0, e.x_min), y0 = std::min(y0, e.y_min), x1 = std::max(x1, e.x_max), y1 = std::max(y1, e.y_max);
        wizard.layers.push_back(e);
    }
    // The board window past the drawing at the left and the bottom, short of it at the right and
    // the top; its corner on a sixteenth of an inch, which gerbv's origin can say.
    wizard.x_min = std::floor((x0 - 0.2) * 16) / 16, wizard.y_min = std::floor((y0 - 0.2) * 16) / 16;
    wizard.x_max = wizard.x_min + std::round((x1 - 0.3 - wizard.x_min) * dpi) / dpi;
    wizard.y_max = wizard.y_min + std::round((y1 - 0.3 - wizard.y_min) * dpi) / dpi;
    Cube_Overworld cw(generate_stackup_from_wizard(wizard));
    const fs::path folder = fs::path(std::getenv("XDG_DATA_HOME")) / "layer_export";
    fs::create_directories(folder);
    const std::string project = (folder / "kvision.korx").string();
    std::string why_not;
    ASSERT_TRUE(save_project_file(cw, project, why_not)) << why_not;
    korGUIMainFrame& w = start(project);
    set_gerber_converter_path(std::string(KORVEL_BINARY_DIR) + "/gerber_converter");
    World& edited = w.get_modified_stackup();
    int top_index = -1, bottom_index = -1;
    for (size_t k = 0; k < edited.layers.size(); ++k) {
        const std::string name = fs::path(edited.layers[k].source_path).filename().string();
        if (name == "KVision_PCB_V1I1.GTL") top_index = static_cast<int>(k);
        if (name == "KVision_PCB_V1I1.GBL") bottom_index = static_cast<int>(k);
    }
    ASSERT_GE(top_index, 0);
    ASSERT_GE(bottom_index, 0);
    const auto choose = [&](int index, int item) {
        wxPGProperty* row = w.m_stackup_prop_grid->GetPropertyByName(wxString::Format("%d", index));
        return choose_in_row_menu(*w.m_stackup_prop_grid, row, item);
    };

    // The bottom copper made a layer of strokes alone, as the editor leaves one: a rectangle that
    // adds metal and one that takes it away, corners on pixel centres.
    struct Rect {
        int c0, r0, c1, r1;
        bool adds;
    };
    const std::vector<Rect> strokes = {{20, 30, 120, 110, true}, {90, 60, 160, 90, false}};
    {
        Layer& layer = edited.layers[static_cast<size_t>(bottom_index)];
        layer.clear();
        layer.editor = Editor();
        layer.editor.set_bitmap(make_editor_bitmap(edited, layer));
        const double px = 1 / edited.dpi;
        for (const Rect& s : strokes)
            layer.editor.add_stroke(Stroke({V3d(edited.x_min + (s.c0 + 0.5) * px, edited.y_max - (s.r0 + 0.5) * px, 0),
                                            V3d(edited.x_min + (s.c1 + 0.5) * px, edited.y_max - (s.r1 + 0.5) * px, 0)},
                                           static_cast<int32_t>(Stroke_kind::filled_rectangle), 0, s.adds));
        layer.editor.working.write_to_layer(layer);
        w.set_stackup_changed(true);
        w.build_project_tree();
    }

    // The export read back by our import and drawn by gerbv agree with the layer's raster but on
    // its outlines, the strokes' edges (the editor fills the pixels a corner falls in) and the
    // window's edge (where gerbv cuts what crosses it).
    const auto check_export = [&](int index, const std::string& path) {
        const Layer& layer = edited.layers[static_cast<size_t>(index)];
        const int width = layer.width, height = layer.height;
        ASSERT_EQ(layer.pixels.size(), static_cast<size_t>(width) * static_cast<size_t>(height));
        std::vector<uint8_t> edges(layer.pixels.size(), 0);
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c) {
                bool edge = r == 0 || c == 0 || r == height - 1 || c == width - 1;
                if (index == bottom_index)
                    for (const Rect& s : strokes)
                        edge = edge || (r >= s.r0 - 1 && r <= s.r1 + 1 && c >= s.c0 - 1 && c <= s.c1 + 1 &&
                                        (r <= s.r0 + 1 || r >= s.r1 - 1 || c <= s.c0 + 1 || c >= s.c1 - 1));
                edges[static_cast<size_t>(r) * width + c] = edge;
            }
        std::vector<uint8_t> ours;
        int32_t rw = 0, rh = 0;
        Drill_settings drill;
        std::string why;
        ASSERT_TRUE(rasterize_design_file(path, edited, ours, rw, rh, DXF_settings{}, drill, 0, 0, false, false, 0, 0, 0, 0, &why))
            << why;
        ASSERT_EQ(rw, width);
        ASSERT_EQ(rh, height);
        EXPECT_EQ(gerbv::differences_off_outlines(layer.pixels, ours, width, height, &edges), 0)
            << metal(ours) << " metal pixels read back, the raster holds " << metal(layer.pixels);
        const std::vector<uint8_t> theirs =
            gerbv::drawing(path, {edited.x_min, edited.y_min, width, height}, (folder / "export.png").string(), dpi);
        ASSERT_EQ(theirs.size(), layer.pixels.size()) << "gerbv could not draw " << path;
        EXPECT_EQ(gerbv::differences_off_outlines(layer.pixels, theirs, width, height, &edges), 0)
            << metal(theirs) << " metal pixels drawn by gerbv, the raster holds " << metal(layer.pixels);
    };

    // The top copper as read: its file re-encoded through "Save in other format?".
    dialogs.expect({"Save in other format?", "re-encode", wxID_YES});
    dialogs.expect(save_as((folder / "top.gbr").string(), 0));
    ASSERT_TRUE(choose(top_index, 2007));
    check_export(top_index, (folder / "top.gbr").string());

    // Inverted: copper wherever the file drew none within its drawing's box.
    const long plain_metal = metal(edited.layers[static_cast<size_t>(top_index)].pixels);
    ASSERT_TRUE(choose(top_index, 2005));
    ASSERT_TRUE(edited.layers[static_cast<size_t>(top_index)].inverted);
    EXPECT_NE(metal(edited.layers[static_cast<size_t>(top_index)].pixels), plain_metal);
    dialogs.expect({"Save in other format?", "re-encode", wxID_YES});
    dialogs.expect(save_as((folder / "top inverted.gbr").string(), 0));
    ASSERT_TRUE(choose(top_index, 2007));
    check_export(top_index, (folder / "top inverted.gbr").string());

    // The layer of strokes alone, inverted: metal over the board window with the strokes on it.
    ASSERT_TRUE(choose(bottom_index, 2005));
    const Layer& drawn = edited.layers[static_cast<size_t>(bottom_index)];
    ASSERT_TRUE(drawn.inverted);
    EXPECT_GT(metal(drawn.pixels), static_cast<long>(drawn.pixels.size()) * 9 / 10);
    dialogs.expect(save_as((folder / "drawn.gbr").string(), 0));
    ASSERT_TRUE(choose(bottom_index, 2007));
    check_export(bottom_index, (folder / "drawn.gbr").string());
    screenshot(w, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/layer_export_inverted.png");
}
