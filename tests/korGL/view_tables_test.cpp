// Display-free tables of the 3D view: colour table, presets, highlight rule, texture rows,
// result colours, electrode walls and the display shrinking of large rasters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include <imgui.h>

#include "korGL/korGL.h"

#include "korGL/layer_object.h"
#include "korGL/view_tables.h"
#include "layer.h"
#include "world.h"

namespace {

// Checks the 3D view's helper functions by calling them directly on small hand-computed inputs, so
// no window is opened. The colour settings are global state that the preset functions overwrite,
// so the first two colour tests hold a guard object that restores the defaults on entry and again
// on every exit. The wall tests compare the generated mesh with a brute-force count on the same
// raster. The camera test projects the board again from the returned height and lens tangent and
// checks limits rather than exact values.
struct Palette_Guard {
    Palette_Guard() { view_palette::set_default_colors(); }
    ~Palette_Guard() { view_palette::set_default_colors(); }
};

// Compares per channel with a small tolerance, because the expected values come from divisions by
// 255 and factors such as 0.75 that floats don't hold exactly.
void expect_color(const RGBA_Color& c, float r, float g, float b, float a, const std::string& what) {
    EXPECT_NEAR(c.r, r, 1e-6) << what;
    EXPECT_NEAR(c.g, g, 1e-6) << what;
    EXPECT_NEAR(c.b, b, 1e-6) << what;
    EXPECT_NEAR(c.a, a, 1e-6) << what;
}

}  // namespace

// The table rows pin down the precedence of the flags. An active shield replaces the enabled
// colour, dimming then lowers only alpha to 0.15, and greying comes last: it scales the colour by
// 0.75 and forces alpha to 1, even on a dimmed entry.
TEST(View_Colors, FlagsGiveTheirEntriesInOrder) {
    Palette_Guard guard;
    const auto& on = view_preferences::simulation_enabled_color;
    struct Case {
        bool enabled, shield, dimmed, greyed, shield_active;
        RGBA_Color expected;
        const char* name;
    } cases[] = {
        {false, false, false, false, true, view_preferences::electrode_color, "plain"},
        {true, false, false, false, true, on, "enabled"},
        {true, true, true, false, true, {1, 0, 0, 0.15f}, "enabled, shield and floating, shield active"},
        {true, true, true, true, true, {0.75f, 0, 0, 1}, "and greyed: opaque, darker"},
        {true, true, true, false, false, {on.r, on.g, on.b, 0.15f}, "shield switched off"},
        {false, false, false, true, false, {220 / 255.0f * 0.75f, 232 / 255.0f * 0.75f, 240 / 255.0f * 0.75f, 1}, "greyed"},
    };
    for (const auto& c : cases) {
        std::vector<RGBA_Color> table(3);
        // The flag lists are in the order enabled, shield, dimmed, greyed. Only entry 2 carries
        // flags, since entries 0 and 1 of a table this long end up with the two dielectric
        // colours.
        Electrode_Display_Flags flags{{false, false, c.enabled}, {false, false, c.shield}, {false, false, c.dimmed}, {false, false, c.greyed}};
        rebuild_electrode_colors(table, flags, c.shield_active);
        expect_color(table[2], c.expected.r, c.expected.g, c.expected.b, c.expected.a, c.name);
        EXPECT_EQ(table[0], view_preferences::layer_dielectric_1_color) << c.name;
        EXPECT_EQ(table[1], view_preferences::layer_dielectric_10_color) << c.name;
    }
    // One entry: it keeps the flag colour; the dielectric entries need two.
    std::vector<RGBA_Color> one(1);
    // The three empty lists also check that a flag list shorter than the table counts as unset.
    rebuild_electrode_colors(one, Electrode_Display_Flags{{true}, {}, {}, {}}, false);
    EXPECT_EQ(one[0], on);
}

