// Writes the seed corpus of every fuzzing harness with the program's own writers, so that the
// seeds always match the current formats:
//
//   korvel_fuzz_seeds <folder>      -> <folder>/<harness>/<seed files>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ibis/ibis_writer.h"
#include "persistence/device_profile_file.h"
#include "persistence/preferences.h"
#include "persistence/project_container.h"
#include "persistence/root_archive.h"
#include "sample_world.h"

namespace fs = std::filesystem;

namespace {

void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string file_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string payload(const Cube_Overworld& world) {
    std::ostringstream os;
    write_project_payload(os, [&](Output_Archive& ar) { put(ar, world); });
    return os.str();
}

// A unit cube, 12 triangles, as binary and as text STL.
const float cube[12][9] = {
    {0, 0, 0, 1, 1, 0, 1, 0, 0}, {0, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 0, 1, 1, 0, 1, 1, 1, 1},
    {0, 0, 1, 1, 1, 1, 0, 1, 1}, {0, 0, 0, 1, 0, 0, 1, 0, 1}, {0, 0, 0, 1, 0, 1, 0, 0, 1},
    {0, 1, 0, 1, 1, 1, 1, 1, 0}, {0, 1, 0, 0, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 1, 0, 1, 1},
    {0, 0, 0, 0, 1, 1, 0, 1, 0}, {1, 0, 0, 1, 1, 0, 1, 1, 1}, {1, 0, 0, 1, 1, 1, 1, 0, 1}};

std::string binary_stl() {
    std::string s(80, ' ');
    const uint32_t n = 12;
    s.append(reinterpret_cast<const char*>(&n), 4);
    for (const auto& t : cube) {
        const float normal[3] = {0, 0, 0};
        s.append(reinterpret_cast<const char*>(normal), 12);
        s.append(reinterpret_cast<const char*>(t), 36);
        s.append(2, '\0');
    }
    return s;
}

std::string text_stl() {
    std::ostringstream s;
    s << "solid cube\n";
    for (const auto& t : cube) {
        s << " facet normal 0 0 0\n  outer loop\n";
        for (int c = 0; c < 3; ++c) s << "   vertex " << t[3 * c] << ' ' << t[3 * c + 1] << ' ' << t[3 * c + 2] << '\n';
        s << "  endloop\n endfacet\n";
    }
    s << "endsolid cube\n";
    return s.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: korvel_fuzz_seeds <folder>" << std::endl;
        return 2;
    }
    const fs::path out = argv[1];
    std::cout.setstate(std::ios::failbit);  // the world build's progress lines

    // Projects: the sample world, one without results, one with an older root version.
    auto world = fuzz_sample_world();
    write(out / "project_payload" / "sample", payload(*world));
    Cube_Overworld bare(fuzz_sample_stackup());
    write(out / "project_payload" / "bare", payload(bare));

    // Preferences: the defaults and a changed set.
    const fs::path tmp = fs::temp_directory_path() / ("korvel-seeds-" + std::to_string(::getpid()));
    fs::create_directories(tmp);
    std::string reason;
    if (!write_preferences_to((tmp / "p.xml").string(), reason)) std::cerr << reason << std::endl;
    write(out / "preferences" / "default", file_text(tmp / "p.xml"));
    is_inches = false;
    threads_to_use_while_simulating = 3;
    view_preferences::background_color = {0.5f, 0.25f, 0, 1};
    do_not_show_popup_for_version = "v10.3";
    if (!write_preferences_to((tmp / "p.xml").string(), reason)) std::cerr << reason << std::endl;
    write(out / "preferences" / "changed", file_text(tmp / "p.xml"));

    // Device profiles: the default profile switched on, and one with its limits set.
    Device_Profile profile;
    profile.device_profile_active = true;
    if (!store_device_profile(profile, (tmp / "d.device").string(), reason)) std::cerr << reason << std::endl;
    write(out / "device_profile" / "default", file_text(tmp / "d.device"));
    profile.device_specific_options = "VUVO";
    profile.VUVO_gain = 3;
    if (!store_device_profile(profile, (tmp / "d.device").string(), reason)) std::cerr << reason << std::endl;
    write(out / "device_profile" / "vuvo", file_text(tmp / "d.device"));
    fs::remove_all(tmp);

