// Hostile and broken script lines run through the whole program: each ends the script with
// "Error on line N: ..." and exit status 1, or runs as an ordinary command does; never a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../../fuzz/sample_world.h"
#include "../persistence/temp_dir.h"
#include "persistence/root_archive.h"
#include "run_korvel.h"

namespace {

TEST(Adversarial_Script, EveryLineEndsInAnErrorOrRunsNeverACrash) {
    Temp_Dir dir;
    const std::string project = dir.file("p.korx");
    {
        std::string reason;
        ASSERT_TRUE(save_sample_project(project, reason)) << reason;
    }
    std::string binary = "set_min_error ";
    for (int c = 1; c < 256; ++c) binary += static_cast<char>(c == '\n' || c == '\r' ? 'x' : c);
    const struct {
        const char* what;
        std::string line;
        int status;
        std::string expected;  // in the output
    } cases[] = {
        {"huge number", "set_layer_thickness 0 1e400", 1,
         "Error on line 2: \"1e400\" is out of range: a thickness must be 0 to 10000"},
        {"inf", "set_layer_thickness 0 inf", 1, "Error on line 2: \"inf\" is out of range: a thickness must be 0 to 10000"},
        {"nan", "set_touch_probe_position 1 nan 0.1", 1, "Error on line 2: \"nan\" is not a number for a coordinate"},
        {"negative infinity", "set_min_error -inf", 1,
         "Error on line 2: \"-inf\" is out of range: the minimum error (farads) must be 0 to 1"},
        {"thickness 1e308", "set_layer_thickness 0 1e308", 1, "Error on line 2: \"1e308\" is out of range"},
        {"thickness 1e-30", "set_layer_thickness 0 1e-30", 0, "Warning: layer thickness not changed for layer 0"},
        {"permittivity 1e300", "set_layer_permittivity 0 1e300", 1,
         "Error on line 2: \"1e300\" is out of range: a permittivity must be 0 to 1000000"},
        {"negative index", "set_layer_thickness -1 0.5", 1,
         "Error on line 2: \"-1\" is out of range: a layer number must be 0 to 4294967295"},
        {"negative walks", "set_max_simulation_iterations -5", 1,
         "Error on line 2: \"-5\" is out of range: the number of walks must be 1 to 4294967295"},
        {"walks in exponent form", "set_max_simulation_iterations 1e3", 0, "Executing: set_max_simulation_iterations 1e3"},
        {"capacitance unit overflowing", "store_results " + dir.file("r.csv") + " 400 0 1 1", 1,
         "Error on line 2: \"400\" is out of range: <rud_units> must be -30 to 30"},
        {"unbalanced quote", "save \"" + dir.file("quoted name.korx"), 0, "Executing: save"},
        {"1 MB line", std::string(1 << 20, 'x'), 1, "Error on line 2: Command \"xxxx"},
        {"binary bytes", binary, 1, "Error on line 2"},
        {"NUL bytes", std::string("set_min_error 1\0e-15", 20), 1,
         "Error on line 2: \"1\\x00e-15\" is not a number for the minimum error"},
        {"CR-only line ends", "set_min_error 1e-15\rset_max_simulation_iterations 10\rbogus", 1, "Error on line 4"},
        {"extra words", "set_min_error 1e-15 2", 1, "Error on line 2: set_min_error takes 1 argument"},
        {"save to a folder", "save " + dir.path.string(), 1, "Could not save " + dir.path.string() + ": "},
        {"save to a missing folder", "save " + dir.file("missing/x.korx"), 1, "Could not save "},
        {"save to a read-only place", "save /proc/korvel-test.korx", 1, "Could not save /proc/korvel-test.korx: "},
        // A file that is no project stops the script with the reason.
        {"load a missing file", "load " + dir.file("none.korx"), 1,
         "Could not open " + dir.file("none.korx") + ": No such file or directory\nError on line 2\n"},
        {"load a folder", "load " + dir.path.string(), 1,
         "Could not open " + dir.path.string() + ": It is a folder, not a project file\nError on line 2\n"},
        {"results to a folder", "store_results " + dir.path.string() + " 12 0 1 1", 1, "Error on line 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir.file("s.txt"), "load " + project + "\n" + c.line + "\n");
        const Korvel_Run r = run_korvel(dir.file("home"), dir.file("s.txt"));
        EXPECT_EQ(r.status, c.status) << r.out.substr(0, 2000);
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out.substr(0, 2000);
    }
    EXPECT_TRUE(std::filesystem::exists(dir.file("quoted name.korx")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("r.csv")));  // no table of inf and nan
}

}  // namespace