TEST(View_Colors, HighlightSetterAndPresetEdges) {
    Palette_Guard guard;
    std::vector<RGBA_Color> table(4);
    const std::vector<bool> greyed = {false, false, false, true};
    EXPECT_TRUE(highlight_color_entry(table, greyed, 3, true));
    // Greying applies to the highlight as well: 0.22 and 1 are scaled by 0.75 and the result is
    // opaque.
    expect_color(table[3], 0, 0.22f * 0.75f, 0.75f, 1, "greyed self selection");
    EXPECT_FALSE(highlight_color_entry(table, greyed, 2, false));
    EXPECT_EQ(table[2], view_preferences::selected_electrode_color);
    // Keeps a copy to show that index 4, one past the end, and index -1 leave the whole table
    // untouched.
    const auto before = table;
    EXPECT_FALSE(highlight_color_entry(table, greyed, 4, false));
    EXPECT_FALSE(highlight_color_entry(table, greyed, -1, false));
    EXPECT_EQ(table, before);

    std::vector<bool> bits(4, false);
    // Electrode numbers are shifted by two to reach their bit: -2 is bit 0, so -3 would be bit -1
    // and 2 would be bit 4 of four. Both of those must be ignored, which leaves exactly one bit
    // set.
    set_electrode_bit(bits, -2, true);
    EXPECT_TRUE(bits[0]);
    set_electrode_bit(bits, -3, true);
    set_electrode_bit(bits, 2, true);  // entry 4: past the end
    EXPECT_EQ(std::count(bits.begin(), bits.end(), true), 1);

    view_palette::set_color_preset(7);
    expect_color(view_preferences::electrode_color, 1, 0.8f, 0, 0.55f, "preset 7 = old scheme");
    expect_color(view_preferences::simulation_enabled_color, 0.2f, 1, 0, 0.55f, "preset 7 = old scheme");
    // Choosing preset 1 straight after 7 shows that a preset starts from the defaults: the
    // electrode colour that 7 changed is back, and only this preset's own changes remain.
    view_palette::set_color_preset(1);
    expect_color(view_preferences::pcb_col, 0, 62 / 255.0f, 202 / 255.0f, 0.25f, "light blue");
    expect_color(view_preferences::electrode_color, 220 / 255.0f, 232 / 255.0f, 240 / 255.0f, 0.75f, "defaults back");
    view_palette::set_color_preset(-1);
    expect_color(view_preferences::pcb_col, 4 / 255.0f, 14 / 255.0f, 83 / 255.0f, 0.25f, "defaults only");
    // Changes a colour directly, without a preset, to check that the reset covers it too; the
    // guard relies on that.
    view_palette::driven_shield_color = {0, 1, 0, 1};
    view_palette::set_default_colors();
    expect_color(view_palette::driven_shield_color, 1, 0, 0, 0.55f, "unstored colour back to default");
    EXPECT_FLOAT_EQ(view_palette::background_gradient_color_1.r, 0.784f);
}

TEST(View_Colors, TableRowsOf4096Entries) {
    struct Case {
        // The row count is entries / 4096 + 1, so an exact multiple gets an extra row: 4096 gives
        // 2 and 8192 gives 3. At least one padding texel therefore follows the last entry, which
        // keeps the padding check below inside the array.
        size_t entries, rows;
    } cases[] = {{0, 1}, {1, 1}, {4095, 1}, {4096, 2}, {5002, 2}, {8192, 3}};
    for (const auto& c : cases) {
        std::vector<RGBA_Color> table(c.entries, RGBA_Color{0.5f, 0.25f, 0.125f, 1});
        // Gives the last entry its own values, so finding alpha 4 at the computed offset proves
        // its position.
        if (c.entries > 0) table.back() = {1, 2, 3, 4};
        const auto padded = pad_color_rows(table);
        EXPECT_EQ(padded.size(), c.rows * 4096 * 4) << c.entries;
        // An empty table has no last entry, and entries - 1 would wrap around in size_t.
        if (c.entries == 0) continue;
        // Entry v sits at (v mod 4096, v div 4096): row-major offset 4 v.
        const size_t v = c.entries - 1;
        // For 5002 entries v is 5001, which lies in row 1, column 905, so the offset is 4 * (4096
        // + 905) = 20004.
        const size_t at = 4 * ((v / 4096) * 4096 + v % 4096);
        EXPECT_EQ(padded[at + 3], 4.0f) << c.entries;
        EXPECT_EQ(padded[4 * c.entries], 0.0f) << "padding is transparent black";
    }
}

TEST(View_Colors, HighlightMovesOffDielectricLayers) {
    World w;
    auto layer = [](int type) { return Layer(type, 1.0, 1, 1, type == 0 ? 0.1 : 0.0, {0}, "", false, DXF_settings(), Drill_settings()); };
    // 0 dielectric, 1 electric, 2 dielectric, 3 electric, 4 dielectric (top).
    for (int t : {0, 1, 0, 1, 0}) w.layers.push_back(layer(t));
    // A dielectric layer hands the highlight to the electric layer below it, as 2 goes to 1 and
    // not to 3. Layer 0 has nothing below and goes up to 1. Electric layers and indices outside
    // the stack come back unchanged.
    struct Case {
        int chosen, highlighted;
    } cases[] = {{0, 1}, {2, 1}, {4, 3}, {3, 3}, {1, 1}, {-1, -1}, {9, 9}};
    for (const auto& c : cases) EXPECT_EQ(resolve_highlight_layer(&w, c.chosen), c.highlighted) << c.chosen;
    EXPECT_EQ(resolve_highlight_layer(nullptr, 0), 0);
}

