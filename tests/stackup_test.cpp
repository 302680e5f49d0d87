#include <gtest/gtest.h>

#include <string>

#include "debug_output.h"
#include "world.h"

namespace {

using Raster = std::vector<uint8_t>;

// A stack-up written bottom first as letters: D ordinary dielectric, S conductor slab,
// E electric, H hidden electric. Each layer is named by its letter and position.
std::vector<Layer> make_stack(const std::string& code, int32_t size = 2) {
    std::vector<Layer> layers;
    for (size_t i = 0; i < code.size(); ++i) {
        const char k = code[i];
        const int32_t type = (k == 'E' || k == 'H') ? 1 : 0;
        Layer l(type, 3.0, size, size, type ? 0.0 : 0.01, Raster(static_cast<size_t>(size * size), 0), "", k == 'D',
                DXF_settings{}, Drill_settings{});
        l.hidden = k == 'H';
        l.name = std::string(1, k) + std::to_string(i);
        layers.push_back(l);
    }
    return layers;
}

std::string names(const World& w) {
    std::string s;
    for (const Layer& l : w.layers) s += (s.empty() ? "" : " ") + l.name;
    return s;
}

std::string kinds(const World& w) {
    std::string s;
    for (const Layer& l : w.layers)
        s += l.type ? (l.hidden ? 'H' : 'E') : (l.via_drill_layer ? 'D' : 'S');
    return s;
}

TEST(StackupOrder, Alternation) {
    struct Case { const char* code; bool valid; };
    for (const Case& c : {Case{"", true}, Case{"D", true}, Case{"E", false}, Case{"ED", true}, Case{"DD", false},
                          Case{"EE", false}, Case{"DEDSE", false}, Case{"EDESEDE", true}})
        EXPECT_EQ(is_valid_layer_order(make_stack(c.code)), c.valid) << c.code;
    const auto stack = make_stack("EDE");
    EXPECT_TRUE(is_valid_layer_order_without(make_stack("DEDE"), 0));
    EXPECT_FALSE(is_valid_layer_order_without(stack, 1));
    EXPECT_FALSE(is_valid_layer_order_without(stack, 3));
    EXPECT_FALSE(is_valid_layer_order_without(stack, -1));
    EXPECT_EQ(stack.size(), 3u);
}

TEST(StackupEditing, AddLayerPutsAFillerOfTheOtherKindFirst) {
    struct Case { int32_t type; const char* before; const char* after; };
    for (const Case& c : {Case{1, "", "DE"}, Case{0, "", "ED"}, Case{1, "ED", "EDE"}, Case{1, "EDE", "EDEDE"},
                          Case{0, "EDE", "EDED"}, Case{0, "ED", "EDED"}}) {
        World w;
        w.layers = make_stack(c.before);
        w.add_layer(c.type, Raster{1, 0, 0, 1}, 2, 2, 4.2, 0.05, "", true, DXF_settings{}, Drill_settings{}, true);
        EXPECT_EQ(kinds(w), c.after) << c.before << " + " << c.type;
        const Layer& top = w.layers.back();
        EXPECT_TRUE(top.inverted);
        EXPECT_EQ(top.pixels, (Raster{1, 0, 0, 1}));
        if (w.layers.size() - std::string(c.before).size() == 2) {  // a filler was added
            const Layer& filler = w.layers[w.layers.size() - 2];
            EXPECT_EQ(filler.pixels, Raster(4, 0));
            EXPECT_EQ(filler.permittivity, 4.2);
            EXPECT_FALSE(filler.inverted);
            EXPECT_EQ(filler.thickness, filler.type ? 0.0 : 0.05);
        }
    }
}

TEST(StackupEditing, AddLayerOnTopAlwaysEndsWithANewElectricLayer) {
    World empty;
    empty.add_layer_on_top();
    EXPECT_EQ(kinds(empty), "EDE");
    for (const Layer& l : empty.layers) EXPECT_EQ(l.pixels, Raster{0});
    EXPECT_EQ(empty.layers[1].permittivity, 1.0);
    EXPECT_EQ(empty.layers[1].thickness, 0.1);

    World ending_dielectric;
    ending_dielectric.layers = make_stack("ED");
    ending_dielectric.add_layer_on_top();
    EXPECT_EQ(kinds(ending_dielectric), "EDE");

    World ending_electric;
    ending_electric.layers = make_stack("EDE");
    ending_electric.add_layer_on_top();
    EXPECT_EQ(kinds(ending_electric), "EDEDE");
    EXPECT_EQ(ending_electric.layers[3].permittivity, 3.0);  // the topmost dielectric's values
    EXPECT_EQ(ending_electric.layers[3].thickness, 0.01);
}

TEST(StackupEditing, MoveLayer) {
    struct Case { const char* stack; int32_t index; int32_t step; int32_t result; const char* after; };
    for (const Case& c : {
             Case{"DEDE", 0, +1, 2, "D2 E1 D0 E3"},
             Case{"DEDE", 2, -1, 0, "D2 E1 D0 E3"},
             Case{"EDEDE", 0, +1, 2, "E2 D1 E0 D3 E4"},
             // a single electric layer moves past a whole thick electric layer and back
             Case{"DEDESED", 1, +1, 5, "D0 E3 S4 E5 D2 E1 D6"},
             Case{"DESEDED", 5, -1, 1, "D0 E5 D4 E1 S2 E3 D6"},
             Case{"DEDE", 3, +1, 3, "D0 E1 D2 E3"},   // off the top
             Case{"DEDE", -1, +1, -1, "D0 E1 D2 E3"},
             Case{"DEDE", 0, -1, 0, "D0 E1 D2 E3"},
             Case{"DEDE", 1, 0, 1, "D0 E1 D2 E3"},
             Case{"EDESE", 0, +1, 4, "E2 S3 E4 D1 E0"},
             Case{"DESED", 1, +1, 1, "D0 E1 S2 E3 D4"},  // next to the slab: never valid
         }) {
        World w;
        w.layers = make_stack(c.stack);
        EXPECT_EQ(w.move_layer(c.index, c.step), c.result) << c.stack << " " << c.index << " " << c.step;
        EXPECT_EQ(names(w), c.after) << c.stack << " " << c.index << " " << c.step;
        EXPECT_TRUE(is_valid_layer_order(w.layers));
    }
}

TEST(StackupEditing, DeleteLayer) {
    struct Case {
        const char* stack;
        int32_t index;
        bool changed;
        int32_t selection;
        const char* after;
        const char* out;
    };
    for (const Case& c : {
             Case{"DEDE", 1, true, 2, "DHDE", ""},
             Case{"DEDE", 3, true, 2, "DEDH", ""},
             Case{"EDE", 1, false, 1, "EDE", ""},             // between two visible electric layers
             Case{"EDHDE", 1, true, 2, "EDE", ""},             // with the hidden layer above
             Case{"EDHDE", 3, true, 2, "EDE", ""},             // with the hidden layer below
             Case{"DESED", 2, true, 1, "DHD", ""},             // thick electric: slab, upper face go
             Case{"SED", 0, false, 0, "SED", "Size error in delete_layer\n"},
             Case{"DSD", 1, false, 1, "DSD", "Bad layer formatting for thick electric in delete_layer\n"},
             Case{"DE", 2, false, 2, "DE", ""},
             Case{"DE", -1, false, -1, "DE", ""},
         }) {
        World w;
        w.layers = make_stack(c.stack);
        int32_t index = c.index;
        Verbose_Output_Scope verbose;
        testing::internal::CaptureStdout();
        EXPECT_EQ(w.delete_layer(index), c.changed) << c.stack << " " << c.index;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.stack << " " << c.index;
        EXPECT_EQ(index, c.selection) << c.stack << " " << c.index;
        EXPECT_EQ(kinds(w), c.after) << c.stack << " " << c.index;
    }
}

TEST(StackupEditing, DeletedElectricLayerIsClearedButKeepsItsIdentity) {
    World w;
    w.layers = make_stack("DED");
    Layer& e = w.layers[1];
    e.pixels = {1, 1, 0, 1};
    e.source_path = "top.gbr";
    e.source_bytes = {'x'};
    e.mirror_x = e.inverted = true;
    e.dxf_settings.is_dxf = true;
    e.drill_settings.decimals = 3;
    e.per_layer_sheet_resistance = 0.2;
    e.additional_filenames = {"more"};
    e.additional_files = {{'y'}};
    int32_t index = 1;
    ASSERT_TRUE(w.delete_layer(index));
    const Layer& h = w.layers[1];
    EXPECT_TRUE(h.hidden);
    EXPECT_EQ(h.pixels, Raster(4, 0));
    EXPECT_TRUE(h.source_path.empty() && h.source_bytes.empty());
    EXPECT_FALSE(h.mirror_x || h.inverted || h.dxf_settings.is_dxf);
    EXPECT_EQ(h.drill_settings.decimals, 4);
    EXPECT_EQ(h.name, "E1");
    EXPECT_EQ(h.per_layer_sheet_resistance, 0.2);
    EXPECT_EQ(h.additional_filenames.size(), 1u);
}

// Pixel (x, y) is column x from the board's left edge and row y from its top edge in every raster,
// whatever its size: the metal lists below are places on the board.
using Places = std::vector<std::pair<int32_t, int32_t>>;

Layer raster_layer(int32_t type, int32_t width, int32_t height, const Places& metal, const char* path) {
    Layer l(type, 1.0, width, height, type ? 0.0 : 0.1, Raster(static_cast<size_t>(width) * height, 0), "",
            type == 0, DXF_settings{}, Drill_settings{});
    l.source_path = path;  // named only: nothing is read
    for (const auto& [x, y] : metal) l.pixels[static_cast<size_t>(x) + static_cast<size_t>(width) * y] = 1;
    return l;
}

Places metal_of(const Layer& l) {
    Places out;
    for (int32_t y = 0; y < l.height; ++y)
        for (int32_t x = 0; x < l.width; ++x)
            if (l.pixels[static_cast<size_t>(x) + static_cast<size_t>(l.width) * y]) out.emplace_back(x, y);
    return out;
}

TEST(Stamping, RastersOfDifferentSizesKeepTheTargetsCopper) {
    // The source's metal: one via where both rasters reach and one in the source's far corner.
    // A target with copper of its own keeps its size and copper; one without any takes the
    // source's size. Metal the target cannot hold is reported.
    // The message names both layers and their sizes.
    const std::string err = "Wrong layer size for layer in stamp_layer_on_layer: metal of layer (vias.drl), ";
    struct Case {
        const char* what;
        int32_t sw, sh;          // source size
        int32_t tw, th;          // target size
        Places target_metal;     // the target's own copper
        const char* path;        // the target's design file
        int32_t rw, rh;          // the target's size after stamping
        Places result;
        std::string stderr_text;
    };
    const Case cases[] = {
        {"source wider", 7, 5, 6, 5, {{0, 0}, {5, 4}}, "top.gbr", 6, 5, {{0, 0}, {1, 1}, {5, 4}},
         err + "7 x 5 pixels, lies beyond layer (top.gbr), 6 x 5 pixels\n"},
        {"source narrower", 5, 5, 6, 5, {{0, 0}, {5, 4}}, "top.gbr", 6, 5, {{0, 0}, {1, 1}, {4, 4}, {5, 4}}, ""},
        {"source taller", 6, 6, 6, 5, {{0, 0}, {5, 4}}, "top.gbr", 6, 5, {{0, 0}, {1, 1}, {5, 4}},
         err + "6 x 6 pixels, lies beyond layer (top.gbr), 6 x 5 pixels\n"},
        {"source shorter", 6, 4, 6, 5, {{0, 0}, {5, 4}}, "top.gbr", 6, 5, {{0, 0}, {1, 1}, {5, 3}, {5, 4}}, ""},
        {"source larger both ways", 8, 7, 6, 5, {{2, 3}}, "", 6, 5, {{1, 1}, {2, 3}},
         err + "8 x 7 pixels, lies beyond layer, 6 x 5 pixels\n"},
        {"source smaller both ways", 3, 2, 6, 5, {{5, 4}}, "top.gbr", 6, 5, {{1, 1}, {2, 1}, {5, 4}}, ""},
        {"no copper, with a design", 7, 6, 6, 5, {}, "top.gbr", 7, 6, {{1, 1}, {6, 5}}, ""},
        {"no copper, larger target", 3, 2, 6, 5, {}, "", 3, 2, {{1, 1}, {2, 1}}, ""},
        {"placeholder", 6, 5, 1, 1, {}, "", 6, 5, {{1, 1}, {5, 4}}, ""},
        {"same size", 6, 5, 6, 5, {{0, 0}}, "top.gbr", 6, 5, {{0, 0}, {1, 1}, {5, 4}}, ""},
    };
    World w;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Layer source = raster_layer(0, c.sw, c.sh, {{1, 1}, {c.sw - 1, c.sh - 1}}, "vias.drl");
        Layer target = raster_layer(1, c.tw, c.th, c.target_metal, c.path);
        testing::internal::CaptureStderr();
        stamp_layer_on_layer(w, source, target);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text);
        EXPECT_EQ(target.width, c.rw);
        EXPECT_EQ(target.height, c.rh);
        ASSERT_EQ(target.pixels.size(), static_cast<size_t>(c.rw) * c.rh);
        EXPECT_EQ(metal_of(target), c.result);
    }
}

