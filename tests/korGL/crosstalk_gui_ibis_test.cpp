/*
 * Checks how IBIS buffer descriptions become the data a pin dialog shows: pin rows, buffer models
 * and a configuration for each pin, all held in one `Ibis_Gui_State`. `load_ibis_file` fills that
 * state and also records path and text in an `IbisConfig`, while `load_ibis_text` takes a string
 * and fills the state alone. Both report failure by returning false with the reason in the shared
 * `ibis_load_error`, which therefore belongs to the latest load. The synthetic generator is
 * checked twice, first as exact text and then by sending its output back through the loader.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "korGL/crosstalk_gui_ibis.h"

namespace {

// The path is joined by literal concatenation at compile time, so KORVEL_TEST_DATA_DIR has to
// expand to a quoted string. The closing slash lets the tests append a bare file name.
const std::string data_dir = KORVEL_TEST_DATA_DIR "/../korGL/data/";

// Blank lines are kept, because the golden test addresses lines by their distance from a section
// header. `std::getline` drops the newline and gives no extra empty entry after a final one, so
// the last element is the last written line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Returns a reference into the state's own pin list, so it must not be used after that state is
// loaded again. An unknown pin throws, which GoogleTest reports as a failure of the running test
// instead of letting later checks read a wrong row.
const Ibis_Gui_Pin_Row& row(const Ibis_Gui_State& st, const std::string& pin) {
    for (const auto& r : st.currentIbis.pins)
        if (r.pinName == pin) return r;
    throw std::runtime_error("no pin " + pin);
}

// The expected numbers belong to board_io.ibs: its pins, package values and models have to change
// together with this test. The error and line-end tests below load the same file.
TEST(CrosstalkGuiIbis, HandWrittenFileLoadsPinsModelsAndPairs) {
    Ibis_Gui_State st;
    IbisConfig edited;
    const std::string path = data_dir + "board_io.ibs";
    ASSERT_TRUE(load_ibis_file(path, st, edited)) << ibis_load_error;
    EXPECT_TRUE(ibis_load_error.empty());
    EXPECT_TRUE(st.loaded);
    EXPECT_EQ(ibis_file_path(edited), path);
    // The run of spaces is part of the check: the configuration must keep the file's text as
    // written, not a text rebuilt from the parsed values.
    EXPECT_NE(ibis_file_text(edited).find("[Component]     BOARD_IO"), std::string::npos);
    EXPECT_EQ(st.currentIbis.fileName, path);
    EXPECT_EQ(st.currentIbis.name, "BOARD_IO");
    ASSERT_EQ(st.currentIbis.pins.size(), 11u);

    // Package values stand in for missing pin values; the pin's own win.
    EXPECT_FLOAT_EQ(row(st, "1").r, 0.3f);
    EXPECT_FLOAT_EQ(row(st, "1").l, 3e-9f);
    EXPECT_FLOAT_EQ(row(st, "2").r, 0.2f);
    EXPECT_FLOAT_EQ(row(st, "2").c, 1e-12f);

    // Differential pairs: [Diff Pin] 5/6, suffixes P/N and +/-; lower-case p/n are not paired.
    EXPECT_TRUE(row(st, "5").isDiff);
    EXPECT_EQ(row(st, "5").diffPartner, "6");
    EXPECT_EQ(row(st, "6").diffPartner, "5");
    EXPECT_EQ(row(st, "1").diffPartner, "2");
    EXPECT_EQ(row(st, "2").diffPartner, "1");
    EXPECT_EQ(row(st, "3").diffPartner, "4");
    EXPECT_EQ(row(st, "4").diffPartner, "3");
    EXPECT_FALSE(row(st, "7").isDiff);
    EXPECT_FALSE(row(st, "8").isDiff);

    // Power and no-connect pins are not signals (any case).
    EXPECT_FALSE(row(st, "9").isSignal);
    EXPECT_FALSE(row(st, "10").isSignal);
    EXPECT_FALSE(row(st, "11").isSignal);
    EXPECT_TRUE(row(st, "1").isSignal);

    // The model selector resolves io_sel to its first entry, written as the [Model] writes it.
    EXPECT_EQ(row(st, "3").modelName, "RECEIVER_18");
    const Ibis_Gui_Model& driver = st.currentIbis.models.at("DRIVER");
    // C_comp 0: pull-up plus pull-down die capacitance, at every corner.
    EXPECT_FLOAT_EQ(driver.cCompTyp, 3e-12f);
    EXPECT_FLOAT_EQ(driver.cCompMin, 3e-12f);
    EXPECT_FLOAT_EQ(driver.cCompMax, 3e-12f);
    EXPECT_FLOAT_EQ(driver.vMin, 3.0f);
    // The size is asserted, not just expected, because index 2 is read next and would be out of
    // range in a shorter table.
    ASSERT_EQ(driver.pulldown.v.size(), 3u);
    EXPECT_FLOAT_EQ(driver.pulldown.max[2], 0.12f);
    const Ibis_Gui_Model& receiver = st.currentIbis.models.at("RECEIVER_18");
    // No [Voltage Range]: 3.3 V at every corner.
    EXPECT_FLOAT_EQ(receiver.vTyp, 3.3f);
    EXPECT_FLOAT_EQ(receiver.vMax, 3.3f);
    EXPECT_FLOAT_EQ(receiver.cCompMin, 1.8e-12f);
    // Supply and unconnected pins name no buffer: the model list holds only the file's models.
    EXPECT_EQ(st.currentIbis.models.size(), 2u);
    // The pin's configuration keeps the reserved word although the model map has no such entry, so
    // code going from a pin's `modelName` to `models` must cope with finding nothing.
    EXPECT_EQ(st.pinConfigs.at("9").modelName, "POWER");

    // Thresholds: the model's own, else 0.6 and 0.4 of the supply.
    const Ibis_Gui_Pin_Config& tx = st.pinConfigs.at("1");
    EXPECT_FLOAT_EQ(tx.vcc, 3.3f);
    // With the 3.3 V supply this gives 1.98 V for the high threshold and 1.32 V for the low one.
    EXPECT_FLOAT_EQ(tx.vinh, 0.6f * 3.3f);
    EXPECT_FLOAT_EQ(tx.vinl, 0.4f * 3.3f);
    EXPECT_EQ(tx.direction, 1);
    EXPECT_EQ(tx.pattern, 1);
    const Ibis_Gui_Pin_Config& rx = st.pinConfigs.at("3");
    // The rule for a supply of 3.3 V would give 1.98 V and 1.32 V here, so 1.3 V and 0.5 V can
    // only come from the model itself.
    EXPECT_FLOAT_EQ(rx.vinh, 1.3f);
    EXPECT_FLOAT_EQ(rx.vinl, 0.5f);
}

// "NA" in a pin's R_pin, L_pin or C_pin column is the [Package] value.
TEST(CrosstalkGuiIbis, PinValuesGivenAsNotAvailableAreThePackageValues) {
    const std::string text =
        "[IBIS Ver] 5.1\n[Component] PKG\n[Package]\nR_pkg 0.25 0.2 0.3\nL_pkg 4nH 3nH 5nH\nC_pkg 1.5pF 1pF 2pF\n"
        "[Pin] signal_name model_name R_pin L_pin C_pin\n"
        "1 A DRV NA NA NA\n"
        "2 B DRV 0.5 NA 2.5pF\n"
        "[Model] DRV\nModel_type Output\n[End]\n";
    Ibis_Gui_State st;
    testing::internal::CaptureStdout();
    // The result is stored first so that the capture ends before an assertion can leave the test.
    // GoogleTest allows one stdout capture at a time, and one left open would break the next test
    // that starts its own.
    const bool loaded = load_ibis_text(text, "pkg.ibs", st);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded) << ibis_load_error;
    // The package rows list three values and the first, typical one is taken: 0.25 out of 0.25,
    // 0.2 and 0.3.
    EXPECT_FLOAT_EQ(row(st, "1").r, 0.25f);
    EXPECT_FLOAT_EQ(row(st, "1").l, 4e-9f);
    EXPECT_FLOAT_EQ(row(st, "1").c, 1.5e-12f);
    // NA is resolved column by column: this pin keeps its own 0.5 ohm and 2.5 pF and borrows just
    // the 4 nH.
    EXPECT_FLOAT_EQ(row(st, "2").r, 0.5f);
    EXPECT_FLOAT_EQ(row(st, "2").l, 4e-9f);
    EXPECT_FLOAT_EQ(row(st, "2").c, 2.5e-12f);
}

// A buffer that can only drive is a transmitter and one that can only receive a receiver, by the
// [Model]'s Model_type as IBIS writes it; the others may be either and start as transmitters.
TEST(CrosstalkGuiIbis, ModelTypeDecidesTheDirection) {
    struct Case {
        const char* type;
        // Expected result of `ibis_forced_direction`: 1 for a buffer that must transmit, 0 for one
        // that must receive, -1 when the user may choose.
        int forced;
    };
    const Case cases[] = {{"Output", 1},      {"3-state", 1},    {"Open_drain", 1}, {"Open_sink", 1},
                          {"Open_source", 1}, {"Output_ECL", 1}, {"Output_diff", 1}, {"Input", 0},
                          {"Terminator", 0},  {"Input_ECL", 0},  {"Input_diff", 0},  {"I/O", -1},
                          {"I/O_open_drain", -1}, {"3-state_ECL", 1}, {"3-state_diff", 1}, {"Series", -1}};
    std::string text = "[IBIS Ver] 5.1\n[Component] TYPES\n[Pin] signal_name model_name\n";
    for (size_t k = 0; k < std::size(cases); ++k) text += std::to_string(k) + " S" + std::to_string(k) + " M" + std::to_string(k) + "\n";
    for (size_t k = 0; k < std::size(cases); ++k) text += "[Model] M" + std::to_string(k) + "\nModel_type " + cases[k].type + "\n";
    Ibis_Gui_State st;
    testing::internal::CaptureStdout();
    const bool loaded = load_ibis_text(text, "types.ibs", st);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded) << ibis_load_error;
    for (size_t k = 0; k < std::size(cases); ++k) {
        const std::string pin = std::to_string(k);
        if (std::string(cases[k].type) == "Series") {
            // A pass element is not offered as a buffer; the load says it is not simulated.
            EXPECT_EQ(st.currentIbis.models.count("M" + pin), 0u);
            // Notes are compared as whole strings, line number included. Series is case 15, so its
            // [Model] line is 4 + 16 + 30 = 50.
            EXPECT_NE(std::find(ibis_load_notes.begin(), ibis_load_notes.end(),
                                "types.ibs, line " + std::to_string(4 + std::size(cases) + 2 * k) +
                                    ": [Model] M" + pin + " is a Series model: not simulated"),
                      ibis_load_notes.end());
            continue;
        }
        EXPECT_EQ(ibis_forced_direction(st.currentIbis.models.at("M" + pin).type), cases[k].forced) << cases[k].type;
        EXPECT_EQ(st.pinConfigs.at(pin).direction, cases[k].forced < 0 ? 1 : cases[k].forced) << cases[k].type;
    }
}

// One good load comes first, then four failing ones go into the same state and configuration.
// Comparing both at the end shows that a failed load writes to neither, so the loader has to
// finish checking before it replaces anything.
TEST(CrosstalkGuiIbis, LoadErrorsLeaveTheShownDataAndTheConfiguration) {
    Ibis_Gui_State st;
    IbisConfig edited;
    ASSERT_TRUE(load_ibis_file(data_dir + "board_io.ibs", st, edited));
    const IbisConfig before = edited;
    const std::string shown = st.currentIbis.name;

    const std::string missing = data_dir + "no such file.ibs";
    EXPECT_FALSE(load_ibis_file(missing, st, edited));
    EXPECT_EQ(ibis_load_error, "Could not open file: " + missing);

    const std::string empty = testing::TempDir() + "empty.ibs";
    // Opening for writing creates the file, or cuts an old one to zero bytes, so leftovers in the
    // temporary directory do not matter.
    std::ofstream(empty).close();
    EXPECT_FALSE(load_ibis_file(empty, st, edited));
    EXPECT_EQ(ibis_load_error, "File is empty or contains no valid [Component] blocks.");

    const std::string models_only = testing::TempDir() + "models_only.ibs";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the load below opens it.
    std::ofstream(models_only) << "[IBIS Ver] 5.0\n[Model] M\nModel_type Input\n[End]\n";
    EXPECT_FALSE(load_ibis_file(models_only, st, edited));
    EXPECT_EQ(ibis_load_error, "File is empty or contains no valid [Component] blocks.");

    // A table row the reader cannot take: the reader's line and reason, nothing loaded.
    const std::string malformed = testing::TempDir() + "malformed.ibs";
    {
        std::ifstream good(data_dir + "board_io.ibs");
        std::stringstream text;
        text << good.rdbuf();
        std::string t = text.str();
        // Three characters replace three, so the columns stay where they were. If this row is ever
        // respaced in board_io.ibs, `find` returns npos and `replace` throws, so the test fails
        // instead of loading an unspoilt file.
        t.replace(t.find("0.0         0.0        0.0        0.0"), 3, "abc");
        std::ofstream(malformed) << t;
    }
    EXPECT_FALSE(load_ibis_file(malformed, st, edited));
    // `rfind` with start position 0 matches at the beginning only, making this a prefix test. The
    // line number that follows is left open, so lines can be added to the data file.
    EXPECT_EQ(ibis_load_error.rfind(malformed + ", line ", 0), 0u) << ibis_load_error;
    EXPECT_NE(ibis_load_error.find("\"abc\" is not a number"), std::string::npos) << ibis_load_error;

    EXPECT_EQ(edited, before);
    EXPECT_EQ(st.currentIbis.name, shown);
    EXPECT_EQ(st.currentIbis.pins.size(), 11u);
}

TEST(CrosstalkGuiIbis, WindowsLineEndsLoadLikeUnixOnes) {
    std::ifstream in(data_dir + "board_io.ibs");
    std::stringstream text;
    text << in.rdbuf();
    std::string crlf;
    for (char c : text.str()) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    const std::string path = testing::TempDir() + "crlf.ibs";
    // Binary mode keeps the bytes as built; text mode on Windows would put a second carriage
    // return before each newline.
    std::ofstream(path, std::ios::binary) << crlf;
    Ibis_Gui_State st;
    IbisConfig edited;
    ASSERT_TRUE(load_ibis_file(path, st, edited)) << ibis_load_error;
    EXPECT_EQ(ibis_file_text(edited).find('\r'), std::string::npos);
    // The name is compared whole, so a carriage return left at the end of a line and taken into it
    // would fail here.
    EXPECT_EQ(row(st, "3").modelName, "RECEIVER_18");
}

TEST(CrosstalkGuiIbis, DemoData) {
    Ibis_Gui_State st;
    // Loading twice shows that the demo data replaces what is there: appending would give 64 pins
    // instead of 32.
    load_demo_ibis_data(st);
    load_demo_ibis_data(st);
    EXPECT_EQ(st.currentIbis.fileName, "virtex_ultra_v2.ibs");
    ASSERT_EQ(st.currentIbis.pins.size(), 32u);
    EXPECT_EQ(st.currentIbis.models.size(), 2u);
    EXPECT_EQ(st.pinConfigs.size(), 32u);
    EXPECT_EQ(std::count_if(st.currentIbis.pins.begin(), st.currentIbis.pins.end(),
                            [](const Ibis_Gui_Pin_Row& r) { return r.isSignal; }),
              22);
    EXPECT_EQ(st.currentIbis.pins[0].diffPartner, "C2");
    EXPECT_EQ(st.currentIbis.pins[3].pinName, "A1");
    EXPECT_EQ(st.currentIbis.pins[3].modelName, "SSTL15_40R");
    const Ibis_Gui_Model& m = st.currentIbis.models.at("SSTL15_34R");
    ASSERT_EQ(m.pulldown.v.size(), 101u);
    EXPECT_EQ(m.pulldown.typ.front(), 0.0f);
    // About 0.0968 A at the first point, where the pull-down curve above is still at zero.
    EXPECT_NEAR(m.pullup.typ.front(), 3.3 / 34 * std::tanh(3.3), 1e-6);
    EXPECT_NEAR(m.pulldown.v.back(), 3.3f, 1e-6);
    EXPECT_NEAR(m.pulldown.max[50], 1.15 * m.pulldown.typ[50], 1e-7);
}

// Fixes the generator's output character by character for 1.2 V, 50 ohm, 50 ps and 0.5 pF. Any
// change in spacing, section order or number format shows up here, even one the parser would
// accept.
TEST(CrosstalkGuiIbis, SyntheticTextGolden) {
    const std::string text = generate_synthetic_ibis(1.2f, 50, 50, 0.5f, false);
    const auto lines = lines_of(text);
    ASSERT_GE(lines.size(), 20u);
    const std::vector<std::string> head = {
        "[IBIS Ver] 5.0",
        "| SYNTHETIC_META: Vcc=1.2 Z0=50 Tr=50 Ccomp=0.5 Diff=0",
        "[File Name] synthetic.ibs",
        "[File Rev] 1.0",
        "[Component] SYNTHETIC_GHZ",
        "[Manufacturer] Embedded Generator",
        "[Package]",
        "R_pkg 0.1  NA  NA",
        "L_pkg 0.5nH  NA  NA",
        "C_pkg 0.2pF  NA  NA",
        "",
        "[Pin]  signal_name  model_name  R_pin  L_pin  C_pin",
        "1  SYN_SIGNAL  SYN_MODEL  0.1  0.5nH  0.2pF",
        "",
        "[Model] SYN_MODEL",
        "Model_type I/O",
        "C_comp 0.5pF  NA  NA",
        "[Voltage Range] 1.2  NA  NA",
        "",
        "[Pulldown]",
        "-1.2 -0.024 NA NA",
    };
    for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]) << "line " << i + 1;
    auto section = [&](const std::string& name) {
        const auto at = std::find(lines.begin(), lines.end(), name);
        EXPECT_NE(at, lines.end()) << name;
        return static_cast<size_t>(at - lines.begin());
    };
    const size_t pulldown = section("[Pulldown]"), pullup = section("[Pullup]");
    // The table has 31 rows from -1.2 V to 2.4 V, hence a step of 3.6 / 30 = 0.12 V. Row 31 holds
    // 2.4 V / 50 ohm = 0.048 A, and row 11 is the zero crossing, since -1.2 + 10 * 0.12 = 0.
    EXPECT_EQ(lines[pulldown + 31], "2.4 0.048 NA NA");
    EXPECT_EQ(lines[pulldown + 32], "");
    EXPECT_EQ(lines[pulldown + 11], "0 0 NA NA");
    // A negative floating-point zero prints with its sign, and the golden text includes it.
    // Normalising zeros would change the output.
    EXPECT_EQ(lines[pullup + 11], "0 -0 NA NA");
    EXPECT_EQ(pullup - pulldown, 33u);
    const size_t ramp = section("[Ramp]");
    // The swing is 0.6 of the supply, 0.6 * 1.2 V = 0.72 V, over the 50 ps edge written as 0.05n.
    EXPECT_EQ(lines[ramp + 1], "dV/dt_r 0.72/0.05n  NA  NA");
    EXPECT_EQ(lines[ramp + 2], "dV/dt_f 0.72/0.05n  NA  NA");
    const size_t rising = section("[Rising Waveform]"), falling = section("[Falling Waveform]");
    EXPECT_EQ(lines[rising + 1], "R_fixture = 50");
    EXPECT_EQ(lines[rising + 5], "Time V(typ) V(min) V(max)");
    EXPECT_EQ(lines[rising + 6 + 10], "0.1n 0.3 NA NA");
    EXPECT_EQ(lines[rising + 6 + 21], "");
    EXPECT_EQ(lines[falling + 2], "V_fixture = 1.2");
    // A 50 ohm driver pulling low against a 50 ohm fixture tied to 1.2 V settles at half the
    // supply. The curve thus runs from 1.2 V to 0.6 V and passes 0.9 V at point 10 of 20.
    EXPECT_EQ(lines[falling + 6], "0n 1.2 NA NA");
    EXPECT_EQ(lines[falling + 6 + 10], "0.1n 0.9 NA NA");
    EXPECT_EQ(lines[falling + 6 + 20], "0.2n 0.6 NA NA");
    EXPECT_EQ(lines[falling + 6 + 21], "");
    EXPECT_EQ(lines.back(), "[End]");
    ASSERT_GE(text.size(), 6u);
    // `lines_of` swallows the final newline, so it is checked on the raw text; the size assertion
    // above keeps the subtraction from wrapping round.
    EXPECT_EQ(text.substr(text.size() - 6), "[End]\n");
    EXPECT_EQ(text.find("[Diff Pin]"), std::string::npos);

    // The smallest edge: exponent notation glued to the unit.
    const auto fast = lines_of(generate_synthetic_ibis(1.2f, 50, 0.1f, 0.5f, false));
    const size_t fast_rising = static_cast<size_t>(std::find(fast.begin(), fast.end(), "[Rising Waveform]") - fast.begin());
    // The waveform lasts four edge times, 0.4 ps = 0.0004 ns, in 20 steps of 0.00002 ns. Offset 6
    // is the point at time zero, so 7 is the first step and 26 the last point.
    EXPECT_EQ(fast[fast_rising + 7].substr(0, 6), "2e-05n");
    EXPECT_EQ(fast[fast_rising + 26].substr(0, 7), "0.0004n");
}

// Sends the generator's output through the real loader, so a format change that the golden text is
// updated for still has to parse to the requested values.
TEST(CrosstalkGuiIbis, SyntheticTextParsesAndAPairComesFromItsDiffPin) {
    Ibis_Gui_State st;
    ASSERT_TRUE(load_ibis_text(generate_synthetic_ibis(1.8f, 40, 30, 1.0f, true), synthetic_file_name, st))
        << ibis_load_error;
    EXPECT_EQ(st.currentIbis.fileName, "synthetic.ibs");
    ASSERT_EQ(st.currentIbis.pins.size(), 2u);
    EXPECT_EQ(st.currentIbis.pins[0].diffPartner, "2");
    const Ibis_Gui_Model& m = st.currentIbis.models.at("SYN_MODEL");
    EXPECT_NEAR(m.cCompTyp, 1e-12, 1e-18);
    EXPECT_FLOAT_EQ(m.vTyp, 1.8f);
    ASSERT_EQ(m.pulldown.v.size(), 31u);
    // A linear driver: I = V / Z0.
    for (size_t k = 0; k < m.pulldown.v.size(); ++k) EXPECT_NEAR(m.pulldown.typ[k], m.pulldown.v[k] / 40, 1e-6);
    ASSERT_EQ(m.rising.size(), 1u);
    // Waveform times are held in nanoseconds here, unlike C_comp above, which is in farads.
    EXPECT_EQ(m.rising[0].t.size(), 21u);
    EXPECT_NEAR(m.rising[0].t.back(), 0.12, 1e-6);  // 4 Tr in ns
    const auto lines = lines_of(generate_synthetic_ibis(1.8f, 40, 30, 1.0f, true));
    EXPECT_EQ(lines[1].substr(lines[1].size() - 6), "Diff=1");
}

// The configuration is changed step by step, so each expectation builds on the earlier
// assignments. Stimulus 2 counts its rate in GHz and 3 in Gbps. Direction is not set before the
// first TX label, which thus shows the initial value, and direction 0 overrides whatever stimulus
// is stored.
TEST(CrosstalkGuiIbis, PinStateLabels) {
    IbisConfig c;
    EXPECT_EQ(ibis_pin_state_labels(c), std::make_pair(std::string("IBIS: Unconfigured"), std::string("Double-click to set")));
    c.configured = true;
    ibis_pin_name(c) = "A3";
    c.stimulus = 2;
    c.rate = 1.5f;
    EXPECT_EQ(ibis_pin_state_labels(c), std::make_pair(std::string("Pin A3 (TX)"), std::string("Clock: 1.50 GHz")));
    c.stimulus = 3;
    c.rate = 2.5f;
    EXPECT_EQ(ibis_pin_state_labels(c).second, "PRBS: 2.50 Gbps");
    c.stimulus = 0;
    EXPECT_EQ(ibis_pin_state_labels(c).second, "Out: Low");
    c.direction = 0;
    EXPECT_EQ(ibis_pin_state_labels(c), std::make_pair(std::string("Pin A3 (RX)"), std::string("State: High-Z (Input)")));
}

// Demo data comes without a parsed file, so even index 0 lies outside the component list. The
// range check has to come before the old pins are cleared, or the table would end up empty.
TEST(CrosstalkGuiIbis, ComponentIndexOutsideTheListChangesNothing) {
    Ibis_Gui_State st;
    load_demo_ibis_data(st);
    build_ibis_gui_component(st, -1);
    build_ibis_gui_component(st, 0);  // no parsed file: no components
    EXPECT_EQ(st.currentIbis.pins.size(), 32u);
}

}  // namespace
