// "Export Gerber" of a layer that joins further design files to its first writes the union its
// raster holds: real copper of other tools, a drill file in its own number format, files with
// clear polarity and an old negative image joined to a first file, plain and inverted, each layer
// made as a refresh makes it. The written file, read back by our import and drawn by gerbv on the
// layer's pixel grid, agrees with the raster but on outlines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../layer_export_check.h"
#include "gdal_interface/layer_export.h"
#include "import/design_files.h"
#include "import/gerber_raster.h"
#include "korGUI/layer_refresh.h"
#include "world.h"

namespace {

namespace fs = std::filesystem;

// A power of two: window edges on multiples of 1/dpi make both programs' grids exact.
constexpr double dpi = 128;

double on_grid(double v) { return std::floor(v * 16) / 16; }

std::vector<char> bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(Layer_Union_Export, FurtherFilesOfOtherToolsPlainAndInvertedAreTheRaster) {
    if (std::system("command -v gerbv > /dev/null 2>&1") != 0) GTEST_SKIP() << "gerbv not installed";
    const std::string converter = std::string(KORVEL_BINARY_DIR) + "/gerber_converter";
    if (!fs::exists(converter)) GTEST_SKIP() << "gerber_converter not built";
    fs::path boards = fs::path(KORVEL_SOURCE_DIR) / "../shared/fixtures/gerber/more-boards";
    if (!fs::exists(boards)) boards = fs::path(KORVEL_SOURCE_DIR) / "../../shared/fixtures/gerber/more-boards";
    if (!fs::exists(boards)) GTEST_SKIP() << "the real board sets (shared/fixtures) are not there";
    set_gerber_converter_path(converter);
    const fs::path scratch = fs::temp_directory_path() / ("korvel-union-export-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    const std::string negative = (scratch / "negative.gbr").string();
    std::ofstream(negative) << kNegativeImage;
    const std::string eagle = (boards / "eagle-snappergps4/copper_top_l1.gbr").string();
    const std::string drills = (boards / "eagle-snappergps4/drills.xln").string();
    const std::string pulsonix = (boards / "pulsonix85-rabbit/rabbit watch(Cu1 - TOP).gbr").string();
    const std::string altium = (boards / "altium-kvision/KVision_PCB_V1I1.GBL").string();
    // The first file, then the further ones: Eagle's copper (clear polarity) joined by Pulsonix's
    // (a board profile drawn in it), the drill file and Altium's copper (clear polarity again);
    // Pulsonix's copper joined by an old negative image.
    const std::vector<std::vector<std::string>> layers = {{eagle, pulsonix, drills, altium}, {pulsonix, negative}};
    for (const auto& files : layers) {
        bool there = true;
        for (const std::string& f : files) there = there && fs::exists(f);
        if (!there) {
            std::cout << "not there, left out: " << files.front() << " and its further files" << std::endl;
            continue;
        }
        SCOPED_TRACE(files.front());
        // The window 0.2 in past the first file's drawing at the left and the bottom, 0.3 in short
        // of it at the right and the top.
        double x_min = 0, x_max = 0, y_min = 0, y_max = 0;
        bool valid = false, negative_file = false;
        std::vector<Drill_settings> formats(files.size());
        for (size_t k = 0; k < files.size(); ++k) {
            double a = 0, b = 0, c = 0, d = 0;
            get_design_file_bounds(files[k], a, b, c, d, valid, negative_file, DXF_settings{}, formats[k], nullptr, nullptr);
            ASSERT_TRUE(valid) << files[k];
            formats[k].confirmed = true;  // as a project saved after the format question holds it
            if (k == 0) x_min = a, x_max = b, y_min = c, y_max = d;
        }
        const double x0 = on_grid(x_min - 0.2), y0 = on_grid(y_min - 0.2);
        const int width = static_cast<int>(std::round((on_grid(x_max - 0.3) - x0) * dpi));
        const int height = static_cast<int>(std::round((on_grid(y_max - 0.3) - y0) * dpi));
        World world(x0, x0 + width / dpi, y0, y0 + height / dpi, dpi, false);
        world.layers.emplace_back(1, 1.0, 1, 1, 0.0, std::vector<uint8_t>(1, 0), files[0], false, DXF_settings(), formats[0]);
        Layer& layer = world.layers.back();
        layer.name = "union";
        layer.source_bytes = bytes_of(files[0]);
        for (size_t k = 1; k < files.size(); ++k) {
            layer.additional_filenames.push_back(files[k]);
            layer.additional_files.push_back(bytes_of(files[k]));
            layer.additional_drill_settings.push_back(formats[k]);
        }
        // The first file's metal alone, to show that the further files add to it.
        std::vector<uint8_t> first_alone;
        {
            World alone = world;
            alone.layers.back().additional_filenames.clear();
            alone.layers.back().additional_files.clear();
            refresh_layers_from_design_files(alone, [](const std::string& p) { ADD_FAILURE() << "unreadable " << p; });
            first_alone = alone.layers.back().pixels;
        }
        std::vector<uint8_t> edges(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c)
                edges[static_cast<size_t>(r) * width + c] = r == 0 || c == 0 || r == height - 1 || c == width - 1;
        for (const bool inverted : {false, true}) {
            SCOPED_TRACE(inverted ? "inverted" : "plain");
            layer.inverted = inverted;
            refresh_layers_from_design_files(world, [](const std::string& p) { ADD_FAILURE() << "unreadable " << p; });
            ASSERT_EQ(layer.width, width);
            ASSERT_EQ(layer.height, height);
            if (!inverted) EXPECT_GT(metal_pixels(layer.pixels), metal_pixels(first_alone) + width) << "the further files add nothing";
            // Neither empty nor all metal (the negative image's metal reaches over the window but
            // for its objects).
            EXPECT_GT(metal_pixels(layer.pixels), static_cast<long>(layer.pixels.size()) / 50);
            EXPECT_LT(metal_pixels(layer.pixels), static_cast<long>(layer.pixels.size()) - width);
            const std::string out = (scratch / "union.gbr").string();
            const Export_result r = export_layer_as_gerber(layer, out, converter, &world);
            ASSERT_TRUE(r.ok) << r.message;
            expect_export_is_the_raster(out, world, layer, edges, (scratch / "union.png").string());
        }
    }
    set_gerber_converter_path("");
    fs::remove_all(scratch);
}