TEST(Stamping, ViasReachBothNeighboursOfOtherSizes) {
    // E0 D1 E2 D3 E4: the copper layers E0 and E4 were fitted to the board (5 x 4) and hold buttons,
    // the drill layers were not (6 x 4 and 5 x 5); E2 is an empty placeholder.
    World w;
    w.layers = {raster_layer(1, 5, 4, {{0, 0}, {1, 0}}, "bottom.gbr"), raster_layer(0, 6, 4, {{1, 1}, {5, 3}}, "a.drl"),
                raster_layer(1, 1, 1, {}, ""), raster_layer(0, 5, 5, {{2, 0}, {4, 4}}, "b.drl"),
                raster_layer(1, 5, 4, {{3, 2}}, "top.gbr")};
    testing::internal::CaptureStderr();
    w.restamp_layers();
    // D1's via in column 5 lies beyond E0; D3's via in row 4 lies below E2 (by then 6 x 4) and E4.
    // Each message names the two layers by their place in the stack-up.
    const std::string prefix = "Wrong layer size for layer in stamp_layer_on_layer: metal of ";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              prefix + "layer 2 from the bottom (a.drl), 6 x 4 pixels, lies beyond layer 1 from the bottom (bottom.gbr), 5 x 4 pixels\n" +
                  prefix + "layer 4 from the bottom (b.drl), 5 x 5 pixels, lies beyond layer 3 from the bottom, 6 x 4 pixels\n" +
                  prefix + "layer 4 from the bottom (b.drl), 5 x 5 pixels, lies beyond layer 5 from the bottom (top.gbr), 5 x 4 pixels\n");
    EXPECT_EQ(metal_of(w.layers[0]), (Places{{0, 0}, {1, 0}, {1, 1}}));
    EXPECT_EQ(w.layers[0].width, 5);
    // The placeholder takes D1's size and then gains D3's vias over the pixels both share.
    EXPECT_EQ(w.layers[2].width, 6);
    EXPECT_EQ(w.layers[2].height, 4);
    EXPECT_EQ(metal_of(w.layers[2]), (Places{{2, 0}, {1, 1}, {5, 3}}));
    EXPECT_EQ(metal_of(w.layers[4]), (Places{{2, 0}, {3, 2}}));
    EXPECT_EQ(w.layers[4].height, 4);
}

