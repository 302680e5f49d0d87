#include "line_wire_model.h"

#include <cmath>
#include <iostream>

#include "debug_output.h"

namespace {
std::vector<double> combine(const std::vector<double>& a, double sa, const std::vector<double>& b, double sb) {
    std::vector<double> r(a.size());
    for (uint64_t i = 0; i < a.size(); ++i) r[i] = sa * a[i] + sb * (i < b.size() ? b[i] : 0.0);
    return r;
}

Companion_State combine(const Companion_State& a, double sa, const Companion_State& b, double sb) {
    Companion_State r;
    r.VLout = combine(a.VLout, sa, b.VLout, sb);
    r.VX = sa * a.VX + sb * b.VX;
    r.LIeq = combine(a.LIeq, sa, b.LIeq, sb);
    r.CVeq = sa * a.CVeq + sb * b.CVeq;
    return r;
}

void add_scaled(Companion_State& dst, const Companion_State& src, double s) {
    for (uint64_t i = 0; i < dst.VLout.size() && i < src.VLout.size(); ++i) dst.VLout[i] += s * src.VLout[i];
    for (uint64_t i = 0; i < dst.LIeq.size() && i < src.LIeq.size(); ++i) dst.LIeq[i] += s * src.LIeq[i];
    dst.VX += s * src.VX;
    dst.CVeq += s * src.CVeq;
}

// The two neighbouring levels of a delay and the weight of the upper one; the level is clamped
// so that both exist.
void level_pair(uint64_t count, double w, uint64_t& j, double& f) {
    if (count < 2) {
        j = 0;
        f = 0.0;
        return;
    }
    if (!(w >= 0)) w = 0;
    const double top = static_cast<double>(count - 1);
    if (w >= top) {
        j = count - 2;
        f = 1.0;
        return;
    }
    j = static_cast<uint64_t>(w);
    f = w - static_cast<double>(j);
}
}  // namespace

Companion_State operator+(const Companion_State& a, const Companion_State& b) { return combine(a, 1.0, b, 1.0); }
Companion_State operator-(const Companion_State& a, const Companion_State& b) { return combine(a, 1.0, b, -1.0); }
Companion_State operator*(double s, const Companion_State& a) { return combine(a, s, a, 0.0); }

State_History::State_History(uint64_t capacity, uint64_t state_size) {
    const uint64_t C = capacity == 0 ? 1 : capacity;
    Companion_State zero;
    zero.VLout.assign(state_size, 0.0);
    zero.LIeq.assign(state_size, 0.0);
    const uint64_t n_levels = static_cast<uint64_t>(std::floor(std::log2(static_cast<double>(C)) + 1.0));
    levels.assign(n_levels, zero);
    previous_levels = levels;
    ring.assign(10 * C, zero);
    position = 0;
}

void State_History::push(const Companion_State& state) {
    if (!levels.empty() && levels[0].LIeq.empty()) {
        const uint64_t n = state.LIeq.size();
        for (auto* list : {&levels, &ring})
            for (auto& s : *list) {
                s.VLout.resize(n, 0.0);
                s.LIeq.resize(n, 0.0);
            }
    }
    previous_levels = levels;
    position += 1;
    if (position >= ring.size()) position = 0;
    ring[position] = state;
    int64_t b = static_cast<int32_t>(position);
    const int64_t size = static_cast<int64_t>(ring.size());
    double d = 1.0;
    for (auto& level : levels) {
        if (b < 0 || b >= size) {
            debug_out() << "issue" << std::endl;
            throw Engine_Numeric_Error(0, 0.0, "issue");
        }
        add_scaled(level, ring[b], 1.0 / d);
        b -= static_cast<int64_t>(d);
        if (b < 0) b += size;
        if (b < 0 || b >= size) {
            debug_out() << "issue" << std::endl;
            throw Engine_Numeric_Error(0, 0.0, "issue");
        }
        add_scaled(level, ring[b], -1.0 / d);
        d *= 2.0;
    }
}

Companion_State state_at_delay(const std::vector<Companion_State>& levels, double x) {
    if (levels.empty()) return {};
    uint64_t j;
    double f;
    level_pair(levels.size(), std::log2(std::max(1.5, x)), j, f);
    if (levels.size() < 2) return levels[0];
    return combine(levels[j], 1.0 - f, levels[j + 1], f);
}

Companion_State change_at_delay(const State_History& history, double x) {
    const auto& L = history.levels;
    const auto& P = history.previous_levels;
    if (L.empty() || P.size() != L.size()) return {};
    uint64_t j;
    double f;
    level_pair(L.size(), std::log2(std::max(1.0, x)), j, f);
    if (L.size() < 2) return L[0] - P[0];
    return combine(L[j] - P[j], 1.0 - f, L[j + 1] - P[j + 1], f);
}

