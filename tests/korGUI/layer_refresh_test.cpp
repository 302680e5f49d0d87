// Layer rasters made again from their design files: from the stored copies only, the union of several
// files, the flags applied in order, unreadable files reported with the old raster kept; and the
// refresh inside "Apply Changes".
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include "../converter_runs.h"
#include "../kill_rounds.h"
#include "../persistence/temp_dir.h"
#include "commands_fixtures.h"
#include "gui_harness.h"
#include "import/design_files.h"
#include "import/gerber_raster.h"
#include "import/stackup_generation.h"
#include "korGUI/layer_refresh.h"
#include "temporary_file.h"
#include "world.h"

using namespace gui_test;

namespace {

std::string folder() {
    const char* d = std::getenv("XDG_DATA_HOME");
    const std::filesystem::path f = std::filesystem::path(d != nullptr ? d : "/tmp") / "layer_refresh";
    std::filesystem::create_directories(f);
    return f.string();
}

// A filled rectangle (inches) as RS-274X.
std::string rectangle_gerber(double x0, double y0, double x1, double y1) {
    auto c = [](double v) { return std::to_string(static_cast<long>(v * 1e6 + 0.5)); };
    return "G04 rectangle*\n%FSLAX26Y26*%\n%MOIN*%\n%LPD*%\nG36*\nX" + c(x0) + "Y" + c(y0) + "D02*\nX" + c(x1) + "Y" +
           c(y0) + "D01*\nX" + c(x1) + "Y" + c(y1) + "D01*\nX" + c(x0) + "Y" + c(y1) + "D01*\nX" + c(x0) + "Y" + c(y0) +
           "D01*\nG37*\nM02*\n";
}

std::vector<char> bytes_of(const std::string& s) { return std::vector<char>(s.begin(), s.end()); }

World board(double dpi) {
    World w(0.0, 1.5, 0.0, 1.2, dpi, false);
    w.layers.emplace_back(1, 1.0, 1, 1, 0.0, std::vector<uint8_t>(1, 0), "", false, DXF_settings(), Drill_settings());
    return w;
}

long metal(const Layer& l) { return std::count(l.pixels.begin(), l.pixels.end(), 1); }

size_t temporary_files() {
    const char* dir = std::getenv("TMPDIR");
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir != nullptr && *dir ? dir : "/tmp"))
        n += e.path().filename().string().rfind("Korvel", 0) == 0;
    return n;
}

// A temporary folder of this test's own, so the copies other tests running beside it make in
// the shared one are not counted as left behind here.
class Own_Temporary_Folder {
public:
    Own_Temporary_Folder() {
        if (const char* dir = std::getenv("TMPDIR")) previous_ = dir;
        std::string tmpl = (std::filesystem::temp_directory_path() / "korvel_refresh_XXXXXX").string();
        if (::mkdtemp(tmpl.data()) != nullptr) {
            path_ = tmpl;
            ::setenv("TMPDIR", path_.c_str(), 1);
        }
    }
    ~Own_Temporary_Folder() {
        if (previous_) ::setenv("TMPDIR", previous_->c_str(), 1);
        else ::unsetenv("TMPDIR");
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    bool ok() const { return !path_.empty(); }

private:
    std::optional<std::string> previous_;
    std::string path_;
};

}  // namespace

