// Records of a read IBIS buffer model, as far as the signal-integrity engine's output-buffer
// evaluation needs them. Plain aggregates, copied deeply.
#pragma once

#include <string>
#include <vector>

// One typ/min/max triple; a corner selector reads min for 1, max for 2 and typ otherwise.
struct typminmax {
    bool has = false;
    double typ = 0.0;
    double min = 0.0;
    double max = 0.0;
    double get(int tmm) const { return tmm == 1 ? min : (tmm == 2 ? max : typ); }
};

// One row of a V-I table.
struct VI {
    double V = 0.0;
    double I_typ = 0.0;
    double I_min = 0.0;
    double I_max = 0.0;
};

// One row of a V-t waveform.
struct tV {
    double t = 0.0;
    double V_typ = 0.0;
    double V_min = 0.0;
    double V_max = 0.0;
};

// One row of a composite-current table.
struct tI {
    double t = 0.0;
    double I_typ = 0.0;
    double I_min = 0.0;
    double I_max = 0.0;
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
};

// One [Model].
struct IBIS_Model {
    std::string model_name;
    std::string model_type;
    double Vinl = -1.0;
    double Vinh = -1.0;
    double Vmeas = 0.0;
    double Cref = 0.0;
    double Vref = 0.0;
    double Rref = 50.0;
    typminmax C_comp;
    typminmax C_comp_pullup;
    typminmax C_comp_pulldown;
    typminmax voltage_range;
    typminmax power_clamp_reference;
    typminmax gnd_clamp_reference;
    typminmax pullup_reference;
    typminmax pulldown_reference;
    std::vector<VI> pulldown;
    std::vector<VI> gnd_clamp;
    std::vector<VI> pullup;
    std::vector<VI> power_clamp;
    std::vector<VI> isso_pd;
    std::vector<VI> isso_pu;
    std::vector<Waveform> falling_waveforms;
    std::vector<Waveform> rising_waveforms;
};
