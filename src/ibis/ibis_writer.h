// Simplified IBIS 3.2 text from eleven numbers (one component, one pin, one I/O model with
// straight-line V-I tables and linear waveforms), and diagnostic text forms of table rows.
// Numbers are written as "%f" in the C locale, whatever the user's locale.
#pragma once

#include <string>
#include <vector>

#include "ibis/ibis_records.h"

// "%f" text of x with a "." point, independent of the locale.
std::string ibis_fixed(double x);

// L_pkg nH, R_pkg ohm, C_pkg and C_comp pF, VCC V, strengths S (A at 1 V), edge times ns.
std::string write_simplified_ibis(double L_pkg, double R_pkg, double C_pkg, double C_comp, double VCC,
                                  double G_power_clamp, double G_gnd_clamp, double G_pullup, double G_pulldown,
                                  double t_fall, double t_rise);
std::string write_vi_table(const std::string& name, double G, double S, bool clamp);
std::string write_ramp_and_waveforms(double t_rise, double t_fall, double R_load, double VCC, double G_pullup,
                                     double G_pulldown);
std::string write_waveform(const std::string& name, double R_fixture, double V_fixture, double T, double E0,
                           double G0, double E1, double G1);
double fixture_pin_voltage(double R_fixture, double V_fixture, double E, double G);

std::string vi_rows_to_text(const std::vector<VI>& rows);
std::string tV_rows_to_text(const std::vector<tV>& rows);
std::string tI_rows_to_text(const std::vector<tI>& rows);
