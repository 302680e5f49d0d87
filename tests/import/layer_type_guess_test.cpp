#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

#include "../board_manifests.h"
#include "import/design_files.h"
#include "import/drill_format.h"
#include "import/gerber_raster.h"
#include "import/layer_type_guess.h"

namespace fs = std::filesystem;

namespace {

// Beside the source tree (a worktree sits one level deeper).
const std::string kFixtures = board_manifests::gerber_fixtures();

bool read_json(const std::string& path, rapidjson::Document& doc) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    doc.Parse(text.str().c_str());
    return !doc.HasParseError();
}

std::string str(const rapidjson::Value& v, const char* key) {
    const auto m = v.FindMember(key);
    return m != v.MemberEnd() && m->value.IsString() ? m->value.GetString() : "";
}

// The collection's (side, type) words as our layer types; "drawing" files are mechanical
// drawings, files without a type are no layer at all.
Gerber_layer_type expected_type(const std::string& side, const std::string& type) {
    if (type == "copper") return side == "top" ? TOP_GERBER : side == "bottom" ? BOTTOM_GERBER : MIDDLE_GERBER;
    if (type == "silkscreen") return side == "bottom" ? BOTTOM_SILKSCREEN : TOP_SILKSCREEN;
    if (type == "soldermask") return SOLDERMASK;
    if (type == "solderpaste") return PASTEMASK;
    if (type == "outline") return EDGE;
    if (type == "drill") return DRILL;
    if (type == "drawing") return MECHANICAL;
    return UNKNOWN;
}

TEST(LayerTypeGuess, NamesOfTheCommonGerberSets) {
    const std::pair<const char*, Gerber_layer_type> cases[] = {
        {"board.gtl", TOP_GERBER}, {"BOARD.GTL", TOP_GERBER}, {"board.GBL", BOTTOM_GERBER},
        {"board.G1", MIDDLE_GERBER}, {"board.G30", MIDDLE_GERBER}, {"board.G31", UNKNOWN}, {"board.G01", UNKNOWN},
        {"board.GP16", MIDDLE_GERBER}, {"board.GP17", UNKNOWN},
        {"board.GTO", TOP_SILKSCREEN}, {"board.GBO", BOTTOM_SILKSCREEN}, {"board.gtp", PASTEMASK},
        {"board.GBP", PASTEMASK}, {"board.GTS", SOLDERMASK}, {"board.gbs", SOLDERMASK}, {"board.GKO", EDGE},
        {"board.GM16", EDGE}, {"board.GM17", MECHANICAL}, {"board.GM32", MECHANICAL}, {"board.GM33", UNKNOWN},
        {"board.GPT", MECHANICAL}, {"board.GPB", MECHANICAL}, {"b.PosiTop", TOP_SILKSCREEN}, {"b.PosiBot", BOTTOM_SILKSCREEN}, {"board.GD3", DRILL}, {"board.drl", DRILL},
        {"proj-F_Cu.gbr", TOP_GERBER}, {"proj-F.Cu.gbr", TOP_GERBER}, {"proj-B_Cu.gbr", BOTTOM_GERBER},
        {"proj-B.Cu.gbr", BOTTOM_GERBER}, {"proj-Edge_Cuts.gbr", EDGE}, {"proj-Edge.Cuts.gbr", EDGE},
        {"proj-F.Mask.gbr", SOLDERMASK}, {"proj-F.Paste.gbr", PASTEMASK},
        {"proj-F_Paste.gbr", PASTEMASK}, {"proj-B_Mask.gbr", SOLDERMASK}, {"proj-F_SilkScreen.gbr", TOP_SILKSCREEN},
        {"proj-F.SilkS.gto", TOP_SILKSCREEN}, {"proj-F.SilkS.pho", TOP_SILKSCREEN},
        {"proj-B.SilkS.pho", BOTTOM_SILKSCREEN}, {"proj-B.Paste.pho", PASTEMASK},
        {"topsilk.art", TOP_SILKSCREEN}, {"botsilk.art", BOTTOM_SILKSCREEN}, {"botsold.art", SOLDERMASK},
        {"top.art", TOP_GERBER}, {"bottom.art", BOTTOM_GERBER}, {"layer2.art", MIDDLE_GERBER},
        {"board", UNKNOWN}, {"/home/u/gerbers/board.GTL", TOP_GERBER},
        // Folders say nothing about the file.
        {"/home/u/Desktop/layer2.art", MIDDLE_GERBER}, {"C:\\Desktop\\top\\plane.art", UNKNOWN},
        {"/home/u/old.files/board", UNKNOWN}, {"/home/u/F.SilkS/board.pho", UNKNOWN},
        // The other CAD packages' conventions, one or two of each.
        {"proj-In2_Cu.gbr", MIDDLE_GERBER}, {"proj-Inner3.Cu.gbr", MIDDLE_GERBER}, {"proj-F_Cu.pho", TOP_GERBER},
        {"proj-B_Mask.pho", SOLDERMASK}, {"proj-Edge.Cuts.gm1", EDGE}, {"proj-Dwgs_User.gbr", MECHANICAL},
        {"proj-F_Fab.gbr", MECHANICAL}, {"proj-top.pos", MECHANICAL},
        {"b.cmp", TOP_GERBER}, {"b.SOL", BOTTOM_GERBER}, {"b.stc", SOLDERMASK}, {"b.PLS", BOTTOM_SILKSCREEN},
        {"b.ly4", MIDDLE_GERBER}, {"b.dim", EDGE}, {"b.drd", DRILL}, {"b.xln", DRILL}, {"b.TXT", DRILL},
        {"b.SMB", SOLDERMASK}, {"b.IN2", MIDDLE_GERBER}, {"b.DRD", EDGE}, {"b.TAP", DRILL},
        {"b.bottomsilk.gbr", BOTTOM_SILKSCREEN}, {"b.top.gbr", TOP_GERBER}, {"b.plated-drill.cnc", DRILL},
        {"b.toplayer.ger", TOP_GERBER}, {"b.tcream.ger", PASTEMASK}, {"b.internalplane2.ger", MIDDLE_GERBER},
        {"copper_bottom.gbr", BOTTOM_GERBER}, {"TopSilk.gbr", TOP_SILKSCREEN}, {"Inner1.gbr", MIDDLE_GERBER},
        {"pnp_bom.txt", UNKNOWN}, {"b.top_copper.gpi", UNKNOWN}, {"b.drill.dri", UNKNOWN}, {"notes.pdf", UNKNOWN},
    };
    for (const auto& [path, want] : cases)
        EXPECT_EQ(gerber_layer_type_name(guess_layer_type(path)), gerber_layer_type_name(want)) << path;
}

