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

TEST(Stamping, TargetOfAnotherSizeTakesTheSourceSize) {
    World w;
    Layer source(0, 1.0, 100, 100, 0.1, Raster(10000, 0), "", true, DXF_settings{}, Drill_settings{});
    source.pixels[5 + 100 * 7] = 1;
    source.pixels[99 + 100 * 99] = 1;
    struct Case { bool content; const char* err; };
    for (const Case& c : {Case{true, "Wrong layer size for layer in stamp_layer_on_layer\n"}, Case{false, ""}}) {
        Layer target(1, 1.0, 80, 80, 0.0, Raster(6400, 1), "", false, DXF_settings{}, Drill_settings{});
        if (c.content) target.source_path = "design.gbr";
        testing::internal::CaptureStderr();
        stamp_layer_on_layer(w, source, target);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(target.width, 100);
        EXPECT_EQ(target.height, 100);
        EXPECT_EQ(target.pixels, source.pixels);
    }
    // Same size: the target keeps its own metal and gains the source's.
    Layer target(1, 1.0, 100, 100, 0.0, Raster(10000, 0), "", false, DXF_settings{}, Drill_settings{});
    target.pixels[0] = 1;
    stamp_layer_on_layer(w, source, target);
    EXPECT_EQ(target.pixels[0], 1);
    EXPECT_EQ(target.pixels[5 + 100 * 7], 1);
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
