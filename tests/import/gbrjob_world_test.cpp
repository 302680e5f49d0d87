// A stack-up from a Gerber job: layer kinds bottom up, thicknesses, materials, extents, rasters
// (rectangles on pixel edges give exact pixel counts, drill holes their disc areas), silkscreens.
#include <gtest/gtest.h>

#include "../persistence/temp_dir.h"

#include <array>
#include <cmath>
#include <filesystem>

#include "import/design_files.h"
#include "import/gbrjob_world.h"
#include "import/gerber_raster.h"
#include "persistence/project_limits.h"

namespace fs = std::filesystem;

namespace {

constexpr double kPi = 3.14159265358979323846;

class Job_world : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(converter())) GTEST_SKIP() << "gerber_converter not built";
        set_gerber_converter_path(converter());
        raster_cache() = Raster_Cache{};
    }
    void TearDown() override {
        set_gerber_converter_path("");
        raster_cache() = Raster_Cache{};
    }
    static std::string converter() { return std::string(KORVEL_BINARY_DIR) + "/gerber_converter"; }
    std::string write(const std::string& name, const std::string& text) {
        write_file(dir_ + "/" + name, text);
        return dir_ + "/" + name;
    }
    // Filled rectangles (x0, y0, x1, y1 in inches), one region each.
    std::string rects(const std::string& name, const std::vector<std::array<double, 4>>& boxes) {
        auto c = [](double v) { return std::to_string(std::llround(v * 1e4)); };
        std::string t = "%FSLAX24Y24*%\n%MOIN*%\n";
        for (const auto& b : boxes)
            t += "G36*\nX" + c(b[0]) + "Y" + c(b[1]) + "D02*\nG01X" + c(b[2]) + "Y" + c(b[1]) + "D01*\nX" + c(b[2]) +
                 "Y" + c(b[3]) + "D01*\nX" + c(b[0]) + "Y" + c(b[3]) + "D01*\nX" + c(b[0]) + "Y" + c(b[1]) +
                 "D01*\nG37*\n";
        return write(name, t + "M02*\n");
    }
    // 0.1 in holes at the given points.
    std::string drill(const std::string& name, const std::vector<std::array<double, 2>>& holes) {
        std::string t = "M48\nINCH\nT1C0.1\n%\nT1\n";
        for (const auto& h : holes) t += "X" + std::to_string(h[0]) + "Y" + std::to_string(h[1]) + "\n";
        return write(name, t + "M30\n");
    }
    static Gbrjob_file file(const std::string& path, bool positive = true) {
        Gbrjob_file f;
        f.path = path;
        f.positive = positive;
        return f;
    }
    static Gbrjob_file drill_file(const std::string& path, bool plated) {
        Gbrjob_file f = file(path);
        f.is_drill = true;
        f.plated = plated;
        f.span_from = 1;
        f.span_to = 2;
        return f;
    }
    static Gbrjob_layer layer(const std::string& name, const std::string& type, double mm, double er,
                              std::vector<Gbrjob_file> files = {}) {
        Gbrjob_layer l;
        l.name = name, l.type = type, l.thickness = mm, l.permittivity = er;
        l.is_copper = type == "Copper";
        l.is_dielectric = type == "Dielectric";
        l.files = std::move(files);
        return l;
    }
    static int64_t metal(const std::vector<uint8_t>& p) {
        int64_t n = 0;
        for (uint8_t v : p) n += v != 0;
        return n;
    }
    static int64_t metal(const std::vector<bool>& p) {
        int64_t n = 0;
        for (bool v : p) n += v;
        return n;
    }
    Temp_Dir tmp_;
    const std::string dir_ = tmp_.path.string();
};

