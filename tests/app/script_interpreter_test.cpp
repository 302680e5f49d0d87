#include "app/script_interpreter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

using testing::_;
using testing::DoAll;
using testing::Return;
using testing::SetArgReferee;
using testing::StrictMock;

namespace {

class Mock_Host : public Script_Host {
public:
    MOCK_METHOD(void, set_units_in_inches, (bool), (override));
    MOCK_METHOD(void, set_stackup_as_active, (), (override));
    MOCK_METHOD(bool, save_project, (const std::string&, std::string&), (override));
    MOCK_METHOD(bool, load_project, (const std::string&, std::string&), (override));
    MOCK_METHOD(void, store_results, (const std::string&, double, bool, bool, bool, bool), (override));
    MOCK_METHOD(void, set_min_error, (double), (override));
    MOCK_METHOD(void, set_max_simulation_iterations, (uint64_t), (override));
    MOCK_METHOD(bool, set_layer_thickness, (uint32_t, double), (override));
    MOCK_METHOD(bool, set_layer_permittivity, (uint32_t, double), (override));
    MOCK_METHOD(void, set_electrode_enabled, (const std::string&, bool), (override));
    MOCK_METHOD(void, set_all_electrodes_enabled, (bool), (override));
    MOCK_METHOD(void, set_touch_probe_enabled, (bool), (override));
    MOCK_METHOD(void, set_touch_probe_position, (double, double, double), (override));
    MOCK_METHOD(void, set_touch_probe_dimensions, (double, double, double), (override));
    MOCK_METHOD(void, start_simulation, (), (override));
};

struct Run_Result {
    bool ok;
    std::string out;
    std::string err;
};

Run_Result run(Script_Host& host, const std::string& text, bool help = false) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ok = run_script(host, text, help);
    return {ok, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
}

}  // namespace

TEST(ScriptWords, SplitTable) {
    struct Case {
        std::string line;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"save a.korx", {"save", "a.korx"}},
        {"load \"my project.korx\"", {"load", "my project.korx"}},
        {"\"a b\"c", {"a b", "c"}},
        {"x\"y z", {"x\"y", "z"}},
        {"\"unterminated word", {"unterminated word"}},
        {"\"\" save", {"", "save"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_words(c.line), c.words) << c.line;
}

TEST(ScriptWords, CommentIsCutEvenInsideQuotes) {
    EXPECT_EQ(strip_comment("save \"a#b.korx\""), "save \"a");
    EXPECT_EQ(strip_comment("  start_simulation   # go"), "  start_simulation   ");
    EXPECT_EQ(strip_comment("no comment"), "no comment");
}

TEST(ScriptLines, AnyLineEnding) {
    std::istringstream in(std::string("a\nb\r\nc\rd"));
    std::vector<std::string> lines;
    std::string line;
    while (read_line_any_ending(in, line)) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d"}));

    std::istringstream trailing("a\n");
    lines.clear();
    while (read_line_any_ending(trailing, line)) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"a"}));
}

TEST(ScriptHash, KnownValues) {
    EXPECT_EQ(command_hash("save"), 2087429764u);
    EXPECT_EQ(command_hash("load"), 2087377827u);
    EXPECT_EQ(command_hash(""), 5381u);
}