Companion_State blend_midpoint(double t0, double t1, double T, const Companion_State& first,
                               const Companion_State& second) {
    const double alpha = (t0 / T + t1 / T) * 0.5;
    return 0.5 * combine(first, 1.0 - alpha, second, alpha);
}

std::vector<double> blend_vectors(double a, double b, const std::vector<double>& first,
                                  const std::vector<double>& second) {
    const double alpha = a / b;
    std::vector<double> r(first.size());
    for (uint64_t i = 0; i < first.size(); ++i)
        r[i] = ((1.0 - alpha) * first[i] + alpha * (i < second.size() ? second[i] : 0.0)) * 0.5;
    return r;
}

// ---------------------------------------------------------------- scalar delay line

void Scalar_Delay_Line::set_tap(uint64_t index, double delay) {
    double p = 1.0;
    if (delay >= 1.0)
        while (p <= delay) p *= 2.0;
    const double q = 2.0 * p;
    const uint64_t n_levels = static_cast<uint64_t>(std::floor(std::log2(q) + 1.0));
    levels_a.resize(n_levels, 0.0);
    levels_b.resize(n_levels, 0.0);
    // The oldest level window reaches back 2^(levels) steps; the ring must hold it.
    const uint64_t needed = static_cast<uint64_t>(std::ldexp(1.0, static_cast<int>(n_levels)));
    if (ring_a.size() < needed) {
        ring_a.resize(needed, 0.0);
        ring_b.resize(needed, 0.0);
    }
    if (index >= tap_delays.size()) {
        tap_delays.resize(index + 1, 0.0);
        tap_log_delays.resize(index + 1, 0.0);
        tap_out_a.resize(index + 1, 0.0);
        tap_out_b.resize(index + 1, 0.0);
    }
    tap_delays[index] = delay;
    tap_log_delays[index] = std::log2(delay);
}

void Scalar_Delay_Line::push(double a, double b) {
    if (ring_a.empty()) return;
    position += 1;
    if (position >= ring_a.size()) position = 0;
    ring_a[position] = a;
    ring_b[position] = b;
    const int64_t size = static_cast<int64_t>(ring_a.size());
    int64_t k = static_cast<int64_t>(position);
    double d = 1.0;
    for (uint64_t l = 0; l < levels_a.size(); ++l) {
        levels_a[l] += ring_a[k] / d;
        levels_b[l] += ring_b[k] / d;
        k -= static_cast<int64_t>(d);
        while (k < 0) k += size;
        levels_a[l] -= ring_a[k] / d;
        levels_b[l] -= ring_b[k] / d;
        d *= 2.0;
    }
}

void Scalar_Delay_Line::evaluate_taps() {
    for (uint64_t i = 0; i < tap_delays.size(); ++i) {
        if (!(tap_delays[i] > 0)) continue;
        uint64_t j;
        double f;
        level_pair(levels_a.size(), tap_log_delays[i], j, f);
        if (levels_a.size() < 2) {
            tap_out_a[i] = levels_a.empty() ? 0.0 : levels_a[0];
            tap_out_b[i] = levels_b.empty() ? 0.0 : levels_b[0];
            continue;
        }
        tap_out_a[i] = levels_a[j] * (1.0 - f) + levels_a[j + 1] * f;
        tap_out_b[i] = levels_b[j] * (1.0 - f) + levels_b[j + 1] * f;
    }
}

bool Scalar_Delay_Line::tap(uint64_t index, double& a, double& b) const {
    if (index >= tap_delays.size()) return false;
    a = tap_out_a[index];
    b = tap_out_b[index];
    return true;
}

// ---------------------------------------------------------------- wire model

Wire_Node::Wire_Node(const std::vector<uint64_t>& segment_numbers, const std::vector<Line_Wire_Segment>& segments)
    : segment_ids(segment_numbers), history(2 * segments.size(), segment_numbers.size()) {
    for (uint64_t s : segment_numbers) {
        const Line_Wire_Segment& seg = segments.at(s);
        segment_inductances.push_back(0.5 * seg.L);
        segment_resistances.push_back(0.5 * seg.R);
        capacitance += 0.5 * seg.C;
    }
    const uint64_t n = segment_numbers.size();
    segment_currents.assign(n, 0.0);
    segment_voltages.assign(n, 0.0);
    segment_couplings.assign(n, 0.0);
    state.VLout.assign(n, 0.0);
    state.LIeq.assign(n, 0.0);
    blend_from = state;
    blend_to = state;
}

Companion_State Wire_Node::history_state_at_delay(double x) const { return state_at_delay(history.levels, x); }

