/*
 * Advances a job by one macro step per call and decides when its pulse-driven ports can be turned
 * into reflection spectra. A step runs the circuit, appends the probe records to the job's series,
 * then checks the generators in pulse mode: a port that has decayed, or has run out of time, goes
 * through extract_s11_by_fft. run_lock is held for the whole step, data_lock just while series,
 * spectra or report are touched, so the circuit advances without data_lock. The done flag is set
 * last, after the results are stored.
 */
#include <chrono>
#include <iostream>

#include "circuit.h"
#include "crosstalk.h"
#include "debug_output.h"

namespace {

// A job records at most this many macro steps; beyond it the run counts as timed out, so a
// port that never rings down cannot grow its series and samples without bound.
constexpr size_t max_recorded_steps = Component_square_wave_signal_generator::max_samples;

}  // namespace

// Judges elapsed time first and the tail of the samples second, so the samples are not copied
// before the minimum time has passed.
bool ring_down_complete(const Component_square_wave_signal_generator& g, double t) {
    if (!g.pulse_mode) return false;
    double b = 0.0;
    if (g.sweep_stop_frequency > 0.0) b = g.sweep_stop_frequency;
    else if (g.frequency > 0.0) b = g.frequency;
    // The wait shrinks as the frequency grows: 1 GHz gives 0.35 ns * 25 = 8.75 ns, which is also
    // the wait when neither frequency is set.
    const double t_min = b > 0.0 ? (0.35 / b) * 5.0 * 5.0 : 8.749999999999999e-9;
    if (t_min > t) return false;
    const std::vector<Generator_Sample> samples = g.copy_samples();
    // This also keeps size() - 100 below from wrapping around, as the index is unsigned.
    if (samples.size() < 200) return false;
    double activity = 0.0;
    for (size_t i = samples.size() - 100; i < samples.size(); ++i) {
        const double v = std::fabs(samples[i].voltage);
        // Current times 50 ohm is in volts, so one limit serves both: 5e-4 V corresponds to 10
        // microamperes.
        const double c = std::fabs(samples[i].current * 50.0);
        if (v > activity) activity = v;
        if (c > activity) activity = c;
    }
    debug_out() << "max_activity " << activity << std::endl;
    return activity < 5e-4;
}

void run_ring_down_step(Analysis_Job& job, const std::atomic<bool>& pause) {
    if (pause.load()) return;
    std::lock_guard<std::mutex> run(job.run_lock);
    Circuit* circuit = job.circuit.get();

    std::vector<Named_Series> new_series;
    size_t recorded = 0;
    {
        std::lock_guard<std::mutex> data(job.data_lock);
        recorded = job.series.empty() ? 0 : job.series.front().points.size();
    }
    const bool capped = recorded >= max_recorded_steps;
    if (circuit && job.end_time > job.simulated_time && !capped) {
        const auto started = std::chrono::steady_clock::now();
        auto [records, advanced] = circuit->advance_macro_step(job.simulated_time, &pause);
        job.run_seconds.store(job.run_seconds.load() +
                              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        // A record holds the values of the probes at one time; this regroups them into one list
        // per probe, with each point stored as (value, time).
        std::vector<std::vector<std::pair<double, double>>> points;
        for (const Probe_Record& r : records)
            for (size_t i = 0; i < r.values.size(); ++i) {
                if (points.size() <= i) points.resize(i + 1);
                points[i].emplace_back(r.values[i], r.time);
            }
        job.simulated_time += advanced;
        job.time_reached.store(job.simulated_time);
        const std::vector<std::string> names = circuit->probe_names();
        for (size_t i = 0; i < names.size() && i < points.size(); ++i)
            new_series.push_back({names[i], std::move(points[i])});
    }
    {
        std::lock_guard<std::mutex> data(job.data_lock);
        if (job.series.empty()) {
            job.series = std::move(new_series);
        } else if (job.series.size() == new_series.size()) {
            // Series are paired by index, so the counts must match; a skipped step brings no
            // series and appends nothing.
            for (size_t k = 0; k < new_series.size(); ++k)
                job.series[k].points.insert(job.series[k].points.end(), new_series[k].points.begin(),
                                            new_series[k].points.end());
        }
    }

    const bool timed_out = job.simulated_time >= job.end_time || capped;
    bool extracted = false;
    std::vector<std::vector<S11_Point>> spectra;
    std::string report;
    bool report_written = false;
    if (circuit) {
        for (const auto& g : circuit->generators) {
            if (!g.pulse_mode) continue;
            if (ring_down_complete(g, job.simulated_time) || pause.load()) {
                std::cout << "Ring-down complete at " << job.simulated_time * 1e9 << " ns. Extracting FFT S11...\n";
            } else if (timed_out) {
                std::cout << "Simulation timed out at " << job.simulated_time * 1e9
                          << " ns. Extracting truncated FFT S11...\n";
            } else {
                continue;
            }
            std::string port_report;
            const double highest = g.sweep_stop_frequency > 0.0 ? g.sweep_stop_frequency : 1e10;
            std::vector<S11_Point> spectrum = extract_s11_by_fft(g, circuit->dt_per_bin, 50.0, port_report, highest);
            if (!spectrum.empty()) spectra.push_back(std::move(spectrum));
            if (!port_report.empty()) {
                // Spectra collect over the ports, but a later port's report replaces an earlier
                // one.
                report = std::move(port_report);
                report_written = true;
            }
            extracted = true;
        }
    }
    {
        std::lock_guard<std::mutex> data(job.data_lock);
        if (!spectra.empty()) job.spectra = std::move(spectra);
        if (report_written) job.report = std::move(report);
    }
    // Without a circuit there is nothing to advance, so such a job is done at once.
    if (extracted || timed_out || !circuit) job.done.store(true);
}