TEST(Layer_Refresh, StoredCopiesAreMergedAndTheFlagsAppliedInOrder) {
    set_gerber_converter_path(std::string(KORVEL_BINARY_DIR) + "/gerber_converter");
    // Two overlapping squares of 0.5 in: their union covers 0.25 + 0.25 - 0.3 x 0.3 = 0.41 sq in.
    // The source files are gone from disk; their stored copies are used without a message.
    World w = board(100);
    Layer& l = w.layers[0];
    l.source_path = folder() + "/gone_a.gbr";
    l.source_bytes = bytes_of(rectangle_gerber(0.2, 0.2, 0.7, 0.7));
    l.additional_filenames = {folder() + "/gone_b.gbr"};
    l.additional_files = {bytes_of(rectangle_gerber(0.4, 0.4, 0.9, 0.9))};
    w.layers_need_rasterizing = true;
    Own_Temporary_Folder own_temporary_folder;
    ASSERT_TRUE(own_temporary_folder.ok());
    const size_t temps_before = temporary_files();
    std::vector<std::string> unreadable;
    refresh_layers_from_design_files(w, [&](const std::string& p) { unreadable.push_back(p); });
    EXPECT_TRUE(unreadable.empty());
    EXPECT_FALSE(w.layers_need_rasterizing);
    EXPECT_EQ(l.width, 150);
    EXPECT_EQ(l.height, 120);
    // One pixel row or column of slack along each of the union's 8 edges.
    EXPECT_NEAR(static_cast<double>(metal(l)), 0.41 * 100 * 100, 8 * 50);
    EXPECT_EQ(temporary_files(), temps_before);
    // Pixel (x, y) is metal where the board point at its centre lies in either square (row 0 at y max).
    auto in_union = [](double x, double y) {
        return (x > 0.2 && x < 0.7 && y > 0.2 && y < 0.7) || (x > 0.4 && x < 0.9 && y > 0.4 && y < 0.9);
    };
    EXPECT_EQ(l.pixels[static_cast<size_t>(30 + 150 * (120 - 1 - 30))], in_union(0.305, 0.305) ? 1 : 0);
    EXPECT_EQ(l.pixels[static_cast<size_t>(80 + 150 * (120 - 1 - 30))], in_union(0.805, 0.305) ? 1 : 0);
    EXPECT_EQ(l.pixels[static_cast<size_t>(80 + 150 * (120 - 1 - 80))], in_union(0.805, 0.805) ? 1 : 0);

    // All three flags: every bit toggled within the box the files draw (the squares' union spans
    // 0.2 .. 0.9 in both ways: the pixels whose centres lie there) and none beyond it, then rows
    // reversed, then each row reversed.
    const std::vector<uint8_t> plain = l.pixels;
    auto drawn = [](int32_t x, int32_t y) { return x >= 20 && x <= 89 && y >= 30 && y <= 99; };
    l.mirror_x = l.mirror_y = l.inverted = true;
    l.mirror_extent_x_min = w.x_min, l.mirror_extent_x_max = w.x_max;
    l.mirror_extent_y_min = w.y_min, l.mirror_extent_y_max = w.y_max;
    // With the reference extent on the board the rasteriser's window is the plain one.
    refresh_layers_from_design_files(w, nullptr);
    ASSERT_EQ(l.pixels.size(), plain.size());
    size_t differ = 0;
    for (int32_t y = 0; y < 120; ++y)
        for (int32_t x = 0; x < 150; ++x)
            differ += l.pixels[static_cast<size_t>(x + 150 * y)] !=
                      (drawn(149 - x, 119 - y) ? plain[static_cast<size_t>((149 - x) + 150 * (119 - y))] ^ 1 : 0);
    EXPECT_EQ(differ, 0u);
    EXPECT_EQ(metal(l), 70 * 70 - static_cast<long>(std::count(plain.begin(), plain.end(), 1)));
}

// What the refresh says of a stored copy it reads names the layer and its file, never the
// private copy: a drill whose holes all miss the copper, its format not yet confirmed.
TEST(Layer_Refresh, MessagesNameTheLayerAndItsFileNotTheCopy) {
    set_gerber_converter_path(std::string(KORVEL_BINARY_DIR) + "/gerber_converter");
    World w = board(100);
    Layer& copper = w.layers[0];
    copper.source_path = folder() + "/copper.gbr";
    copper.source_bytes = bytes_of(rectangle_gerber(0.1, 0.8, 0.3, 1.1));
    w.layers.emplace_back(1, 1.0, 1, 1, 0.0, std::vector<uint8_t>(1, 0), "", false, DXF_settings(), Drill_settings());
    Layer& holes = w.layers[1];
    holes.name = "Drill";
    holes.source_path = folder() + "/far holes.drl";
    std::string drill = "M48\nINCH,TZ\nT1C0.01\n%\nT1\n";
    for (int k = 0; k < 10; ++k) drill += "X" + std::to_string(12000 + 500 * k) + "Y1000\n";
    holes.source_bytes = bytes_of(drill + "M30\n");
    holes.drill_settings.drill_file_found = true;
    Own_Temporary_Folder own_temporary_folder;
    ASSERT_TRUE(own_temporary_folder.ok());
    testing::internal::CaptureStdout();
    refresh_layers_from_design_files(w, nullptr);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find(holes.source_path + " (layer \"Drill\"): only 0 of 10 drill holes land"), std::string::npos)
        << said;
    EXPECT_EQ(said.find("/Korvel"), std::string::npos) << said;
}

