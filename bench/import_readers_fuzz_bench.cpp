// Robustness run of the host-side import readers: small valid files of each kind (SVG outlines,
// IPC-356 netlist, Gerber job, DXF drawing, Excellon program with "nc_param.txt") are mutated at
// random (bytes flipped, inserted, deleted, chunks repeated, cut short) and fed to the readers.
// Meant for a sanitizer build (-DKORVEL_SANITIZE=ON): any finding ends the run with its report.
// Usage: import_readers_fuzz_bench [ROUNDS] [SEED]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "gdal_interface/dxf_raster.h"
#include "gdal_interface/dxf_reader.h"
#include "import/drill_format.h"
#include "import/gbrjob.h"
#include "import/ipc356.h"
#include "import/svg_parser.h"

namespace {

const char* const kSvg =
    "<svg width=\"72pt\" height=\"72pt\"><path style=\"fill:#000\" d=\"M 0 0 L 72 0 L 72 72 C 36 80 10 60 0 72 Z\"/>"
    "<path style=\"fill-opacity:0;\" transform=\"matrix(1,0,0,1,10,10)\" d=\"M 1 1 L 9 1 L 9 9 L 1 9 Z\"/></svg>\n";

const char* const kIpc =
    "C netlist\nP  UNITS CUST 0\n"
    "317GND              U1    -1    A01X+012345Y+023456X0100Y0100R000 S0\n"
    "327VCC              U1    -2    A02X+002000Y-003000\n"
    "378SIG            L02 X0100Y0200 X0300Y0400 W0050\n389BOARD_EDGE\n999\n";

// Thickness appears as a number, as a quoted string and not at all, so the seed starts the reader
// on each of the three forms before any damage.
const char* const kJob =
    R"({"MaterialStackup": [{"Type": "Copper", "Name": "F.Cu", "Thickness": 0.035},
        {"Type": "Dielectric", "Name": "core", "Thickness": "1.5", "DielectricConstant": 4.5},
        {"Type": "Copper", "Name": "B.Cu"}],
      "FilesAttributes": [{"Path": "f.gbr", "FileFunction": "Copper,L1,Top", "FilePolarity": "Positive"},
        {"Path": "d.drl", "FileFunction": "Plated,1,2,PTH"}, {"Path": "e.gbr", "FileFunction": "Profile,NP"}]})";

// DXF text is pairs of lines, a group code and then its value, so one newline added or removed
// shifts the pairing of all that follows. Block B is defined once and named by both the INSERT and
// the DIMENSION.
const char* const kDxf =
    "0\nSECTION\n2\nHEADER\n9\n$INSUNITS\n70\n4\n0\nENDSEC\n0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n8\n0\n2\nB\n10\n0\n20\n0\n"
    "0\nCIRCLE\n8\n0\n10\n0\n20\n0\n40\n1\n0\nENDBLK\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n"
    "0\nLWPOLYLINE\n8\nL\n90\n3\n70\n1\n43\n0.2\n10\n0\n20\n0\n42\n0.5\n10\n5\n20\n0\n10\n5\n20\n5\n"
    "0\nPOLYLINE\n8\nL\n66\n1\n70\n64\n0\nVERTEX\n8\nL\n10\n1\n20\n1\n70\n192\n0\nVERTEX\n8\nL\n10\n2\n20\n1\n70\n192\n"
    "0\nVERTEX\n8\nL\n10\n2\n20\n2\n70\n192\n0\nVERTEX\n8\nL\n70\n128\n71\n1\n72\n2\n73\n3\n0\nSEQEND\n"
    "0\nHATCH\n8\nL\n2\nSOLID\n70\n1\n91\n1\n92\n1\n93\n1\n72\n2\n10\n3\n20\n3\n40\n1\n50\n0\n51\n360\n73\n1\n97\n0\n"
    "0\nINSERT\n8\nL\n2\nB\n10\n8\n20\n8\n41\n2\n42\n2\n50\n30\n230\n-1\n"
    "0\nELLIPSE\n8\nL\n10\n2\n20\n6\n11\n1.5\n21\n0.5\n40\n0.5\n41\n0\n42\n3\n230\n-1\n"
    "0\nSPLINE\n8\nL\n70\n8\n71\n3\n72\n8\n73\n4\n40\n0\n40\n0\n40\n0\n40\n0\n40\n1\n40\n1\n40\n1\n40\n1\n"
    "10\n5\n20\n5\n10\n6\n20\n8\n10\n7\n20\n4\n10\n8\n20\n7\n0\nDIMENSION\n8\nL\n2\nB\n0\nENDSEC\n0\nEOF\n";

