/*
 * Turns the sampled voltage and current of a port into a reflection spectrum and a text list of
 * its resonances. transform_port pads and transforms both signals; the split into waves and the
 * search for extrema of |Z| then read the same bins. extract_s11_by_fft does both, while
 * report_antenna_resonances runs the search alone. Bins start at 1, which leaves out DC, and stop
 * below N / 2, because the upper half of a real signal's transform mirrors the lower.
 */
#include "s11_spectrum.h"

#include <cmath>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "circuit.h"

namespace {

// The samples of a port, zero-padded to 16 times the next power of two and transformed.
struct Port_Transform {
    std::vector<std::complex<double>> V, I;
    size_t N = 0;
    double df = 0.0;
    bool empty = true;
};

// Padding to a power of two is what fft_in_place requires; the factor 16 gives a finer frequency
// grid, though no new information. 1000 samples give P = 1024 and N = 16384, and with dt = 1 ps a
// bin spacing of about 61 MHz. Without samples the result stays marked empty, and callers must
// check that first.
Port_Transform transform_port(const Component_square_wave_signal_generator& g, double dt) {
    Port_Transform p;
    const std::vector<Generator_Sample> samples = g.copy_samples();
    const size_t n = samples.size();
    if (n == 0) return p;
    size_t P = 1;
    while (P < n) P <<= 1;
    p.N = 16 * P;
    p.V.assign(p.N, {0.0, 0.0});
    p.I.assign(p.N, {0.0, 0.0});
    for (size_t j = 0; j < n; ++j) {
        p.V[j] = {samples[j].voltage, 0.0};
        p.I[j] = {samples[j].current, 0.0};
    }
    // Two separate transforms keep a current that is exactly zero exactly zero in every bin.
    fft_in_place(p.V);
    fft_in_place(p.I);
    p.df = 1.0 / (static_cast<double>(p.N) * dt);
    p.empty = false;
    return p;
}

double magnitude(std::complex<double> z) { return std::hypot(z.real(), z.imag()); }

void write_resonance_report(const Port_Transform& p, std::string& report, double highest_frequency);

}  // namespace