    // Scripts: every command once, with quotes, comments and the three line ends.
    write(out / "script" / "all_commands",
          "set_units_in_mm\n# comment\nset_layer_thickness 0 0.5\nset_layer_permittivity 2 3.3\n"
          "set_touch_probe_enabled 1\nset_touch_probe_position 10 5 0.2\nset_touch_probe_dimensions 8 10 20\n"
          "set_stackup_as_active\nset_all_electrodes_disabled\nset_electrode_enabled \"Top\" 1\n"
          "set_max_simulation_iterations 1000\nset_min_error 1e-15\nstart_simulation\n"
          "store_results out.csv 12 0 1 1\nstore_results_XML out.xml 12 0 1\nsave \"a b.korx\"\nload a.korx\n"
          "set_units_in_inches\n");
    write(out / "script" / "line_ends", "set_units_in_mm\r\nset_layer_thickness 1 0\rset_min_error 0 # x\n");

    write(out / "stl" / "cube_binary", binary_stl());
    write(out / "stl" / "cube_text", text_stl());

    // The layout readers: one small file each that reaches their main branches; the real boards
    // of the shared fixtures are added by scripts/fuzz.sh.
    write(out / "gerber" / "features",
          "%FSLAX24Y24*%\n%MOIN*%\n%AMBOX*$1=$2x2*21,1,$1,$2,0,0,30*1,0,0.02,0,0*%\n%ADD10C,0.01*%\n"
          "%ADD11R,0.05X0.03*%\n%ADD12BOX,0.04X0.02*%\n%ADD13P,0.06X6X15*%\n%ABD14*%\nD10*\nX0Y0D03*\n%AB*%\n"
          "D10*\nX0Y0D02*\nG01X10000Y0D01*\nG75*\nG03X0Y10000I-10000J0D01*\nD11*\nX2000Y2000D03*\n"
          "%LPC*%\nD12*\nX3000Y3000D03*\n%LPD*%\n%SRX2Y2I0.1J0.1*%\nD13*\nX5000Y5000D03*\n%SR*%\n"
          "G36*\nX0Y0D02*\nX5000Y0D01*\nX5000Y5000D01*\nX0Y5000D01*\nX0Y0D01*\nG37*\n%LMXY*%%LR45*%%LS0.5*%\nD14*\n"
          "X8000Y8000D03*\nM02*\n");
    write(out / "gerber" / "excellon",
          "M48\nMETRIC,LZ\nT1C0.8\nT2C1.0\n%\nG90\nG05\nT1\nX001000Y002000\nX003000Y002000\nT2\n"
          "X005000Y005000G85X007000Y005000\nM30\n");
    write(out / "gerber" / "outline.svg",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\">\n"
          "<path style=\"fill:#000000;stroke:none;\" d=\"M 0 0 L 72 0 L 72 36 L 0 36 Z\"/>\n</svg>\n");
    write(out / "dxf" / "entities",
          "0\nSECTION\n2\nHEADER\n9\n$INSUNITS\n70\n4\n0\nENDSEC\n0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n2\nB\n10\n0\n20\n0\n"
          "0\nCIRCLE\n8\n0\n10\n0\n20\n0\n40\n0.5\n0\nENDBLK\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n"
          "0\nLINE\n8\nL\n10\n0\n20\n0\n30\n1.6\n11\n10\n21\n0\n31\n1.6\n"
          "0\nARC\n8\nL\n10\n5\n20\n5\n40\n2\n50\n0\n51\n90\n"
          "0\nLWPOLYLINE\n8\nW\n90\n3\n70\n1\n43\n0.2\n10\n0\n20\n0\n42\n0.5\n10\n4\n20\n0\n10\n4\n20\n4\n"
          "0\nELLIPSE\n8\nL\n10\n2\n20\n6\n11\n1.5\n21\n0.5\n40\n0.5\n41\n0\n42\n6.283\n"
          "0\nINSERT\n8\nL\n2\nB\n10\n9\n20\n7\n41\n1.5\n42\n1.5\n50\n30\n70\n3\n71\n2\n44\n2\n45\n2\n"
          "0\nHATCH\n8\nL\n10\n0\n20\n0\n30\n0\n2\nSOLID\n70\n1\n71\n0\n91\n1\n92\n1\n93\n1\n72\n2\n10\n9.5\n20\n2\n"
          "40\n1.2\n50\n0\n51\n360\n73\n1\n97\n0\n0\nENDSEC\n0\nEOF\n");
    write(out / "svg" / "outline",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\">\n"
          "<!-- two pads and a cut-out -->\n"
          "<path style=\"fill:#000000;stroke:none;\" d=\"M 0 0 L 72 0 L 72 36 L 0 36 Z\"/>\n"
          "<path style=\"fill:#000000;stroke:#000000;stroke-width:2;\" transform=\"matrix(1,0,0,1,100,0)\" "
          "d=\"M 0 0 C 10 0 20 10 20 20 L 0 20\"/>\n"
          "<path style=\"fill:#000000;fill-opacity:0;stroke:none;\" d=\"M 10 10 L 20 10 L 20 20 Z\"/>\n</svg>\n");
    auto ipc_point = [](const std::string& code, const std::string& net, const std::string& xy) {
        std::string l = code + net;
        l.resize(38, ' ');
        return l + "A01" + xy + "\n";
    };
    write(out / "ipc356" / "netlist",
          "C netlist\nP  JOB board\nP  UNITS CUST 1   \nP  NNAME1 A_VERY_LONG_NET_NAME_INDEED\n" +
              ipc_point("317", "GND", "X+012345Y+023456") + ipc_point("327", "NNAME1", "X+025400Y-025400") +
              "378VCC             U1    -1     A01X+001000Y+002000X0100Y0200R090 S1\n"
              "089 conductor\n999\n");
    write(out / "gbrjob" / "job",
          "{\"Header\": {\"GenerationSoftware\": {\"Application\": \"x\"}},\n \"GeneralSpecs\": {\"LayerNumber\": 2,"
          " \"BoardThickness\": 1.6},\n \"FilesAttributes\": [\n"
          "  {\"Path\": \"b-F_Cu.gbr\", \"FileFunction\": \"Copper,L1,Top\", \"FilePolarity\": \"Positive\"},\n"
          "  {\"Path\": \"../gerbers/b-B_Cu.gbr\", \"FileFunction\": \"Copper,L2,Bot\"},\n"
          "  {\"Path\": \"b-PTH.drl\", \"FileFunction\": \"Plated,1,2,PTH,Drill\"},\n"
          "  {\"Path\": \"b-Edge.gbr\", \"FileFunction\": \"Profile,NP\"}],\n"
          " \"MaterialStackup\": [\n  {\"Type\": \"Legend\", \"Name\": \"F.Silk\"},\n"
          "  {\"Type\": \"Copper\", \"Name\": \"F.Cu\", \"Thickness\": 0.035},\n"
          "  {\"Type\": \"Dielectric\", \"Name\": \"core\", \"Thickness\": \"1.51\", \"DielectricConstant\": 4.5},\n"
          "  {\"Type\": \"Copper\", \"Name\": \"B.Cu\"}]}\n");
    // The first byte of a drill seed chooses whether it is also the parameter file beside it.
    write(out / "drill_format" / "headerless", "0T1\nX012500Y025000\nX-01250Y02500\nT2\nX1Y2\nM30\n");
    write(out / "drill_format" / "header_and_param",
          "1M48\nINCH,TZ\nT1C0.0350\n%\nT1\nX25000Y12500\nM30\nINTEGER-PLACES 2\nDECIMAL-PLACES 4\n"
          "ZERO-SUPPRESSION TRAILING\nUNITS ENGLISH\n");
    write(out / "drill_rewrite" / "headerless",
          ";Holesize 1. = 35.000000 Tolerance = +0.000000/-0.000000 PLATED MILS Quantity = 2\n"
          ";T2 Holesize 2. = 3.2 Tolerance = +0.000000/-0.000000 NON_PLATED MM Quantity = 1\n"
          "%\nG90\nX001000Y002000\nM00\nX005000Y005000\n%\nM30\n");
    write(out / "ibis" / "simplified", write_simplified_ibis(3, 0.2, 1, 2, 3.3, 0.1, 0.1, 0.05, 0.05, 1, 1));
    // Names that would be lines of their own, and every control character.
    std::string controls;
    for (int c = 1; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
    write(out / "written_names" / "injections",
          std::string("VIC\n.control\nshell touch PWNED\n.endc\xff" "evil\nVinj connection2 0 DC 5\xff") + controls +
              std::string(1, '\0') + "\x7f\xc2\x85\xe2\x80\xa8\xe2\x80\xa9\xffplain, name; \"quoted\" <&>");
    write(out / "private_names" / "longest", "\x01" + std::string(255, 'a'));
    write(out / "private_names" / "too_long", "\x00" + std::string(256, 'a'));
    write(out / "private_names" / "link_utf8", "\x02" + std::string(120, 'a') + std::string(40, '\xc3') + "\xa4.csv");
    write(out / "private_names" / "pipe", "\x05results.csv");
    return 0;
}