TEST_F(Job_world, TwoLayerBoardBuildsBottomUp) {
    const std::string edge = rects("edge.gbr", {{0, 0, 2, 1}});
    // Top copper: one positive file and one negative one (the union, inverted as the last says).
    const std::string top_a = rects("top_a.gbr", {{0.5, 0.25, 1.0, 0.75}});
    const std::string top_b = rects("top_b.gbr", {{1.2, 0.25, 1.5, 0.5}});
    // Bottom copper reaches beyond the profile: the profile still sets the board.
    const std::string bottom = rects("bottom.gbr", {{0.1, 0.1, 0.4, 0.4}, {1.9, 0.5, 2.5, 0.6}});
    const std::string pth = drill("pth.drl", {{0.75, 0.5}, {0.25, 0.25}});
    const std::string npth = drill("npth.drl", {{1.75, 0.75}});
    const std::string top_silk = rects("top_silk.gbr", {{0, 0, 1, 1}});
    const std::string bottom_silk = rects("bottom_silk.gbr", {{0, 0, 0.5, 0.5}});

    Gbrjob job;
    job.ok = true;
    job.has_profile = true;
    job.profile_path = edge;
    job.layers = {layer("Top Silk", "Legend", 0, 4, {file(top_silk)}),
                  layer("Top Paste", "SolderPaste", 0, 4),
                  layer("Top Mask", "SolderMask", 0.02, 3.5, {file(top_a)}),
                  layer("Top Copper", "Copper", 0.035, 4,
                        {file(top_a), drill_file(npth, false), file(top_b, false), drill_file(pth, true)}),
                  layer("Core", "Dielectric", 1.6, 0, {drill_file(pth, true), drill_file(npth, false)}),
                  layer("Bottom Copper", "Copper", 0.035, 4, {file(bottom), drill_file(pth, true)}),
                  layer("Bottom Mask", "SolderMask", 0.02, 3.5),
                  layer("Bottom Silk", "Legend", 0, 4, {file(bottom_silk)}),
                  layer("Notes", "Other", 1.0, 4, {file(top_a)})};
    const World w = build_world_from_gerber_job(job, 600.0);

    EXPECT_EQ(w.x_min, 0.0);
    EXPECT_EQ(w.x_max, 2.0);
    EXPECT_EQ(w.y_min, 0.0);
    EXPECT_EQ(w.y_max, 1.0);
    EXPECT_EQ(w.dpi, 600.0);
    // An electric filler under the bottom mask (a stack-up starts with both kinds), bottom mask,
    // bottom copper, core, top copper, top mask, an electric filler, top paste.
    ASSERT_EQ(w.layers.size(), 8u);
    const std::vector<int32_t> types{1, 0, 1, 0, 1, 0, 1, 0};
    const std::vector<std::string> names{"", "Bottom Mask", "Bottom Copper", "Core", "Top Copper", "Top Mask", "",
                                         "Top Paste"};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(w.layers[i].type, types[i]) << i;
        EXPECT_EQ(w.layers[i].name, names[i]) << i;
        EXPECT_EQ(w.layers[i].width, 1200) << i;
        EXPECT_EQ(w.layers[i].height, 600) << i;
        // Dielectrics of a job are insulating sheets, never the copper body of a thick layer.
        if (types[i] == 0) {
            EXPECT_TRUE(w.layers[i].via_drill_layer) << i;
        }
    }
    EXPECT_NEAR(w.layers[1].thickness, 0.02 / 25.4, 1e-15);
    EXPECT_NEAR(w.layers[3].thickness, 1.6 / 25.4, 1e-15);
    EXPECT_NEAR(w.layers[7].thickness, 0.1 / 25.4, 1e-15);  // paste without thickness: 0.1 mm
    EXPECT_EQ(w.layers[3].permittivity, 4.2);               // none given
    EXPECT_EQ(w.layers[5].permittivity, 3.5);
    for (size_t i : {1u, 3u, 5u, 7u}) EXPECT_EQ(w.layers[i].layer_material, 2) << i;  // "PCB"
    for (size_t i : {0u, 2u, 4u, 6u}) EXPECT_EQ(w.layers[i].layer_material, 1) << i;

    // Masks and paste carry no metal, whatever files they list.
    EXPECT_EQ(metal(w.layers[1].pixels), 0);
    EXPECT_EQ(metal(w.layers[5].pixels), 0);
    EXPECT_EQ(metal(w.layers[7].pixels), 0);
    // A hole of 0.1 in at 600 dpi: pi r^2 dpi^2 within its perimeter in pixels.
    const double hole = kPi * 0.05 * 0.05 * 600 * 600, edge_px = 2 * kPi * 0.05 * 600;
    // Top copper: both rectangles (90000 + 27000 px) and the hole outside them; the invert flag
    // follows the last file merged (the plated drill, positive), not the negative one before it.
    EXPECT_NEAR(static_cast<double>(metal(w.layers[4].pixels)), 117000 + hole, edge_px);
    EXPECT_FALSE(w.layers[4].inverted);
    // Core: the drill image, both holes.
    EXPECT_NEAR(static_cast<double>(metal(w.layers[3].pixels)), 2 * hole, 2 * edge_px);
    EXPECT_TRUE(w.layers[3].drill_settings.drill_file_found);
    // Bottom copper: 180 x 180 px and the 60 x 60 px inside the board of the rectangle reaching
    // beyond it, and the hole at (0.75, 0.5); the one at (0.25, 0.25) lies on copper already.
    EXPECT_NEAR(static_cast<double>(metal(w.layers[2].pixels)), 180 * 180 + 60 * 60 + hole, edge_px);
    // Later usable files are the layer's additional design files; unplated drills are not.
    EXPECT_EQ(w.layers[4].source_path, top_a);
    EXPECT_EQ(w.layers[4].additional_filenames, (std::vector<std::string>{top_b, pth}));
    // Each further file keeps the format it was read in: the drill's is a drill format.
    ASSERT_EQ(w.layers[4].additional_drill_settings.size(), 2u);
    EXPECT_FALSE(w.layers[4].additional_drill_settings[0].drill_file_found);
    EXPECT_TRUE(w.layers[4].additional_drill_settings[1].drill_file_found);
    EXPECT_TRUE(w.layers[4].additional_drill_settings[1].confirmed);
    // Silkscreens at 600 dpi: the bottom one on the bottom copper, the top one on the paste.
    EXPECT_EQ(metal(w.layers[2].silkscreen), 300 * 300);
    EXPECT_EQ(metal(w.layers[7].silkscreen), 600 * 600);
    EXPECT_EQ(w.layers[7].silkscreen_width, 1200);
    for (size_t i : {0u, 1u, 3u, 4u, 5u, 6u}) EXPECT_TRUE(w.layers[i].silkscreen.empty()) << i;
}