TEST(View_Colors, ResultColourScales) {
    // Values outside the range are clamped, so -4 gets the colour of 0. An empty range such as 3
    // to 3 has no span to divide by and gets the middle colour. The mutual flag reverses the
    // scale: 0 then takes the colour that 10 has without it.
    struct Case {
        double v, lo, hi;
        bool mutual, diverging;
        int blind;
        std::array<float, 3> rgb;
    } cases[] = {
        {0, 0, 10, false, false, 0, {0, 0, 0.5f}},
        {5, 0, 10, false, false, 0, {0.5f, 1, 0.5f}},
        {10, 0, 10, false, false, 0, {0.5f, 0, 0}},
        {-4, 0, 10, false, false, 0, {0, 0, 0.5f}},
        {3, 3, 3, false, false, 0, {0.5f, 1, 0.5f}},
        {0, 0, 10, true, false, 0, {0.5f, 0, 0}},
        {0, 0, 10, false, true, 0, {174 / 255.0f, 214 / 255.0f, 241 / 255.0f}},
        {5, 0, 10, false, true, 0, {52 / 255.0f, 152 / 255.0f, 219 / 255.0f}},
        {10, 0, 10, false, true, 0, {40 / 255.0f, 116 / 255.0f, 166 / 255.0f}},
        {5, 0, 10, false, false, 1, {0.875f, 0.75f, 0.65f}},
    };
    for (const auto& c : cases) {
        const auto got = result_color(c.v, c.lo, c.hi, c.mutual, c.diverging, true, c.blind);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], c.rgb[k], 1e-6) << c.v << " " << c.diverging << " channel " << k;
    }
}

namespace {

// Number of unit edges between an electrode pixel and a pixel of no electrode (or the border),
// counted directly on the raster.
size_t boundary_edges(const std::vector<int32_t>& v, int W, int H, int axis) {
    // Any value below 1 counts as no electrode, and so does everything outside the raster. Two
    // different touching electrodes add nothing between them. For the raster {2, 3} axis 0 gives 2
    // edges and axis 1 gives 4.
    size_t n = 0;
    auto at = [&](int c, int r) { return c < 0 || r < 0 || c >= W || r >= H ? 0 : v[c + W * r]; };
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
            if (at(c, r) < 1) continue;
            if (axis == 0) n += (at(c + 1, r) < 1) + (at(c - 1, r) < 1);
            else n += (at(c, r + 1) < 1) + (at(c, r - 1) < 1);
        }
    return n;
}

}  // namespace

TEST(Layer_Walls, FacesCoverExactlyTheElectrodeBoundary) {
    struct Case {
        const char* name;
        int W, H;
        std::vector<int32_t> values;
        // Neighbouring edges merge into one face only along the same electrode. The 3x2 block has
        // 10 unit edges but 4 faces, while the touching pair needs 6 because its long sides split
        // where the electrode changes.
        size_t faces;
    } cases[] = {
        {"empty raster", 3, 3, std::vector<int32_t>(9, -2), 0},
        {"single pixel in the middle", 3, 3, {0, 0, 0, 0, 5, 0, 0, 0, 0}, 4},
        {"pixel on the border", 2, 1, {7, 0}, 4},
        {"two touching electrodes: no wall between them", 2, 1, {2, 3}, 6},
        {"a 3x2 block is one face per side", 4, 3, {4, 4, 4, 0, 4, 4, 4, 0, 0, 0, 0, 0}, 4},
    };
    for (const auto& c : cases) {
        Wall_Mesh mesh;
        // The box is as wide and deep as the raster has columns and rows, so one pixel is one unit
        // and face lengths can be compared directly with edge counts.
        add_electrode_walls(c.values, c.W, c.H, V3d(0, 0, 0), V3d(c.W, c.H, 1), mesh);
        EXPECT_EQ(mesh.faces(), c.faces) << c.name;
        // The faces' total length along each orientation equals the boundary edge count.
        double length[2] = {0, 0};
        for (size_t f = 0; f < mesh.faces(); ++f) {
            const float* a = &mesh.positions[3 * mesh.indices[6 * f]];
            float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
            // A face is two triangles, six indices; the bounding box over its corners gives its
            // orientation and length.
            for (int k = 0; k < 6; ++k) {
                const float* p = &mesh.positions[3 * mesh.indices[6 * f + k]];
                for (int d = 0; d < 2; ++d) lo[d] = std::min(lo[d], p[d]), hi[d] = std::max(hi[d], p[d]);
                // Walls must run from the bottom to the top of the box, with no corner at a height
                // in between.
                EXPECT_TRUE(p[2] == 0.0f || p[2] == 1.0f) << c.name;
            }
            (void)a;
            if (hi[0] == lo[0]) length[0] += hi[1] - lo[1];  // a wall facing x
            else length[1] += hi[0] - lo[0];
        }
        EXPECT_DOUBLE_EQ(length[0], static_cast<double>(boundary_edges(c.values, c.W, c.H, 0))) << c.name;
        EXPECT_DOUBLE_EQ(length[1], static_cast<double>(boundary_edges(c.values, c.W, c.H, 1))) << c.name;
    }
}

