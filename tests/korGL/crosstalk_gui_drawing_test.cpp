// The crosstalk diagram's drawing pieces on draw-list output: pictograms, wire routes with their
// separation and hops, redundant-connection marks, capacitance annotations.
#include <gtest/gtest.h>

#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui/imgui.h>
#include <imgui/imgui_internal.h>

#include <cmath>
#include <random>

#include "imgui_test_context.h"
#include "korGL/crosstalk_gui_drawing.h"
#include "korGL/crosstalk_gui_model.h"

using namespace crosstalk_gui;

namespace {

const ImU32 red = IM_COL32(128, 0, 0, 255);
const ImU32 grey_text = IM_COL32(128, 128, 128, 255);
const ImU32 annotation = IM_COL32(200, 0, 0, 155);
const ImU32 label_fill = IM_COL32(200, 200, 200, 155);

// Crisp geometry: every stroke is an exact quad of its thickness in the symbol's colour.
struct Crisp_Context : Imgui_Test_Context {
    Crisp_Context() {
        ImGuiStyle& s = ImGui::GetStyle();
        s.AntiAliasedLines = s.AntiAliasedLinesUseTex = s.AntiAliasedFill = false;
    }
    void symbol(uint32_t code, ImVec2 c, int scale, bool labels, int rotation, bool swapped) {
        frame([&] { draw_component_symbol(ImGui::GetWindowDrawList(), code, c, red, scale, labels, rotation, swapped); });
    }
    // Dear ImGui draws an unsmoothed line half a pixel right of and below its end points.
    static bool inked(ImVec2 p, ImU32 color = red) { return covered_by_color(p + ImVec2(0.5f, 0.5f), color); }
    static size_t count(ImU32 color = red) { return vertices_of_color(color).size(); }
};

const ImVec2 c(200, 200);

// An annotation's label placed with nothing else around and drawn.
void draw_alone(const Annotation_Label& label) {
    const ImGuiViewport* v = ImGui::GetMainViewport();
    draw_annotation_labels({label}, place_annotation_labels({label}, {}, v->Pos, v->Pos + v->Size));
}

TEST(CrosstalkSymbols, UnknownCodesAndTheJunctionDrawNothing) {
    Crisp_Context ui;
    for (uint32_t code : {0u, 13u, 18u, 1000u, static_cast<uint32_t>(-1)}) {
        ui.symbol(code, c, 4, true, 0, false);
        EXPECT_EQ(Crisp_Context::count(), 0u) << code;
    }
}

TEST(CrosstalkSymbols, ResistorZigzagLeadsAndArrowsOnlyWithLabels) {
    Crisp_Context ui;
    ui.symbol(7, c, 4, true, 0, false);
    // Zigzag (-4s,0) (-3s,-3s) (-s,3s) (s,-3s) (3s,3s) (4s,0), s = 4.
    EXPECT_TRUE(Crisp_Context::inked(ImVec2(186, 194)));  // between (-3s,-3s) and (-s,3s)
    EXPECT_TRUE(Crisp_Context::inked(ImVec2(200, 200)));  // middle of (-s,3s)-(s,-3s)
    EXPECT_TRUE(Crisp_Context::inked(ImVec2(178, 200)));  // left lead
    EXPECT_TRUE(Crisp_Context::inked(ImVec2(222, 200)));  // right lead
    EXPECT_FALSE(Crisp_Context::inked(ImVec2(200, 190)));
    // Outward arrow at the left terminal (176, 200): from (179, 196) to the tip (175, 200).
    EXPECT_TRUE(Crisp_Context::inked(ImVec2(177, 198)));
    const size_t with_labels = Crisp_Context::count();
    ui.symbol(7, c, 4, false, 0, false);
    EXPECT_FALSE(Crisp_Context::inked(ImVec2(177, 198)));
    EXPECT_TRUE(Crisp_Context::inked(ImVec2(200, 200)));
    EXPECT_LT(Crisp_Context::count(), with_labels);
}

TEST(CrosstalkSymbols, GroundMarkTurnedOnceLiesLeftOfTheCentreWithItsTextAtTheBarEnd) {
    Crisp_Context ui;
    ui.symbol(1, c, 4, true, 1, false);
    EXPECT_TRUE(Crisp_Context::inked(ImVec2(192, 200)));   // stem towards -x
    EXPECT_TRUE(Crisp_Context::inked(ImVec2(184, 192)));   // bar, vertical at x = c.x - 4s
    EXPECT_TRUE(Crisp_Context::inked(ImVec2(184, 208)));
    EXPECT_FALSE(Crisp_Context::inked(ImVec2(200, 208)));  // where the unturned stem would be
    // "GND" in grey starting at the turned bar end (-3s, 4s) -> (184, 188).
    const auto text = Imgui_Test_Context::vertices_of_color(grey_text);
    ASSERT_FALSE(text.empty());
    float min_x = 1e9f, min_y = 1e9f;
    for (const ImVec2& v : text) min_x = std::min(min_x, v.x), min_y = std::min(min_y, v.y);
    EXPECT_NEAR(min_x, 184, 2);
    EXPECT_NEAR(min_y, 188, 4);
    ui.symbol(1, c, 4, false, 1, false);
    EXPECT_TRUE(Imgui_Test_Context::vertices_of_color(grey_text).empty());
}

TEST(CrosstalkSymbols, RotationOutsideZeroToThreeDrawsUnturned) {
    Crisp_Context ui;
    for (uint32_t code : {5u, 9u, 10u, 12u}) {
        ui.symbol(code, c, 4, true, 0, false);
        const auto plain = Imgui_Test_Context::vertices_of_color(red);
        for (int r : {4, -1, 7}) {
            ui.symbol(code, c, 4, true, r, false);
            const auto turned = Imgui_Test_Context::vertices_of_color(red);
            ASSERT_EQ(turned.size(), plain.size()) << code << " r " << r;
            for (size_t i = 0; i < plain.size(); ++i) {
                EXPECT_EQ(turned[i].x, plain[i].x);
                EXPECT_EQ(turned[i].y, plain[i].y);
            }
        }
    }
}

TEST(CrosstalkSymbols, SwappedPairMovesTheTickToTheLowerLead) {
    Crisp_Context ui;
    // Driver pair: tick (3.5s, p - s)-(3.5s, p + s), p = -3s, or 3s when swapped.
    ui.symbol(16, c, 4, true, 0, false);
    EXPECT_TRUE(Crisp_Context::inked(ImVec2(214, 186)));
    EXPECT_FALSE(Crisp_Context::inked(ImVec2(214, 214)));
    ui.symbol(16, c, 4, true, 0, true);
    EXPECT_FALSE(Crisp_Context::inked(ImVec2(214, 186)));
    EXPECT_TRUE(Crisp_Context::inked(ImVec2(214, 214)));
    // Swapping changes nothing of a one-pin driver.
    ui.symbol(14, c, 4, true, 0, false);
    const size_t one = Crisp_Context::count();
    ui.symbol(14, c, 4, true, 0, true);
    EXPECT_EQ(Crisp_Context::count(), one);
}

TEST(CrosstalkSymbols, OscilloscopeDashesStayOnePixelEveryThreeSoALargerScaleHasMore) {
    Crisp_Context ui;
    // The horizontal cross-hair at dy = 0 between the screen's left edge (-5s) and s: inked on
    // the dash starts, bare between them.
    ui.symbol(9, c, 4, false, 0, false);
    EXPECT_TRUE(Crisp_Context::inked(ImVec2(180.5f, 200)));  // dash -20 .. -19
    EXPECT_FALSE(Crisp_Context::inked(ImVec2(182.5f, 200)));
    EXPECT_TRUE(Crisp_Context::inked(ImVec2(183.5f, 200)));  // next dash -17 .. -16
    ui.symbol(9, c, 3, false, 0, false);
    const size_t small = Crisp_Context::count();
    ui.symbol(9, c, 6, false, 0, false);
    EXPECT_GT(Crisp_Context::count(), small);
}

TEST(CrosstalkSymbols, RotateQuarterTurnsAboutTheCentre) {
    const ImVec2 p(210, 195);  // d = (10, -5)
    const ImVec2 r1 = rotate_quarter_turns(1, c, p), r2 = rotate_quarter_turns(2, c, p), r3 = rotate_quarter_turns(3, c, p);
    EXPECT_EQ(r1.x, 205);
    EXPECT_EQ(r1.y, 210);
    EXPECT_EQ(r2.x, 190);
    EXPECT_EQ(r2.y, 205);
    EXPECT_EQ(r3.x, 195);
    EXPECT_EQ(r3.y, 190);
    EXPECT_EQ(rotate_quarter_turns(4, c, p).x, 210);
}

void expect_path(const Wire_Path& got, std::vector<ImVec2> want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_FLOAT_EQ(got[i].x, want[i].x) << "point " << i;
        EXPECT_FLOAT_EQ(got[i].y, want[i].y) << "point " << i;
    }
}