TEST_F(Job_world, ExtentFromFilesAndInvertFromTheLastFile) {
    const std::string a = rects("a.gbr", {{0.5, 0.5, 1.0, 1.0}});
    const std::string b = rects("b.gbr", {{1.0, 0.5, 1.5, 0.75}});
    const std::string npth = drill("npth.drl", {{9.0, 9.0}});
    Gbrjob job;
    job.ok = true;
    job.has_profile = true;
    job.profile_path = dir_ + "/missing.gbr";  // unreadable profile: the files decide
    job.layers = {layer("L1", "Copper", 0, 4, {file(a), file(b, false), drill_file(npth, false)})};
    const World w = build_world_from_gerber_job(job, 100.0);
    // The union of the usable files' extents; the unplated drill at (9, 9) is left out.
    EXPECT_NEAR(w.x_min, 0.5, 1e-9);
    EXPECT_NEAR(w.x_max, 1.5, 1e-9);
    EXPECT_NEAR(w.y_min, 0.5, 1e-9);
    EXPECT_NEAR(w.y_max, 1.0, 1e-9);
    ASSERT_EQ(w.layers.size(), 2u);  // a dielectric filler below the copper
    EXPECT_EQ(w.layers[1].type, 1);
    // Negative from the last file: the layer holds the complement of the files' union (as any
    // refresh of it makes it), the 100 x 50 px board less both rectangles.
    EXPECT_TRUE(w.layers[1].inverted);
    EXPECT_EQ(metal(w.layers[1].pixels), 100 * 50 - (50 * 50 + 50 * 25));

    // Nothing measurable: the default 1 x 1 in board, layers with empty rasters of its size.
    Gbrjob empty_job;
    empty_job.ok = true;
    empty_job.layers = {layer("L1", "Copper", 0, 4, {file(dir_ + "/gone.gbr")}), layer("C", "Dielectric", 1, 4)};
    const World e = build_world_from_gerber_job(empty_job, 100.0);
    EXPECT_EQ(e.x_min, 0.0);
    EXPECT_EQ(e.x_max, 1.0);
    // Walked bottom up: filler electric, the dielectric, the copper.
    ASSERT_EQ(e.layers.size(), 3u);
    EXPECT_EQ(e.layers[1].type, 0);
    EXPECT_EQ(e.layers[2].type, 1);
    EXPECT_EQ(e.layers[2].pixels.size(), 100u * 100u);
    EXPECT_EQ(metal(e.layers[2].pixels), 0);

    Gbrjob no_layers;
    no_layers.ok = true;
    EXPECT_TRUE(build_world_from_gerber_job(no_layers, 100.0).layers.empty());

    // Files 500 inches apart at 100 dpi: a board beyond the pixels a project may hold is not
    // drawn, and the stack-up's check says why.
    Gbrjob far_job;
    far_job.ok = true;
    far_job.layers = {layer("L1", "Copper", 0, 4, {file(a), file(rects("far.gbr", {{499.0, 499.0, 500.0, 500.0}}))})};
    const World far = build_world_from_gerber_job(far_job, 100.0);
    EXPECT_TRUE(far.layers.empty());
    EXPECT_NE(project_limits::world_refusal(far).find("(limit on raster pixels: 2147483648)"), std::string::npos)
        << project_limits::world_refusal(far);
}

