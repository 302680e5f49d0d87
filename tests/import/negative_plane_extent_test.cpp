// A negative plane (X2 "FilePolarity,Negative": the file draws the plane's clearances and the
// pull-back where it ends) is metal where it was drawn and nowhere else: with a board border
// kept larger than the plane's drawing no copper lies past it, with a border smaller than the
// plane the plane runs to the border, and the positive layers of the set are what they draw.
// Checked against gerbv's rendering of each file on the same pixel grid (gerbv draws what the
// file draws; the plane is its complement within the box of gerbv's drawing).
#include <gtest/gtest.h>
#include <lodepng.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../gerbv_drawing.h"
#include "import/design_files.h"
#include "import/gerber_raster.h"
#include "import/stackup_generation.h"
#include "import/wizard_data.h"
#include "world.h"

namespace {

namespace fs = std::filesystem;

// A power of two: window edges on multiples of 1/dpi make both programs' grids exact.
constexpr double dpi = 64;

std::string fixture(const std::string& set) {
    for (const char* up : {"/../shared/fixtures/gerber/more-boards/", "/../../shared/fixtures/gerber/more-boards/"}) {
        const std::string path = std::string(KORVEL_SOURCE_DIR) + up + set;
        if (fs::exists(path)) return path;
    }
    return "";
}

using gerbv::Window;

std::vector<uint8_t> gerbv_drawing(const std::string& file, const Window& w, const std::string& png, double d = dpi) {
    return gerbv::drawing(file, w, png, d);
}

// Pixels whose 4-neighbourhood holds both metal and clear: where two renderings may round apart.
long edge_pixels(const std::vector<uint8_t>& m, int w, int h) {
    long n = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const uint8_t v = m[static_cast<size_t>(r) * w + c];
            const bool edge = (c > 0 && m[static_cast<size_t>(r) * w + c - 1] != v) ||
                              (c + 1 < w && m[static_cast<size_t>(r) * w + c + 1] != v) ||
                              (r > 0 && m[static_cast<size_t>(r - 1) * w + c] != v) ||
                              (r + 1 < h && m[static_cast<size_t>(r + 1) * w + c] != v);
            n += edge;
        }
    return n;
}

struct Box {
    int c0, r0, c1, r1;  // inclusive; c0 > c1 when empty
};

Box bounding_box(const std::vector<uint8_t>& m, int w, int h) {
    Box b{w, h, -1, -1};
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            if (m[static_cast<size_t>(r) * w + c]) b = {std::min(b.c0, c), std::min(b.r0, r), std::max(b.c1, c), std::max(b.r1, r)};
    return b;
}

double on_grid(double v) { return std::floor(v * dpi) / dpi; }

}  // namespace

