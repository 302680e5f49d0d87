// Transient results of the circuit solver against closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "circuit.h"

namespace {

constexpr double pi = 3.141592653589793;

struct Waveform {
    std::vector<double> t, v;
};

// Prepares the circuit with the given macro step and records probe 0 over `steps` macro steps.
Waveform simulate(Circuit& c, double dt, int steps) {
    c.set_time_step(dt);
    c.post_setup();
    Waveform w;
    double t = 0.0;
    for (int i = 0; i < steps; ++i) {
        auto [records, advanced] = c.advance_macro_step(t, nullptr);
        t += advanced;
        EXPECT_EQ(records.size(), 1u);
        w.t.push_back(records.at(0).time);
        w.v.push_back(records.at(0).values.at(0));
    }
    return w;
}

double max_deviation(const Waveform& w, const std::function<double(double)>& exact) {
    double worst = 0.0;
    for (size_t i = 0; i < w.t.size(); ++i) worst = std::max(worst, std::fabs(w.v[i] - exact(w.t[i])));
    return worst;
}

// The step control accepts a sub-step when the half-step and full-step answers agree within
// about 0.5 % of the signal plus 1 mV; the accumulated error of a smooth response stays below
// twice that.
constexpr double step_tolerance = 2.0 * (0.005 + 0.001);

}  // namespace

TEST(CircuitTransient, RcChargingFollowsTheExponential) {
    Circuit c;
    const int32_t in = c.node_registry.named_node("in"), out = c.node_registry.named_node("out");
    const double V = 1.0, R = 1e3, C = 1e-9, tau = R * C;
    c.add_component(4, in, -1, V);
    c.add_component(1, in, out, R);
    c.add_component(0, out, -1, C);
    c.add_component(6, out, -1, 0.0);
    const Waveform w = simulate(c, tau / 50.0, 300);
    EXPECT_NEAR(w.t.back(), 6.0 * tau, 1e-12 * tau);
    EXPECT_LT(max_deviation(w, [&](double t) { return V * (1.0 - std::exp(-t / tau)); }), step_tolerance * V);
}

TEST(CircuitTransient, RlCurrentRiseFollowsTheExponential) {
    Circuit c;
    const int32_t in = c.node_registry.named_node("in"), mid = c.node_registry.named_node("mid");
    const double V = 2.0, R = 100.0, L = 10e-6, tau = L / R;
    c.add_component(4, in, -1, V);
    c.add_component(1, in, mid, R);
    c.add_component(2, mid, -1, L);
    c.add_component(6, mid, -1, 0.0);
    const Waveform w = simulate(c, tau / 50.0, 300);
    // The inductor voltage is V - R i(t) with i(t) = V/R (1 - exp(-t/tau)).
    EXPECT_LT(max_deviation(w, [&](double t) { return V * std::exp(-t / tau); }), step_tolerance * V);
    // And the inductor current itself, read from its branch unknown at the end.
    const double i_end = c.inductors.at(0).current;
    EXPECT_NEAR(i_end, V / R * (1.0 - std::exp(-w.t.back() / tau)), step_tolerance * V / R);
}

TEST(CircuitTransient, LcRingsAtItsResonanceFrequency) {
    Circuit c;
    const int32_t in = c.node_registry.named_node("in"), a = c.node_registry.named_node("a"),
                  b = c.node_registry.named_node("b");
    const double V = 1.0, R = 1.0, L = 1e-6, C = 1e-9;
    c.add_component(4, in, -1, V);
    c.add_component(1, in, a, R);
    c.add_component(2, a, b, L);
    c.add_component(0, b, -1, C);
    c.add_component(6, b, -1, 0.0);
    const double w0 = 1.0 / std::sqrt(L * C), alpha = R / (2.0 * L);
    const double f_ring = std::sqrt(w0 * w0 - alpha * alpha) / (2.0 * pi);
    const Waveform w = simulate(c, 1.0 / (f_ring * 200.0), 2000);  // ten periods

    std::vector<double> upward;  // crossings of the final value, interpolated
    for (size_t i = 1; i < w.v.size(); ++i)
        if (w.v[i - 1] < V && w.v[i] >= V)
            upward.push_back(w.t[i - 1] + (V - w.v[i - 1]) / (w.v[i] - w.v[i - 1]) * (w.t[i] - w.t[i - 1]));
    ASSERT_GE(upward.size(), 8u);
    const double measured = static_cast<double>(upward.size() - 1) / (upward.back() - upward.front());
    EXPECT_NEAR(measured, f_ring, 0.005 * f_ring);
    // The first overshoot reaches nearly twice the step (light damping).
    EXPECT_NEAR(*std::max_element(w.v.begin(), w.v.end()), V * (1.0 + std::exp(-alpha / (2.0 * f_ring))),
                step_tolerance * V);
}

TEST(CircuitTransient, DiodeClampSettlesAtTheJunctionEquation) {
    struct Case {
        double source;
    };
    for (const Case k : {Case{5.0}, Case{-5.0}, Case{0.4}}) {
        Circuit c;
        const int32_t in = c.node_registry.named_node("in"), a = c.node_registry.named_node("a");
        const double R = 1e3;
        c.add_component(4, in, -1, k.source);
        c.add_component(1, in, a, R);
        c.add_component(8, a, -1, 0.0);
        c.add_component(6, a, -1, 0.0);
        const Waveform w = simulate(c, 1e-9, 200);
        const Component_diode& d = c.diodes.at(0);
        const double nVt = d.emission_coefficient * d.thermal_voltage;
        // KCL at the diode node: (source - v) / R = Is (exp(v / nVt) - 1) + Gmin v; bisection.
        auto residual = [&](double v) {
            return (k.source - v) / R - d.saturation_current * std::expm1(v / nVt) - d.min_conductance * v;
        };
        double lo = -10.0, hi = 1.0;
        for (int i = 0; i < 200; ++i) {
            const double mid = 0.5 * (lo + hi);
            (residual(mid) > 0.0 ? lo : hi) = mid;
        }
        EXPECT_NEAR(w.v.back(), 0.5 * (lo + hi), 1e-4) << "source " << k.source;
    }
}

TEST(CircuitTransient, SquareWaveEdgesAreMetBySubSteps) {
    // A resistive divider driven by a 1 MHz square wave: the output follows the generator's
    // waveform exactly (divided by two) at every macro step.
    Circuit c;
    const int32_t in = c.node_registry.named_node("in"), out = c.node_registry.named_node("out");
    c.generators.emplace_back(1.0, 1e6, 10e-9, in, -1);
    c.add_component(1, in, out, 100.0);
    c.add_component(1, out, -1, 100.0);
    c.add_component(6, out, -1, 0.0);
    const Waveform w = simulate(c, 1e-8, 150);
    Component_square_wave_signal_generator reference(1.0, 1e6, 10e-9, 0, -1);
    double worst = 0.0;
    for (size_t i = 0; i < w.t.size(); ++i) {
        reference.update_value(w.t[i], 0.0);
        worst = std::max(worst, std::fabs(w.v[i] - 0.5 * reference.value));
    }
    EXPECT_LT(worst, 1e-3);
}
