// Reflection spectrum (S11) and port impedance of a pulse-driven port, from its sampled
// terminal voltage and current, and the text report of the resonances seen from the port.
#pragma once

#include <complex>
#include <string>
#include <vector>

class Component_square_wave_signal_generator;

struct S11_Point {
    double frequency = 0.0;            // Hz
    double s11_db = 0.0;               // 20 log10(|b| / |a|); -100 when either wave is negligible
    double impedance_magnitude = 0.0;  // |V / I|, ohm; 1e9 when the current is negligible
    double resistance = 0.0;           // Re(V / I), ohm; 1e9 when the current is negligible
    double reactance = 0.0;            // Im(V / I), ohm; 0 when the current is negligible

    bool operator==(const S11_Point&) const = default;
};

// Forward DFT without scaling, in place; the length must be a power of two.
void fft_in_place(std::vector<std::complex<double>>& a);

// Spectrum of the generator's samples (taken dt apart) for reference impedance z0, bins up to
// highest_frequency. When the generator has samples, report is replaced by the resonance report.
std::vector<S11_Point> extract_s11_by_fft(const Component_square_wave_signal_generator& generator,
                                          double dt, double z0, std::string& report,
                                          double highest_frequency);

// Series and parallel resonances (minima and maxima of |Z|) as text, into report and stdout.
void report_antenna_resonances(const Component_square_wave_signal_generator& generator, double dt,
                               std::string& report, double highest_frequency);