// A negative plane (X2 "FilePolarity,Negative": what it draws are clearances, and the pull-back
// where it ends) is built as its complement at once, in the wizard's stack-up, and a refresh of the layers (the first edit that
// reads the files again) changes no layer's raster. Our own plane and the negative planes of a
// real Altium set.
TEST(Layer_Refresh, NegativePlanesAreCopperFromTheFirstBuild) {
    set_gerber_converter_path(std::string(KORVEL_BINARY_DIR) + "/gerber_converter");
    std::string negative = rectangle_gerber(0.2, 0.2, 0.7, 0.7);
    negative.insert(negative.find("%FS"), "G04 #@! TF.FilePolarity,Negative*\n");
    // Its pull-back along the board's edge, where the plane ends (as Altium draws it).
    negative.insert(negative.find("M02*"), "%ADD10C,0.02*%\nD10*\nX0Y0D02*\nX1000000Y0D01*\nX1000000Y800000D01*\n"
                                           "X0Y800000D01*\nX0Y0D01*\n");
    const std::string own = folder() + "/negative_plane.gbr";
    std::ofstream(own, std::ios::binary) << negative;
    const std::string under = folder() + "/plane_board.gbr";
    std::ofstream(under, std::ios::binary) << rectangle_gerber(0.0, 0.0, 1.0, 0.8);
    std::string real = std::string(KORVEL_SOURCE_DIR) + "/../shared/fixtures/gerber/more-boards/altium24-dopflow/PCB.";
    if (!std::filesystem::exists(real + "GP1"))
        real = std::string(KORVEL_SOURCE_DIR) + "/../../shared/fixtures/gerber/more-boards/altium24-dopflow/PCB.";
    struct Set {
        std::vector<std::string> files;  // bottom first
        std::string via;
        size_t negatives;
    };
    std::vector<Set> sets = {{{under, own}, "", 1}};
    if (std::filesystem::exists(real + "GP1"))
        sets.push_back({{real + "GBL", real + "GP2", real + "GP1", real + "GTL"}, real + "RoundHoles.TXT", 2});
    else
        std::cout << "the Altium set with negative planes is not there: only our own plane is built" << std::endl;
    for (const Set& set : sets) {
        SCOPED_TRACE(set.files.back());
        Wizard_Data wizard;
        wizard.dpi = 150;
        bool first = true;
        for (const std::string& f : set.files) {
            Wizard_Layer e;
            e.path = f;
            bool valid = false;
            get_design_file_bounds(f, e.x_min, e.x_max, e.y_min, e.y_max, valid, e.invert, DXF_settings{}, e.drill_settings,
                                   nullptr, nullptr);
            ASSERT_TRUE(valid);
            if (first) wizard.x_min = e.x_min, wizard.x_max = e.x_max, wizard.y_min = e.y_min, wizard.y_max = e.y_max;
            wizard.x_min = std::min(wizard.x_min, e.x_min), wizard.x_max = std::max(wizard.x_max, e.x_max);
            wizard.y_min = std::min(wizard.y_min, e.y_min), wizard.y_max = std::max(wizard.y_max, e.y_max);
            first = false;
            wizard.layers.push_back(e);
        }
        wizard.via_path = set.via;
        wizard.via_drill_settings.drill_file_found = !set.via.empty();
        World built = generate_stackup_from_wizard(wizard);
        size_t negatives = 0;
        for (const Layer& l : built.layers) {
            if (!l.inverted) continue;
            ++negatives;
            // The plane is the board less what the file draws, pixel for pixel.
            const Gerber_image drawn = get_gerber_raster(l.source_path, built.x_min, built.x_max, built.y_min, built.y_max,
                                                         built.dpi, l.drill_settings);
            ASSERT_TRUE(drawn.valid);
            ASSERT_EQ(drawn.pixels.size(), l.pixels.size());
            size_t differ = 0;
            for (size_t i = 0; i < l.pixels.size(); ++i) differ += (l.pixels[i] != 0) == (drawn.pixels[i] != 0);
            EXPECT_EQ(differ, 0u) << l.source_path;
            EXPECT_GT(metal(l), static_cast<long>(l.pixels.size() / 2)) << l.source_path;
        }
        EXPECT_EQ(negatives, set.negatives);
        World refreshed = built;
        refresh_layers_from_design_files(refreshed, nullptr);
        ASSERT_EQ(refreshed.layers.size(), built.layers.size());
        for (size_t i = 0; i < built.layers.size(); ++i)
            EXPECT_TRUE(built.layers[i].source_path.empty() ? metal(refreshed.layers[i]) == metal(built.layers[i])
                                                            : refreshed.layers[i].pixels == built.layers[i].pixels)
                << "layer " << i << " " << built.layers[i].source_path << ": " << metal(built.layers[i]) << " -> "
                << metal(refreshed.layers[i]) << " metal pixels";
    }
}