TEST(Stamping, RestampCarriesViasAndSlabsToTheirNeighbours) {
    // E0 D1(vias) E2 D3(vias) E4 S5(design) E6 D7 E8; each 2x2.
    World w;
    w.layers = make_stack("EDEDESEDE");
    auto set = [&](size_t layer, Raster r, const char* path) {
        w.layers[layer].pixels = r;
        w.layers[layer].source_path = path;
    };
    set(1, {1, 0, 0, 0}, "vias.drl");
    set(3, {0, 1, 0, 0}, "vias2.drl");
    set(5, {0, 0, 0, 1}, "slab.gbr");
    set(7, {0, 0, 1, 0}, "");  // no content: cleared, stamps nothing
    w.layers[0].pixels = {1, 1, 1, 1};  // an electric layer without a design is emptied first
    w.restamp_layers();
    EXPECT_EQ(w.layers[0].pixels, (Raster{1, 0, 0, 0}));
    EXPECT_EQ(w.layers[2].pixels, (Raster{1, 1, 0, 0}));
    EXPECT_EQ(w.layers[4].pixels, (Raster{0, 1, 0, 1}));
    EXPECT_EQ(w.layers[5].pixels, (Raster{0, 1, 0, 1}));  // vias of D3 reach the slab beyond E4
    EXPECT_EQ(w.layers[6].pixels, (Raster{0, 0, 0, 1}));
    EXPECT_EQ(w.layers[7].pixels, Raster(4, 0));
    EXPECT_EQ(w.layers[8].pixels, Raster(4, 0));
}

TEST(Stamping, RestampReplaysTheEditorOfALayerWithoutADesign) {
    World w(0.0, 2.0, 0.0, 2.0, 1.0, false);
    w.layers = make_stack("DED");
    Layer& e = w.layers[1];
    e.editor.set_bitmap(make_editor_bitmap(w, e));
    Stroke s;
    s.kind = static_cast<int32_t>(Stroke_kind::filled_rectangle);
    s.points = {{0.0, 0.0, 0.0}, {0.9, 0.9, 0.0}};  // the bottom-left pixel (row 1, column 0)
    e.editor.add_stroke(s);
    w.restamp_layers();
    EXPECT_EQ(w.layers[1].pixels, (Raster{0, 0, 1, 0}));
}

}  // namespace

namespace {
TEST(StackupEditing, AddLayerKeepsTheGivenViaFlagOnlyForADielectric) {
    World w;
    w.add_layer(0, Raster{0}, 1, 1, 2.0, 0.05, "", false, DXF_settings{}, Drill_settings{}, false);
    w.add_layer(1, Raster{0}, 1, 1, 2.0, 0.05, "", false, DXF_settings{}, Drill_settings{}, false);
    EXPECT_EQ(kinds(w), "ESE");
}
}  // namespace
