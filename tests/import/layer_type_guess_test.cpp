#include <gtest/gtest.h>

#include "import/layer_type_guess.h"

namespace {

TEST(LayerTypeGuess, NamesOfTheCommonGerberSets) {
    const std::pair<const char*, Gerber_layer_type> cases[] = {
        {"board.gtl", TOP_GERBER}, {"BOARD.GTL", TOP_GERBER}, {"board.GBL", BOTTOM_GERBER},
        {"board.G1", MIDDLE_GERBER}, {"board.G30", MIDDLE_GERBER}, {"board.G31", UNKNOWN}, {"board.G01", UNKNOWN},
        {"board.GP16", MIDDLE_GERBER}, {"board.GP17", UNKNOWN},
        {"board.GTO", TOP_SILKSCREEN}, {"board.GBO", BOTTOM_SILKSCREEN}, {"board.gtp", PASTEMASK},
        {"board.GBP", PASTEMASK}, {"board.GTS", SOLDERMASK}, {"board.gbs", SOLDERMASK}, {"board.GKO", EDGE},
        {"board.GM16", MECHANICAL}, {"board.GM17", UNKNOWN}, {"board.GD3", DRILL}, {"board.drl", DRILL},
        {"proj-F_Cu.gbr", TOP_GERBER}, {"proj-F.Cu.gbr", TOP_GERBER}, {"proj-B_Cu.gbr", BOTTOM_GERBER},
        {"proj-B.Cu.gbr", BOTTOM_GERBER}, {"proj-Edge_Cuts.gbr", EDGE}, {"proj-Edge.Cuts.gbr", EDGE},
        {"proj-F.Mask.gbr", SOLDERMASK}, {"proj-F.Paste.gbr", PASTEMASK},
        {"proj-F_Paste.gbr", UNKNOWN}, {"proj-B_Mask.gbr", UNKNOWN}, {"proj-F_SilkScreen.gbr", TOP_SILKSCREEN},
        {"proj-F.SilkS.gto", TOP_SILKSCREEN}, {"proj-F.SilkS.pho", TOP_SILKSCREEN},
        {"proj-B.SilkS.pho", BOTTOM_SILKSCREEN}, {"proj-B.Paste.pho", PASTEMASK},
        {"topsilk.art", TOP_SILKSCREEN}, {"botsilk.art", BOTTOM_SILKSCREEN}, {"botsold.art", SOLDERMASK},
        {"top.art", TOP_GERBER}, {"bottom.art", BOTTOM_GERBER}, {"layer2.art", UNKNOWN},
        {"board", UNKNOWN}, {"/home/u/gerbers/board.GTL", TOP_GERBER},
        // Folders say nothing about the file.
        {"/home/u/Desktop/layer2.art", UNKNOWN}, {"C:\\Desktop\\layer2.art", UNKNOWN},
        {"/home/u/old.files/board", UNKNOWN}, {"/home/u/F.SilkS/board.pho", UNKNOWN},
    };
    for (const auto& [path, want] : cases)
        EXPECT_EQ(gerber_layer_type_name(guess_layer_type(path)), gerber_layer_type_name(want)) << path;
}

TEST(LayerTypeGuess, PrintedNames) {
    EXPECT_EQ(gerber_layer_type_name(0), "UNKNOWN");
    EXPECT_EQ(gerber_layer_type_name(10), "MECHANICAL");
    EXPECT_EQ(gerber_layer_type_name(11), "TRULYUNKNOWN");
    EXPECT_EQ(gerber_layer_type_name(-1), "TRULYUNKNOWN");
}

}  // namespace