// Coordinates come with and without a decimal point; with the 2 integer and 4 decimal places of
// kNcParam, X012500 reads as 1.25.
const char* const kDrill = "M48\nINCH,LZ\nT1C0.02\n%\nT1\nX012500Y002500\nX-1.25Y0.5\nG85X1Y1\nM30\n";
const char* const kNcParam = "INTEGER-PLACES 2\nDECIMAL-PLACES 4\nZERO-SUPPRESSION LEADING\nUNITS ENGLISH\n";

// Works on its own copy, so the seed texts stay intact. Edits build on each other: a later one may
// hit bytes an earlier one put in.
std::string mutate(std::string s, std::mt19937_64& rng) {
    const int edits = 1 + static_cast<int>(rng() % 8);
    // The empty check also protects the modulo below, which would otherwise divide by zero.
    for (int k = 0; k < edits && !s.empty(); ++k) {
        const size_t at = rng() % s.size();
        switch (rng() % 6) {
            case 0: s[at] = static_cast<char>(rng() % 256); break;
            // The literal has 29 characters and its terminating NUL, so index 29 inserts a zero
            // byte. Keep the modulus equal to that size when changing the set.
            case 1: s.insert(at, 1, "0123456789-+.eE \n,;\"{}[]<>:/\\"[rng() % 30]); break;
            case 2: s.erase(at, 1 + rng() % 8); break;
            // substr makes a copy first, so the text can be inserted into itself; near the end the
            // chunk is just shorter.
            case 3: s.insert(at, s.substr(at, 1 + rng() % 64)); break;
            // Keeps the first `at` bytes; at 0 the text becomes empty and the loop ends.
            case 4: s.resize(at); break;
            // One digit repeated 1 to 12 times: twelve nines inside a number already exceed a
            // 32-bit integer.
            default: s.insert(at, std::string(1 + rng() % 12, static_cast<char>('0' + rng() % 10))); break;
        }
    }
    return s;
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before a
// reader opens it.
void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

int main(int argc, char** argv) {
    const long rounds = argc > 1 ? std::atol(argv[1]) : 200;
    // All rounds draw from this one generator, so a given round's input depends on the seed and on
    // every draw before it. Adding a reader or an edit changes the later inputs.
    std::mt19937_64 rng(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1);
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/KorvelFuzzXXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    const std::string dir = tmpl;
    std::freopen("/dev/null", "w", stdout);  // the readers' own diagnostics
    long done = 0;
    for (long r = 0; r < rounds; ++r) {
        (void)parse_svg(mutate(kSvg, rng));

        write(dir + "/n.ipc", mutate(kIpc, rng));
        IPC_356_parser ipc;
        (void)ipc.parse_file(dir + "/n.ipc");

        write(dir + "/j.gbrjob", mutate(kJob, rng));
        (void)Gbrjob_reader(dir + "/j.gbrjob").read_gbrjob();

        write(dir + "/d.dxf", mutate(kDxf, rng));
        Dxf_document doc;
        if (read_dxf_document(dir + "/d.dxf", doc)) {
            (void)get_dxf_geometry(doc, {"L", "0"}, true, 0.01);
            // rasterize_dxf takes the path, not `doc`, so the file must still be there. Its last
            // flag alternates between even and odd rounds.
            std::vector<int> raster;
            int w = 0, h = 0;
            (void)rasterize_dxf(dir + "/d.dxf", 20.0, {"L"}, raster, w, h, -10, 20, -10, 20, 0, 0, true, 1.0, 0.0, {"0"},
                                true, true, false, 0.0, true, (r & 1) != 0);
        }

        write(dir + "/x.drl", mutate(kDrill, rng));
        // Has to lie beside x.drl: read_nc_param is given only the drill file's path.
        write(dir + "/nc_param.txt", mutate(kNcParam, rng));
        std::vector<Drill_settings> candidates;
        std::vector<double> x0, x1, y0, y1;
        if (measure_drill_formats(dir + "/x.drl", candidates, x0, x1, y0, y1))
            (void)best_drill_candidate(candidates, x0, x1, y0, y1, -2, 2, -2, 2);
        Drill_settings drill;
        (void)read_nc_param(dir + "/x.drl", drill);
        ++done;
    }
    // The error code overload keeps a failed removal from throwing. A run aborted by a finding
    // doesn't get here, so its last written inputs stay in the directory.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    // Goes to stderr because stdout was redirected to /dev/null above.
    std::fprintf(stderr, "%ld rounds, no finding\n", done);
    return 0;
}