TEST(CrosstalkWires, RoutesJoinTheNearestSideMiddlesLowerSidesFirstOnEqualCost) {
    expect_path(make_l_route(ImVec2(1, 2), ImVec2(5, 9)), {{1, 2}, {1, 9}, {5, 9}});
    // Side by side, all sides free: A's right middle to B's left middle.
    expect_path(route_wire(ImVec2(0, 0), ImVec2(200, 0), -1, -1, ImVec2(64, 64), ImVec2(64, 64)),
                {{64, 32}, {64, 32}, {200, 32}});
    // To the mouse (a point): bottom (2) and right (3) both cost 304; the lower side wins.
    expect_path(route_wire(ImVec2(0, 0), ImVec2(200, 200), -1, 0, ImVec2(64, 64), ImVec2(0, 0)),
                {{32, 64}, {32, 200}, {200, 200}});
    // A fixed start side is kept even when another would be shorter.
    expect_path(route_wire_to_node(ImVec2(0, 0), ImVec2(200, 0), 1, ImVec2(64, 64), ImVec2(96, 64)),
                {{0, 32}, {0, 32}, {200, 32}});
}

TEST(CrosstalkWires, HopsBumpUpOnHorizontalsAndLeftOnVerticalsInTheDirectionOfTravel) {
    Wire_Path h = {{0, 10}, {20, 10}};
    EXPECT_EQ(insert_crossing_hop(h, 0, 0.5), 4);
    expect_path(h, {{0, 10}, {7, 10}, {7, 7}, {13, 7}, {13, 10}, {20, 10}});
    Wire_Path back = {{20, 10}, {0, 10}};
    insert_crossing_hop(back, 0, 0.5);
    expect_path(back, {{20, 10}, {13, 10}, {13, 7}, {7, 7}, {7, 10}, {0, 10}});
    Wire_Path v = {{5, 0}, {5, 20}};
    insert_crossing_hop(v, 0, 0.25);
    expect_path(v, {{5, 0}, {5, 2}, {2, 2}, {2, 8}, {5, 8}, {5, 20}});
}