// A refresh of real board files and a generated one: one converter run per file, and each
// layer's raster and records those of measuring and drawing every file in runs of their own.
TEST(Layer_Refresh, EachFileTakesOneConverterRun) {
    std::string dir = std::string(KORVEL_SOURCE_DIR) + "/../shared/fixtures/gerber/boards/usbvil";
    if (!std::filesystem::exists(dir)) dir = std::string(KORVEL_SOURCE_DIR) + "/../../shared/fixtures/gerber/boards/usbvil";
    if (!std::filesystem::exists(dir + "/pic18f14k50.gtl")) GTEST_SKIP() << "fixture board not found at " << dir;
    const std::string real = std::string(KORVEL_BINARY_DIR) + "/gerber_converter";
    set_gerber_converter_path(real);
    const std::string top = dir + "/pic18f14k50.gtl", bottom = dir + "/pic18f14k50.gbl", holes = dir + "/pic18f14k50.txt";
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    Drill_settings scratch;
    std::string error;
    ASSERT_TRUE(get_gerber_bounds(top, x0, x1, y0, y1, scratch, &error)) << error;
    const std::string generated = folder() + "/refresh_square.gbr";
    std::ofstream(generated) << rectangle_gerber(x0 + 0.1, y0 + 0.1, x0 + 0.4, y0 + 0.3);
    auto bytes_of_file = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // The drill layer's record as a project that was saved after the format question holds it.
    Drill_settings drill;
    drill.drill_file_found = drill.confirmed = true;
    World w(x0, x1, y0, y1, 200, false);
    struct File {
        size_t layer;
        std::string path;
    };
    const std::vector<File> files{{0, top}, {0, generated}, {1, bottom}, {2, holes}};
    for (int k = 0; k < 3; ++k)
        w.layers.emplace_back(1, 1.0, 1, 1, 0.0, std::vector<uint8_t>(1, 0), "", false, DXF_settings(),
                              k == 2 ? drill : Drill_settings());
    for (const File& f : files) {
        Layer& l = w.layers[f.layer];
        if (l.source_path.empty()) {
            l.source_path = f.path, l.source_bytes = bytes_of_file(f.path);
        } else {
            l.additional_filenames.push_back(f.path);
            l.additional_files.push_back(bytes_of_file(f.path));
            l.additional_drill_settings.push_back(Drill_settings());
        }
    }
    // What each layer becomes with every file measured and drawn apart: the union of its files.
    std::vector<std::vector<uint8_t>> want(3);
    std::vector<Drill_settings> want_drill(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const Layer& l = w.layers[files[i].layer];
        const Made m = measured_then_drawn(files[i].path, w, i == 1 ? l.additional_drill_settings.at(0) : l.drill_settings);
        ASSERT_TRUE(m.ok) << files[i].path << ": " << m.error;
        ASSERT_EQ(m.width, static_cast<int32_t>((x1 - x0) * 200));
        std::vector<uint8_t>& u = want[files[i].layer];
        if (u.empty()) u = m.raster;
        for (size_t p = 0; p < u.size(); ++p) u[p] |= m.raster[p];
        want_drill[i] = m.drill;
    }
    for (const auto& u : want) ASSERT_GT(std::count(u.begin(), u.end(), 1), 0);

    raster_cache() = Raster_Cache{};
    const Temp_Dir own;  // the count of this test's runs alone
    const Counting_Converter counting(own.path.string(), real);
    set_gerber_converter_path(counting.path);
    std::vector<std::string> unreadable;
    w.layers_need_rasterizing = true;
    refresh_layers_from_design_files(w, [&](const std::string& p) { unreadable.push_back(p); });
    set_gerber_converter_path("");
    EXPECT_TRUE(unreadable.empty());
    EXPECT_EQ(counting.runs(), files.size());
    for (size_t k = 0; k < 3; ++k) EXPECT_TRUE(w.layers[k].pixels == want[k]) << "layer " << k;
    EXPECT_EQ(drill_fields(w.layers[0].drill_settings), drill_fields(want_drill[0]));
    ASSERT_EQ(w.layers[0].additional_drill_settings.size(), 1u);
    EXPECT_EQ(drill_fields(w.layers[0].additional_drill_settings[0]), drill_fields(want_drill[1]));
    EXPECT_EQ(drill_fields(w.layers[1].drill_settings), drill_fields(want_drill[2]));
    EXPECT_EQ(drill_fields(w.layers[2].drill_settings), drill_fields(want_drill[3]));
}

// A refresh costs what the project's design files are worth together: a small file that steps a
// pad 20 000 times reads on its own, but 64 stored copies of it may not each take the fixed
// allowance, and are refused as asking for more than their share. The progress rises to its
// total, and a refresh stopped before a file changes nothing.
TEST(Layer_Refresh, TheWholeRefreshCostsWhatTheProjectIsWorthAndStopsWhenAsked) {
    set_gerber_converter_path(std::string(KORVEL_BINARY_DIR) + "/gerber_converter");
    raster_cache() = Raster_Cache{};
    const std::string stepped = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.004*%\nD10*\n%SRX200Y100I0.005J0.005*%\n"
                                "X1000Y1000D03*\n%SR*%\nM02*\n";
    auto project = [&](size_t copies) {
        World w = board(100);
        Layer& l = w.layers[0];
        l.source_path = folder() + "/stepped.gbr";
        l.source_bytes = bytes_of(stepped);
        for (size_t k = 1; k < copies; ++k) {
            l.additional_filenames.push_back(folder() + "/stepped " + std::to_string(k) + ".gbr");
            l.additional_files.push_back(bytes_of(stepped));
        }
        w.layers_need_rasterizing = true;
        return w;
    };
    Own_Temporary_Folder own_temporary_folder;
    ASSERT_TRUE(own_temporary_folder.ok());
    {
        World w = project(1);
        std::vector<std::string> unreadable;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> steps;
        EXPECT_TRUE(refresh_layers_from_design_files(w, [&](const std::string& p) { unreadable.push_back(p); },
                                                     [&](std::uint64_t d, std::uint64_t t) {
                                                         steps.emplace_back(d, t);
                                                         return true;
                                                     }));
        EXPECT_TRUE(unreadable.empty());
        EXPECT_GT(metal(w.layers[0]), 0);
        const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {{0, stepped.size()},
                                                                               {stepped.size(), stepped.size()}};
        EXPECT_EQ(steps, expected);
    }
    {
        World w = project(64);
        std::vector<std::string> unreadable;
        testing::internal::CaptureStdout();
        refresh_layers_from_design_files(w, [&](const std::string& p) { unreadable.push_back(p); });
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(unreadable.size(), 64u);
        EXPECT_TRUE(w.layers_need_rasterizing);
    }
    {
        // Stopped before its second file: the layers as they were.
        World w = project(3);
        const World untouched = w;
        size_t asked = 0;
        EXPECT_FALSE(refresh_layers_from_design_files(w, nullptr, [&](std::uint64_t, std::uint64_t) { return ++asked < 2; }));
        EXPECT_EQ(asked, 2u);
        EXPECT_TRUE(w.layers_need_rasterizing);
        EXPECT_EQ(w.layers[0].pixels, untouched.layers[0].pixels);
        EXPECT_EQ(w.layers[0].width, untouched.layers[0].width);
    }
    set_gerber_converter_path("");
}