TEST(NegativePlaneExtent, APlaneIsCopperWhereItWasDrawnWhateverTheBorder) {
    if (std::system("command -v gerbv > /dev/null 2>&1") != 0) GTEST_SKIP() << "gerbv not installed";
    set_gerber_converter_path(std::string(KORVEL_BINARY_DIR) + "/gerber_converter");
    struct Set {
        std::string folder;
        std::vector<std::string> files;  // bottom first
    };
    std::vector<Set> sets;
    if (const std::string ud31 = fixture("altium2282-ud31"); !ud31.empty())
        sets.push_back({ud31, {"UD3.1.GBL", "UD3.1.GP2", "UD3.1.GP1", "UD3.1.GTL"}});
    if (const std::string dopflow = fixture("altium24-dopflow"); !dopflow.empty())
        sets.push_back({dopflow, {"PCB.GBL", "PCB.GP2", "PCB.GP1", "PCB.GTL"}});
    if (sets.empty()) GTEST_SKIP() << "the Altium sets with negative planes (shared/fixtures) are not there";
    const fs::path scratch = fs::temp_directory_path() / ("korvel-planes-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    for (const Set& set : sets) {
        SCOPED_TRACE(set.folder);
        std::vector<Wizard_Layer> layers;
        double px0 = 0, px1 = 0, py0 = 0, py1 = 0;  // the planes' drawing
        for (const std::string& name : set.files) {
            Wizard_Layer e;
            e.path = set.folder + "/" + name;
            bool valid = false;
            get_design_file_bounds(e.path, e.x_min, e.x_max, e.y_min, e.y_max, valid, e.invert, DXF_settings{},
                                   e.drill_settings, nullptr, nullptr);
            ASSERT_TRUE(valid) << name;
            if (e.invert) px0 = e.x_min, px1 = e.x_max, py0 = e.y_min, py1 = e.y_max;
            layers.push_back(e);
        }
        ASSERT_EQ(std::count_if(layers.begin(), layers.end(), [](const Wizard_Layer& l) { return l.invert; }), 2);
        // The border the user keeps: a keep-out or panel frame 0.3 in beyond the planes, and one
        // 0.3 in inside them.
        const Window large{on_grid(px0 - 0.3), on_grid(py0 - 0.3), static_cast<int>(std::ceil((px1 - px0 + 0.6) * dpi)) + 1,
                           static_cast<int>(std::ceil((py1 - py0 + 0.6) * dpi)) + 1};
        const int inset = static_cast<int>(0.6 * dpi);  // pixels from the large border's edge
        const Window small{large.x0 + inset / dpi, large.y0 + inset / dpi, large.width - 2 * inset,
                           large.height - 2 * inset};
        for (const bool larger : {true, false}) {
            const Window& border = larger ? large : small;
            SCOPED_TRACE(larger ? "border larger than the planes" : "border smaller than the planes");
            Wizard_Data wizard;
            wizard.dpi = dpi;
            wizard.layers = layers;
            wizard.x_min = border.x0, wizard.x_max = border.x0 + border.width / dpi;
            wizard.y_min = border.y0, wizard.y_max = border.y0 + border.height / dpi;
            const World world = generate_stackup_from_wizard(wizard);
            int planes = 0, positives = 0;
            for (const Layer& l : world.layers) {
                if (l.source_path.empty()) continue;
                SCOPED_TRACE(l.source_path);
                ASSERT_EQ(l.width, border.width);
                ASSERT_EQ(l.height, border.height);
                const std::vector<uint8_t> drawn =
                    gerbv_drawing(l.source_path, border, (scratch / "layer.png").string());
                ASSERT_FALSE(drawn.empty()) << "gerbv could not draw the layer";
                std::vector<uint8_t> expected = drawn;
                long box_edge = 0;
                if (l.inverted) {
                    ++planes;
                    // Where gerbv draws the plane: the box of its drawing over the large border,
                    // which holds the whole plane, in this border's pixels.
                    const std::vector<uint8_t> whole = gerbv_drawing(l.source_path, large, (scratch / "whole.png").string());
                    ASSERT_FALSE(whole.empty());
                    Box b = bounding_box(whole, large.width, large.height);
                    const int shift = larger ? 0 : inset;
                    b = {b.c0 - shift, b.r0 - shift, b.c1 - shift, b.r1 - shift};
                    for (int r = 0; r < border.height; ++r)
                        for (int c = 0; c < border.width; ++c) {
                            uint8_t& v = expected[static_cast<size_t>(r) * border.width + c];
                            v = c >= b.c0 && c <= b.c1 && r >= b.r0 && r <= b.r1 ? !v : 0;
                        }
                    box_edge = 2L * (border.width + border.height);
                    long outside = 0, beyond = 0;
                    for (int r = 0; r < border.height; ++r)
                        for (int c = 0; c < border.width; ++c) {
                            const bool metal = l.pixels[static_cast<size_t>(r) * border.width + c] != 0;
                            const bool out = c < b.c0 - 1 || c > b.c1 + 1 || r < b.r0 - 1 || r > b.r1 + 1;
                            outside += out;
                            beyond += out && metal;
                        }
                    // No copper a pixel or more past the plane's drawing (before: every pixel there).
                    EXPECT_EQ(beyond, 0) << "of " << outside << " pixels outside the plane's drawing";
                    if (larger) EXPECT_GT(outside, 4L * border.width);
                    // A border inside the plane: the plane runs to it on every side.
                    if (!larger) {
                        long edge = 0, edge_metal = 0;
                        for (int r = 0; r < border.height; ++r)
                            for (int c = 0; c < border.width; ++c)
                                if (r == 0 || c == 0 || r == border.height - 1 || c == border.width - 1) {
                                    ++edge;
                                    edge_metal += l.pixels[static_cast<size_t>(r) * border.width + c] != 0;
                                }
                        EXPECT_GT(edge_metal, edge * 9 / 10);
                    }
                } else {
                    ++positives;
                }
                long differ = 0, metal = 0;
                for (size_t i = 0; i < expected.size(); ++i) {
                    differ += (l.pixels[i] != 0) != (expected[i] != 0);
                    metal += expected[i] != 0;
                }
                // The two renderings round each edge on their own (and the box's edge by a pixel).
                const long tolerance = edge_pixels(drawn, border.width, border.height) + box_edge;
                EXPECT_LE(differ, tolerance) << metal << " metal pixels expected";
                EXPECT_GT(metal, 1000);
                std::cout << fs::path(l.source_path).filename().string() << (larger ? " large" : " small") << ": "
                          << differ << " pixels differ from gerbv's (tolerance " << tolerance << ") of " << metal
                          << " metal" << std::endl;
            }
            EXPECT_EQ(planes, 2);
            EXPECT_EQ(positives, 2);
        }
    }
    fs::remove_all(scratch);
}