// The conventions of Xpedition, Allegro, PADS and Zuken sets, and the files beside them that
// are no layer at all.
TEST(LayerTypeGuess, NamesOfFurtherCadTools) {
    using S = Layer_side;
    const struct {
        const char* path;
        Gerber_layer_type type;
        S side;
        int inner;
    } cases[] = {
        {"board_L01_Top.gdo", TOP_GERBER, S::top, 0}, {"board_L02.gdo", MIDDLE_GERBER, S::none, 2},
        {"board_L11.gdo", MIDDLE_GERBER, S::none, 11}, {"board_L12_Bottom.gdo", BOTTOM_GERBER, S::bottom, 0},
        {"board_Soldermask_Top.gdo", SOLDERMASK, S::top, 0}, {"board_SolderPaste_Bottom.gdo", PASTEMASK, S::bottom, 0},
        {"board_Silkscreen_Bottom.gdo", BOTTOM_SILKSCREEN, S::bottom, 0},
        {"board_DrillDrawing_Through.gdo", MECHANICAL, S::none, 0}, {"board.ncd", DRILL, S::none, 0},
        {"board_lyr2.art", MIDDLE_GERBER, S::none, 2}, {"board_lyr9.art", MIDDLE_GERBER, S::none, 9},
        {"smc.art", SOLDERMASK, S::top, 0}, {"sms.art", SOLDERMASK, S::bottom, 0}, {"spc.art", PASTEMASK, S::top, 0},
        {"sps.art", PASTEMASK, S::bottom, 0}, {"tslk.art", TOP_SILKSCREEN, S::top, 0},
        {"bslk.art", BOTTOM_SILKSCREEN, S::bottom, 0}, {"silk_sec.art", BOTTOM_SILKSCREEN, S::bottom, 0},
        {"assy_top.art", MECHANICAL, S::none, 0}, {"fab.art", MECHANICAL, S::none, 0},
        // Allegro's drawings of several sheets.
        {"Assy1.gbr", MECHANICAL, S::none, 0}, {"Assy2.gbr", MECHANICAL, S::none, 0},
        {"FAB2.art", MECHANICAL, S::none, 0}, {"assembly_3_top.gbr", MECHANICAL, S::none, 0},
        {"SMT.pho", SOLDERMASK, S::top, 0}, {"SMB.pho", SOLDERMASK, S::bottom, 0}, {"SST.pho", TOP_SILKSCREEN, S::top, 0},
        {"SSB.pho", BOTTOM_SILKSCREEN, S::bottom, 0}, {"Layer2.pho", MIDDLE_GERBER, S::none, 2},
        {"Layer3.pho", MIDDLE_GERBER, S::none, 3}, {"Top.pho", TOP_GERBER, S::top, 0},
        {"b-In2.gbr", MIDDLE_GERBER, S::none, 2}, {"b-Inner1.gbr", MIDDLE_GERBER, S::none, 1},
        {"b_L3.gbr", MIDDLE_GERBER, S::none, 3},
        {"MetalMask-A.gbr", PASTEMASK, S::top, 0}, {"MetalMask-B.gbr", PASTEMASK, S::bottom, 0},
        // PADS CAM names: the layer word, its layer number in two digits, then more digits.
        {"art0118.pho", TOP_GERBER, S::top, 0}, {"art0318.pho", MIDDLE_GERBER, S::none, 3},
        {"sm0118.pho", SOLDERMASK, S::top, 0}, {"sm0618.pho", SOLDERMASK, S::bottom, 0},
        {"sst0118.pho", TOP_SILKSCREEN, S::top, 0}, {"ssb0618.pho", BOTTOM_SILKSCREEN, S::bottom, 0},
        {"drl0118.pho", DRILL, S::none, 0},
        {"smd0123.pho", PASTEMASK, S::top, 0}, {"smd0622.pho", PASTEMASK, S::bottom, 0},
        {"ssb006029.pho", BOTTOM_SILKSCREEN, S::bottom, 0}, {"chk_top.pho", MECHANICAL, S::none, 0},
        {"CHECKPLOT_BOT.gbr", MECHANICAL, S::none, 0},
        // KiCad 2013's outer copper, Allegro's plane artwork, Altium 24's unnumbered mechanical.
        {"MYRIAD_RF-Front.pho", TOP_GERBER, S::top, 0}, {"MYRIAD_RF-Back.pho", BOTTOM_GERBER, S::bottom, 0},
        {"GND2.art", MIDDLE_GERBER, S::none, 2}, {"PWR3.art", MIDDLE_GERBER, S::none, 3}, {"PCB.GM", EDGE, S::none, 0},
        // TARGET 3001!'s extensions, pcb-rnd's layer names.
        {"board.StopTop", SOLDERMASK, S::top, 0}, {"board.PasteBot", PASTEMASK, S::bottom, 0},
        {"board.Outline", EDGE, S::none, 0}, {"board.Top", TOP_GERBER, S::top, 0},
        {"board.intern.copper.none.5.gbr", MIDDLE_GERBER, S::none, 0},
        {"board.global.boundary.none.12.gbr", EDGE, S::none, 0},
    };
    for (const auto& c : cases) {
        const Layer_guess g = guess_layer(c.path);
        EXPECT_EQ(gerber_layer_type_name(g.type), gerber_layer_type_name(c.type)) << c.path;
        EXPECT_EQ(g.side, c.side) << c.path;
        EXPECT_EQ(g.inner_number, c.inner) << c.path;
        EXPECT_FALSE(g.not_a_layer) << c.path;
    }
    for (const char* none : {"nc_param.txt", "art_param.txt", "ncdrill.log", "ncroute.log", "How-to-order-PCB.txt",
                             "board.ipc", "report.rpt", "board.DRR", "board.EXTREP", "board.LDP", "board.apr",
                             "Gerber_DocumentLayer.GDL", "board-drl_map.gbr", "board-NPTH-drl_map.pdf",
                             "board-job.gbrjob", "board.asb", "board.ast", "board.lht", "board.GG1", "board.RUL",
                             "board.APR_LIB", "board.rou", "ZXINET.gvp", "board.info"}) {
        const Layer_guess g = guess_layer(none);
        EXPECT_TRUE(g.not_a_layer) << none;
        EXPECT_NE(g.type, DRILL) << none;
    }
}