// Refreshes killed at random moments leave no copy of a design file loose in the temporary
// folder: each lies in a locked private folder, which the next refresh removes once the
// converter that was reading it is gone.
TEST(Layer_Refresh, KilledRefreshesLeaveNoCopyOfTheDesignBehind) {
    const Temp_Dir own;  // the slow converter, outside the temporary folder watched
    Own_Temporary_Folder own_temporary_folder;
    ASSERT_TRUE(own_temporary_folder.ok());
    const std::string tmp = std::getenv("TMPDIR");
    const std::string slow = own.path.string() + "/slow_converter";
    std::ofstream(slow) << "#!/bin/sh\nsleep 0.05\nexec '" << KORVEL_BINARY_DIR << "/gerber_converter' \"$@\"\n";
    ::chmod(slow.c_str(), 0755);
    set_gerber_converter_path(slow);
    World w = board(100);
    w.layers[0].source_path = folder() + "/design.gbr";
    w.layers[0].source_bytes = bytes_of(rectangle_gerber(0.2, 0.2, 0.7, 0.7));
    auto entries = [&] { return folder_entries(tmp); };
    auto loose = [&] { return loose_entries(tmp); };
    const int kills = std::getenv("KORVEL_EXPORT_KILLS") ? std::atoi(std::getenv("KORVEL_EXPORT_KILLS")) : 10;
    std::mt19937 rng(13);
    const int killed = kill_at_random_moments(
        kills, rng, 150000,
        [&] {
            raster_cache() = Raster_Cache{};
            refresh_layers_from_design_files(w, nullptr);
            return true;
        },
        [&](int round) {
            ASSERT_EQ(loose(), 0u) << "round " << round;
            ASSERT_LE(entries(), 3u) << "round " << round;  // the last ones, while their converters end
        });
    EXPECT_GE(killed, kills);
    clear_abandoned(tmp, remove_abandoned_temporary_folders);
    EXPECT_EQ(entries(), 0u) << folder_listing(tmp);
    set_gerber_converter_path("");
}

TEST(Layer_Refresh, AnUnreadableFileIsReportedAndTheOldRasterStretched) {
    // 2 x 2 raster on a 1 x 1 in board at 4 dpi: each old pixel becomes a 2 x 2 block.
    World w(0.0, 1.0, 0.0, 1.0, 4, false);
    w.layers.emplace_back(1, 1.0, 2, 2, 0.0, std::vector<uint8_t>{1, 0, 0, 1}, "", false, DXF_settings(), Drill_settings());
    w.layers[0].source_path = folder() + "/never_there.gbr";
    std::vector<std::string> unreadable;
    refresh_layers_from_design_files(w, [&](const std::string& p) { unreadable.push_back(p); });
    ASSERT_EQ(unreadable, std::vector<std::string>{w.layers[0].source_path});
    EXPECT_TRUE(w.layers_need_rasterizing);
    const Layer& l = w.layers[0];
    ASSERT_EQ(l.width, 4);
    ASSERT_EQ(l.height, 4);
    EXPECT_EQ(l.pixels, (std::vector<uint8_t>{1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1}));
    EXPECT_EQ(l.source_path, folder() + "/never_there.gbr");
    // The text names the file.
    EXPECT_NE(unreadable_design_file_text(l.source_path).find("Could not open " + l.source_path + ", in the case"),
              std::string::npos);

    // A path the project names is not read again, whatever file it names now: without a stored
    // copy the file is unreadable, even though the path reads.
    World p(0.0, 1.0, 0.0, 1.0, 4, false);
    p.layers.emplace_back(1, 1.0, 2, 2, 0.0, std::vector<uint8_t>{1, 0, 0, 1}, "", false, DXF_settings(), Drill_settings());
    const std::string on_disk = folder() + "/on_disk.gbr";
    std::ofstream(on_disk) << rectangle_gerber(0.2, 0.2, 0.7, 0.7);
    p.layers[0].source_path = on_disk;
    p.layers[0].additional_filenames = {"/etc/passwd"};
    p.layers[0].additional_files = {{}};
    unreadable.clear();
    refresh_layers_from_design_files(p, [&](const std::string& f) { unreadable.push_back(f); });
    EXPECT_EQ(unreadable, (std::vector<std::string>{on_disk, "/etc/passwd"}));
    EXPECT_EQ(p.layers[0].pixels, (std::vector<uint8_t>{1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1}));
    const std::string both = unreadable_design_files_text(unreadable);
    EXPECT_EQ(both.rfind("Could not open 2 design files:\n" + on_disk + "\n/etc/passwd\n", 0), 0u) << both;
    // The file is there again and still unread: the texts name what helps, choosing it again, and
    // not finding the file.
    for (const std::string& text : {unreadable_design_file_text(on_disk), both}) {
        EXPECT_NE(text.find("again in"), std::string::npos) << text;
        EXPECT_NE(text.find("row of the stackup property editor"), std::string::npos) << text;
        EXPECT_EQ(text.find("can be found"), std::string::npos) << text;
    }

    // A layer without files and strokes: one empty pixel.
    World d = board(50);
    d.layers[0].pixels.assign(1, 1);
    refresh_layers_from_design_files(d, nullptr);
    EXPECT_EQ(d.layers[0].width, 1);
    EXPECT_EQ(d.layers[0].pixels, std::vector<uint8_t>{0});
}

