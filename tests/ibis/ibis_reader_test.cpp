#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "ibis/ibis_reader.h"
#include "ibis/ibis_writer.h"
#include "ibis_test_file.h"

namespace {

IBIS_Parser quiet_parse(const std::string& text) {
    testing::internal::CaptureStdout();
    IBIS_Parser p(text);
    testing::internal::GetCapturedStdout();
    return p;
}

std::string write_temp(const std::string& name, const std::string& text) {
    const auto path = std::filesystem::temp_directory_path() / ("korvel_ibis_" + std::to_string(::getpid()) + name);
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

void expect_vi(const VI& r, double V, double t, double mn, double mx) {
    EXPECT_DOUBLE_EQ(r.V, V);
    EXPECT_DOUBLE_EQ(r.I_typ, t);
    EXPECT_DOUBLE_EQ(r.I_min, mn);
    EXPECT_DOUBLE_EQ(r.I_max, mx);
}

void expect_tmm(const typminmax& x, double typ, double mn, double mx) {
    EXPECT_TRUE(x.has);
    EXPECT_DOUBLE_EQ(x.typ, typ);
    EXPECT_DOUBLE_EQ(x.min, mn);
    EXPECT_DOUBLE_EQ(x.max, mx);
}

void expect_tv(const tV& r, double t, double typ, double mn, double mx) {
    EXPECT_DOUBLE_EQ(r.t, t);
    EXPECT_DOUBLE_EQ(r.V_typ, typ);
    EXPECT_DOUBLE_EQ(r.V_min, mn);
    EXPECT_DOUBLE_EQ(r.V_max, mx);
}

TEST(IbisReader, HandWrittenFileReadsBackExactly) {
    testing::internal::CaptureStdout();
    const IBIS_Parser p(ibis_test_text(ibis_test_lines()));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(p.is_valid);
    EXPECT_EQ(p.name, "Custom IBIS");
    EXPECT_TRUE(p.problems.empty()) << p.problems.front().line << ": " << p.problems.front().reason;
    const IBIS& ib = p.ibis;
    EXPECT_EQ(ib.ibis_ver, "5.1");
    EXPECT_EQ(ib.file_name, "korvel_test.ibs");
    EXPECT_EQ(ib.date, "March 3, 2025");
    EXPECT_EQ(ib.file_rev, "1.0");
    ASSERT_EQ(ib.components.size(), 1u);
    ASSERT_EQ(ib.models.size(), 2u);
    ASSERT_EQ(ib.model_selectors.size(), 1u);
    ASSERT_EQ(ib.package_models.size(), 1u);

    const IBIS_Component& c = ib.components[0];
    EXPECT_EQ(c.name, "KTEST-1");
    expect_tmm(c.package.L_pkg, 3e-9, 2.5e-9, 3.5e-9);
    expect_tmm(c.package.C_pkg, 1e-12, 0.8e-12, 1.2e-12);
    expect_tmm(c.package.R_pkg, 0.2, 0.15, 0.25);
    ASSERT_EQ(c.pins.size(), 5u);
    EXPECT_EQ(c.pins[0].signal_name, "DQ0");
    EXPECT_EQ(c.pins[0].model_name, "DQ_SEL");
    EXPECT_TRUE(c.pins[0].has_R_pin && c.pins[0].has_L_pin && c.pins[0].has_C_pin);
    EXPECT_DOUBLE_EQ(c.pins[0].R_pin, 0.3);
    EXPECT_DOUBLE_EQ(c.pins[0].L_pin, 2.1e-9);
    EXPECT_DOUBLE_EQ(c.pins[0].C_pin, 0.6e-12);
    // "NA" leaves the pin's value to the [Package].
    EXPECT_FALSE(c.pins[1].has_R_pin || c.pins[1].has_L_pin || c.pins[1].has_C_pin);
    EXPECT_EQ(c.pins[2].model_name, "IN_MODEL");
    EXPECT_FALSE(c.pins[2].has_R_pin || c.pins[2].has_L_pin || c.pins[2].has_C_pin);
    ASSERT_EQ(c.diff_pins.size(), 1u);
    EXPECT_EQ(c.diff_pins[0], (std::pair<std::string, std::string>{"1", "2"}));

    // The entry naming a model the file does not define is dropped, with its message.
    ASSERT_EQ(ib.model_selectors[0].entries.size(), 1u);
    EXPECT_EQ(ib.model_selectors[0].name, "DQ_SEL");
    EXPECT_EQ(ib.model_selectors[0].entries[0].first, "DQ_FULL");
    EXPECT_EQ(ib.model_selectors[0].entries[0].second, "DQ_FULL    Full drive strength");
    EXPECT_NE(out.find("1 selector entry names a model the file lacks: DQ_HALF\n"), std::string::npos);

    const IBIS_Model& m = ib.models[0];
    EXPECT_EQ(m.model_name, "DQ_FULL");
    EXPECT_EQ(m.model_type, "i/o");
    EXPECT_DOUBLE_EQ(m.Vinl, 0.8);
    EXPECT_DOUBLE_EQ(m.Vinh, 2.0);
    EXPECT_DOUBLE_EQ(m.Vmeas, 1.65);
    expect_tmm(m.C_comp, 5e-12, 4e-12, 6e-12);
    expect_tmm(m.voltage_range, 3.3, 3.0, 3.6);
    // Sorted by V, NA in min/max repeating the row's typ, NA in typ on the straight line between
    // the neighbouring points (-3.3 V, -1.0 A) and (0 V, 0 A).
    ASSERT_EQ(m.pulldown.size(), 4u);
    expect_vi(m.pulldown[0], -3.3, -0.066, -0.05, -0.08);
    expect_vi(m.pulldown[1], 0, 0, 0, 0);
    expect_vi(m.pulldown[2], 1.0, 0.03, 0.03, 0.036);
    expect_vi(m.pulldown[3], 3.3, 0.066, 0.05, 0.08);
    ASSERT_EQ(m.pullup.size(), 3u);
    expect_vi(m.pullup[2], 3.3, -0.066, -0.066, -0.066);
    ASSERT_EQ(m.gnd_clamp.size(), 3u);
    const double on_line = -1.0 + (-0.6 + 3.3) / 3.3;
    expect_vi(m.gnd_clamp[1], -0.6, on_line, on_line, on_line);
    EXPECT_EQ(m.power_clamp.size(), 2u);
    EXPECT_DOUBLE_EQ(m.ramp.R_load, 50);
    for (auto [dv, dt] : {std::pair{m.ramp.dV_r_typ, m.ramp.dt_r_typ}, {m.ramp.dV_r_min, m.ramp.dt_r_min},
                          {m.ramp.dV_r_max, m.ramp.dt_r_max}}) {
        EXPECT_DOUBLE_EQ(dv, 0.998);
        EXPECT_DOUBLE_EQ(dt, 5.71e-10);
    }
    EXPECT_DOUBLE_EQ(m.ramp.dV_f_min, 1.1);
    EXPECT_DOUBLE_EQ(m.ramp.dt_f_max, 5e-10);
    ASSERT_EQ(m.rising_waveforms.size(), 2u);
    ASSERT_EQ(m.falling_waveforms.size(), 2u);
    const Waveform& r0 = m.rising_waveforms[0];
    EXPECT_DOUBLE_EQ(r0.C_fixture, 1e-12);
    ASSERT_EQ(r0.table.size(), 3u);
    expect_tv(r0.table[1], 1e-9, 1.65, 1.5, 1.8);
    expect_tv(r0.table[2], 2e-9, 3.3, 3.3, 3.3);  // corners not given: the typical value stands for them
    const Waveform& r1 = m.rising_waveforms[1];
    EXPECT_DOUBLE_EQ(r1.V_fixture, 3.3);
    EXPECT_DOUBLE_EQ(r1.V_fixture_min, 3.0);
    EXPECT_DOUBLE_EQ(r1.V_fixture_max, 3.6);
    EXPECT_EQ(r1.table.size(), 2u);
    const Waveform& f1 = m.falling_waveforms[1];
    EXPECT_DOUBLE_EQ(f1.R_fixture, 25);
    EXPECT_DOUBLE_EQ(f1.get_V_fixture(2), 3.6);
    expect_tv(f1.table[1], 2e-9, 1.65, 1.5, 1.8);
    EXPECT_DOUBLE_EQ(m.falling_waveforms[0].V_fixture_max, 0.0);

    const IBIS_Model& in = ib.models[1];
    EXPECT_EQ(in.model_type, "input");
    expect_tmm(in.C_comp, 2e-12, 1.8e-12, 2.2e-12);
    const auto& th = in.receiver_threshold;
    EXPECT_EQ(th.Vth, (doublehas{true, 1.5}));
    EXPECT_EQ(th.Vth_min, (doublehas{true, 1.4}));
    EXPECT_EQ(th.Vth_max, (doublehas{true, 1.6}));
    EXPECT_EQ(th.Vinh_ac, (doublehas{true, 0.2}));
    EXPECT_EQ(th.Vinl_ac, (doublehas{true, -0.2}));
    EXPECT_EQ(th.Threshold_sensitivity, (doublehas{true, 0.5}));
    EXPECT_TRUE(th.Reference_supply.has);
    EXPECT_FALSE(th.Vinh_dc.has || th.Vcross_low.has || th.Tslew_ac.has);

    const Package_Model& pm = ib.package_models[0];
    EXPECT_EQ(pm.name, "KTEST-PKG");
    EXPECT_EQ(pm.number_of_pins, 2u);
    EXPECT_EQ(pm.inductance_matrix.row_names, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(pm.inductance_matrix.column_names, (std::vector<std::vector<std::string>>{{"1", "2"}, {"2"}}));
    ASSERT_EQ(pm.inductance_matrix.values.size(), 2u);
    EXPECT_DOUBLE_EQ(pm.inductance_matrix.values[0][1], 1e-9);
    EXPECT_DOUBLE_EQ(pm.capacitance_matrix.values[1][0], 0.5e-12);
    EXPECT_TRUE(pm.resistance_matrix.row_names.empty());

    // The same file with CRLF line ends, read from disk, gives the same records.
    const std::string path = write_temp("crlf.ibs", ibis_test_text(ibis_test_lines(), "\r\n"));
    IBIS_Parser from_disk;
    std::string error;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(load_ibis_file(path, from_disk, error)) << error;
    testing::internal::GetCapturedStdout();
    std::filesystem::remove(path);
    EXPECT_TRUE(from_disk.ibis == p.ibis);
    EXPECT_EQ(from_disk.lines, p.lines);
}

TEST(IbisReader, NumbersUnderAnyLocale) {
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {{"5.0pF", 5e-12}, {"1.5meg", 1.5e6}, {"1.5mEG", 1.5e6}, {"1.5M", 1.5e6}, {"2.0mA", 0.002},
                          {"1T", 1e12},     {"2.5g", 2.5},     {"NA", 0},         {"", 0},         {" 1", 0},
                          {"2e", 0},        {"2e+", 0},        {"1.2.3", 1.2},    {"1.2nH", 1.2e-9}, {"-0.35", -0.35},
                          {"1.5e-3V", 0.0015}, {"k", 0},       {"1/2", 1},        {"+200mV", 0.2}, {"+-1", 0}};
    auto check = [&](const std::string& where) {
        for (const auto& c : cases) EXPECT_DOUBLE_EQ(parse_number(c.text, 0), c.value) << c.text << where;
        const auto pair = parse_slash_pair("0.998/0.571n", 0);
        EXPECT_DOUBLE_EQ(pair.first, 0.998) << where;
        EXPECT_DOUBLE_EQ(pair.second, 5.71e-10) << where;
        EXPECT_TRUE(is_number("3.3V") && is_number(".5"));
        EXPECT_FALSE(is_number("NA") || is_number("V3") || is_number("-") || is_number("e") || is_number("2e"));
    };
    check(" (C)");
    const char* comma_locales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8",
                                   "ru_RU.UTF-8", "de_DE", "fr_FR"};
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    std::string used;
    for (const char* name : comma_locales) {
        if (std::setlocale(LC_ALL, name) && std::string(std::localeconv()->decimal_point) == ",") {
            used = name;
            break;
        }
    }
    if (used.empty()) {
        std::setlocale(LC_ALL, saved.c_str());
        GTEST_SKIP() << "no locale with a decimal comma is installed (tried de_DE, fr_FR, nl_NL, ru_RU)";
    }
    check(" (" + used + ")");
    // The writer's "%f" text keeps its decimal point too.
    EXPECT_EQ(ibis_fixed(-1.65), "-1.650000");
    EXPECT_EQ(ibis_fixed(-0.0), "-0.000000");
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(IbisReader, LineTools) {
    EXPECT_EQ(get_keyword("[Model Selector] abc"), "modelselector");
    EXPECT_EQ(get_keyword("[abc"), "");
    EXPECT_EQ(get_keyword("[a [b]"), "a[b");
    EXPECT_EQ(split_tokens("  a\tb  c "), (std::vector<std::string>{"a", "b", "c"}));
    testing::internal::CaptureStdout();
    const auto cols = parse_columns("signal_name  model_name");
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(cols.size(), 2u);
    EXPECT_EQ(cols[1].position, 13u);
    EXPECT_EQ(split_by_columns("ab   cd ef", {{"a", 0}, {"b", 5}}), (std::vector<std::string>{"ab", "cdef"}));
}

// The file chooses its comment character; "|" then is ordinary text.
TEST(IbisReader, CommentCharIsHonoured) {
    const IBIS_Parser p = quiet_parse(
        "[IBIS Ver] 5.1\n[Comment Char] #_char\n[Model] M # a comment\nModel_type Output\n[Pulldown]\n"
        "# voltage I(typ)\n-1 -0.01 # low\n1 0.01\n");
    ASSERT_EQ(p.ibis.models.size(), 1u);
    EXPECT_EQ(p.ibis.models[0].model_name, "M");
    ASSERT_EQ(p.ibis.models[0].pulldown.size(), 2u);
    EXPECT_TRUE(p.problems.empty());
}

// A broken value, row or section names its line; the loader refuses the file with it.
TEST(IbisReader, BrokenVariantsNameTheirLine) {
    struct Case {
        std::string good, bad, reason;
    };
    const Case cases[] = {
        {"  1.0       30mA      NA        36mA", "  1.0       30mA      NA        3#6mA", "\"3#6mA\" is not a number"},
        {"  0         0         0         0", "  0", "table row with fewer than two values"},
        {"1.0ns     1.65     1.5      1.8", "1.0ns", "table row with fewer than two values"},
        {"1.0ns     1.65     1.5      1.8", "1.0ns     1,65     1.5      1.8", "\"1,65\" is not a number"},
        {"dV/dt_f         1.2/0.6n       1.1/0.7n       1.3/0.5n", "dV/dt_f         1.2/0.6n       1.1/0.7x1n       1.3/0.5n",
         "\"0.7x1n\" is not a number"},
        {"R_load = 50", "R_load = fifty", "\"fifty\" is not a number"},
        {"L_pkg           3.0nH      2.5nH      3.5nH", "L_pkg           3,0nH      2.5nH      3.5nH",
         "\"3,0nH\" is not a number"},
        {"1      DQ0          DQ_SEL      0.3     2.1nH   0.6pF", "1      DQ0          DQ_SEL      0.3     2.1nH   O.6pF",
         "\"O.6pF\" is not a number"},
        {"[Disclaimer]    None.", "[Pulldown]", "[Pulldown] before any [Model]"},
        {"[Disclaimer]    None.", "[Number of Pins] 3", "[Number of Pins] before any [Define Package Model]"},
        {"| coupling to pin 2", "[Row]", "matrix data before the first [Row]"},
        {"[Voltage Range]  3.3V  3.0V  3.6V", "[Voltage Range]  3.3V", "three values expected"},
        {"V_fixture = 3.3", "V_fixture = 3.3.3", "\"3.3.3\" is not a number"},
        // A typical current may be left out only between two given ones (the table is sorted first).
        {" -3.3      -66mA     -50mA     -80mA", " -3.3      NA        -50mA     -80mA",
         "\"NA\" as the typical current of the table's first point: nothing to interpolate from"},
        {"  3.3       66mA      50mA      80mA", "  3.3       NA        50mA      80mA",
         "\"NA\" as the typical current of the table's last point: nothing to interpolate from"},
    };
    for (const auto& c : cases) {
        auto lines = ibis_test_lines();
        auto it = std::find(lines.begin(), lines.end(), c.good);
        ASSERT_NE(it, lines.end()) << c.good;
        *it = c.bad;
        size_t line = static_cast<size_t>(it - lines.begin()) + 1;
        if (c.bad == "[Row]") {
            // The nameless [Row] ends the matrix; the data after the next [Row] is fine, so make the
            // inductance matrix start with data instead.
            lines = ibis_test_lines();
            auto row = std::find(lines.begin(), lines.end(), "[Row] 1");
            *row = "| first row";
            line = static_cast<size_t>(row - lines.begin()) + 2;
        }
        const IBIS_Parser p = quiet_parse(ibis_test_text(lines));
        ASSERT_FALSE(p.problems.empty()) << c.bad;
        EXPECT_EQ(p.problems[0].line, line) << c.bad;
        EXPECT_EQ(p.problems[0].reason, c.reason) << c.bad;
        EXPECT_EQ(p.ibis.models.size(), 2u) << c.bad;  // still read leniently

        const std::string path = write_temp("broken.ibs", ibis_test_text(lines));
        IBIS_Parser loaded;
        std::string error;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(load_ibis_file(path, loaded, error));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(error, path + ", line " + std::to_string(line) + ": " + c.reason + " (nothing of the file was loaded)");
        std::filesystem::remove(path);
    }
    IBIS_Parser none;
    std::string error;
    EXPECT_FALSE(load_ibis_file("/nonexistent/korvel.ibs", none, error));
    EXPECT_EQ(error.rfind("/nonexistent/korvel.ibs: ", 0), 0u) << error;
}

// "NA" stands wherever the format lets a value be missing: the min and max columns of tables, of
// [Ramp] and of typ/min/max triples. Such a file loads, and a missing corner reads as typical.
TEST(IbisReader, NotAvailableWhereTheFormatAllowsIt) {
    auto lines = ibis_test_lines();
    const std::pair<std::string, std::string> edits[] = {
        {"R_pkg           0.2        0.15       0.25", "R_pkg           0.2        NA         NA"},
        {"C_comp          5.0pF      4.0pF      6.0pF", "C_comp          5.0pF      NA         NA"},
        {"dV/dt_r         0.998/0.571n   0.998/0.571n   0.998/0.571n", "dV/dt_r         0.998/0.571n   NA   NA"},
        {"dV/dt_f         1.2/0.6n       1.1/0.7n       1.3/0.5n", "dV/dt_f         1.2/0.6n       NA       1.3/0.5n"},
        {"1.0ns     1.65     1.5      1.8", "1.0ns     1.65     NA       NA"},
    };
    for (const auto& [from, to] : edits) {
        auto it = std::find(lines.begin(), lines.end(), from);
        ASSERT_NE(it, lines.end()) << from;
        *it = to;
    }
    auto range = std::find(lines.begin(), lines.end(), "[Voltage Range]  3.3V  3.0V  3.6V");
    ASSERT_NE(range, lines.end());
    *range = "[Voltage Range]  3.3V  NA  NA";
    const std::string path = write_temp("na.ibs", ibis_test_text(lines));
    IBIS_Parser p;
    std::string error;
    testing::internal::CaptureStdout();
    const bool ok = load_ibis_file(path, p, error);
    testing::internal::GetCapturedStdout();
    std::filesystem::remove(path);
    ASSERT_TRUE(ok) << error;
    expect_tmm(p.ibis.components.at(0).package.R_pkg, 0.2, 0.2, 0.2);
    const IBIS_Model& m = p.ibis.models.at(0);
    expect_tmm(m.C_comp, 5e-12, 5e-12, 5e-12);
    expect_tmm(m.voltage_range, 3.3, 3.3, 3.3);
    EXPECT_DOUBLE_EQ(m.ramp.dV_r_min, 0.998);
    EXPECT_DOUBLE_EQ(m.ramp.dt_r_max, 0.571e-9);
    EXPECT_DOUBLE_EQ(m.ramp.dt_f_min, 0.6e-9);
    EXPECT_DOUBLE_EQ(m.ramp.dt_f_max, 0.5e-9);

    // The typical dV/dt is required.
    auto typ = std::find(lines.begin(), lines.end(), "dV/dt_r         0.998/0.571n   NA   NA");
    *typ = "dV/dt_r         NA   NA   NA";
    const IBIS_Parser refused = quiet_parse(ibis_test_text(lines));
    ASSERT_FALSE(refused.problems.empty());
    EXPECT_EQ(refused.problems[0].reason, "\"NA\" is not a dV/dt pair");
}

// The hand-written file with `inserted` placed after the line `anchor`.
std::vector<std::string> lines_with(const std::string& anchor, const std::vector<std::string>& inserted) {
    auto lines = ibis_test_lines();
    const auto at = std::find(lines.begin(), lines.end(), anchor);
    EXPECT_NE(at, lines.end()) << anchor;
    lines.insert(at + 1, inserted.begin(), inserted.end());
    return lines;
}

// Keywords start in the first column. Vendor notes that mention keywords inside their text add no
// model, end no component and refuse no file: the file reads as it does without them.
TEST(IbisReader, KeywordsInsideTextAreText) {
    const IBIS_Parser plain = quiet_parse(ibis_test_text(ibis_test_lines()));
    struct Case {
        const char* anchor;
        std::vector<std::string> notes;
    };
    const Case cases[] = {
        {"[Disclaimer]    None.", {"[Notes]", "Each pin names its respective [Model] below."}},
        {"[Disclaimer]    None.", {"[Notes]", "Drive strengths are typical (see the [Pulldown] and [Ramp] tables)."}},
        {"[Disclaimer]    None.", {"[Notes]", "  [Model Selector] lists are not used by all simulators."}},
        {"[Manufacturer]  Korvel Test", {"  see the respective [Model] for each pin"}},
    };
    for (const Case& c : cases) {
        const IBIS_Parser p = quiet_parse(ibis_test_text(lines_with(c.anchor, c.notes)));
        EXPECT_TRUE(p.problems.empty()) << c.notes.back() << ": " << p.problems.front().reason;
        EXPECT_TRUE(p.ibis == plain.ibis) << c.notes.back();
        EXPECT_EQ(p.ibis.models.size(), 2u) << c.notes.back();
    }
}

// A [Submodel] (here the dynamic clamp of an on-die termination) keeps its tables to itself, up to
// the next model, component, selector or end: the model that adds it keeps its own.
TEST(IbisReader, SubmodelTablesStayWithTheSubmodel) {
    const IBIS_Parser plain = quiet_parse(ibis_test_text(ibis_test_lines()));
    const std::vector<std::string> submodel = {
        "[Submodel]      DQ_ODT_CLAMP",
        "Submodel_type   Dynamic_clamp",
        "[Submodel Spec]",
        "| Subparameter  typ    min    max",
        "V_trigger_r     2.9    NA     NA",
        "[POWER Pulse Table]",
        "| Time   V(typ)  V(min)  V(max)",
        "0.0ns    0.0     NA      NA",
        "1.0ns    0.1     NA      NA",
        "[Pulldown]",
        "-1.0     -5mA    NA      NA",
        " 1.0      5mA    NA      NA",
        "[GND Clamp]",
        "-2.0     -20mA   NA      NA",
        " 0.0      0      NA      NA",
        "[Ramp]",
        "dV/dt_r  1.0/0.2n  NA  NA",
        "[Rising Waveform]",
        "R_fixture = 50",
        "0.0ns    0.0     NA      NA",
    };
    struct Case {
        const char* where;
        std::vector<std::string> lines;
        size_t model;  // the model the submodel follows
    };
    const Case cases[] = {
        {"between two models", lines_with("2.0ns     1.65     1.5      1.8", submodel), 0},
        {"after the last model, before a package model", lines_with("Reference_supply = Pullup_ref", submodel), 1},
    };
    for (const Case& c : cases) {
        auto lines = c.lines;
        const auto add = std::find(lines.begin(), lines.end(), c.model == 0 ? "C_comp          5.0pF      4.0pF      6.0pF"
                                                                  : "C_comp          2.0pF      1.8pF      2.2pF");
        lines.insert(add + 1, {"[Add Submodel]", "| Submodel name   Mode", "DQ_ODT_CLAMP      Non-Driving"});
        const IBIS_Parser p = quiet_parse(ibis_test_text(lines));
        EXPECT_TRUE(p.problems.empty()) << c.where << ": " << p.problems.front().reason;
        ASSERT_EQ(p.ibis.models.size(), 2u) << c.where;
        EXPECT_TRUE(p.ibis.models == plain.ibis.models) << c.where;
        EXPECT_TRUE(p.ibis.package_models == plain.ibis.package_models) << c.where;
        ASSERT_EQ(p.ibis.submodels.size(), 1u) << c.where;
        const IBIS_Submodel& s = p.ibis.submodels[0];
        EXPECT_EQ(s.name, "DQ_ODT_CLAMP");
        EXPECT_EQ(s.submodel_type, "dynamicclamp");
        ASSERT_EQ(s.pulldown.size(), 2u);
        expect_vi(s.pulldown[0], -1.0, -0.005, -0.005, -0.005);
        ASSERT_EQ(s.gnd_clamp.size(), 2u);
        expect_vi(s.gnd_clamp[0], -2.0, -0.02, -0.02, -0.02);
        EXPECT_TRUE(s.pullup.empty() && s.power_clamp.empty());
        EXPECT_DOUBLE_EQ(s.ramp.dt_r_typ, 0.2e-9);
        EXPECT_EQ(s.rising_waveforms.size(), 1u);
    }
}

// Selector entries: a comment or blank line is none, and a name followed by a tab keeps its name.
// Only entries naming no model are reported, each by its name.
TEST(IbisReader, ModelSelectorEntries) {
    struct Case {
        std::vector<std::string> body;
        std::vector<std::string> names;
        std::string reported;
    };
    const Case cases[] = {
        {{"| model        description", "DQ_FULL\tFull drive strength", "|", "", "IN_MODEL\t\tinput only"},
         {"DQ_FULL", "IN_MODEL"},
         ""},
        {{"DQ_FULL Full", "\r", "  DQ_HALF  indented, not in this file"}, {"DQ_FULL"}, "DQ_HALF"},
    };
    for (const Case& c : cases) {
        auto lines = ibis_test_lines();
        const auto sel = std::find(lines.begin(), lines.end(), "[Model Selector]  DQ_SEL");
        ASSERT_NE(sel, lines.end());
        lines.erase(sel + 1, sel + 4);
        lines.insert(std::find(lines.begin(), lines.end(), "[Model Selector]  DQ_SEL") + 1, c.body.begin(), c.body.end());
        testing::internal::CaptureStdout();
        const IBIS_Parser p(ibis_test_text(lines));
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(p.ibis.model_selectors.size(), 1u);
        std::vector<std::string> names;
        for (const auto& e : p.ibis.model_selectors[0].entries) names.push_back(e.first);
        EXPECT_EQ(names, c.names);
        const std::string expected =
            c.reported.empty() ? "" : "1 selector entry names a model the file lacks: " + c.reported + "\n";
        EXPECT_EQ(out.find("the file lacks") == std::string::npos, c.reported.empty()) << out;
        if (!c.reported.empty()) {
            EXPECT_NE(out.find(expected), std::string::npos) << out;
        }
    }

    // A file without selectors, with Windows line ends read as they are, reports none.
    auto lines = ibis_test_lines();
    const auto sel = std::find(lines.begin(), lines.end(), "[Model Selector]  DQ_SEL");
    lines.erase(sel, sel + 4);
    testing::internal::CaptureStdout();
    const IBIS_Parser p(ibis_test_text(lines, "\r\n"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(p.ibis.model_selectors.empty());
    EXPECT_EQ(out.find("the file lacks"), std::string::npos) << out;
}

TEST(IbisReader, RandomTruncationsNeverCrash) {
    const std::string text = ibis_test_text(ibis_test_lines());
    std::mt19937 rng(24);
    std::uniform_int_distribution<size_t> cut(0, text.size());
    for (int n = 0; n < 300; ++n) {
        const size_t at = n == 0 ? 0 : cut(rng);
        const IBIS_Parser p = quiet_parse(text.substr(0, at));
        for (const auto& problem : p.problems) {
            EXPECT_GE(problem.line, 1u);
            EXPECT_LE(problem.line, p.lines.size());
            EXPECT_FALSE(problem.reason.empty());
        }
        EXPECT_LE(p.ibis.models.size(), 2u);
    }
}

// The die capacitance is the file's in every form IBIS gives it: C_comp, or where that is absent
// the sum of the split parts (IBIS 5.0), typ, min and max each.
TEST(IbisReader, DieCapacitanceFromEveryForm) {
    struct Case {
        std::vector<std::string> body;
        double typ, min, max;
    };
    const Case cases[] = {
        {{"C_comp          5.0pF      4.0pF      6.0pF"}, 5e-12, 4e-12, 6e-12},
        // A DDR4 receiver: only the clamp parts.
        {{"C_comp_power_clamp  0.6pF  0.5pF  0.7pF", "C_comp_gnd_clamp  0.4pF  NA  0.5pF"}, 1.0e-12, 0.9e-12, 1.2e-12},
        {{"C_comp_pullup  1pF  0.9pF  1.1pF", "C_comp_pulldown  2pF  1.8pF  2.2pF", "C_comp_power_clamp  0.25pF  NA  NA",
          "C_comp_gnd_clamp  0.5pF  0.4pF  0.6pF"},
         3.75e-12, 3.35e-12, 4.15e-12},
        // C_comp is the whole die capacitance where both are given, unless it is written as 0.
        {{"C_comp  3pF  2pF  4pF", "C_comp_pullup  1pF  1pF  1pF"}, 3e-12, 2e-12, 4e-12},
        {{"C_comp  0  0  0", "C_comp_gnd_clamp  1pF  NA  1.1pF"}, 1e-12, 1e-12, 1.1e-12},
    };
    for (const Case& c : cases) {
        std::string text = "[IBIS Ver] 5.0\n[Component] C\n[Pin] signal_name model_name\n1 S M\n[Model] M\nModel_type Input\n";
        for (const std::string& line : c.body) text += line + "\n";
        const IBIS_Parser p = quiet_parse(text);
        ASSERT_TRUE(p.problems.empty()) << c.body[0] << ": " << p.problems.front().reason;
        ASSERT_EQ(p.ibis.models.size(), 1u);
        const typminmax d = die_capacitance(p.ibis.models[0]);
        EXPECT_TRUE(d.has);
        EXPECT_NEAR(d.typ, c.typ, 1e-24) << c.body[0];
        EXPECT_NEAR(d.min, c.min, 1e-24) << c.body[0];
        EXPECT_NEAR(d.max, c.max, 1e-24) << c.body[0];
    }
    const IBIS_Parser none = quiet_parse("[IBIS Ver] 5.0\n[Model] M\nModel_type Input\n");
    EXPECT_FALSE(die_capacitance(none.ibis.models[0]).has);
}

// A die capacitance without a typical value, or one no die can have, refuses the file with its
// line, as the tables do; nothing is read as 0.
TEST(IbisReader, MissingOrImpossibleDieCapacitanceIsRefused) {
    struct Case {
        const char* line;
        const char* reason;
    };
    const Case cases[] = {
        {"C_comp  NA  NA  NA", "\"NA\" as the typical value of C_comp: a die capacitance needs one"},
        {"C_comp_pullup  NA  0.4pF  0.6pF", "\"NA\" as the typical value of C_comp_pullup: a die capacitance needs one"},
        {"C_comp  -1pF  NA  NA", "C_comp of \"-1pF\": a die capacitance is from 0 to 1uF"},
        {"C_comp  1e300  NA  NA", "C_comp of \"1e300\": a die capacitance is from 0 to 1uF"},
        {"C_comp_gnd_clamp  1pF  -2pF  1.1pF", "C_comp_gnd_clamp of \"-2pF\": a die capacitance is from 0 to 1uF"},
        {"C_comp  2pF  1pF  2uF", "C_comp of \"2uF\": a die capacitance is from 0 to 1uF"},
        // Every die capacitance line has its three columns; one or two values are no 0 pF.
        {"C_comp", "C_comp with 0 values: typ, min and max expected (\"NA\" for a corner not given)"},
        {"C_comp  2pF", "C_comp with 1 value: typ, min and max expected (\"NA\" for a corner not given)"},
        {"C_comp  2pF  1pF", "C_comp with 2 values: typ, min and max expected (\"NA\" for a corner not given)"},
        {"C_comp_pullup  1pF", "C_comp_pullup with 1 value: typ, min and max expected (\"NA\" for a corner not given)"},
        {"C_comp_pulldown = 1pF", "C_comp_pulldown with 1 value: typ, min and max expected (\"NA\" for a corner not given)"},
        {"c_comp_power_clamp 1pF NA", "c_comp_power_clamp with 2 values: typ, min and max expected (\"NA\" for a corner not given)"},
        {"C_comp_GND_clamp 1pF", "C_comp_GND_clamp with 1 value: typ, min and max expected (\"NA\" for a corner not given)"},
    };
    for (const Case& c : cases) {
        const std::string text = "[IBIS Ver] 5.0\n[Component] C\n[Pin] signal_name model_name\n1 S M\n[Model] M\n"
                                 "Model_type Input\n" + std::string(c.line) + "\n";
        const IBIS_Parser p = quiet_parse(text);
        ASSERT_FALSE(p.problems.empty()) << c.line;
        EXPECT_EQ(p.problems.front().line, 7u) << c.line;
        EXPECT_EQ(p.problems.front().reason, c.reason);
    }
}

// Corners out of order are read as written and noted with their line; corners in order, or "NA"
// for one, are not noted.
TEST(IbisReader, DieCapacitanceCornersOutOfOrderAreNoted) {
    struct Case {
        const char* line;
        bool noted;
    };
    const Case cases[] = {
        {"C_comp  2pF  3pF  1pF", true},          {"C_comp  2pF  1pF  1.5pF", true},
        {"C_comp_pullup  2pF  2.5pF  NA", true},  {"C_comp  2pF  1pF  3pF", false},
        {"C_comp  2pF  NA  NA", false},           {"C_comp_gnd_clamp  1pF  1pF  1pF", false},
    };
    for (const Case& c : cases) {
        const std::string text = "[IBIS Ver] 5.0\n[Component] C\n[Pin] signal_name model_name\n1 S M\n[Model] M\n"
                                 "Model_type Input\n" + std::string(c.line) + "\n";
        const IBIS_Parser p = quiet_parse(text);
        ASSERT_TRUE(p.problems.empty()) << c.line << ": " << p.problems.front().reason;
        ASSERT_EQ(p.notes.size(), c.noted ? 1u : 0u) << c.line;
        if (c.noted) {
            EXPECT_EQ(p.notes[0].line, 7u);
            EXPECT_NE(p.notes[0].reason.find("not in order from smallest to largest; read as written"),
                      std::string::npos) << p.notes[0].reason;
        }
    }
    const IBIS_Parser swapped = quiet_parse("[IBIS Ver] 5.0\n[Component] C\n[Pin] signal_name model_name\n1 S M\n"
                                            "[Model] M\nModel_type Input\nC_comp 2pF 3pF 1pF\n");
    expect_tmm(swapped.ibis.models[0].C_comp, 2e-12, 3e-12, 1e-12);
}

// A component's [Package Model] that names no [Define Package Model] of the file is noted with its
// line; one that names a defined model is not.
TEST(IbisReader, PackageModelTheFileLacksIsNoted) {
    for (const bool defined : {false, true}) {
        std::string text = "[IBIS Ver] 5.0\n[Component] C\n[Package Model] PKG-A\n[Pin] signal_name model_name\n"
                           "1 S M\n[Model] M\nModel_type Input\nC_comp 1pF NA NA\n";
        if (defined) text += "[Define Package Model] pkg-a\n[Number of Pins] 1\n[Pin Numbers]\n1\n[End Package Model]\n";
        const IBIS_Parser p = quiet_parse(text);
        ASSERT_TRUE(p.problems.empty()) << p.problems.front().reason;
        if (defined) {
            EXPECT_TRUE(p.notes.empty()) << p.notes.front().reason;
            continue;
        }
        ASSERT_EQ(p.notes.size(), 1u);
        EXPECT_EQ(p.notes[0].line, 3u);
        EXPECT_EQ(p.notes[0].reason, "[Package Model] PKG-A of component C names a package model the file does not define");
    }
}

// A typical current given as "NA" lies on the straight line between its numeric neighbours in
// voltage order, however many stand in a row and in whatever order the file lists them.
TEST(IbisReader, NotAvailableTypicalCurrentIsInterpolated) {
    struct Case {
        std::vector<std::string> rows;
        std::vector<std::pair<double, double>> expected;  // (V, I_typ) after sorting
    };
    const Case cases[] = {
        {{"-1.0 -10mA", "0.0 NA", "1.0 30mA"}, {{-1, -0.01}, {0, 0.01}, {1, 0.03}}},
        {{"1.0 30mA 25mA 35mA", "0.0 NA NA 12mA", "-1.0 -10mA -9mA -11mA"}, {{-1, -0.01}, {0, 0.01}, {1, 0.03}}},
        {{"-1.0 -10mA", "-0.5 NA", "0.0 NA", "1.0 30mA"}, {{-1, -0.01}, {-0.5, 0.0}, {0, 0.01}, {1, 0.03}}},
        // The GND clamp of a vendor file: -0.175 V between (-0.2 V, -40 mA) and (-0.15 V, -4 mA).
        {{"-0.200 -40mA", "-0.175 NA", "-0.150 -4mA"}, {{-0.2, -0.04}, {-0.175, -0.022}, {-0.15, -0.004}}},
    };
    for (const Case& c : cases) {
        std::string text = "[IBIS Ver] 5.0\n[Model] M\nModel_type Input\n[GND Clamp]\n";
        for (const std::string& row : c.rows) text += row + "\n";
        const IBIS_Parser p = quiet_parse(text);
        ASSERT_TRUE(p.problems.empty()) << c.rows[1] << ": " << p.problems.front().reason;
        const auto& table = p.ibis.models[0].gnd_clamp;
        ASSERT_EQ(table.size(), c.expected.size());
        for (size_t k = 0; k < table.size(); ++k) {
            EXPECT_DOUBLE_EQ(table[k].V, c.expected[k].first);
            EXPECT_NEAR(table[k].I_typ, c.expected[k].second, 1e-15) << c.rows[1] << " row " << k;
        }
    }
    // A given corner stays the file's; a corner left out follows the (interpolated) typical value.
    const IBIS_Parser p = quiet_parse("[IBIS Ver] 5.0\n[Model] M\n[Pulldown]\n-1 -10mA\n0 NA NA 12mA\n1 30mA\n");
    expect_vi(p.ibis.models[0].pulldown[1], 0, 0.01, 0.01, 0.012);
}

// A die capacitance is given once, with its three columns, or the user is told: a second line or a
// fourth value refuses the file with its line, none at all is noted (the driver then has 0 pF).
TEST(IbisReader, DieCapacitanceOnceOrSaid) {
    struct Case {
        std::vector<std::string> body;
        uint64_t line;  // of the problem, or of the note when `note` is set
        const char* reason;
        bool note;
    };
    const char* const three = "typ, min and max expected (\"NA\" for a corner not given)";
    const Case cases[] = {
        {{"C_comp 1pF NA NA", "C_comp 2pF NA NA"}, 8, "a second C_comp line in [Model] M (the first on line 7): which one holds is unclear", false},
        {{"C_comp_pullup 1pF NA NA", "Vinl = 0.8", "c_comp_pullup 2pF NA NA"}, 9,
         "a second c_comp_pullup line in [Model] M (the first on line 7): which one holds is unclear", false},
        {{"C_comp 1pF 0.9pF 1.1pF 1.2pF"}, 7, nullptr, false},
        {{"C_comp_gnd_clamp = 1pF NA NA NA NA"}, 7, nullptr, false},
        {{"Vinl = 0.8"}, 5, "[Model] M gives no C_comp: its die capacitance is taken as 0 pF", true},
        {{}, 5, "[Model] M gives no C_comp: its die capacitance is taken as 0 pF", true},
    };
    for (const Case& c : cases) {
        std::string text = "[IBIS Ver] 5.0\n[Component] C\n[Pin] signal_name model_name\n1 S M\n[Model] M\nModel_type Input\n";
        for (const std::string& line : c.body) text += line + "\n";
        const IBIS_Parser p = quiet_parse(text);
        const std::string first = c.body.empty() ? "(none)" : c.body[0];
        if (c.note) {
            ASSERT_TRUE(p.problems.empty()) << first << ": " << p.problems.front().reason;
            ASSERT_EQ(p.notes.size(), 1u) << first;
            EXPECT_EQ(p.notes[0].line, c.line);
            EXPECT_EQ(p.notes[0].reason, c.reason);
            continue;
        }
        ASSERT_FALSE(p.problems.empty()) << first;
        EXPECT_EQ(p.problems[0].line, c.line) << first;
        if (c.reason) EXPECT_EQ(p.problems[0].reason, c.reason);
        else EXPECT_NE(p.problems[0].reason.find(three), std::string::npos) << p.problems[0].reason;
    }
    // Each form once is no repeat, and a model that is no buffer needs none.
    const IBIS_Parser parts = quiet_parse("[IBIS Ver] 5.0\n[Model] M\nModel_type Input\nC_comp 1pF NA NA\n"
                                          "C_comp_pullup 1pF NA NA\nC_comp_pulldown 1pF NA NA\n[Model] S\nModel_type Series\n");
    EXPECT_TRUE(parts.problems.empty()) << parts.problems.front().reason;
    for (const IBIS_Problem& n : parts.notes) EXPECT_EQ(n.reason.find("C_comp"), std::string::npos) << n.reason;
}

// A V-t or composite current table is a function of time: a time that goes back, repeats or falls
// refuses the file with its line. A typical value left out lies on the line between its
// neighbours in time, as in the V-I tables, and only the ends have none; a corner left out
// follows the typical value.
TEST(IbisReader, WaveformTablesRiseInTimeAndInterpolate) {
    struct Case {
        std::vector<std::string> rows;
        uint64_t line;  // of the problem; 0 when the table loads as `expected`
        std::string reason;
        std::vector<tV> expected;
    };
    const std::string order = "not after the row before it: the times of a waveform rise row by row";
    const Case cases[] = {
        {{"0 0", "2n 1.0", "1n 2.0"}, 10, "time 1n " + order, {}},
        {{"0 0", "1n 1.0", "1n 2.0"}, 10, "time 1n " + order, {}},
        {{"2n 0", "1n 1.0", "0 2.0"}, 9, "time 1n " + order, {}},
        {{"0 NA", "1n 1.0"}, 8, "\"NA\" as the typical voltage of the waveform's first point: nothing to interpolate from", {}},
        {{"0 0", "1n NA NA 2.0"}, 9, "\"NA\" as the typical voltage of the waveform's last point: nothing to interpolate from", {}},
        // A falling edge of a vendor model: -59.34 mV on the line between its neighbours, not the
        // -72.98 mV of the row above.
        {{"0.0n -72.98mV", "0.5n NA", "1.5n -32.06mV"},
         0, "", {{0, -0.07298, -0.07298, -0.07298}, {0.5e-9, -0.05934, -0.05934, -0.05934}, {1.5e-9, -0.03206, -0.03206, -0.03206}}},
        {{"0 0 0 0", "1n NA 0.2 NA", "2n NA NA 0.9", "4n 3.0 2.7 3.3"},
         0, "", {{0, 0, 0, 0}, {1e-9, 0.75, 0.2, 0.75}, {2e-9, 1.5, 1.5, 0.9}, {4e-9, 3.0, 2.7, 3.3}}},
    };
    for (const Case& c : cases) {
        std::string text = "[IBIS Ver] 5.0\n[Model] M\nModel_type Output\nC_comp 1pF NA NA\n[Rising Waveform]\n"
                           "V_fixture = 0\n| time V\n";
        for (const std::string& row : c.rows) text += row + "\n";
        const IBIS_Parser p = quiet_parse(text);
        if (c.line != 0) {
            ASSERT_FALSE(p.problems.empty()) << c.rows[1];
            EXPECT_EQ(p.problems[0].line, c.line) << c.rows[1];
            EXPECT_EQ(p.problems[0].reason, c.reason);
            continue;
        }
        ASSERT_TRUE(p.problems.empty()) << c.rows[1] << ": " << p.problems.front().reason;
        const auto& table = p.ibis.models.at(0).rising_waveforms.at(0).table;
        ASSERT_EQ(table.size(), c.expected.size());
        for (size_t k = 0; k < table.size(); ++k) {
            EXPECT_DOUBLE_EQ(table[k].t, c.expected[k].t);
            EXPECT_NEAR(table[k].V_typ, c.expected[k].V_typ, 1e-12) << c.rows[1] << " row " << k;
            EXPECT_NEAR(table[k].V_min, c.expected[k].V_min, 1e-12) << c.rows[1] << " row " << k;
            EXPECT_NEAR(table[k].V_max, c.expected[k].V_max, 1e-12) << c.rows[1] << " row " << k;
        }
    }
    // The composite current table after the waveform's own rows is held to the same order.
    const IBIS_Parser composite = quiet_parse("[IBIS Ver] 5.0\n[Model] M\nModel_type Output\nC_comp 1pF NA NA\n"
                                              "[Rising Waveform]\nV_fixture = 0\n0 0\n1n 1\n[Composite Current]\n"
                                              "0 0\n1n 1mA\n0.5n 2mA\n");
    ASSERT_FALSE(composite.problems.empty());
    EXPECT_EQ(composite.problems[0].line, 12u);
    EXPECT_EQ(composite.problems[0].reason,
              "time 0.5n not after the row before it: the times of a [Composite Current] table rise row by row");
}

// What a file holds but the program cannot simulate, or names but does not define, is listed with
// its line; the file still loads.
TEST(IbisReader, NotesNameSeriesModelsAndPinsWithoutModel) {
    auto lines = lines_with("5      GND          GND", {"6      DQ1          DQ_GONE", "7      SW           SW_MODEL",
                                                       "8      VSS          gnd", "9      NCP          NC"});
    lines.insert(std::find(lines.begin(), lines.end(), "[Model]         IN_MODEL"),
                 {"[Model]         SW_MODEL", "Model_type      Series_switch", "[Model]         PASS", "Model_type Series"});
    const std::string text = ibis_test_text(lines);
    const auto line_of = [&](const std::string& l) {
        return static_cast<uint64_t>(std::find(lines.begin(), lines.end(), l) - lines.begin()) + 1;
    };
    const std::string path = write_temp("notes.ibs", text);
    IBIS_Parser p;
    std::string error;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(load_ibis_file(path, p, error)) << error;
    testing::internal::GetCapturedStdout();
    std::filesystem::remove(path);
    const std::vector<IBIS_Problem> expected = {
        {line_of("[Model]         SW_MODEL"), "[Model] SW_MODEL is a Series_switch model: not simulated"},
        {line_of("[Model]         PASS"), "[Model] PASS is a Series model: not simulated"},
        {line_of("6      DQ1          DQ_GONE"), "pin 6 names model DQ_GONE, which the file does not define"},
    };
    EXPECT_EQ(p.notes, expected);
    EXPECT_TRUE(p.problems.empty());
}

// [Model Spec] gives the typical measurement and threshold values of a model in its own table.
TEST(IbisReader, ModelSpecValuesAreRead) {
    const IBIS_Parser p = quiet_parse(
        "[IBIS Ver] 5.0\n[Model] M\nModel_type I/O\nVinl = 0.8\nVmeas = 0.6\n[Model Spec]\n"
        "| subparameter typ min max\nVinh 0.9 0.85 0.95\nVmeas 0.0882 NA NA\nVinl NA 0.3 0.4\nRref = 40 NA NA\n"
        "[Pulldown]\n0 0\n");
    ASSERT_TRUE(p.problems.empty()) << p.problems.front().reason;
    const IBIS_Model& m = p.ibis.models[0];
    EXPECT_DOUBLE_EQ(m.Vinh, 0.9);
    EXPECT_DOUBLE_EQ(m.Vmeas, 0.0882);
    EXPECT_DOUBLE_EQ(m.Vinl, 0.8);  // "NA": the model's own value stands
    EXPECT_DOUBLE_EQ(m.Rref, 40);
    EXPECT_EQ(m.pulldown.size(), 1u);
}

// Selector entries naming missing models go in one pass, reported on one line that lists the
// first names and counts the rest.
TEST(IbisReader, MissingSelectorEntriesReportedOnce) {
    std::string text = "[IBIS Ver] 5.0\n[Model Selector] SEL\nKEPT first\n";
    for (int k = 0; k < 20000; ++k) text += "GONE" + std::to_string(k) + " missing\n";
    text += "[Model] KEPT\nModel_type Input\n";
    testing::internal::CaptureStdout();
    const IBIS_Parser p(text);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(p.ibis.model_selectors.size(), 1u);
    ASSERT_EQ(p.ibis.model_selectors[0].entries.size(), 1u);
    EXPECT_EQ(p.ibis.model_selectors[0].entries[0].first, "KEPT");
    EXPECT_NE(out.find("20000 selector entries name models the file lacks: GONE0, GONE1, GONE2, GONE3, GONE4, GONE5, "
                       "GONE6, GONE7, \u2026 and 19992 more\n"),
              std::string::npos)
        << out.substr(0, 300);
    EXPECT_EQ(out.find("GONE8"), std::string::npos);
}

// A file far beyond any IBIS model is refused with its size or its count of lines, before it is
// split into lines; text that comes from elsewhere meets the same bound.
TEST(IbisReader, FilesBeyondTheBoundsAreRefused) {
    const std::string big = write_temp("big.ibs", "");
    std::filesystem::resize_file(big, ibis_max_bytes + 1);  // sparse: takes no disk
    const std::string lines = write_temp("lines.ibs", "[IBIS Ver] 5.0\n" + std::string(ibis_max_lines, '\n'));
    struct Case {
        std::string path, reason;
    };
    const Case cases[] = {
        {big, big + " has " + std::to_string(ibis_max_bytes + 1) + " bytes (limit on the size of an input file: " +
                  std::to_string(ibis_max_bytes) + " bytes)"},
        {lines, lines + " has " + std::to_string(ibis_max_lines + 1) + " lines (limit on the lines of an IBIS file: " +
                    std::to_string(ibis_max_lines) + ")"},
    };
    for (const Case& c : cases) {
        IBIS_Parser p;
        std::string error;
        EXPECT_FALSE(load_ibis_file(c.path, p, error));
        EXPECT_EQ(error, c.reason);
        EXPECT_TRUE(p.lines.empty());
        std::filesystem::remove(c.path);
    }
    const IBIS_Parser p("[IBIS Ver] 5.0\n" + std::string(ibis_max_lines, '\n'));
    ASSERT_EQ(p.problems.size(), 1u);
    EXPECT_TRUE(p.lines.empty());
    EXPECT_FALSE(p.is_valid);
}

}  // namespace