// Where the file is there, its attribute and its content come before its name.
TEST(LayerTypeGuess, FileFunctionAndContentBeforeTheName) {
    const fs::path dir = fs::temp_directory_path() / ("guess_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string strokes = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.01*%\nD10*\nX0Y0D02*\nX10000Y0D01*\nM02*\n";
    const std::string flashes = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.05*%\nD10*\nX0Y0D03*\nM02*\n";
    using S = Layer_side;
    const struct {
        const char* name;
        std::string text;
        Gerber_layer_type type;
        S side;
        int inner;
        bool none;
        bool drawing = false;  // the user is told that the content is a drawing
    } cases[] = {
        {"board.GM1", "%TF.FileFunction,Profile,NP*%\n" + strokes, EDGE, S::none, 0, false},
        // A drawing that says so is left out without a question (DipTrace writes "Drawing").
        {"board.GM14", "%TF.FileFunction,AssemblyDrawing,Top*%\n" + strokes, MECHANICAL, S::none, 0, true},
        {"TopAssembly.gbr", "G04 #@! TF.FileFunction,Drawing,Top*\n" + strokes, MECHANICAL, S::none, 0, true},
        {"board.GPT", "%TF.FileFunction,Pads,Top*%\n" + flashes, MECHANICAL, S::none, 0, true},
        {"board.GM15", flashes, MECHANICAL, S::none, 0, false},
        {"board.GM13", strokes, EDGE, S::none, 0, false},
        {"odd-name.gbr", "%TF.FileFunction,Copper,L3,Inr*%\n" + strokes, MIDDLE_GERBER, S::none, 3, false},
        {"Top.pho", "%TF.FileFunction,Copper,L4,Bot*%\n" + strokes, BOTTOM_GERBER, S::bottom, 0, false},
        {"mask.gbr", "G04 #@! TF.FileFunction,Soldermask,Bot*\n" + strokes, SOLDERMASK, S::bottom, 0, false},
        {"board.txt", "M48\nINCH,TZ\nT1C0.02\n%\nT1\nX1000Y1000\nM30\n", DRILL, S::none, 0, false},
        {"board-drill.txt",
         ";T1 Holesize 1. = 20.000000 Tolerance = +2.000000/-2.000000 PLATED MILS Quantity = 2\n%\nT1\nX001000Y002000\n"
         "X003000Y002000\nM30\n",
         DRILL, S::none, 0, false},
        {"specs.txt", "Board thickness 1.6 mm\nFinish ENIG\nX-ray inspection\n", UNKNOWN, S::none, 0, true},
        // Named by a side word, holding a drawing: Altium marks only its copper with a layer
        // order; a file of lines alone is asked about; pads or regions agree with copper.
        {"b-Component Placement Top.gbr", "G04 Layer_Color=32768*\n" + strokes, MECHANICAL, S::none, 0, false, true},
        {"b-Placement Centers Bottom.gbr", "G04 Layer_Color=255*\n" + flashes, MECHANICAL, S::none, 0, false, true},
        {"b-Top Layer.gbr", "G04 Layer_Physical_Order=1/4*\nG04 Layer_Color=255*\n" + strokes, TOP_GERBER, S::top, 0,
         false},
        {"b_top.pho", strokes, TOP_GERBER, S::top, 0, false, true},
        {"b_bot.pho", flashes, BOTTOM_GERBER, S::bottom, 0, false},
        // A check plot flashes the pads of its side, yet is no copper layer.
        {"chk_top.pho", strokes, MECHANICAL, S::none, 0, false, true},
        {"chk_bot.pho", flashes, MECHANICAL, S::none, 0, false, true},
        {"board_L2.gbr", "G04 filled*\n" + strokes + "G36*\nX0Y0D02*\nX100Y0D01*\nX0Y100D01*\nG37*\n", MIDDLE_GERBER,
         S::none, 2, false},
    };
    for (const auto& c : cases) {
        const std::string path = (dir / c.name).string();
        std::ofstream(path, std::ios::binary) << c.text;
        const Layer_guess g = guess_layer(path);
        EXPECT_EQ(gerber_layer_type_name(g.type), gerber_layer_type_name(c.type)) << c.name;
        EXPECT_EQ(g.side, c.side) << c.name;
        EXPECT_EQ(g.inner_number, c.inner) << c.name;
        EXPECT_EQ(g.not_a_layer, c.none) << c.name;
        EXPECT_EQ(!g.drawing_note.empty(), c.drawing) << c.name << ": " << g.drawing_note;
    }
    fs::remove_all(dir);
}

// A drill file's plating from its attribute, then its ";TYPE=" sections, then its name; a
// Gerber file named as a drill file that holds lines and text is its drill drawing.
TEST(LayerTypeGuess, DrillPlatingAndDrillDrawings) {
    const fs::path dir = fs::temp_directory_path() / ("plating_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string hits = "INCH,TZ\nT1C0.030\n%\nT1\nX1000Y1000\nX2000Y1000\nM30\n";
    const std::string head = "%FSLAX24Y24*%\n%MOIN*%\n";
    std::string legend = head + "%ADD10C,0.008*%\nD10*\n";
    for (int k = 0; k < 20; ++k) legend += "X" + std::to_string(500 * k) + "Y0D02*\nX" + std::to_string(500 * k + 300) + "Y500D01*\n";
    const std::string symbols = legend + "%ADD11C,0.030*%\nD11*\nX1000Y1000D03*\nM02*\n";
    legend += "M02*\n";
    const std::string flashed = head + "%ADD11C,0.030*%\nD11*\nX1000Y1000D03*\nX2000Y1000D03*\nX3000Y1000D03*\nM02*\n";
    const struct {
        const char* name;
        std::string text;
        Gerber_layer_type type;
        Plating plating;
    } cases[] = {
        {"b-NPTH.drl", "M48\n; #@! TF.FileFunction,NonPlated,1,2,NPTH\n" + hits, DRILL, Plating::non_plated},
        {"b-PTH.drl", "M48\n; #@! TF.FileFunction,Plated,1,2,PTH\n" + hits, DRILL, Plating::plated},
        // The attribute holds over the name.
        {"odd-NPTH.drl", "M48\n; #@! TF.FileFunction,Plated,1,2,PTH\n" + hits, DRILL, Plating::plated},
        {"b-NPTH-old.drl", "M48\n" + hits, DRILL, Plating::non_plated},
        {"b.unplated-drill.cnc", "M48\n" + hits, DRILL, Plating::non_plated},
        {"b.plated-drill.cnc", "M48\n" + hits, DRILL, Plating::unknown},
        {"b-holes.TXT", "M48\n;TYPE=NON_PLATED\n" + hits, DRILL, Plating::non_plated},
        // Plated and unplated tools in one file: its plated holes are copper. A plated tool that
        // drills nothing leaves a file of unplated holes.
        {"b-both.TXT", "M48\n;TYPE=PLATED\nT2C0.02\n;TYPE=NON_PLATED\nINCH,TZ\nT1C0.030\n%\nT1\nX1000Y1000\nT2\nX3000Y1000\nM30\n", DRILL,
         Plating::plated},
        {"b-np.TXT", "M48\n;TYPE=PLATED\nT2C0.02\n;TYPE=NON_PLATED\n" + hits, DRILL, Plating::non_plated},
        // Each tool's own X2 attribute (KiCad 6's MixedPlating file) and Fritzing's tool ranges.
        {"b-mixed.drl",
         "M48\n; #@! TF.FileFunction,MixedPlating,1,2\nINCH\n; #@! TA.AperFunction,Plated,PTH,ViaDrill\nT1C0.012\n"
         "; #@! TA.AperFunction,NonPlated,NPTH,ComponentDrill\nT2C0.126\n%\nT1\nX1.0Y1.0\nT2\nX2.0Y1.0\nM30\n",
         DRILL, Plating::plated},
        {"b-npth-tools.drl",
         "M48\n; #@! TF.FileFunction,MixedPlating,1,2\nINCH\n; #@! TA.AperFunction,NonPlated,NPTH,ComponentDrill\n"
         "T2C0.126\n%\nT2\nX2.0Y1.0\nM30\n",
         DRILL, Plating::non_plated},
        {"fritzing_drill.txt",
         "; NON-PLATED HOLES START AT T1\n; THROUGH (PLATED) HOLES START AT T100\nM48\nINCH\nT1C0.126\n"
         "T100C0.038\n%\nT1\nX010000Y010000\nT100\nX020000Y010000\nM30\n",
         DRILL, Plating::plated},
        {"fritzing_holes.txt",
         "; NON-PLATED HOLES START AT T1\n; THROUGH (PLATED) HOLES START AT T100\nM48\nINCH\nT1C0.126\n%\nT1\n"
         "X010000Y010000\nM30\n",
         DRILL, Plating::non_plated},
        {"Slot.GBR", "%TF.FileFunction,NonPlated,1,2,NPTH,Mixed*%\n" + flashed, DRILL, Plating::non_plated},
        // Drill drawings: legend strokes and symbols, holes not flashed one by one.
        {"b.GD1", legend, MECHANICAL, Plating::unknown},
        {"b(DRILL-DWG).gbr", symbols, MECHANICAL, Plating::unknown},
        {"b.fab.gbr", symbols, MECHANICAL, Plating::unknown},
        {"b-drillmap.gbr", head + "%TF.FileFunction,Drillmap*%\n" + flashed, MECHANICAL, Plating::unknown},
        // A Gerber drill of flashed holes is a drill file.
        {"b-drill.gbr", flashed, DRILL, Plating::unknown},
    };
    for (const auto& c : cases) {
        const std::string path = (dir / c.name).string();
        std::ofstream(path, std::ios::binary) << c.text;
        const Layer_guess g = guess_layer(path);
        EXPECT_EQ(gerber_layer_type_name(g.type), gerber_layer_type_name(c.type)) << c.name;
        EXPECT_EQ(static_cast<int>(g.plating), static_cast<int>(c.plating)) << c.name;
        // A drill map that says so in X2 is left out without a question.
        const Layer_use want = c.type == DRILL && c.plating != Plating::non_plated ? Layer_use::via
                               : std::string(c.name) == "b-drillmap.gbr"             ? Layer_use::left_out
                                                                                     : Layer_use::skip;
        EXPECT_EQ(static_cast<int>(proposed_use(g, path)), static_cast<int>(want)) << c.name;
    }
    fs::remove_all(dir);
}

// A drill program is proposed as a drill file only where the import drills it, so that the
// wizard never proposes what the stack-up then refuses: Allegro's route file cuts its slots with
// tools it gives no size, and a headerless program may name no sizes either; each is asked about
// with the reason, whether its name says drill ("slots", ".drl") or only its content does. The
// same lines with the sizes stated (a tool table, Allegro's Holesize comments) are drill files.
TEST(LayerTypeGuess, DrillProgramsAreProposedWhereTheyRead) {
    const fs::path dir = fs::temp_directory_path() / ("unnamed_drill_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ifstream in(std::string(KORVEL_TEST_DATA_DIR) + "/drill/allegro-slots.route", std::ios::binary);
    std::stringstream route;
    route << in.rdbuf();
    const std::string hits = "%\nT1\nX1000Y1000\nX2000Y1000\nM30\n";
    const std::string holesize = ";T1 Holesize 1. = 30.000000 Tolerance = +2.000000/-2.000000 PLATED MILS Quantity = 2\n";
    const struct {
        const char* name;
        std::string text;
        Gerber_layer_type type;
        const char* why;  // in the note of a file the import cannot drill
    } cases[] = {
        {"slots.route", route.str(), MECHANICAL, "undefined tool T2"},
        {"cut.x3", route.str(), MECHANICAL, "undefined tool T2"},
        {"sized_slots.route", "M48\nINCH,TZ\nT2C0.0315\nT3C0.0236\n" + route.str(), DRILL, nullptr},
        {"holes.x1", "M48\nINCH,TZ\nT1C0.030\n" + hits, DRILL, nullptr},
        {"sized.x2", holesize + hits, DRILL, nullptr},
        {"unsized.x4", hits, MECHANICAL, "undefined tool T1"},
        {"unsized.drl", hits, MECHANICAL, "undefined tool T1"},
    };
    std::vector<std::string> paths;
    for (const auto& c : cases) {
        paths.push_back((dir / c.name).string());
        std::ofstream(paths.back(), std::ios::binary) << c.text;
    }
    const std::vector<Layer_guess> g = guess_batch(paths);
    for (size_t i = 0; i < paths.size(); ++i) {
        std::string why;
        const bool drills = !read_drill_hits(paths[i], stated_drill_format(paths[i], Drill_settings{}), &why).empty();
        EXPECT_EQ(g[i].type == DRILL, drills) << paths[i] << ": " << why;
        EXPECT_EQ(gerber_layer_type_name(g[i].type), gerber_layer_type_name(cases[i].type)) << paths[i];
        EXPECT_FALSE(g[i].not_a_layer) << paths[i];
        if (cases[i].why) EXPECT_NE(g[i].drawing_note.find(cases[i].why), std::string::npos) << g[i].drawing_note;
        else EXPECT_TRUE(g[i].drawing_note.empty()) << paths[i] << ": " << g[i].drawing_note;
    }
    fs::remove_all(dir);
}

TEST(LayerTypeGuess, PrintedNames) {
    EXPECT_EQ(gerber_layer_type_name(0), "UNKNOWN");
    EXPECT_EQ(gerber_layer_type_name(10), "MECHANICAL");
    EXPECT_EQ(gerber_layer_type_name(11), "TRULYUNKNOWN");
    EXPECT_EQ(gerber_layer_type_name(-1), "TRULYUNKNOWN");
}

// Every name of the collection of real CAD exports gets the layer type the collection gives.
TEST(LayerTypeGuess, RealCadExportNames) {
    rapidjson::Document doc;
    if (!read_json(kFixtures + "/gerber-filenames.json", doc) || !doc.IsArray())
        GTEST_SKIP() << "file-name collection not found at " << kFixtures << "/gerber-filenames.json";
    int names = 0;
    for (const auto& cad : doc.GetArray())
        for (const auto& f : cad["files"].GetArray()) {
            const std::string name = str(f, "name");
            Gerber_layer_type want = expected_type(str(f, "side"), str(f, "type"));
            // The collection files gEDA's drill drawing with the drill files; it draws the
            // holes' symbols and legend, no holes.
            if (name == "board.fab.gbr") want = MECHANICAL;
            EXPECT_EQ(gerber_layer_type_name(guess_layer_type(name)), gerber_layer_type_name(want))
                << str(cad, "cad") << ": " << name;
            ++names;
        }
    EXPECT_GT(names, 100);
}

const char* use_name(Layer_use u) {
    switch (u) {
        case Layer_use::copper: return "copper";
        case Layer_use::silkscreen: return "silkscreen";
        case Layer_use::border: return "border";
        case Layer_use::via: return "via";
        case Layer_use::skip: return "skip";
        case Layer_use::left_out: return "left out";
        case Layer_use::ask: return "asked";
    }
    return "?";
}

// What the wizard should propose for a file of the manifest's type: metal only for copper and
// plated holes, no question for a file that is no layer.
Layer_use manifest_use(const std::string& type, const std::string& name, const std::string& plating) {
    if (type == "copper") return Layer_use::copper;
    if (type == "silkscreen") return Layer_use::silkscreen;
    if (type == "outline") return Layer_use::border;
    // KiCad writes its unplated holes (mounting holes) to a file of their own. The manifests
    // state it in "plating" or in their note.
    if (type == "drill")
        return plating == "non-plated" || name.find("-NPTH") != std::string::npos
                   ? Layer_use::skip
                   : Layer_use::via;
    if (type == "soldermask" || type == "solderpaste" || type == "paste" || type == "drawing") return Layer_use::skip;
    // gEDA's numbered layer groups (jumper wires and the like): their name tells nothing, so the
    // user is asked what they are.
    if (type == "other-copper-group") return Layer_use::ask;
    return Layer_use::left_out;
}

// Each board's files, chosen together as a user would (every file of its folder), are each
// given the use the board's manifest calls for, and the copper stacks in the manifest's order:
// bottom copper lowest, inner copper by its number from the top, top copper highest. The real
// sets beside the project, and small sets of our own in the naming of the tools they lack.
TEST(StackOrder, BoardSetsAgainstTheirManifests) {
    // The set's border is chosen by the extents the converter measures.
    set_gerber_converter_path(std::string(KORVEL_BINARY_DIR) + "/gerber_converter");
    int checked = 0, own = 0;
    for (const std::string& boards : {kFixtures + "/boards", kFixtures + "/more-boards",
                                      std::string(KORVEL_TEST_DATA_DIR) + "/board-sets"}) {
        if (!fs::exists(boards)) continue;
        for (const auto& dir : fs::directory_iterator(boards)) {
            rapidjson::Document doc;
            if (!read_json(dir.path().string() + "/manifest.json", doc)) continue;
            const std::string set = dir.path().filename().string();
            std::map<std::string, const rapidjson::Value*> manifest;
            for (const auto& l : doc["layers"].GetArray()) manifest[str(l, "name")] = &l;
            std::vector<std::string> all;
            for (const auto& e : fs::directory_iterator(dir.path()))
                if (manifest.count(e.path().filename().string())) all.push_back(e.path().string());
            // A folder of several boards is chosen one board at a time, as a user makes one
            // project of each.
            std::vector<std::vector<std::string>> chosen = board_manifests::boards_of_folder(all, manifest);
            for (std::vector<std::string>& paths : chosen)
            for (const std::string& order : {std::string("name"), std::string("reversed")}) {
                std::sort(paths.begin(), paths.end());
                if (order == "reversed") std::reverse(paths.begin(), paths.end());
                std::vector<Layer_guess> g = guess_batch(paths);
                for (const std::string& p : paths)
                    if (p.size() > 7 && p.substr(p.size() - 7) == ".gbrjob" && guesses_from_gerber_job(p, paths, g))
                        settle_bottom_of_numbered_set(g);
                std::vector<int> copper_numbers;
                for (size_t i : stack_order(g)) {
                    const std::string name = fs::path(paths[i]).filename().string();
                    const rapidjson::Value& m = *manifest[name];
                    const std::string type = str(m, "type"), side = str(m, "side");
                    Layer_use want = manifest_use(type, name, board_manifests::unplated(m) ? "non-plated" : "");
                    const Layer_use got = proposed_use(g[i], paths[i]);
                    if (type == "drawing" && got == Layer_use::left_out) want = got;  // not even asked about
                    // A manifest marks the files whose name and text tell nothing (a CAM document
                    // named by its author): the user is asked.
                    if (str(m, "guess") == "ask") want = Layer_use::ask;
                    EXPECT_STREQ(use_name(got), use_name(want)) << set << ": " << name << " (" << side << " " << type << ")";
                    if (want != Layer_use::copper || got != want) continue;
                    const Gerber_layer_type copper = side == "top" ? TOP_GERBER : side == "bottom" ? BOTTOM_GERBER : MIDDLE_GERBER;
                    EXPECT_EQ(gerber_layer_type_name(g[i].type), gerber_layer_type_name(copper)) << set << ": " << name;
                    const auto n = m.FindMember("copper_layer");
                    if (n != m.MemberEnd() && n->value.IsInt()) copper_numbers.push_back(n->value.GetInt());
                }
                // Bottom first: the numbers from the top fall; inner layers without a number of
                // their own are ordered by the user, so only the outer ones are checked there.
                for (size_t k = 1; k < copper_numbers.size(); ++k) {
                    if (copper_numbers[k - 1] == static_cast<int>(copper_numbers.size()) || copper_numbers[k] == 1) {
                        EXPECT_GT(copper_numbers[k - 1], copper_numbers[k]) << set << " (" << order << " order)";
                    }
                }
            }
            ++checked;
            own += boards.find(KORVEL_TEST_DATA_DIR) == 0;
        }
    }
    EXPECT_EQ(own, 6);
    if (checked == own) GTEST_SKIP() << "real board sets not found under " << kFixtures;
}

// The highest number of a set counted from the top is its bottom copper only where the set
// has a top and no bottom of its own, and every inner number counts from the top.
TEST(StackOrder, LastOfANumberedSetIsTheBottom) {
    using V = std::vector<std::string>;
    const struct {
        V names;
        std::vector<Gerber_layer_type> types;
    } cases[] = {
        {{"lyr1.art", "lyr2.art", "lyr10.art"}, {TOP_GERBER, MIDDLE_GERBER, BOTTOM_GERBER}},
        {{"art0118.pho", "art0218.pho", "art0418.pho"}, {TOP_GERBER, MIDDLE_GERBER, BOTTOM_GERBER}},
        // A bottom of its own, no top, or inner layers counted among themselves: unchanged.
        {{"lyr1.art", "lyr2.art", "bottom.art"}, {TOP_GERBER, MIDDLE_GERBER, BOTTOM_GERBER}},
        {{"lyr2.art", "lyr3.art"}, {MIDDLE_GERBER, MIDDLE_GERBER}},
        {{"p-F_Cu.gbr", "p-In1_Cu.gbr", "p-In2_Cu.gbr"}, {TOP_GERBER, MIDDLE_GERBER, MIDDLE_GERBER}},
        {{"lyr1.art", "lyr2.art", "b-Inner_GND.gbr"}, {TOP_GERBER, MIDDLE_GERBER, MIDDLE_GERBER}},
    };
    for (const auto& c : cases) {
        const std::vector<Layer_guess> g = guess_batch(c.names);
        ASSERT_EQ(g.size(), c.types.size());
        for (size_t i = 0; i < g.size(); ++i)
            EXPECT_EQ(gerber_layer_type_name(g[i].type), gerber_layer_type_name(c.types[i])) << c.names[i];
    }
}

// A Gerber job chosen with files whose names tell no order gives each its copper layer.
TEST(StackOrder, GerberJobStatesTheCopperOrder) {
    const fs::path dir = fs::temp_directory_path() / ("job_order_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string plane = "%FSLAX24Y24*%\n%MOIN*%\nG36*\nX0Y0D02*\nX1000Y0D01*\nX0Y1000D01*\nG37*\nM02*\n";
    std::vector<std::string> paths;
    for (const char* n : {"a.gbr", "b.gbr", "c.gbr", "d.gbr"}) {
        paths.push_back((dir / n).string());
        std::ofstream(paths.back(), std::ios::binary) << plane;
    }
    const std::string job = (dir / "board.gbrjob").string();
    std::ofstream(job, std::ios::binary) << R"({"FilesAttributes": [
        {"Path": "d.gbr", "FileFunction": "Copper,L1,Top"}, {"Path": "b.gbr", "FileFunction": "Copper,L2,Inr"},
        {"Path": "a.gbr", "FileFunction": "Copper,L3,Inr"}, {"Path": "c.gbr", "FileFunction": "Copper,L4,Bot"}],
      "MaterialStackup": [{"Type": "Copper"}, {"Type": "Dielectric"}, {"Type": "Copper"}, {"Type": "Dielectric"},
                          {"Type": "Copper"}, {"Type": "Dielectric"}, {"Type": "Copper"}]})";
    std::vector<Layer_guess> g = guess_batch(paths);
    ASSERT_TRUE(guesses_from_gerber_job(job, paths, g));
    std::vector<std::string> bottom_first;
    for (size_t i : stack_order(g)) bottom_first.push_back(fs::path(paths[i]).filename().string());
    EXPECT_EQ(bottom_first, (std::vector<std::string>{"c.gbr", "a.gbr", "b.gbr", "d.gbr"}));
    EXPECT_FALSE(guesses_from_gerber_job((dir / "none.gbrjob").string(), paths, g));
    fs::remove_all(dir);
}

TEST(StackOrder, NameSetsOfSeveralPackages) {
    using V = std::vector<std::string>;
    const std::pair<V, V> cases[] = {
        // A bottom file sorted last and a top file sorted first end at their ends.
        {{"a.GTL", "b.GBL", "c.G2"}, {"b.GBL", "c.G2", "a.GTL"}},
        {{"board.g1", "board.g2", "board.gbl", "board.gtl"}, {"board.gbl", "board.g2", "board.g1", "board.gtl"}},
        {{"x.drl", "m.GTO", "t.GTL"}, {"t.GTL", "m.GTO", "x.drl"}},
        // KiCad: B before F by name, inner layers between in their number order from the top.
        {{"p-B_Cu.gbr", "p-B_Mask.gbr", "p-Edge_Cuts.gbr", "p-F_Cu.gbr", "p-F_Mask.gbr", "p-In1_Cu.gbr",
          "p-In2_Cu.gbr", "p.drl"},
         {"p-B_Mask.gbr", "p-B_Cu.gbr", "p-In2_Cu.gbr", "p-In1_Cu.gbr", "p-F_Cu.gbr", "p-F_Mask.gbr",
          "p-Edge_Cuts.gbr", "p.drl"}},
        // Eagle CAM: component side on top, solder side at the bottom.
        {{"f.cmp", "f.drd", "f.plc", "f.sol", "f.stc", "f.sts"}, {"f.sts", "f.sol", "f.cmp", "f.stc", "f.plc", "f.drd"}},
        // PADS: layers numbered from the top, chosen in name order, stack bottom first.
        {{"Bottom.pho", "Drill.drl", "Layer2.pho", "Layer3.pho", "SMB.pho", "SMT.pho", "SSB.pho", "SST.pho", "Top.pho"},
         {"SSB.pho", "SMB.pho", "Bottom.pho", "Layer3.pho", "Layer2.pho", "Top.pho", "SMT.pho", "SST.pho", "Drill.drl"}},
        // Xpedition and Allegro inner layers.
        {{"b_L01_Top.gdo", "b_L02.gdo", "b_L03.gdo", "b_L04_Bottom.gdo"},
         {"b_L04_Bottom.gdo", "b_L03.gdo", "b_L02.gdo", "b_L01_Top.gdo"}},
        {{"top.art", "lyr2.art", "lyr3.art", "bottom.art"}, {"bottom.art", "lyr3.art", "lyr2.art", "top.art"}},
        // Copper numbered from the top, the last without a side word: it is the bottom, below
        // the bottom mask's copper neighbours, not an inner layer above them.
        {{"b_lyr1_GAF.art", "b_lyr10_GAF.art", "b_lyr2_GAF.art", "b_lyr9_GAF.art", "b_sms.art"},
         {"b_sms.art", "b_lyr10_GAF.art", "b_lyr9_GAF.art", "b_lyr2_GAF.art", "b_lyr1_GAF.art"}},
        // Two drill files keep their order.
        {{"c-NPTH.drl", "c.drl", "c-F_Cu.gbr"}, {"c-F_Cu.gbr", "c-NPTH.drl", "c.drl"}},
        {{}, {}},
    };
    for (const auto& [chosen, want] : cases) EXPECT_EQ(order_added_files(chosen), want) << chosen.size();
}

}  // namespace