TEST_F(Main_Window_Test, ApplyChangesRefreshesLayersAndReportsMissingFiles) {
    const std::string project = make_example_project("refresh.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    World& edited = w.get_modified_stackup();
    // The example's layers name a file that does not exist: each is reported, the flag stays set
    // for the next apply and the rasters keep their content at the new resolution.
    const long top_metal = metal(edited.layers[2]);
    const int32_t top_width = edited.layers[2].width;
    edited.dpi = 100;
    edited.layers_need_rasterizing = true;
    w.set_stackup_changed(true);
    // One message for all of them.
    dialogs.expect({"Unable to open file", "Could not open 4 design files:\ngenerated by korvel_make_example"});
    dialogs.expect({"Message", "Copy electrode names to new layout?", wxID_NO});
    click(*w.m_apply_changes_button);
    settle();
    EXPECT_TRUE(dialogs.answers.empty());
    // The files went through the converter behind a "Please wait" dialog (the window's loop ran
    // meanwhile); the missing ones were told once it was over.
    size_t wait = dialogs.seen.size(), first_missing = dialogs.seen.size();
    for (size_t i = 0; i < dialogs.seen.size(); ++i) {
        if (dialogs.seen[i].progress && dialogs.seen[i].caption == "Please wait" && wait == dialogs.seen.size()) wait = i;
        if (dialogs.seen[i].caption == "Unable to open file" && first_missing == dialogs.seen.size()) first_missing = i;
    }
    EXPECT_LT(wait, first_missing);
    EXPECT_EQ(std::count_if(dialogs.seen.begin(), dialogs.seen.end(),
                            [](const Seen_Dialog& d) { return d.caption == "Unable to open file"; }),
              1);
    const World& active = w.get_active_stackup();
    EXPECT_TRUE(w.get_modified_stackup().layers_need_rasterizing);
    EXPECT_EQ(active.layers[2].width, static_cast<int32_t>((active.x_max - active.x_min) * 100));
    // Half the resolution: a quarter of the metal pixels, within the buttons' edge pixels.
    EXPECT_NEAR(static_cast<double>(metal(active.layers[2])), top_metal / 4.0, top_metal * 0.05);
    EXPECT_LT(active.layers[2].width, top_width);
}

// "Apply Changes" shows the refresh's progress with Cancel; Cancel, clicked as a user clicks it
// while the bar moves, stops the refresh before its next file and applies nothing: the stack-up
// being edited keeps its layers and still needs its refresh, the active one is as it was.
TEST_F(Main_Window_Test, ApplyChangesRefreshShowsProgressAndCancelAppliesNothing) {
    const std::string project = make_example_project("cancel.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    World& edited = w.get_modified_stackup();
    // Stored copies the refresh reads, one slow converter run each.
    const Temp_Dir own;
    const std::string slow = own.path.string() + "/slow_converter";
    std::ofstream(slow) << "#!/bin/sh\nsleep 0.3\nexec '" << KORVEL_BINARY_DIR << "/gerber_converter' \"$@\"\n";
    ::chmod(slow.c_str(), 0755);
    set_gerber_converter_path(slow);
    raster_cache() = Raster_Cache{};
    for (Layer& l : edited.layers) {
        if (l.source_path.empty()) continue;
        l.source_bytes = bytes_of(rectangle_gerber(0.1, 0.1, 0.4, 0.3));
        for (int k = 0; k < 3; ++k) {
            l.additional_filenames.push_back(folder() + "/extra " + std::to_string(k) + ".gbr");
            l.additional_files.push_back(bytes_of(rectangle_gerber(0.2 + 0.1 * k, 0.1, 0.3 + 0.1 * k, 0.2)));
            l.additional_drill_settings.push_back(Drill_settings());
        }
    }
    const double active_dpi = w.get_active_stackup().dpi;
    std::vector<std::vector<uint8_t>> before;
    for (const Layer& l : edited.layers) before.push_back(l.pixels);
    edited.dpi = active_dpi / 2;
    edited.layers_need_rasterizing = true;
    w.set_stackup_changed(true);
    Progress_Cancel cancelled;
    dialogs.on_next_progress([&](wxDialog& d) {
        cancelled = cancel_once_moving(d, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/refresh_cancel.png");
    });
    ASSERT_TRUE(w.m_apply_changes_button->IsShownOnScreen() && w.m_apply_changes_button->IsEnabled());
    real_click(*w.m_apply_changes_button);
    auto progress_shown = [] {
        for (wxWindow* top : wxTopLevelWindows)
            if (text_of(top->GetLabel()) == "Please wait" && top->IsShown()) return true;
        return false;
    };
    pump_until([&] { return cancelled.bar_at_click >= 0 && !progress_shown(); }, std::chrono::seconds(120));
    set_gerber_converter_path("");
    EXPECT_EQ(cancelled.message, "Extracting data from Gerber");
    EXPECT_GT(cancelled.bar_at_click, cancelled.bar_first);
    EXPECT_LT(cancelled.bar_at_click, 1000);
    EXPECT_TRUE(w.get_modified_stackup().layers_need_rasterizing);
    EXPECT_EQ(w.get_active_stackup().dpi, active_dpi);
    ASSERT_EQ(w.get_modified_stackup().layers.size(), before.size());
    for (size_t k = 0; k < before.size(); ++k) EXPECT_EQ(w.get_modified_stackup().layers[k].pixels, before[k]) << k;
}

// Replacing a layer's file from the project tree runs the converter behind "Please wait": the
// window's loop goes on meanwhile, so the drill-format question of a drill file comes up over the
// waiting dialog, on the GUI thread, while the conversion waits for the answer.
// A layer's file replaced by one that says it is negative (its drawing is clearances and the
// pull-back): the layer is negative at once and holds the board less the drawing, as every
// refresh makes it.
TEST_F(Main_Window_Test, ANegativeFileReplacingALayerIsInvertedAtOnce) {
    set_gerber_converter_path(std::string(KORVEL_BINARY_DIR) + "/gerber_converter");
    raster_cache() = Raster_Cache{};
    const std::string project = make_example_project("replace_negative.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    const World before = w.get_modified_stackup();
    std::string negative = rectangle_gerber(before.x_min + 0.1, before.y_min + 0.1, before.x_min + 0.3, before.y_min + 0.2);
    negative.insert(negative.find("%FS"), "G04 #@! TF.FilePolarity,Negative*\n");
    // Its pull-back along the board's edge, where the plane ends.
    auto at = [](double x, double y) {
        return "X" + std::to_string(std::lround(x * 1e6)) + "Y" + std::to_string(std::lround(y * 1e6));
    };
    negative.insert(negative.find("M02*"), "%ADD10C,0.02*%\nD10*\n" + at(before.x_min, before.y_min) + "D02*\n" +
                                               at(before.x_max, before.y_min) + "D01*\n" + at(before.x_max, before.y_max) +
                                               "D01*\n" + at(before.x_min, before.y_max) + "D01*\n" +
                                               at(before.x_min, before.y_min) + "D01*\n");
    const std::string plane = folder() + "/replacing_plane.gbr";
    std::ofstream(plane, std::ios::binary) << negative;
    wxPGProperty* top = w.m_stackup_prop_grid->GetPropertyByName("2");
    ASSERT_NE(top, nullptr);
    ASSERT_TRUE(top->IsVisible() && top->IsEnabled());
    change_property(*w.m_stackup_prop_grid, "2", wxVariant(wxString::FromUTF8(plane)));
    const Layer& layer = w.get_modified_stackup().layers[2];
    ASSERT_EQ(layer.source_path, plane);
    EXPECT_TRUE(layer.inverted);
    const Gerber_image drawn =
        get_gerber_raster(plane, before.x_min, before.x_max, before.y_min, before.y_max, before.dpi, Drill_settings{});
    ASSERT_TRUE(drawn.valid);
    ASSERT_EQ(drawn.pixels.size(), layer.pixels.size());
    size_t differ = 0;
    for (size_t i = 0; i < drawn.pixels.size(); ++i) differ += (drawn.pixels[i] != 0) == (layer.pixels[i] != 0);
    EXPECT_EQ(differ, 0u);
    EXPECT_GT(metal(layer), static_cast<long>(layer.pixels.size() / 2));
    set_gerber_converter_path("");
}

TEST_F(Main_Window_Test, ReplacingALayerFileConvertsBehindPleaseWaitAndAsksTheDrillFormatThere) {
    set_gerber_converter_path(std::string(KORVEL_BINARY_DIR) + "/gerber_converter");
    raster_cache() = Raster_Cache{};
    const std::string project = make_example_project("replace.korx");
    ASSERT_FALSE(project.empty());
    korGUIMainFrame& w = start(project);
    const std::string drill = folder() + "/holes.drl";
    std::ofstream(drill) << "M48\nINCH,LZ\nT1C0.02\n%\nT1\nX002000Y002000\nX006000Y003000\nM30\n";
    bool asked_over_please_wait = false, asked_on_gui_thread = false;
    Dialog_Answer question{"Use default drill file settings", "", wxID_YES};
    question.act = [&](wxDialog&) {
        asked_on_gui_thread = wxIsMainThread();
        for (wxWindow* top : wxTopLevelWindows)
            if (text_of(top->GetLabel()) == "Please wait" && top->IsShown()) asked_over_please_wait = true;
    };
    dialogs.expect(question);
    const size_t seen_before = dialogs.seen.size();
    wxPGProperty* top = w.m_stackup_prop_grid->GetPropertyByName("2");
    ASSERT_NE(top, nullptr);
    ASSERT_TRUE(top->IsVisible() && top->IsEnabled());
    change_property(*w.m_stackup_prop_grid, "2", wxVariant(wxString::FromUTF8(drill)));
    EXPECT_TRUE(dialogs.answers.empty()) << "the drill format was not asked";
    EXPECT_TRUE(asked_on_gui_thread);
    EXPECT_TRUE(asked_over_please_wait);
    ASSERT_GT(dialogs.seen.size(), seen_before);
    EXPECT_TRUE(dialogs.seen[seen_before].progress);
    EXPECT_EQ(dialogs.seen[seen_before].caption, "Please wait");
    const Layer& layer = w.get_modified_stackup().layers[2];
    EXPECT_EQ(layer.source_path, drill);
    EXPECT_TRUE(layer.drill_settings.confirmed);
    EXPECT_GT(metal(layer), 0) << "the drill hits were not drawn";
    set_gerber_converter_path("");
    set_drill_format_dialog({});
}

// Strokes drawn on a layer reach the world that "Apply Changes" builds after a refresh (a change
// of resolution or extent) on every kind of layer: drawn on a file's layer, on one inverted, and
// on a layer of strokes alone, plain or inverted. By hand: a 0.3 in file square, a 0.2 in stroke
// square beside it, the rest of the board empty or, inverted, metal within the file's drawing
// (or the whole board for strokes alone), at 50 and 80 dpi.
TEST(Layer_Refresh, StrokesReachTheBuiltWorldOnEveryKindOfLayer) {
    set_gerber_converter_path(std::string(KORVEL_BINARY_DIR) + "/gerber_converter");
    struct Case {
        bool file, inverted;
    };
    for (const Case c : {Case{true, false}, Case{true, true}, Case{false, false}, Case{false, true}}) {
        for (const double dpi : {50.0, 80.0}) {
            SCOPED_TRACE(std::string(c.file ? "file" : "strokes alone") + (c.inverted ? ", inverted" : "") + " at " +
                         std::to_string(dpi));
            World w = board(100);
            Layer& l = w.layers[0];
            if (c.file) {
                l.source_path = folder() + "/strokes_square.gbr";
                l.source_bytes = bytes_of(rectangle_gerber(0.2, 0.2, 0.5, 0.5));
            }
            l.inverted = c.inverted;
            w.layers_need_rasterizing = true;
            refresh_layers_from_design_files(w, nullptr);
            if (!c.file) {
                // A layer of strokes alone, as the editor starts one: the board's empty raster.
                l.set_pixels(std::vector<uint8_t>(150 * 120, 0), 150, 120, "");
            }
            l.editor.set_bitmap(make_editor_bitmap(w, l));
            l.editor.add_stroke(Stroke({V3d(1.0, 0.8, 0), V3d(1.2, 1.0, 0)}, static_cast<int32_t>(Stroke_kind::filled_rectangle), 0, true));
            w.dpi = dpi;
            w.layers_need_rasterizing = true;
            refresh_layers_from_design_files(w, nullptr);
            w.restamp_layers();  // as the build does
            const int32_t wd = static_cast<int32_t>(1.5 * dpi), ht = static_cast<int32_t>(1.2 * dpi);
            ASSERT_EQ(l.width, wd);
            ASSERT_EQ(l.height, ht);
            long differ = 0, edge = 0;
            for (int32_t r = 0; r < ht; ++r)
                for (int32_t col = 0; col < wd; ++col) {
                    const double x = (col + 0.5) / dpi, y = 1.2 - (r + 0.5) / dpi;
                    const auto near = [&](double v, double a, double b) { return std::abs(v - a) < 1 / dpi || std::abs(v - b) < 1 / dpi; };
                    if (near(x, 0.2, 0.5) || near(y, 0.2, 0.5) || near(x, 1.0, 1.2) || near(y, 0.8, 1.0)) {
                        ++edge;  // within a pixel of an outline: either way
                        continue;
                    }
                    const bool in_file = c.file && x > 0.2 && x < 0.5 && y > 0.2 && y < 0.5;
                    const bool in_stroke = x > 1.0 && x < 1.2 && y > 0.8 && y < 1.0;
                    const bool within_drawing = c.file ? x > 0.2 && x < 0.5 && y > 0.2 && y < 0.5 : true;
                    const bool metal_here = in_stroke || (c.inverted ? within_drawing && !in_file : in_file);
                    differ += (l.pixels[static_cast<size_t>(col) + static_cast<size_t>(wd) * static_cast<size_t>(r)] != 0) != metal_here;
                }
            EXPECT_EQ(differ, 0) << "beside " << edge << " pixels on outlines";
        }
    }
}