TEST(Layer_Walls, WallsShowTheirOwnElectrodeAndSidesComeLast) {
    const std::vector<int32_t> v = {2, 3};
    Wall_Mesh mesh;
    add_electrode_walls(v, 2, 1, V3d(0, 0, 0), V3d(2, 1, 1), mesh);
    const size_t walls = mesh.faces();
    for (size_t corner = 0; corner < mesh.positions.size() / 3; ++corner) {
        const float u = mesh.uvs[2 * corner];
        // The raster has two columns, so u * 2 cut to an integer is the column whose colour the
        // face shows.
        const int column = static_cast<int>(u * 2);
        const float x = mesh.positions[3 * corner];
        // The face shows the pixel it bounds: its column is next to the wall's x.
        EXPECT_TRUE(std::abs(x - column) < 1e-6 || std::abs(x - (column + 1)) < 1e-6);
    }
    add_box_sides(V3d(0, 0, 0), V3d(2, 1, 1), mesh);
    EXPECT_EQ(mesh.faces(), walls + 4);
    // The four box sides are appended last with four corners each, hence the final 16. Their u of
    // -1 lies outside the 0 to 1 range of raster coordinates, which sets them apart from electrode
    // walls.
    for (size_t corner = mesh.uvs.size() / 2 - 16; corner < mesh.uvs.size() / 2; ++corner) EXPECT_EQ(mesh.uvs[2 * corner], -1.0f);
}

TEST(Layer_Walls, UnitFacesAndLargeRasterShrinking) {
    const auto px = make_unit_face(0, 1), nx = make_unit_face(0, -1);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(px[k][0], 0.0f);
        // The opposite face holds the same corners in reverse order, which flips the winding and
        // so the side it faces.
        EXPECT_EQ(nx[k], px[5 - k]);
    }
    // 40000 x 4 cells with a limit of 16384: halved twice to 10000 x 1, the message once.
    int32_t W = 40000, H = 4;
    std::vector<int32_t> values(static_cast<size_t>(W) * H);
    // Each cell stores its own index, so a texel's value later tells which cell it came from.
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int32_t>(i);
    testing::internal::CaptureStdout();
    auto shown = shrink_for_display(values, W, H, 16384);
    // The first call overwrote W and H with the reduced size, so the second call needs fresh
    // dimensions to shrink again and give the message a chance to repeat.
    int32_t W2 = 40000, H2 = 4;
    shrink_for_display(values, W2, H2, 16384);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(W, 10000);
    EXPECT_EQ(H, 1);
    ASSERT_EQ(shown.size(), 10000u);
    const std::string message = "Too large texture, shrinking for display, simulation will not be affected\n";
    EXPECT_LE(out.size(), message.size());  // once per process (an earlier test may have printed it)
    // Each texel is one of its 4x4 block's cells: picked, never averaged.
    for (int32_t l = 0; l < W; ++l) {
        // A value of 80006 would mean column 6, row 2, which belongs to texel 1 because 6 / 4 is
        // 1.
        const int32_t v = shown[static_cast<size_t>(l)];
        const int32_t col = v % 40000, row = v / 40000;
        EXPECT_TRUE(col / 4 == l && row < 4) << l;
    }
    // Within the limit nothing changes.
    int32_t w = 3, h = 2;
    EXPECT_EQ(shrink_for_display({1, 2, 3, 4, 5, 6}, w, h, 16384), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
}

