// Records of a read IBIS buffer-model file: header, components with package parasitics, pins,
// pin mappings and differential pairs, model selectors, buffer models with their tables, and
// package models with their matrices. Plain aggregates, copied deeply; nothing refers to another
// record by pointer, only by name.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A value that may be absent.
struct doublehas {
    bool has = false;
    double value = 0.0;
    bool operator==(const doublehas&) const = default;
};

// One typ/min/max triple; a corner selector reads min for 1, max for 2 and typ otherwise.
struct typminmax {
    bool has = false;
    double typ = 0.0;
    double min = 0.0;
    double max = 0.0;
    double get(int tmm) const { return tmm == 1 ? min : (tmm == 2 ? max : typ); }
    bool operator==(const typminmax&) const = default;
};

// One row of a V-I table.
struct VI {
    double V = 0.0;
    double I_typ = 0.0;
    double I_min = 0.0;
    double I_max = 0.0;
    bool operator==(const VI&) const = default;
};

// One row of a V-t waveform.
struct tV {
    double t = 0.0;
    double V_typ = 0.0;
    double V_min = 0.0;
    double V_max = 0.0;
    bool operator==(const tV&) const = default;
};

// One row of a composite-current table.
struct tI {
    double t = 0.0;
    double I_typ = 0.0;
    double I_min = 0.0;
    double I_max = 0.0;
    bool operator==(const tI&) const = default;
};

// The [Ramp] of a model: each edge as swing and time; the slope is their quotient.
struct Ramp {
    double R_load = 0.0;
    double dV_r_typ = 0.0, dt_r_typ = 0.0;
    double dV_r_min = 0.0, dt_r_min = 0.0;
    double dV_r_max = 0.0, dt_r_max = 0.0;
    double dV_f_typ = 0.0, dt_f_typ = 0.0;
    double dV_f_min = 0.0, dt_f_min = 0.0;
    double dV_f_max = 0.0, dt_f_max = 0.0;
    bool operator==(const Ramp&) const = default;
};

// One rising or falling waveform with its test fixture.
struct Waveform {
    double V_fixture = 0.0;
    double V_fixture_min = 0.0;
    double V_fixture_max = 0.0;
    double R_fixture = 50.0;
    double C_fixture = 0.0;
    double L_fixture = 0.0;
    double R_dut = 0.0;
    double L_dut = 0.0;
    double C_dut = 0.0;
    std::vector<tV> table;
    std::vector<tI> composite_current;
    double get_V_fixture(int tmm) const { return tmm == 1 ? V_fixture_min : (tmm == 2 ? V_fixture_max : V_fixture); }
    bool operator==(const Waveform&) const = default;
};

// [Receiver Thresholds]; each entry is present only when its line was read.
struct Receiver_Threshold {
    doublehas Vth, Vth_min, Vth_max, Vinh_ac, Vinh_dc, Vinl_ac, Vinl_dc, Threshold_sensitivity, Reference_supply,
        Vcross_low, Vcross_high, Vdiff_ac, Vdiff_dc, Tslew_ac, Tdiffslew_ac;
    bool operator==(const Receiver_Threshold&) const = default;
};

// One [Model].
struct IBIS_Model {
    std::string model_name;
    std::string model_type;  // lower case, without blanks and underscores ("i/o")
    double Vinl = -1.0;
    double Vinh = -1.0;
    double Vmeas = 0.0;
    double Cref = 0.0;
    double Vref = 0.0;
    double Rref = 50.0;
    typminmax C_comp;
    typminmax C_comp_pullup;
    typminmax C_comp_pulldown;
    // IBIS 5.0 splits the die capacitance by the rail each part connects to.
    typminmax C_comp_power_clamp;
    typminmax C_comp_gnd_clamp;
    typminmax voltage_range;
    typminmax power_clamp_reference;
    typminmax gnd_clamp_reference;
    typminmax pullup_reference;
    typminmax pulldown_reference;
    std::vector<VI> pulldown;  // every V-I table ascending in V
    std::vector<VI> gnd_clamp;
    std::vector<VI> pullup;
    std::vector<VI> power_clamp;
    std::vector<VI> isso_pd;
    std::vector<VI> isso_pu;
    Ramp ramp;
    std::vector<Waveform> falling_waveforms;
    std::vector<Waveform> rising_waveforms;
    Receiver_Threshold receiver_threshold;
    bool operator==(const IBIS_Model&) const = default;
};