TEST(CrosstalkWires, LaterWiresMoveOffEarlierOnesAndHopOverTheirCrossings) {
    Crisp_Context ui;
    const ImU32 green = IM_COL32(0, 128, 0, 255);
    std::vector<Wire_Path> drawn;
    Wire_Path first, along, beside, crossing, from_on, to_on;
    ui.frame([&] {
        ImDrawList* list = ImGui::GetWindowDrawList();
        first = {{100, 0}, {100, 100}};
        draw_wire_path(list, first, green, drawn, {}, 3);
        // Along the same vertical: 2d = 6 pixels to the right, its end points with it.
        along = {{100, 50}, {100, 150}, {200, 150}};
        draw_wire_path(list, along, green, drawn, {}, 3);
        // Left of it within 2d: to the left.
        beside = {{98, 10}, {98, 40}};
        draw_wire_path(list, beside, green, drawn, {}, 3);
        // Straight across the first wire at y = 20: a hop upwards at x = 100.
        crossing = {{150, 20}, {150, 20}, {50, 20}};
        draw_wire_path(list, crossing, green, drawn, {}, 3);
    });
    expect_path(first, {{100, 0}, {100, 100}});
    expect_path(along, {{106, 50}, {106, 150}, {200, 150}});
    expect_path(beside, {{94, 10}, {94, 40}});
    // Crosses `first` at x = 100, `beside` at x = 94 and `along`'s run is below y = 50.
    expect_path(crossing, {{150, 20}, {150, 20}, {103, 20}, {103, 17}, {97, 17}, {97, 20}, {97, 20},
                           {97, 17}, {91, 17}, {91, 20}, {50, 20}});
    ASSERT_EQ(drawn.size(), 4u);
    EXPECT_EQ(drawn.back().size(), crossing.size());
    // End dots of radius d at both ends, in the wire's colour.
    EXPECT_TRUE(Crisp_Context::inked(ImVec2(50 - 2, 20), green));
    EXPECT_TRUE(Crisp_Context::inked(ImVec2(100 + 2, 0), green));

    // A crossing at the start of the later segment counts, one at its end does not.
    std::vector<Wire_Path> one = {{{0, 50}, {100, 50}}};
    from_on = {{50, 50}, {50, 100}};
    to_on = {{60, 0}, {60, 50}};
    ui.frame([&] {
        draw_wire_path(ImGui::GetWindowDrawList(), from_on, green, one, {}, 3);
        std::vector<Wire_Path> again = {{{0, 50}, {100, 50}}};
        draw_wire_path(ImGui::GetWindowDrawList(), to_on, green, again, {}, 3);
    });
    EXPECT_EQ(from_on.size(), 6u);
    EXPECT_EQ(to_on.size(), 2u);
}

TEST(CrosstalkWires, MouseWithinHalfWidthOfASegmentHoversThePath) {
    Crisp_Context ui;
    ImGui::GetStyle().TouchExtraPadding = ImVec2(0, 0);
    bool near = false, far = false;
    ui.mouse_at(ImVec2(52, 22));
    ui.frame([&] {});
    ui.frame([&] {
        std::vector<Wire_Path> drawn;
        Wire_Path p = {{10, 20}, {90, 20}};
        near = draw_wire_path(ImGui::GetWindowDrawList(), p, red, drawn, {}, 3);
        Wire_Path q = {{10, 30}, {90, 30}};
        far = draw_wire_path(ImGui::GetWindowDrawList(), q, red, drawn, {}, 3);
    });
    EXPECT_TRUE(near);
    EXPECT_FALSE(far);
    Wire_Path empty;
    std::vector<Wire_Path> drawn;
    ui.frame([&] { EXPECT_FALSE(draw_wire_path(ImGui::GetWindowDrawList(), empty, red, drawn, {}, 3)); });
    EXPECT_TRUE(drawn.empty());
}