uint64_t Wire_Model::add_far_field_segments(const std::vector<double>& inductances,
                                            const std::vector<double>& capacitances,
                                            const std::vector<std::vector<uint64_t>>& nets,
                                            const std::vector<std::vector<bool>>& orientation) {
    const uint64_t first_new = segments.size();
    uint64_t next_node = nets.size();
    for (uint64_t i = 0; i < inductances.size(); ++i) {
        Line_Wire_Segment seg;
        seg.L = inductances[i];
        seg.R = 0.01;
        seg.C = i < capacitances.size() ? capacitances[i] : 0.0;
        segments.push_back(seg);

        // Segment numbers in the nets are the ones of the whole wire.
        const uint64_t number = first_new + i;
        int64_t u = -1, v = -1;
        uint64_t first_net = 0, first_pos = 0;
        for (uint64_t n = 0; n < nets.size() && u < 0; ++n)
            for (uint64_t k = 0; k < nets[n].size(); ++k)
                if (nets[n][k] == number) {
                    u = static_cast<int64_t>(n);
                    first_net = n;
                    first_pos = k;
                    break;
                }
        if (u >= 0) {
            for (uint64_t n = first_net; n < nets.size(); ++n)
                for (uint64_t k = (n == first_net ? first_pos + 1 : 0); k < nets[n].size(); ++k)
                    if (nets[n][k] == number) v = static_cast<int64_t>(n);
        }
        if (u < 0) u = static_cast<int64_t>(next_node++);
        if (v < 0) v = static_cast<int64_t>(next_node++);

        const std::string si = std::to_string(number);
        const std::string middle = si + "middle";
        const std::string far = "C far field " + si;
        netlist.add_component(1, 0.01, std::to_string(u), middle, "R " + si);
        netlist.add_component(2, seg.L, middle, std::to_string(v), "L " + si);
        netlist.add_component(0, seg.C, std::to_string(v), far, "C " + si);
        netlist.add_component(7, 0.0, far, "GND", far);
    }
    for (uint64_t n = 0; n < nets.size(); ++n) {
        nodes.emplace_back(nets[n], segments);
        const int32_t index = static_cast<int32_t>(nodes.size() - 1);
        for (uint64_t k = 0; k < nets[n].size(); ++k) {
            Line_Wire_Segment& s = segments.at(nets[n][k]);
            const bool first_end = n < orientation.size() && k < orientation[n].size() && orientation[n][k];
            if (first_end) {
                s.end1_node = index;
                s.end1_slot = k;
            } else {
                s.end2_node = index;
                s.end2_slot = k;
            }
        }
    }
    for (uint64_t s = 0; s < segments.size(); ++s) {
        if (segments[s].end1_node == -1) {
            nodes.emplace_back(std::vector<uint64_t>{s}, segments);
            segments[s].end1_node = static_cast<int32_t>(nodes.size() - 1);
            segments[s].end1_slot = 0;
        }
        if (segments[s].end2_node == -1) {
            nodes.emplace_back(std::vector<uint64_t>{s}, segments);
            segments[s].end2_node = static_cast<int32_t>(nodes.size() - 1);
            segments[s].end2_slot = 0;
        }
    }
    return segments.size();
}

void Wire_Model::compute_mean_coupling() {
    const uint64_t N = nodes.size();
    mean_coupling.assign(N, std::vector<double>(N, 0.0));
    for (uint64_t i = 0; i < N; ++i)
        for (uint64_t j = 0; j < N; ++j) {
            if (i == j) continue;
            double sum = 0.0;
            uint64_t count = 0;
            for (uint64_t p : nodes[i].segment_ids)
                for (uint64_t q : nodes[j].segment_ids) {
                    const auto& row = segments.at(p).coupling_row;
                    if (q < row.size() && row[q] > 0) {
                        sum += row[q];
                        ++count;
                    }
                }
            mean_coupling[i][j] = sum / static_cast<double>(count);
        }
}

void Wire_Model::step() { netlist.advance(time_step, 0.01); }

void Wire_Model::repeat_strongest_segment(uint64_t node_index, double) {
    Wire_Node& n = nodes.at(node_index);
    double L = 0.0, R = 0.0;
    for (uint64_t k = 0; k < n.segment_inductances.size(); ++k)
        if (n.segment_inductances[k] > 0 && n.segment_inductances[k] > L) {
            L = n.segment_inductances[k];
            R = k < n.segment_resistances.size() ? n.segment_resistances[k] : 0.0;
        }
    n.segment_inductances.push_back(L);
    n.segment_resistances.push_back(R);
    n.segment_currents.push_back(0.0);
    n.segment_voltages.push_back(0.0);
    const uint64_t m = n.segment_inductances.size();
    n.state.VLout.resize(m, 0.0);
    n.state.LIeq.resize(m, 0.0);
    n.blend_to.VLout.resize(m, 0.0);
    n.blend_to.LIeq.resize(m, 0.0);
}