// A number is read whole or refused, and every refusal names the word and the reason.
TEST(ScriptConversions, NumbersAreReadWholeOrRefusedWithTheirReason) {
    const Script_Number walks{"of walks", "the number of walks", 1, 4294967295.0, true};
    const Script_Number length{"for a length", "a length", -10000, 10000, false};
    struct Case {
        std::string word;
        const Script_Number& rule;
        double value;        // when accepted
        std::string error;   // when refused
    } cases[] = {
        {"1e3", walks, 1000, ""},
        {"+12", walks, 12, ""},
        {"4294967295", walks, 4294967295.0, ""},
        {"2.5e-3", length, 2.5e-3, ""},
        {"-7.25", length, -7.25, ""},
        {"1.5", walks, 0, "\"1.5\" is not a whole number of walks"},
        {"-5", walks, 0, "\"-5\" is out of range: the number of walks must be 1 to 4294967295"},
        {"0", walks, 0, "\"0\" is out of range: the number of walks must be 1 to 4294967295"},
        {"4294967296", walks, 0, "\"4294967296\" is out of range: the number of walks must be 1 to 4294967295"},
        {"1e400", length, 0, "\"1e400\" is out of range: a length must be -10000 to 10000"},
        {"inf", length, 0, "\"inf\" is out of range: a length must be -10000 to 10000"},
        {"nan", length, 0, "\"nan\" is not a number for a length"},
        {"abc", length, 0, "\"abc\" is not a number for a length"},
        {"12abc", walks, 0, "\"12abc\" is not a number of walks"},
        {"2.5e-3x", length, 0, "\"2.5e-3x\" is not a number for a length"},
        {"", length, 0, "\"\" is not a number for a length"},
        {"+-1", length, 0, "\"+-1\" is not a number for a length"},
        // A megabyte-long number is named by its start.
        {"1" + std::string(1 << 20, '0'), length, 0,
         "\"1000000000000000000000000000000000000000\u2026\" is out of range: a length must be -10000 to 10000"},
        {"x" + std::string(1 << 20, '1'), length, 0, "\"x111111111111111111111111111111111111111\u2026\" is not a number for a length"},
    };
    for (const Case& c : cases) {
        std::string error;
        double value = 0;
        try {
            value = read_script_number(c.word, c.rule);
        } catch (const std::invalid_argument& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.word;
        if (c.error.empty()) {
            EXPECT_EQ(value, c.value) << c.word;
        }
    }
}

TEST(ScriptRun, HelpTextHas93Lines) {
    StrictMock<Mock_Host> host;
    const Run_Result r = run(host, "ignored", true);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 93);
    // What set_layer_thickness does to an electric layer: it makes it thick, not nothing.
    EXPECT_EQ(r.out.find("Only applicable to dielectric layers, electric layers have 0 thickness"), std::string::npos);
    EXPECT_NE(r.out.find("a thin electric layer given a thickness becomes a thick one"), std::string::npos);
    EXPECT_EQ(r.out.substr(0, 81), std::string(80, '#') + "\n");
    EXPECT_NE(r.out.find("Call \"korvel <script.txt>\"\n"), std::string::npos);
    EXPECT_NE(r.out.find("    <separator>: integer, 1 = \",\"-separator, 0 = \";\"-separator\n"), std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");
}

TEST(ScriptRun, CommandsReachTheHostWithConvertedValues) {
    StrictMock<Mock_Host> host;
    testing::InSequence order;
    EXPECT_CALL(host, set_units_in_inches(false));
    EXPECT_CALL(host, load_project("my project.korx", _)).WillOnce(Return(true));
    EXPECT_CALL(host, set_max_simulation_iterations(1000u));
    EXPECT_CALL(host, set_min_error(1e-15));
    EXPECT_CALL(host, set_layer_thickness(3u, 0.5)).WillOnce(Return(true));
    EXPECT_CALL(host, set_layer_permittivity(1u, 4.2)).WillOnce(Return(true));
    EXPECT_CALL(host, set_electrode_enabled("TX1", true));
    EXPECT_CALL(host, set_all_electrodes_enabled(false));
    EXPECT_CALL(host, set_touch_probe_enabled(true));
    EXPECT_CALL(host, set_touch_probe_position(1.0, 2.0, 0.0));
    EXPECT_CALL(host, set_touch_probe_dimensions(8.0, 10.0, 40.0));
    EXPECT_CALL(host, set_stackup_as_active());
    EXPECT_CALL(host, start_simulation());
    EXPECT_CALL(host, store_results("out.csv", 1e12, false, true, true, false));
    EXPECT_CALL(host, store_results("out.xml", 1e6, true, true, false, true));
    EXPECT_CALL(host, save_project("a.korx", _)).WillOnce(Return(true));
    const Run_Result r = run(host,
                             "set_units_in_mm\r\n"
                             "load \"my project.korx\"  # the demo\r\n"
                             "set_max_simulation_iterations 1e3\r\n"
                             "set_min_error 1e-15\r\n"
                             "set_layer_thickness 3 0.5\r\n"
                             "set_layer_permittivity 1 4.2\r\n"
                             "set_electrode_enabled TX1 1\r\n"
                             "set_all_electrodes_disabled\r\n"
                             "set_touch_probe_enabled 1\r\n"
                             "set_touch_probe_position 1 2 0\r\n"
                             "set_touch_probe_dimensions 8 10 40\r\n"
                             "\r\n"
                             "# only a comment\r\n"
                             "set_stackup_as_active\r\n"
                             "start_simulation\r\n"
                             "store_results out.csv 12 0 1 1\r\n"
                             "store_results_XML out.xml 6 1 0\r\n"
                             "save a.korx");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Executing: load \"my project.korx\"  \n"), std::string::npos);
    EXPECT_EQ(r.out.find("Executing: \n"), std::string::npos);  // blank and comment lines stay silent
}