TEST(CrosstalkWires, RouteChoiceAndStrictCrossing) {
    const Wire_Path straight = {{0, 0}, {100, 0}};
    const Wire_Path bent = {{0, 0}, {50, 0}, {50, 50}};
    const Wire_Path also_straight = {{0, 1}, {100, 1}};
    expect_path(choose_wire_route({bent, straight}), straight);
    expect_path(choose_wire_route({straight, also_straight}), also_straight);  // ties go to the later
    ImVec2 at;
    EXPECT_DOUBLE_EQ(segment_crossing({0, 0}, {10, 10}, {0, 10}, {10, 0}, at), 0.5);
    EXPECT_FLOAT_EQ(at.x, 5);
    EXPECT_FLOAT_EQ(at.y, 5);
    EXPECT_EQ(segment_crossing({0, 0}, {10, 0}, {10, -5}, {10, 5}, at), -1);  // at an end
    EXPECT_EQ(segment_crossing({0, 0}, {10, 0}, {0, 1}, {10, 1}, at), -1);    // parallel
}

Custom_Component part(uint16_t type, double value, const std::string& label) {
    Custom_Component c(type, value, "", -2, -2);
    c.label = label;
    return c;
}

TEST(CrosstalkWires, RedundantConnectionsAreMarked) {
    // Two wires between R1 and C1: the second is marked, terminals not compared.
    Custom_Components cc;
    cc.items = {part(custom_resistor, 100, "R1"), part(custom_capacitor, 1e-10, "C1")};
    cc.wires = {{0, 1}, {1, 0}};
    cc.wire_ends = {{0, 0}, {1, 1}};
    Redundant_Marks m = mark_redundant_connections(cc, connection_counts(cc));
    EXPECT_EQ(m.wire, (std::vector<bool>{false, true}));

    // An automatic junction with one connection left: that wire leads nowhere.
    Custom_Component automatic = part(custom_wire_junction, automatic_junction_value, "");
    cc.items = {part(custom_resistor, 100, "R1"), automatic};
    cc.wires = {{0, 1}};
    cc.wire_ends = {{0, 1}};
    m = mark_redundant_connections(cc, connection_counts(cc));
    EXPECT_EQ(m.wire, (std::vector<bool>{true}));
    // Tied to an electrode it has two connections and stays.
    cc.items[1].from = 4;
    m = mark_redundant_connections(cc, connection_counts(cc));
    EXPECT_EQ(m.wire, (std::vector<bool>{false}));
    // Only its tie left: the tie is the marked link.
    cc.wires.clear();
    cc.wire_ends.clear();
    m = mark_redundant_connections(cc, connection_counts(cc));
    EXPECT_EQ(m.left_link, (std::vector<bool>{false, true}));

    // Two user junctions wired only to each other reach nothing; a chain from R1 is kept.
    Custom_Component user = part(custom_wire_junction, 0, " ");
    cc.items = {part(custom_resistor, 100, "R1"), user, user, user, user};
    cc.wires = {{0, 1}, {1, 2}, {3, 4}};
    cc.wire_ends = {{1, 1}, {1, 1}, {1, 1}};
    m = mark_redundant_connections(cc, connection_counts(cc));
    EXPECT_EQ(m.wire, (std::vector<bool>{false, false, true}));
}

TEST(CrosstalkAnnotations, GroundCapacitanceIsSelfLessTheCouplingsUnderTheNode) {
    EXPECT_EQ(capacitance_label(0.5e-12), "0.500000 pF");
    EXPECT_EQ(capacitance_label(-0.25e-12), "-0.250000 pF");
    Crisp_Context ui;
    const std::vector<std::vector<double>> m = {{1e-12, 0.25e-12}, {0.25e-12, 2e-12}};
    ui.frame([&] { draw_alone(draw_ground_capacitance(ImVec2(100, 100), ImVec2(96, 64), m, 0)); });
    // Stem from the bottom middle (148, 164) down 32, bars at +32, +36, +40.
    EXPECT_TRUE(Crisp_Context::inked(ImVec2(148, 180), annotation));
    EXPECT_TRUE(Crisp_Context::inked(ImVec2(135, 196), annotation));
    EXPECT_TRUE(Crisp_Context::inked(ImVec2(146, 204), annotation));
    EXPECT_FALSE(Crisp_Context::inked(ImVec2(135, 204), annotation));
    // The label box starts 8 right of and 8 below the stem's top, less its 2-pixel margin.
    const auto box = Imgui_Test_Context::vertices_of_color(label_fill);
    ASSERT_FALSE(box.empty());
    float min_x = 1e9f, min_y = 1e9f, max_x = 0;
    for (const ImVec2& v : box) min_x = std::min(min_x, v.x), min_y = std::min(min_y, v.y), max_x = std::max(max_x, v.x);
    EXPECT_NEAR(min_x, 154, 0.5);
    EXPECT_NEAR(min_y, 170, 0.5);
    EXPECT_NEAR(max_x - min_x, ImGui::CalcTextSize("0.750000 pF").x + 4, 1.5);
    // An index beyond the matrix draws nothing.
    ui.frame([&] { EXPECT_TRUE(draw_ground_capacitance(ImVec2(100, 100), ImVec2(96, 64), m, 2).text.empty()); });
    EXPECT_TRUE(Imgui_Test_Context::vertices_of_color(annotation).empty());
}

