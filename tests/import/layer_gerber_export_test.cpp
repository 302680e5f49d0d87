// "Export Gerber" of real boards' layers writes the copper the layer's raster holds: plain and
// inverted, with editor strokes that add and take away metal, on a board window that reaches past
// the file's drawing on two sides and cuts it on the other two. The written file is read back by
// our import and drawn by gerbv on the layer's own pixel grid; both agree with the raster but on
// its outlines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "../layer_export_check.h"
#include "gdal_interface/layer_export.h"
#include "import/design_files.h"
#include "import/gerber_raster.h"
#include "import/stackup_generation.h"
#include "import/wizard_data.h"
#include "layer_editor.h"
#include "world.h"

namespace {

namespace fs = std::filesystem;

// A power of two: window edges on multiples of 1/dpi make both programs' grids exact.
constexpr double dpi = 128;

// Where the window starts: a sixteenth of an inch, which gerbv's origin can say.
double on_grid(double v) { return std::floor(v * 16) / 16; }

std::string more_boards() {
    for (const char* up : {"/../shared/fixtures/gerber/more-boards/", "/../../shared/fixtures/gerber/more-boards/"})
        if (fs::exists(std::string(KORVEL_SOURCE_DIR) + up)) return std::string(KORVEL_SOURCE_DIR) + up;
    return "";
}

}  // namespace

TEST(LayerGerberExport, RealLayersPlainAndInvertedWithStrokesAreTheirRaster) {
    if (std::system("command -v gerbv > /dev/null 2>&1") != 0) GTEST_SKIP() << "gerbv not installed";
    const std::string converter = std::string(KORVEL_BINARY_DIR) + "/gerber_converter";
    if (!fs::exists(converter)) GTEST_SKIP() << "gerber_converter not built";
    const std::string boards = more_boards();
    if (boards.empty()) GTEST_SKIP() << "the real board sets (shared/fixtures) are not there";
    set_gerber_converter_path(converter);
    const fs::path scratch = fs::temp_directory_path() / ("korvel-layer-export-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    std::ofstream(scratch / "negative.gbr") << kNegativeImage;
    // Copper of several tools (pours with clearances, Altium's clear polarity, a board profile
    // drawn in copper), a drill file, an X2 negative plane, an old negative image.
    const std::vector<std::string> files = {
        boards + "kicad9-pdstepper/power-pcb-F_Cu.gtl",
        boards + "altium-kvision/KVision_PCB_V1I1.GTL",
        boards + "eagle-snappergps4/copper_top_l1.gbr",
        boards + "easyedapro2154-usbvalve/Gerber_TopLayer.GTL",
        boards + "pulsonix85-rabbit/rabbit watch(Cu1 - TOP).gbr",  // with the board profile in it
        boards + "eagle-snappergps4/drills.xln",
        boards + "altium24-dopflow/PCB.GP1",
        (scratch / "negative.gbr").string(),
    };
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        if (!fs::exists(file)) {
            std::cout << "not there, left out: " << file << std::endl;
            continue;
        }
        Wizard_Layer e;
        e.path = file;
        bool valid = false;
        get_design_file_bounds(file, e.x_min, e.x_max, e.y_min, e.y_max, valid, e.invert, DXF_settings{},
                               e.drill_settings, nullptr, nullptr);
        ASSERT_TRUE(valid);
        const bool negative_file = e.invert;
        // The window 0.2 in past the drawing on the left and at the bottom, 0.3 in short of it at
        // the right and the top.
        const double x0 = on_grid(e.x_min - 0.2), y0 = on_grid(e.y_min - 0.2);
        const int width = static_cast<int>(std::round((on_grid(e.x_max - 0.3) - x0) * dpi));
        const int height = static_cast<int>(std::round((on_grid(e.y_max - 0.3) - y0) * dpi));
        for (const bool inverted : {false, true}) {
            SCOPED_TRACE(inverted ? "inverted" : "plain");
            Wizard_Data wizard;
            wizard.dpi = dpi;
            wizard.x_min = x0, wizard.x_max = x0 + width / dpi, wizard.y_min = y0, wizard.y_max = y0 + height / dpi;
            e.invert = negative_file != inverted;
            wizard.layers = {e};
            World world = generate_stackup_from_wizard(wizard);
            const auto it = std::find_if(world.layers.begin(), world.layers.end(),
                                         [](const Layer& l) { return !l.source_path.empty(); });
            ASSERT_NE(it, world.layers.end());
            Layer& layer = *it;
            ASSERT_EQ(layer.width, width);
            ASSERT_EQ(layer.height, height);
            // A stroke that adds metal over the left third, one that takes it away lower right.
            // The editor fills the pixels a rectangle's corners fall in, its outline the pixels
            // whose centres it holds: along its edges, over metal too, they may differ by one.
            // So may the window's own edge, where gerbv cuts what crosses it.
            layer.editor.set_bitmap(make_editor_bitmap(world, layer));
            std::vector<uint8_t> edges(layer.pixels.size(), 0);
            for (int r = 0; r < height; ++r)
                for (int c = 0; c < width; ++c)
                    if (r == 0 || c == 0 || r == height - 1 || c == width - 1) edges[static_cast<size_t>(r) * width + c] = 1;
            for (const auto& [fx0, fy0, fx1, fy1, adds] :
                 std::vector<std::tuple<double, double, double, double, bool>>{{0.05, 0.3, 0.3, 0.45, true}, {0.55, 0.1, 0.8, 0.35, false}}) {
                layer.editor.add_stroke(Stroke({V3d(x0 + fx0 * width / dpi, y0 + fy0 * height / dpi, 0),
                                                V3d(x0 + fx1 * width / dpi, y0 + fy1 * height / dpi, 0)},
                                               static_cast<int32_t>(Stroke_kind::filled_rectangle), 0, adds));
                const int c0 = static_cast<int>(fx0 * width) - 1, c1 = static_cast<int>(fx1 * width) + 1;
                const int r0 = static_cast<int>((1 - fy1) * height) - 1, r1 = static_cast<int>((1 - fy0) * height) + 1;
                for (int r = r0; r <= r1; ++r)
                    for (int c = c0; c <= c1; ++c)
                        if (r < r0 + 3 || r > r1 - 3 || c < c0 + 3 || c > c1 - 3) edges[static_cast<size_t>(r) * width + c] = 1;
            }
            layer.editor.working.write_to_layer(layer);
            const std::string out = (scratch / "export.gbr").string();
            const Export_result r = export_layer_as_gerber(layer, out, converter, &world);
            ASSERT_TRUE(r.ok) << r.message;

            expect_export_is_the_raster(out, world, layer, edges, (scratch / "export.png").string());
            // Neither empty nor all metal: the copper and its strokes are there.
            EXPECT_GT(metal_pixels(layer.pixels), static_cast<long>(layer.pixels.size()) / 50);
            EXPECT_LT(metal_pixels(layer.pixels), static_cast<long>(layer.pixels.size()) * 49 / 50);
        }
    }
    set_gerber_converter_path("");
    fs::remove_all(scratch);
}