// An image of negative polarity (%IPNEG*%, the old way of writing a plane): what it draws is clear
// on a dark field, and gerbv lays that field over its whole window, not only over the file's
// drawing. Imported as the wizard does, the layer is metal wherever gerbv's rendering of the same
// window is dark: boards larger than the file's drawing, cutting into it and shifted off it; small
// files written here (regions, clear polarity, flashes, tracks, in inches and millimetres) and a
// real board's top copper written negative.
TEST(NegativePlaneExtent, ANegativeImageIsMetalWhereGerbvDrawsItDarkOverTheWholeBoard) {
    if (std::system("command -v gerbv > /dev/null 2>&1") != 0) GTEST_SKIP() << "gerbv not installed";
    set_gerber_converter_path(std::string(KORVEL_BINARY_DIR) + "/gerber_converter");
    // Fine enough that a real board's 10 mil tracks are pixels wide, still a power of two.
    constexpr double dpi = 256;
    const fs::path scratch = fs::temp_directory_path() / ("korvel-ipneg-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    struct Case {
        std::string name, text;
    };
    std::vector<Case> cases = {
        {"regions_in_inches",
         "%FSLAX24Y24*%\n%MOIN*%\n%IPNEG*%\nG01*\nG36*\nX5000Y5000D02*\nX15000Y5000D01*\nX15000Y12000D01*\nX5000Y12000D01*\n"
         "X5000Y5000D01*\nG37*\n%LPC*%\nG36*\nX8000Y7000D02*\nX12000Y7000D01*\nX12000Y10000D01*\nX8000Y10000D01*\n"
         "X8000Y7000D01*\nG37*\nM02*\n"},
        {"flashes_and_tracks_in_mm",
         "%FSLAX35Y35*%\n%MOMM*%\n%IPNEG*%\n%ADD10C,1.5*%\n%ADD11R,2.0X1.2*%\n%ADD12C,0.4*%\nD10*\nX10000000Y8000000D03*\n"
         "X22000000Y8000000D03*\nD11*\nX16000000Y20000000D03*\nD12*\nX10000000Y8000000D02*\nX16000000Y20000000D01*\n"
         "X22000000Y8000000D01*\nM02*\n"},
    };
    for (const char* up : {"/../shared/fixtures/gerber/boards/usbvil/pic18f14k50.gtl",
                           "/../../shared/fixtures/gerber/boards/usbvil/pic18f14k50.gtl"}) {
        std::ifstream in(std::string(KORVEL_SOURCE_DIR) + up, std::ios::binary);
        if (!in) continue;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t units = text.find("%MOIN*%\n");
        ASSERT_NE(units, std::string::npos);
        text.insert(units + 8, "%IPNEG*%\n");
        cases.push_back({"real_top_copper_negative", text});
        break;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (scratch / (c.name + ".gbr")).string();
        std::ofstream(path, std::ios::binary) << c.text;
        Wizard_Layer e;
        e.path = path;
        bool valid = false;
        get_design_file_bounds(e.path, e.x_min, e.x_max, e.y_min, e.y_max, valid, e.invert, DXF_settings{}, e.drill_settings,
                               nullptr, nullptr);
        ASSERT_TRUE(valid);
        EXPECT_FALSE(e.invert) << "the image's own polarity is the converter's to draw, not the layer's flag";
        const double w = e.x_max - e.x_min, h = e.y_max - e.y_min;
        // Boards around the drawing: a border 0.3 in wider, one a fifth inside it, one shifted off
        // it to the right and down by half its size.
        const std::vector<std::array<double, 4>> boards = {
            {e.x_min - 0.3, e.y_min - 0.3, e.x_max + 0.3, e.y_max + 0.3},
            {e.x_min + 0.2 * w, e.y_min + 0.2 * h, e.x_max - 0.2 * w, e.y_max - 0.2 * h},
            {e.x_min + 0.5 * w, e.y_min - 0.5 * h, e.x_max + 0.5 * w, e.y_max - 0.5 * h}};
        for (size_t b = 0; b < boards.size(); ++b) {
            const auto& [bx0, by0, bx1, by1] = boards[b];
            // Corners on the coarser grid: gerbv takes an origin of a few digits only.
            const Window border{on_grid(bx0), on_grid(by0), static_cast<int>(std::ceil((bx1 - on_grid(bx0)) * dpi)),
                                static_cast<int>(std::ceil((by1 - on_grid(by0)) * dpi))};
            SCOPED_TRACE(std::to_string(border.x0) + ", " + std::to_string(border.y0) + ": " + std::to_string(border.width) +
                         " x " + std::to_string(border.height) + " pixels");
            Wizard_Data wizard;
            wizard.dpi = dpi;
            wizard.layers = {e};
            wizard.x_min = border.x0, wizard.x_max = border.x0 + border.width / dpi;
            wizard.y_min = border.y0, wizard.y_max = border.y0 + border.height / dpi;
            const World world = generate_stackup_from_wizard(wizard);
            const auto layer = std::find_if(world.layers.begin(), world.layers.end(), [](const Layer& l) { return !l.source_path.empty(); });
            ASSERT_NE(layer, world.layers.end());
            ASSERT_EQ(layer->width, border.width);
            ASSERT_EQ(layer->height, border.height);
            const std::vector<uint8_t> dark = gerbv_drawing(path, border, (scratch / "layer.png").string(), dpi);
            ASSERT_FALSE(dark.empty()) << "gerbv could not draw the file";
            long differ = 0, metal = 0, corners = 0;
            for (size_t i = 0; i < dark.size(); ++i) {
                differ += (layer->pixels[i] != 0) != (dark[i] != 0);
                metal += dark[i] != 0;
            }
            // The wider board's corners lie 0.3 in off the drawing: dark in gerbv's, metal here.
            for (const size_t i : {size_t{0}, static_cast<size_t>(border.width - 1), dark.size() - border.width, dark.size() - 1})
                corners += dark[i] != 0 && layer->pixels[i] != 0;
            if (b == 0) {
                EXPECT_EQ(corners, 4);
            }
            // Each rendering rounds the drawing's edges on its own: at most the edge pixels apart.
            const long tolerance = edge_pixels(dark, border.width, border.height);
            EXPECT_LE(differ, tolerance) << metal << " dark pixels in gerbv's";
            EXPECT_GT(metal, static_cast<long>(dark.size() / 4));
            std::cout << c.name << " board " << b << ": " << differ << " pixels differ from gerbv's (tolerance " << tolerance
                      << ") of " << metal << " dark" << std::endl;
        }
    }
    fs::remove_all(scratch);
}