// One [Submodel] (IBIS 4.0 and later: dynamic clamps, bus hold, on-die termination), kept apart
// from the [Model]s that add it: its tables describe an addition to a buffer, not a buffer, and
// are not simulated.
struct IBIS_Submodel {
    std::string name;
    std::string submodel_type;  // lower case, without blanks and underscores ("dynamicclamp")
    std::vector<VI> pulldown;
    std::vector<VI> gnd_clamp;
    std::vector<VI> pullup;
    std::vector<VI> power_clamp;
    Ramp ramp;
    std::vector<Waveform> falling_waveforms;
    std::vector<Waveform> rising_waveforms;
    bool operator==(const IBIS_Submodel&) const = default;
};

// One word of a table header with the index of its first character in the header text.
struct IBIS_Column {
    std::string name;
    uint64_t position = 0;
    bool operator==(const IBIS_Column&) const = default;
};

// The line a record was read from, counted from 1 (0 when not read from text). Where a record
// stands is no part of its value: equal records read from shifted text compare equal.
struct Text_line {
    uint64_t value = 0;
    bool operator==(const Text_line&) const { return true; }
};

// One row of a [Pin] table.
struct IBIS_Pin {
    IBIS_Pin() = default;
    // Reads a row's words under the header columns; the first word is the pin.
    IBIS_Pin(const std::vector<IBIS_Column>& header, const std::vector<std::string>& words);
    std::string pin;
    std::string signal_name;
    std::string model_name;
    std::vector<IBIS_Column> columns;
    std::vector<std::string> tokens;
    double R_pin = 0.0;
    double L_pin = 0.0;
    double C_pin = 0.0;
    bool has_R_pin = false;
    bool has_L_pin = false;
    bool has_C_pin = false;
    Text_line line;  // where the row stands in the text
    bool operator==(const IBIS_Pin&) const = default;
};

// One row of a [Pin Mapping] table, cut at the header's column positions.
struct IBIS_Pin_Mapping {
    std::vector<IBIS_Column> columns;
    std::vector<std::string> fields;
    bool operator==(const IBIS_Pin_Mapping&) const = default;
};

struct IBIS_Package {
    typminmax R_pkg, L_pkg, C_pkg;
    bool operator==(const IBIS_Package&) const = default;
};

// One [Component].
struct IBIS_Component {
    std::string name;
    std::string package_model;
    uint64_t package_model_line = 0;  // the line of its [Package Model] (1 = the first), 0 when none
    IBIS_Package package;
    std::vector<IBIS_Pin> pins;
    std::vector<IBIS_Pin_Mapping> pin_mappings;
    std::vector<std::pair<std::string, std::string>> diff_pins;  // (pin, inverting pin)
    bool operator==(const IBIS_Component&) const = default;
};

// One [Model Selector]: (model name, whole line) per entry naming a read model.
struct IBIS_Model_Selector {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
    bool operator==(const IBIS_Model_Selector&) const = default;
};

// One package matrix, rows in file order, each row a list of (column pin, value).
struct IBIS_Matrix {
    std::vector<std::string> row_names;
    std::vector<std::vector<std::string>> column_names;
    std::vector<std::vector<double>> values;
    bool operator==(const IBIS_Matrix&) const = default;
};

// One [Define Package Model].
struct Package_Model {
    std::string name;
    uint64_t number_of_pins = 0;
    std::vector<std::pair<std::string, std::string>> pin_numbers;
    IBIS_Matrix inductance_matrix;
    IBIS_Matrix capacitance_matrix;
    IBIS_Matrix resistance_matrix;
    bool operator==(const Package_Model&) const = default;
};

// One read file.
struct IBIS {
    std::string ibis_ver;
    std::string file_name;
    std::string date;
    std::string file_rev;
    std::vector<IBIS_Component> components;
    std::vector<IBIS_Model_Selector> model_selectors;
    std::vector<IBIS_Model> models;
    std::vector<Package_Model> package_models;
    std::vector<IBIS_Submodel> submodels;
    bool operator==(const IBIS&) const = default;
};

// Something in the text that was read leniently but would make a wrong model: its line,
// counted from 1, and why.
struct IBIS_Problem {
    uint64_t line = 0;
    std::string reason;
    bool operator==(const IBIS_Problem&) const = default;
};

// The lines of one IBIS text with what was read from them.
struct IBIS_Parser {
    IBIS_Parser() = default;
    // Splits the text at line feeds (a CR before one stays in its line), reads it and names the
    // result "Custom IBIS".
    explicit IBIS_Parser(const std::string& text);
    // Reads `lines` into `ibis`; run once on a fresh parser.
    void parse();

    bool is_valid = false;
    std::string name;
    std::vector<std::string> lines;
    IBIS ibis;
    std::vector<IBIS_Problem> problems;
    // What was read as written but is not simulated or points nowhere (a Series model, a pin
    // naming a model the file lacks): shown beside the loaded file, never a reason to refuse it.
    std::vector<IBIS_Problem> notes;
    char comment_char = '|';  // chosen by [Comment Char]
};