// A further design file the converter refuses fails the export with its own name and line, not
// the private copy's, and the file already at the target stays as it was.
TEST(LayerGerberExport, AFurtherFileThatCannotBeReadIsNamedAndNothingIsWritten) {
    const std::string converter = std::string(KORVEL_BINARY_DIR) + "/gerber_converter";
    if (!fs::exists(converter)) GTEST_SKIP() << "gerber_converter not built";
    const fs::path scratch = fs::temp_directory_path() / ("korvel-further-export-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    const std::string good = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.05*%\nD10*\nX1000Y1000D03*\nM02*\n";
    const std::string bad = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10Q,0.05*%\nD10*\nX1000Y1000D03*\nM02*\n";
    World world(0, 1, 0, 1, dpi, false);
    Layer layer(1, 1.0, 1, 1, 0.0, std::vector<uint8_t>(1, 0), "/boards/top.gbr", false, DXF_settings(), Drill_settings());
    layer.source_bytes.assign(good.begin(), good.end());
    layer.additional_filenames = {"/boards/second.gbr"};
    layer.additional_files = {std::vector<char>(bad.begin(), bad.end())};
    const std::string out = (scratch / "out.gbr").string();
    std::ofstream(out) << "kept";
    const Export_result r = export_layer_as_gerber(layer, out, converter, &world);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Cannot export " + out + ": /boards/second.gbr:3: undefined macro Q");
    std::ifstream kept(out);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()), "kept");
    fs::remove_all(scratch);
}