TEST(ScriptRun, ErrorsStopTheScriptWithTheirLine) {
    struct Case {
        std::string script;
        std::string err;
    } cases[] = {
        {"\n\nSAVE a\nstart_simulation", "Error on line 3: Command \"SAVE\" not recognized.\n"},
        {"save my project.korx", "Error on line 1: save takes 1 argument\n"},
        {"set_units_in_mm now", "Error on line 1: set_units_in_mm takes 0 arguments\n"},
        {"store_results a 12 0 1", "Error on line 1: store_results takes 5 arguments\n"},
        {"store_results_XML a 12 0 1 1", "Error on line 1: store_results_XML takes 4 arguments\n"},
        {"set_min_error small", "Error on line 1: \"small\" is not a number for the minimum error\n"},
        {"set_max_simulation_iterations 4294967296",
         "Error on line 1: \"4294967296\" is out of range: the number of walks must be 1 to 4294967295\n"},
        {"set_max_simulation_iterations 1.5", "Error on line 1: \"1.5\" is not a whole number of walks\n"},
        {"set_layer_thickness 0 1e400",
         "Error on line 1: \"1e400\" is out of range: a thickness must be 0 to 10000\n"},
        {"set_layer_thickness abc 1", "Error on line 1: \"abc\" is not a number for a layer number\n"},
        {"store_results r.csv 400 0 1 1", "Error on line 1: \"400\" is out of range: <rud_units> must be -30 to 30\n"},
        {"store_results r.csv 12 2 1 1", "Error on line 1: \"2\" is out of range: <inches/mm> must be 0 to 1\n"},
        {"set_electrode_enabled TX1 yes", "Error on line 1: \"yes\" is not a number for <enabled>\n"},
        {"set_touch_probe_dimensions -1 -1 -1", "Error on line 1: diameter bottom can not be < 0.0\n"},
        {"set_touch_probe_dimensions 1 -1 -1", "Error on line 1: diameter top can not be < 0.0\n"},
        {"set_touch_probe_dimensions 1 1 -1", "Error on line 1: length can not be < 0.0\n"},
        {"set_touch_probe_position 1 1 -1",
         "Error on line 1: touch probe distance from top layer can not be < 0.0\n"},
    };
    for (const auto& c : cases) {
        StrictMock<Mock_Host> host;  // nothing may reach the host
        const Run_Result r = run(host, c.script);
        EXPECT_FALSE(r.ok) << c.script;
        EXPECT_EQ(r.err, c.err) << c.script;
    }
}

TEST(ScriptRun, HashCollisionIsNotACommand) {
    // Find a word that is not "save" but shares its hash: flip two adjacent bytes so that
    // c1 ^ 33*(c2 ^ 33*h) stays equal. Brute force over two-letter prefixes of "ve".
    const uint32_t target = command_hash("save");
    std::string twin;
    for (int a = 1; a < 256 && twin.empty(); ++a)
        for (int b = 1; b < 256 && twin.empty(); ++b) {
            std::string w{static_cast<char>(a), static_cast<char>(b), 'v', 'e'};
            if (w != "save" && command_hash(w) == target) twin = w;
        }
    if (twin.empty()) GTEST_SKIP() << "no two-byte twin of \"save\"";
    StrictMock<Mock_Host> host;
    const Run_Result r = run(host, twin + " x");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.err.find("not recognized"), std::string::npos);
}

TEST(ScriptRun, FailedSaveOrLoadStopsTheScript) {
    {
        StrictMock<Mock_Host> host;
        EXPECT_CALL(host, save_project("/nope/a.korx", _))
            .WillOnce(DoAll(SetArgReferee<1>(std::string("Permission denied")), Return(false)));
        const Run_Result r = run(host, "save /nope/a.korx\nstart_simulation\n");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.err, "Could not save /nope/a.korx: Permission denied\nError on line 1\n");
    }
    {
        // The save after it would write the project held until now over a.korx.
        StrictMock<Mock_Host> host;
        EXPECT_CALL(host, load_project("missing.korx", _))
            .WillOnce(DoAll(SetArgReferee<1>(std::string("no such file")), Return(false)));
        const Run_Result r = run(host, "load missing.korx\nsave a.korx\n");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.err, "Could not open missing.korx: no such file\nError on line 1\n");
    }
}

TEST(ScriptRun, RefusedLayerChangeWarnsAndGoesOn) {
    StrictMock<Mock_Host> host;
    EXPECT_CALL(host, set_layer_permittivity(0u, 0.5)).WillOnce(Return(false));
    EXPECT_CALL(host, start_simulation());
    const Run_Result r = run(host, "set_layer_permittivity 0 0.5\nstart_simulation\n");
    EXPECT_TRUE(r.ok);
    EXPECT_NE(r.out.find("Warning: layer permittivity not changed for layer 0\n"), std::string::npos);
}

TEST(ScriptRun, EmptyQuotedCommandWordIsEchoedAndDoesNothing) {
    StrictMock<Mock_Host> host;
    const Run_Result r = run(host, "\"\" save x\n");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.out, "Executing: \"\" save x\n");
}

TEST(ScriptRun, ByteOrderMarkAtTheStartIsSkipped) {
    testing::StrictMock<Mock_Host> host;
    EXPECT_CALL(host, save_project("a.korx", _)).WillOnce(Return(true));
    const Run_Result r = run(host, "\xEF\xBB\xBFsave a.korx\n");
    EXPECT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.err, "");
}