TEST(GbrjobSummary, ListsLayersAndFiles) {
    Gbrjob job;
    Gbrjob_layer cu;
    cu.name = "F.Cu", cu.is_copper = true, cu.thickness = 0.035, cu.permittivity = 4.5;
    Gbrjob_file g;
    g.path = "/b/f.gbr";
    g.positive = false;
    Gbrjob_file d;
    d.path = "/b/x.drl", d.is_drill = true, d.plated = false, d.span_from = 1, d.span_to = 4;
    cu.files = {g, d};
    Gbrjob_layer core;
    core.name = "core", core.is_dielectric = true, core.material = "FR4", core.thickness = 1.51, core.permittivity = 4.2;
    job.layers = {cu, core};
    EXPECT_EQ(gerber_job_summary(job),
              "No Profile / Outline file declared in job.\n\n--- Stackup Layers ---\n"
              "[0] F.Cu\n    Class:        Electric (Copper)\n    Material:     N/A\n    Thickness:    0.035 mm\n"
              "    Permittivity: 4.5\n    Files:\n      - Path:     /b/f.gbr\n        Polarity: Negative\n"
              "        Type:     GERBER\n      - Path:     /b/x.drl\n        Polarity: Positive\n"
              "        Type:     DRILL (NPTH)\n        Span:     Copper Layer 1 to 4\n\n"
              "[1] core\n    Class:        Dielectric\n    Material:     FR4\n    Thickness:    1.51 mm\n"
              "    Permittivity: 4.2\n    Files:        (None)\n\n");
    job.has_profile = true;
    job.profile_path = "/b/edge.gbr";
    EXPECT_EQ(gerber_job_summary(job).substr(0, 38), "Profile / Outline File: /b/edge.gbr\n\n-");
}

}  // namespace