// The link of two nodes alone and its label.
Annotation_Label link_alone(ImVec2 a, ImVec2 a_size, ImVec2 b, ImVec2 b_size, ImVec2 canvas_min, ImVec2 canvas_max,
                            double capacitance) {
    const std::vector<Screen_Box> nodes{Screen_Box{a, a + a_size}, Screen_Box{b, b + b_size}};
    return draw_coupling_curve(Coupling_Router(nodes).path(0, 1, canvas_min, canvas_max), nodes, 0, 1, capacitance);
}

TEST(CrosstalkAnnotations, CouplingCurveJoinsTheFacingSidesAndIsLabelledUnlessZero) {
    Crisp_Context ui;
    // d = 400 / 800: side points at half of each side; right of A (96, 32) faces left of B (400, 32).
    ui.frame([&] {
        draw_alone(link_alone(ImVec2(0, 0), ImVec2(96, 64), ImVec2(400, 0), ImVec2(96, 64), ImVec2(0, 0),
                                       ImVec2(800, 600), 0.0));
    });
    const auto curve = Imgui_Test_Context::vertices_of_color(annotation);
    ASSERT_FALSE(curve.empty());
    float min_x = 1e9f, max_x = 0;
    for (const ImVec2& v : curve) {
        EXPECT_NEAR(v.y, 32, 1);
        min_x = std::min(min_x, v.x), max_x = std::max(max_x, v.x);
    }
    EXPECT_NEAR(min_x, 96, 1);
    EXPECT_NEAR(max_x, 400, 1);
    EXPECT_TRUE(Imgui_Test_Context::vertices_of_color(label_fill).empty());  // 0 F: no label
    ui.frame([&] {
        draw_alone(link_alone(ImVec2(0, 0), ImVec2(96, 64), ImVec2(400, 0), ImVec2(96, 64), ImVec2(0, 0),
                                       ImVec2(800, 600), 0.3e-12));
    });
    const auto box = Imgui_Test_Context::vertices_of_color(label_fill);
    ASSERT_FALSE(box.empty());
    float bx0 = 1e9f, bx1 = 0;
    for (const ImVec2& v : box) bx0 = std::min(bx0, v.x), bx1 = std::max(bx1, v.x);
    EXPECT_NEAR((bx0 + bx1) / 2, 248, 1);  // centred on the curve's middle

    // Nodes stacked at the view's left edge: the curve bulges out of the view on their left, and
    // the label goes beside the nodes, whole, instead of over their fields or cut at the edge.
    const ImVec2 a(0, 100), b(0, 300), size(96, 64);
    ui.frame([&] { draw_alone(link_alone(a, size, b, size, ImVec2(0, 0), ImVec2(800, 600), 0.092164e-12)); });
    const auto side = Imgui_Test_Context::vertices_of_color(label_fill);
    ASSERT_FALSE(side.empty());
    float sx0 = 1e9f, sx1 = 0, sy0 = 1e9f, sy1 = 0;
    for (const ImVec2& v : side) sx0 = std::min(sx0, v.x), sx1 = std::max(sx1, v.x), sy0 = std::min(sy0, v.y), sy1 = std::max(sy1, v.y);
    EXPECT_GE(sx0, 0);
    EXPECT_GE(sx0, size.x);  // right of both nodes
    EXPECT_NEAR(sx1 - sx0, ImGui::CalcTextSize("0.092164 pF").x + 4, 1.5);
    EXPECT_GT(sy1, b.y - 100);
}

// Whether a polyline passes through the inside of a box shrunk by `inset` pixels on every side,
// looked at every quarter pixel along it.
bool passes_through(const std::vector<ImVec2>& path, const Screen_Box& box, float inset) {
    for (size_t k = 1; k < path.size(); ++k) {
        const ImVec2 p = path[k - 1], q = path[k];
        const int steps = std::max(1, static_cast<int>(std::ceil(std::hypot(q.x - p.x, q.y - p.y) * 4)));
        for (int s = 0; s <= steps; ++s) {
            const ImVec2 at = p + (q - p) * (static_cast<float>(s) / steps);
            if (at.x > box.min.x + inset && at.x < box.max.x - inset && at.y > box.min.y + inset && at.y < box.max.y - inset)
                return true;
        }
    }
    return false;
}

// Distance of a point from a box's outline.
float off_outline(ImVec2 p, const Screen_Box& b) {
    const float dx = std::max({b.min.x - p.x, 0.0f, p.x - b.max.x}), dy = std::max({b.min.y - p.y, 0.0f, p.y - b.max.y});
    if (dx > 0 || dy > 0) return std::hypot(dx, dy);
    return std::min({p.x - b.min.x, b.max.x - p.x, p.y - b.min.y, b.max.y - p.y});
}

