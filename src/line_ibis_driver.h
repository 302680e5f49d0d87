// IBIS output buffers for the signal-integrity engine: table interpolation by corner, the pad
// current of a buffer from its V-I tables and switching coefficients, the derivation of those
// coefficients from the model's V-t waveforms, and small numeric helpers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ibis/ibis_records.h"

// Value of a V-I (or V-t) table at abscissa x for a corner (1 min, 2 max, otherwise typ); held
// at the first row's value below the table and the last row's above it. An empty table gives 0
// (and "Issue on 1268" in verbose mode); a NaN abscissa gives the first row's value.
double interpolate_corner_table(double x, int corner, const std::vector<VI>& table);
double interpolate_corner_table(double x, int corner, const std::vector<tV>& table);

struct Ibis_Driver {
    bool high_impedance = false;
    bool rising = true;
    double time_since_edge = 0.0;
    std::vector<double> rising_Ku, rising_Kd, falling_Ku, falling_Kd;
    std::vector<double> rising_times, falling_times;
    double Ku_offset = 0.0;
    double Kd_offset = 0.0;

    // (Ku, Kd) of the current edge at time_since_edge, with the start offsets fading out.
    std::pair<double, double> switching_coefficients() const;
    // Pad current at pad voltage V.
    double buffer_current(double V, const IBIS_Model& model, int corner) const;
    // Fills the six coefficient sequences from the first two waveforms of each edge. Throws
    // std::out_of_range("Not enough waveforms?") when an edge has fewer than two.
    void derive_switching_coefficients(const IBIS_Model& model, int tmm);
};

// Gaussian elimination with partial pivoting; A is changed. A zero pivot dumps "AA" in verbose mode.
std::vector<double> solve_dense_system(std::vector<std::vector<double>>& A, const std::vector<double>& b);
void print_named_vector(const std::string& name, std::vector<double> v);
void print_named_matrix(const std::string& name, const std::vector<std::vector<double>>& rows);

double absolute_value(double x);
double divide_second_by_first(double a, double b);
double divide_first_by_second(double a, double b);
double add_two(double a, double b);
double clamp_unit(double x);
std::vector<double> add_vectors(const std::vector<double>& a, const std::vector<double>& b);
// Slope and intercept of the line through (xa, ya) and (xb, yb); slope 0 when xa = xb.
std::pair<double, double> line_through_points(double ya, double yb, double xa, double xb);
std::pair<double, double> interpolation_weights(double x, double hi, double lo);
std::pair<double, double> solve_2x2(double a, double b, double c, double d, double e, double f);
double interpolation_fraction(double a, double b, double c, double& w, double& one_minus_w);