namespace {

// An EAGLE 9.6 job names no layer files and no material stack-up: its `GeneralSpecs` section
// (4 copper layers, a 0.76 mm board) gives the stack-up, and the user is told which copper
// layers' files to add. Jobs that state neither are still refused.
TEST_F(Job_world, JobWithoutFilesKeepsItsStackUpAndNamesTheFilesToAdd) {
    const std::string path = write("eagle.gbrjob", R"({
      "Header": {"GenerationSoftware": {"Vendor": "Autodesk", "Application": "EAGLE", "Version": "9.6.2"}},
      "Overall": {"BoardThickness": 0.76},
      "GeneralSpecs": {"Size": {"X": 50.0, "Y": 40.0}, "LayerNumber": 4, "BoardThickness": 0.76,
                       "Finish": "None"},
      "DesignRules": [{"Layers": "Outer", "PadToPad": 0.15}]})");
    const Gbrjob job = Gbrjob_reader(path).read_gbrjob();
    ASSERT_TRUE(job.ok) << job.error;
    EXPECT_FALSE(job.lists_files);
    std::vector<std::string> kinds;
    double mm = 0;
    for (const Gbrjob_layer& l : job.layers) kinds.push_back(l.type), mm += l.thickness;
    EXPECT_EQ(kinds, (std::vector<std::string>{"Copper", "Dielectric", "Copper", "Dielectric", "Copper", "Dielectric",
                                               "Copper"}));
    EXPECT_NEAR(mm, 0.76, 1e-12);
    const std::string text = gbrjob_files_to_add(job);
    for (const char* part : {"4 copper layers, 0.76 mm", "FilesAttributes", "L1 Top", "L2 Inner", "L3 Inner", "L4 Bottom"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;

    const World w = build_world_from_gerber_job(job, 100.0);
    double inches = 0;
    int electric = 0;
    for (const Layer& l : w.layers) inches += l.thickness, electric += l.type == 1;
    EXPECT_EQ(electric, 4);
    EXPECT_NEAR(inches, 0.76 / 25.4, 1e-9);

    for (const char* refused : {R"({"GeneralSpecs": {"LayerNumber": 4}})", R"({"GeneralSpecs": {"LayerNumber": 0,
                                "BoardThickness": 1.6}})"}) {
        const Gbrjob bad = Gbrjob_reader(write("bad.gbrjob", refused)).read_gbrjob();
        EXPECT_FALSE(bad.ok) << refused;
        EXPECT_NE(bad.error.find("lists no layer files"), std::string::npos) << refused;
    }
    // A job with its files needs no such word.
    EXPECT_TRUE(gbrjob_files_to_add(Gbrjob{}).empty());
}

// EAGLE 9.6.2 writes the layer count and the thickness under "Overall" alone: the real job of
// a 4-layer, 0.76 mm board (its manifest and its own numbers) keeps that stack-up.
TEST(Eagle_job, OverallSectionGivesTheStackUp) {
    std::string root = std::string(KORVEL_SOURCE_DIR) + "/../shared/fixtures/gerber/more-boards/eagle-snappergps4";
    if (!std::filesystem::exists(root)) root = std::string(KORVEL_SOURCE_DIR) + "/../../shared/fixtures/gerber/more-boards/eagle-snappergps4";
    if (!std::filesystem::exists(root + "/gerber_job.gbrjob")) GTEST_SKIP() << "no EAGLE job at " << root;
    const Gbrjob job = Gbrjob_reader(root + "/gerber_job.gbrjob").read_gbrjob();
    ASSERT_TRUE(job.ok) << job.error;
    int copper = 0;
    double mm = 0;
    for (const Gbrjob_layer& l : job.layers) copper += l.is_copper, mm += l.thickness;
    EXPECT_EQ(copper, 4);
    EXPECT_NEAR(mm, 0.76, 1e-12);
}

}  // namespace