// The diagram's links among many nodes: the electrodes' column at the left (tight, as the window
// stacks it, or spaced), wide electrode nodes and components strewn over the canvas apart from
// each other. Every link of every node to every other runs from the one's outline to the other's
// and passes through no other node, nor through its own two.
TEST(CrosstalkAnnotations, CouplingCurvesGoRoundTheNodesTheyDoNotLink) {
    const ImVec2 canvas_min(0, 0), canvas_max(800, 600);
    size_t routed = 0;
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        std::mt19937 random(seed);
        std::vector<Screen_Box> nodes;
        const float pitch = seed % 2 ? 57.0f : 72.0f;  // 7 or 22 pixels between the column's nodes
        for (int k = 0; k < 8; ++k) nodes.push_back(Screen_Box{ImVec2(8, 20 + pitch * k), ImVec2(104, 70 + pitch * k)});
        std::uniform_real_distribution<float> x(130, 760), y(0, 560);
        const auto apart = [&](const Screen_Box& b) {
            for (const Screen_Box& n : nodes)
                if (b.min.x < n.max.x + 20 && n.min.x < b.max.x + 20 && b.min.y < n.max.y + 20 && n.min.y < b.max.y + 20)
                    return false;
            return true;
        };
        for (int k = 0, tries = 0; k < 14 && tries < 10000; ++tries) {
            const ImVec2 p(x(random), y(random));
            const ImVec2 size = k % 3 == 0 ? ImVec2(150, 90) : ImVec2(64, 64);
            const Screen_Box b{p, p + size};
            if (!apart(b)) continue;
            nodes.push_back(b);
            ++k;
        }
        const Coupling_Router router(nodes);
        for (size_t a = 0; a < nodes.size(); ++a)
            for (size_t b = 0; b < nodes.size(); ++b) {
                if (a == b) continue;
                const std::vector<ImVec2> path = router.path(a, b, canvas_min, canvas_max);
                ASSERT_GE(path.size(), 2u) << "seed " << seed << ": no link from " << a << " to " << b;
                routed += path.size() != 25;  // the bowed curve has 25 points
                EXPECT_LE(off_outline(path.front(), nodes[a]), 0.01f) << "seed " << seed << " link " << a << "-" << b;
                EXPECT_LE(off_outline(path.back(), nodes[b]), 0.01f) << "seed " << seed << " link " << a << "-" << b;
                for (size_t n = 0; n < nodes.size(); ++n)
                    EXPECT_FALSE(passes_through(path, nodes[n], n == a || n == b ? 1.0f : 0.0f))
                        << "seed " << seed << ": the link " << a << "-" << b << " crosses node " << n;
            }
    }
    // Most links here have a node in their way: the layouts try the routing, not only the curve.
    EXPECT_GT(routed, 500u);
}