TEST(View_Keys, OverlayKeysForDearImGui186) {
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    struct Case {
        // Codes 1 to 26 are how letters arrive while Ctrl is held, so 3 and 'C' must both lead to
        // the C key; only the mapped keys are listed.
        int code;
        int key;
    } cases[] = {{1, ImGuiKey_A},        {3, ImGuiKey_C},         {22, ImGuiKey_V},        {26, ImGuiKey_Z},
                 {'A', ImGuiKey_A},      {'Y', ImGuiKey_Y},       {'Z', ImGuiKey_Z},       {WXK_BACK, ImGuiKey_Backspace},
                 {WXK_RETURN, ImGuiKey_Enter}, {WXK_NUMPAD_ENTER, ImGuiKey_KeyPadEnter}, {WXK_LEFT, ImGuiKey_LeftArrow},
                 {WXK_PAGEDOWN, ImGuiKey_PageDown}, {WXK_DELETE, ImGuiKey_Delete}};
    for (const auto& c : cases) {
        feed_key_event(io, c.code, true, false, false, true);
        // KeyMap turns the ImGui key into an index of KeysDown, so this checks the map and the
        // pressed state together.
        EXPECT_TRUE(io.KeysDown[io.KeyMap[c.key]]) << c.code;
        EXPECT_TRUE(io.KeyCtrl);
        // Releases the key with Shift held instead of Ctrl, to show that each event replaces the
        // modifier state and doesn't add to it.
        feed_key_event(io, c.code, false, true, false, false);
        EXPECT_FALSE(io.KeysDown[io.KeyMap[c.key]]) << c.code;
        EXPECT_FALSE(io.KeyCtrl);
        EXPECT_TRUE(io.KeyShift);
    }
    // A key outside the table still reports the modifiers.
    EXPECT_EQ(overlay_key_index('Q'), -1);
    feed_key_event(io, 'Q', false, false, true, true);
    EXPECT_TRUE(io.KeyAlt);
    EXPECT_FALSE(io.KeyShift);
    ImGui::DestroyContext(context);
}

TEST(View_Camera, DefaultCameraStandsAboveTheFingerAndTheBoardFillsTheView) {
    // A pinhole camera looking straight down: at distance D from the board's top a view whose
    // half field of view has tangent t spans 2 D t vertically and 2 D t a across (a = aspect).
    const float widest = std::tan(3.14159265f / 6.0f);  // 60 degrees
    const float narrowest = std::tan(5.0f * 3.14159265f / 180.0f);
    struct Case {
        const char* what;
        std::array<float, 3> scene;  // board width, height, stack height (inches)
        float rise;                  // the finger's top above the stack's top
        float aspect;                // view width / height
        bool board_fills;            // the board can fill the view with the camera above the finger
    };
    const Case cases[] = {
        {"no finger, square view", {1.5f, 1.0f, 0.1f}, 0.0f, 1.0f, true},
        {"no finger, tall narrow view", {2.0f, 1.0f, 0.1f}, 0.0f, 0.5f, true},
        {"40 mm finger on the 40 x 30 mm example", {1.575f, 1.181f, 0.102f}, 1.576f, 1.3f, true},
        {"40 mm finger on an Arduino-sized board", {2.7f, 2.1f, 0.063f}, 1.576f, 1.6f, true},
        {"short finger", {2.0f, 2.0f, 0.1f}, 0.2f, 1.0f, true},
        {"tall finger on a small board", {0.4f, 0.3f, 0.06f}, 2.0f, 1.0f, false},
    };
    for (const Case& c : cases) {
        const Default_Camera cam = default_camera(c.scene, c.rise, c.aspect, widest);
        // The stack is centred on height zero, so its top is at half the stack height.
        const float D = cam.height - c.scene[2] / 2;  // above the board's top
        const float t = cam.tan_half_fov;
        // The small factors here and below allow for float rounding when the tangent sits exactly
        // on a limit.
        EXPECT_LE(t, widest * 1.0001f) << c.what;
        EXPECT_GE(t, narrowest * 0.9999f) << c.what;
        // The whole board in view, and filling most of its width or height.
        const float across = c.scene[0] / (2 * D * t * c.aspect), up = c.scene[1] / (2 * D * t);
        EXPECT_LT(std::max(across, up), 1.0f) << c.what;
        // For the 2.0 finger on the 0.4 board, the magnification limit below needs D of about
        // 8.67. Even the narrowest lens then spans about 1.52, so the board takes only about a
        // quarter of the view.
        if (c.board_fills) {
            EXPECT_GE(std::max(across, up), 0.7f) << c.what;
        }
        if (c.rise > 0) {
            // The finger's top is seen from above, near its own size at the board: no disc
            // that hides the board.
            ASSERT_GT(D, c.rise) << c.what;
            // The ratio is how much larger the fingertip looks than the same disc at the board. A
            // limit of 1.3 means D is at least 4.33 times the rise, about 6.83 for 1.576.
            EXPECT_LE(D / (D - c.rise), 1.3f) << c.what;
        } else {
            EXPECT_FLOAT_EQ(t, widest) << c.what << ": nothing in the way, the lens stays";
        }
    }
}