void fft_in_place(std::vector<std::complex<double>>& a) {
    const size_t N = a.size();
    if (N <= 1) return;
    // Bit-reversal reordering: j counts with its carry running from the top bit down, so for N = 8
    // the indices 1, 2, 3 pair with 4, 2, 6. Swapping only when i < j keeps a pair from being
    // swapped back.
    for (size_t i = 1, j = 0; i < N; ++i) {
        size_t bit = N >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Each round merges neighbouring transforms of length L / 2 into one of length L, which needs
    // the reordered input from above.
    for (size_t L = 2; L <= N; L <<= 1) {
        const double angle = -2.0 * 3.141592653589793 / static_cast<double>(L);
        const std::complex<double> wl(std::cos(angle), std::sin(angle));
        for (size_t start = 0; start < N; start += L) {
            // Restarting the factor at 1 for each block limits the rounding error that repeated
            // multiplication builds up.
            std::complex<double> w(1.0, 0.0);
            for (size_t k = 0; k < L / 2; ++k) {
                const std::complex<double> u = a[start + k];
                const std::complex<double> v = a[start + k + L / 2] * w;
                a[start + k] = u + v;
                a[start + k + L / 2] = u - v;
                w *= wl;
            }
        }
    }
}

std::vector<S11_Point> extract_s11_by_fft(const Component_square_wave_signal_generator& g, double dt, double z0,
                                          std::string& report, double highest_frequency) {
    std::vector<S11_Point> spectrum;
    const Port_Transform p = transform_port(g, dt);
    if (p.empty) return spectrum;
    for (size_t k = 1; k < p.N / 2; ++k) {
        const double F = static_cast<double>(k) * p.df;
        if (F > highest_frequency) break;
        const std::complex<double> V = p.V[k], I = p.I[k];
        // Incident wave a and reflected wave b, without the usual 1 / sqrt(z0), which cancels in
        // their ratio. A 100 ohm load at z0 = 50 with I = 1 gives a = 75 and b = 25, so about -9.5
        // dB.
        const std::complex<double> a = (V + z0 * I) / 2.0, b = (V - z0 * I) / 2.0;
        S11_Point point;
        point.frequency = F;
        point.s11_db = -100.0;
        // Testing both waves keeps the division and the logarithm away from zero.
        if (magnitude(a) > 1e-12 && magnitude(b) > 1e-12) point.s11_db = 20.0 * std::log10(magnitude(b) / magnitude(a));
        if (magnitude(I) > 1e-15) {
            const std::complex<double> Z = V / I;
            point.resistance = Z.real();
            point.reactance = Z.imag();
            point.impedance_magnitude = magnitude(Z);
        } else {
            point.impedance_magnitude = 1e9;
            point.resistance = 1e9;
            point.reactance = 0.0;
        }
        spectrum.push_back(point);
    }
    write_resonance_report(p, report, highest_frequency);
    return spectrum;
}

void report_antenna_resonances(const Component_square_wave_signal_generator& g, double dt, std::string& report,
                               double highest_frequency) {
    const Port_Transform p = transform_port(g, dt);
    if (p.empty) return;
    write_resonance_report(p, report, highest_frequency);
}

namespace {

// Slides a window of three bins (p2, p1, c) over |Z| and tests the middle one: a minimum is a
// series resonance, a maximum a parallel one.
void write_resonance_report(const Port_Transform& p, std::string& report, double highest_frequency) {
    std::ostringstream out;
    out << "\n=== INTRINSIC ANTENNA RESONANCES (EXTREMUM METHOD) ===" << "\n";
    struct Bin {
        double f = 0, M = 0, R = 0, X = 0;
    };
    Bin p2, p1;
    int series_count = 0, parallel_count = 0;
    for (size_t k = 1; k < p.N / 2; ++k) {
        const double F = static_cast<double>(k) * p.df;
        if (F > highest_frequency) break;
        if (magnitude(p.I[k]) < 1e-15) continue;
        const std::complex<double> Z = p.V[k] / p.I[k];
        const Bin c{F, magnitude(Z), Z.real(), Z.imag()};
        if (k >= 3) {
            // An extremum within rounding noise of its neighbours (a flat |Z|, as of a plain
            // resistor) is not a resonance.
            const double noise = 1e-9 * p1.M;
            const bool significant = std::fabs(p1.M - p2.M) > noise && std::fabs(p1.M - c.M) > noise;
            const bool series = significant && p1.M < p2.M && p1.M < c.M;
            const bool parallel = significant && p1.M > p2.M && p1.M > c.M;
            if (series || parallel) {
                const double d = p2.M - 2.0 * p1.M + c.M;
                // Vertex of the parabola through the three magnitudes, as an offset in bins from
                // p1. For 12, 10, 11: d = 3 and delta = 1 / 6, a little towards the lower
                // neighbour c.
                double delta = std::fabs(2.0 * d) > 1e-12 ? (p2.M - c.M) / (2.0 * d) : 0.0;
                if (std::isnan(delta)) delta = 1.0;
                delta = std::min(1.0, std::max(-1.0, delta));
                const double Fr = p1.f + delta * p.df;
                // R and X follow the offset along the slope between the outer bins; the |Z|
                // printed below is the middle bin's own value.
                const double Rr = p1.R + (delta / 2.0) * (c.R - p2.R);
                const double Xr = p1.X + (delta / 2.0) * (c.X - p2.X);
                // The two kinds are counted apart, and the label depends on this count alone, not
                // on the frequency found.
                const int count = series ? ++series_count : ++parallel_count;
                const char* kind = series ? "Series (Low Z)" : "Parallel (High Z)";
                const char* label = series ? (count == 1 ? "[Quarter-Wave: lambda/4]"
                                                         : count == 2 ? "[Three-Quarter-Wave: 3*lambda/4]" : "[Odd Harmonic]")
                                           : (count == 1 ? "[Half-Wave Anti-Res: lambda/2]"
                                                         : count == 2 ? "[Full-Wave Anti-Res: lambda]" : "[Even Harmonic]");
                out << " -> " << std::left << std::setw(18) << kind << std::setw(34) << label << " at: " << std::fixed
                    << std::setprecision(4) << Fr / 1e9 << " GHz" << " | |Z|: " << std::setw(8) << p1.M << " | R: "
                    << std::setw(8) << Rr << " | X: " << std::setw(8) << Xr << "\n";
            }
        }
        p2 = p1;
        p1 = c;
    }
    out << "========================================================\n" << "\n";
    report = out.str();
    std::cout << report << std::flush;
}

}  // namespace