// The diagram's electrode nodes laid out as the window lays out the nodes the user has not
// placed (8, 32 and 137 of them, titles of several widths, heights as the drive settings make
// them, on canvases of a small and a large main window), and every link of a hovered node, for
// several hovered nodes. Where the canvas holds them with their channels, every link runs from
// the one's outline to the other's through no other node, and where there is room for it the
// ground mark stands clear of every other node; where it holds them only packed tight, the
// router tells every link that a look along it finds crossing a node (the window draws those
// beneath the nodes).
TEST(CrosstalkAnnotations, AutomaticLayoutLeavesEveryLinkOfAHoveredNodeAWay) {
    struct Case {
        int electrodes;
        ImVec2 lo, hi;
    };
    const Case cases[] = {{8, {8, 120}, {820, 640}},     {32, {8, 120}, {820, 640}},    {32, {8, 120}, {1700, 950}},
                          {137, {8, 120}, {1700, 950}}, {137, {8, 120}, {2400, 1300}}, {137, {8, 120}, {820, 640}}};
    size_t wide = 0, tight = 0;
    for (const Case& c : cases)
        for (unsigned seed : {1u, 2u}) {
            std::mt19937 random(seed * 131u + static_cast<unsigned>(c.electrodes));
            std::uniform_real_distribution<float> width(96, 140);
            std::uniform_int_distribution<int> height(0, 2);
            std::vector<Point2> sizes;
            Point2 widest{0, 0};
            for (int k = 0; k < c.electrodes; ++k) {
                sizes.push_back(Point2{std::floor(width(random)), 58.0f + 12.0f * static_cast<float>(height(random))});
                widest = Point2{std::max(widest.x, sizes.back().x), std::max(widest.y, sizes.back().y)};
            }
            const Point2 lo{c.lo.x, c.lo.y}, hi{c.hi.x, c.hi.y};
            const Point2 clearance = automatic_node_clearance(sizes.size(), widest, lo, hi, Coupling_Router::channel, ground_mark_depth);
            std::vector<Point2> placed;
            std::vector<Screen_Box> nodes;
            for (const Point2& size : sizes) {
                const Point2 p = find_free_node_position(Point2{-1, -1}, widest, placed, std::vector<Point2>(sizes.begin(), sizes.begin() + static_cast<long>(placed.size())), lo, hi, clearance);
                placed.push_back(p);
                nodes.push_back(Screen_Box{ImVec2(p.x, p.y), ImVec2(p.x + size.x, p.y + size.y)});
            }
            const std::string where = std::to_string(c.electrodes) + " nodes on " + std::to_string(static_cast<int>(c.hi.x)) + " x " +
                                      std::to_string(static_cast<int>(c.hi.y)) + ", seed " + std::to_string(seed);
            const bool spaced = clearance.x > 0;
            if (spaced) {
                // Laid out whole: inside the canvas, no two nodes closer than a channel.
                for (size_t i = 0; i < nodes.size(); ++i) {
                    EXPECT_TRUE(nodes[i].min.x >= lo.x && nodes[i].max.x < hi.x && nodes[i].min.y >= lo.y && nodes[i].max.y < hi.y)
                        << where << ": node " << i << " off the canvas";
                    for (size_t j = 0; j < i; ++j) {
                        const float gap_x = std::max(nodes[j].min.x - nodes[i].max.x, nodes[i].min.x - nodes[j].max.x);
                        const float gap_y = std::max(nodes[j].min.y - nodes[i].max.y, nodes[i].min.y - nodes[j].max.y);
                        EXPECT_GE(std::max(gap_x, gap_y), Coupling_Router::channel) << where << ": nodes " << j << " and " << i;
                    }
                }
            }
            const Coupling_Router router(nodes);
            const size_t n = nodes.size();
            for (size_t a : {size_t{0}, n / 2, n - 1, static_cast<size_t>(random() % n)}) {
                // The ground mark: from the bottom's middle 40 pixels down, the bars 16 each side.
                const float mx = (nodes[a].min.x + nodes[a].max.x) / 2, my = nodes[a].max.y;
                const Screen_Box mark{ImVec2(mx - 16, my), ImVec2(mx + 16, my + 40)};
                if (clearance.y >= ground_mark_depth)
                    for (size_t m = 0; m < n; ++m)
                        EXPECT_TRUE(m == a || mark.max.x <= nodes[m].min.x || nodes[m].max.x <= mark.min.x || mark.max.y <= nodes[m].min.y ||
                                    nodes[m].max.y <= mark.min.y)
                            << where << ": the ground mark of " << a << " over node " << m;
                for (size_t b = 0; b < n; ++b) {
                    if (a == b) continue;
                    const std::vector<ImVec2> path = router.path(a, b, c.lo, c.hi);
                    ASSERT_GE(path.size(), 2u) << where << ": no link " << a << "-" << b;
                    EXPECT_LE(off_outline(path.front(), nodes[a]), 0.01f) << where << " link " << a << "-" << b;
                    EXPECT_LE(off_outline(path.back(), nodes[b]), 0.01f) << where << " link " << a << "-" << b;
                    bool crosses = false;
                    for (size_t m = 0; m < n; ++m)
                        crosses = crosses || passes_through(path, nodes[m], m == a || m == b ? 1.0f : 0.0f);
                    if (spaced) EXPECT_FALSE(crosses) << where << ": the link " << a << "-" << b << " crosses a node";
                    // Every crossing link is told (one that only comes nearer a node than its
                    // clearance may be told too).
                    if (crosses) EXPECT_FALSE(router.clear(path, a, b)) << where << ": link " << a << "-" << b << " called clear";
                }
            }
            (spaced ? wide : tight) += 1;
        }
    // Both kinds of canvas were tried.
    EXPECT_GE(wide, 6u);
    EXPECT_GE(tight, 2u);
}

// A node packed in by hand in the middle of a 5 x 5 block of nodes 4 pixels apart has no way
// out: its links to the block's outer ring cross the nodes between, and the router says so of
// each link that does. Drawn with the canvas's list given, such a link,
// the ground mark over the node below and the tie of a moved label go into that list (beneath
// the node windows), the link and the mark dimmed; nothing of them into the foreground.
TEST(CrosstalkAnnotations, AWalledInNodesLinksAndMarkPassBeneathTheNodes) {
    Crisp_Context ui;
    std::vector<Screen_Box> nodes;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) {
            const ImVec2 at(100 + 108.0f * c, 100 + 62.0f * r);
            nodes.push_back(Screen_Box{at, at + ImVec2(104, 58)});
        }
    const Coupling_Router router(nodes);
    std::vector<std::pair<size_t, std::vector<ImVec2>>> links;  // those that cross
    for (size_t b = 0; b < nodes.size(); ++b) {
        if (b == 12) continue;
        std::vector<ImVec2> path = router.path(12, b, ImVec2(0, 0), ImVec2(800, 600));
        ASSERT_GE(path.size(), 2u) << "link 12-" << b;
        bool crosses = false;
        for (size_t m = 0; m < nodes.size(); ++m) crosses = crosses || passes_through(path, nodes[m], m == 12 || m == b ? 1.0f : 0.0f);
        if (!crosses) continue;
        EXPECT_FALSE(router.clear(path, 12, b)) << "link 12-" << b;
        links.emplace_back(b, std::move(path));
    }
    ASSERT_GE(links.size(), 8u);
    const ImU32 dimmed = IM_COL32(200, 0, 0, 70);
    const std::vector<std::vector<double>> matrix{{3e-12, 1e-12}, {1e-12, 3e-12}};
    const ImDrawList* canvas = nullptr;
    ui.frame([&] {
        ImDrawList* list = ImGui::GetWindowDrawList();
        canvas = list;
        for (const auto& [b, path] : links) draw_coupling_curve(path, nodes, 12, b, 0.0, list);
        const Annotation_Label mark = draw_ground_capacitance(nodes[12].min, nodes[12].max - nodes[12].min, matrix, 0, list);
        // The mark's label moved away from its wish: tied to the mark.
        Annotation_Label moved = mark;
        moved.wanted = ImVec2(600, 500);
        draw_annotation_labels({moved}, {ImVec2(650, 520)}, list);
    });
    const auto in = [](const ImDrawList* list, ImU32 color) {
        size_t n = 0;
        for (const ImDrawVert& v : list->VtxBuffer) n += v.col == color;
        return n;
    };
    EXPECT_GT(in(canvas, dimmed), (links.size() + 5) * 4);  // the links and the mark's five strokes
    EXPECT_GE(in(canvas, annotation), 4u);        // the tie
    const ImDrawList* front = ImGui::GetForegroundDrawList();
    EXPECT_EQ(in(front, dimmed), 0u);
    EXPECT_EQ(in(front, annotation), 0u);
    EXPECT_GT(in(front, label_fill), 0u);  // the label's plate stays above everything
    // The mark's box is where it draws: from the bottom's middle 16 each side, 40 down.
    const Screen_Box box = ground_mark_box(nodes[12].min, nodes[12].max - nodes[12].min);
    EXPECT_EQ(box.min.x, 100 + 2 * 108 + 52 - 16);
    EXPECT_EQ(box.max.y, 100 + 2 * 62 + 58 + 40);
}

