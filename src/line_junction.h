// Junction-level solver of a wire: backward-Euler companion models of a junction's segment
// inductances and capacitance, and adaptive stepping of one junction by step doubling.
#pragma once

#include <vector>

#include "line_wire_model.h"

struct Junction_Solution {
    std::vector<double> VLout;
    std::vector<double> currents;
    double VX = 0.0;
};

// One companion step of a junction: x_j - X = CVeq - VLin_j + LIeq_j / g_j for every segment and
// (sum g_j - C/dt) X = sum (g_j (VLin_j - CVeq) - LIeq_j), g_j = dt / L_j. A junction variable that
// is not a number prints the system, then throws Engine_Numeric_Error.
Junction_Solution solve_junction(std::vector<double> VLin, std::vector<double> R, std::vector<double> L,
                                 std::vector<double> LIeq, std::vector<double> S, double C, double CVeq, double s,
                                 double dt, bool debug);

// Alternative assemblies of the same step (series R-L branches, resistive branches, ...).
Junction_Solution solve_junction_series_rl(std::vector<double> VLin, std::vector<double> R, std::vector<double> L,
                                           std::vector<double> LIeq, std::vector<double> S, double C, double CVeq,
                                           double s, double dt);
Junction_Solution solve_junction_resistive(std::vector<double> VLin, std::vector<double> R, std::vector<double> L,
                                           std::vector<double> LIeq, std::vector<double> S, double C, double CVeq,
                                           double s, double dt);
Junction_Solution solve_junction_branch_form(std::vector<double> VLin, std::vector<double> R, std::vector<double> L,
                                             std::vector<double> LIeq, std::vector<double> S, double C, double CVeq,
                                             double s, double dt, bool debug);
Junction_Solution solve_junction_partial(std::vector<double> VLin, std::vector<double> R, std::vector<double> L,
                                         std::vector<double> LIeq, std::vector<double> S, double C, double CVeq,
                                         double s, double dt, bool debug);
Junction_Solution solve_junction_resistive_scaled(std::vector<double> VLin, std::vector<double> R,
                                                  std::vector<double> L, std::vector<double> LIeq,
                                                  std::vector<double> S, double C, double CVeq, double s, double dt,
                                                  bool debug);
Junction_Solution solve_junction_rl(std::vector<double> VLin, std::vector<double> R, std::vector<double> L,
                                    std::vector<double> LIeq, std::vector<double> S, double C, double CVeq, double s,
                                    double dt, bool debug);
Junction_Solution solve_junction_with_resistors(std::vector<double> VLin, std::vector<double> R,
                                                std::vector<double> L, std::vector<double> LIeq,
                                                std::vector<double> S, double C, double CVeq, double s, double dt,
                                                bool debug);

Companion_State companion_step(const Wire_Node& node, const std::vector<double>& VLin, double dt,
                               const Companion_State& old_state, const Companion_State& source, bool debug);

// One accepted step of the junction with step doubling; t and dt move on. Throws
// Engine_Numeric_Error when no step is accepted within a bounded number of attempts.
void advance_adaptive_step(Wire_Node& node, double& t, double T, double& dt, double tol,
                           const std::vector<double>& VLin, bool debug);
// Runs the junction from 0 to T (tolerance 0.01) and returns its segment voltages.
std::vector<double> run_until(Wire_Node& node, const std::vector<double>& VLin, double T);
double step_doubling_error(const Wire_Node& node, const std::vector<double>& VLin, double dt, double T, double t);
double propose_time_step(const Wire_Node& node, double t, double T, double dt, double tol,
                         const std::vector<double>& VLin);