// A hovered node's labels among many nodes: the diagram's column of electrode nodes at the left
// and nodes strewn over the canvas, labels wanted anywhere (over nodes, over each other, at the
// edges). Every plate stands inside the view, clear of every node and of every other plate; a
// label whose wanted place was free keeps it.
TEST(CrosstalkAnnotations, LabelsStandClearOfTheNodesAndOfEachOther) {
    Crisp_Context ui;
    const ImVec2 view_min(0, 0), view_max(800, 600);  // the test context's display
    auto plate = [](ImVec2 at, const std::string& text) {
        const ImVec2 t = ImGui::CalcTextSize(text.c_str());
        return Screen_Box{at - ImVec2(2, 2), at + t + ImVec2(2, 2)};
    };
    auto meet = [](const Screen_Box& a, const Screen_Box& b) {
        return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
    };
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> x(-40, 820), y(-40, 620);
        std::vector<Screen_Box> nodes;
        for (int k = 0; k < 8; ++k) nodes.push_back(Screen_Box{ImVec2(8, 100 + 57.0f * k), ImVec2(104, 150 + 57.0f * k)});
        for (int k = 0; k < 12; ++k) {
            const ImVec2 p(x(random), y(random));
            nodes.push_back(Screen_Box{p, p + ImVec2(64, 64)});
        }
        std::vector<Annotation_Label> labels;
        for (int k = 0; k < 24; ++k) {
            const ImVec2 w = k < 8 ? ImVec2(60, 130 + 57.0f * (k % 3)) : ImVec2(x(random), y(random));
            labels.push_back(Annotation_Label{capacitance_label(1e-12 * (k + 1) / 7.0), w, w});
        }
        std::vector<ImVec2> at;
        ui.frame([&] { at = place_annotation_labels(labels, nodes, view_min, view_max); });
        ASSERT_EQ(at.size(), labels.size());
        for (size_t i = 0; i < labels.size(); ++i) {
            const Screen_Box p = plate(at[i], labels[i].text);
            EXPECT_TRUE(p.min.x >= view_min.x && p.min.y >= view_min.y && p.max.x <= view_max.x && p.max.y <= view_max.y)
                << "seed " << seed << " label " << i;
            for (size_t n = 0; n < nodes.size(); ++n) EXPECT_FALSE(meet(p, nodes[n])) << "seed " << seed << " label " << i << " node " << n;
            for (size_t j = 0; j < i; ++j)
                EXPECT_FALSE(meet(p, plate(at[j], labels[j].text))) << "seed " << seed << " labels " << j << ", " << i;
            // Free where it wanted to stand (inside the view, off the nodes and the plates before):
            // it stands there.
            const Screen_Box wanted = plate(labels[i].wanted, labels[i].text);
            bool free = wanted.min.x >= view_min.x + 1 && wanted.min.y >= view_min.y + 1 && wanted.max.x <= view_max.x - 1 &&
                        wanted.max.y <= view_max.y - 1;
            for (const Screen_Box& n : nodes) free = free && !meet(Screen_Box{wanted.min - ImVec2(1, 1), wanted.max + ImVec2(1, 1)}, n);
            for (size_t j = 0; j < i; ++j)
                free = free && !meet(Screen_Box{wanted.min - ImVec2(1, 1), wanted.max + ImVec2(1, 1)}, plate(at[j], labels[j].text));
            if (free) EXPECT_TRUE(at[i].x == labels[i].wanted.x && at[i].y == labels[i].wanted.y) << "seed " << seed << " label " << i;
        }
    }
}

}  // namespace
