// One simulated line of a Brimsel configuration: drives the "Vsource" of its wire model with a
// square wave, a sine or a sine sweep, steps the transient netlist and records every probe.
// A run may go on on a worker thread while other threads read the results under
// results_mutex; copies of a line share its flags and mutexes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "line_wire_model.h"

class Brimsel_Configuration_container;

// Colour counters of an eye diagram: width columns of height counters, row 0 at the top.
struct Eye_Counts {
    uint64_t width = 0;
    uint64_t height = 0;
    std::vector<std::vector<uint64_t>> columns;
};

// Width x height x 3 bytes, row by row from the top, red, green, blue.
struct Rgb_Image {
    uint64_t width = 0;
    uint64_t height = 0;
    std::vector<uint8_t> pixels;
};

class Line_Simulation {
public:
    // The flags and locks every copy of a line shares; freed with the last holder.
    struct Shared {
        std::atomic<bool> done{false};
        std::atomic<bool> running{false};
        std::atomic<bool> stop{false};
        std::mutex run_mutex;
        std::mutex results_mutex;
    };

    Line_Simulation();
    Line_Simulation(int32_t source_id, const Brimsel_Configuration_container& configuration);
    Line_Simulation(const Line_Simulation& o);
    Line_Simulation& operator=(const Line_Simulation& o);
    Line_Simulation(Line_Simulation&& o) noexcept;
    Line_Simulation& operator=(Line_Simulation&& o) noexcept;
    // Sets the shared stop flag, waits for a run in progress to leave, then frees the line.
    ~Line_Simulation();

    void set_frequency(double f);
    void set_sweep_range(double a, double b);
    // Time steps per cycle of the highest swept frequency, at least.
    static constexpr double sweep_steps_per_top_cycle = 5000.0;
    // False (with a printed line and the message kept) when the frequency or the wire's time
    // step is not finite and above 0.
    bool prepare();
    void run();
    void run_frequency_sweep();
    // Sets the stop flag, writes "Stop set in line " in verbose mode and waits for a run in
    // progress to leave.
    void stop_and_wait();

    double waveform_max(uint64_t probe) const;
    double waveform_min(uint64_t probe) const;

    // Eye diagrams of a probe's waveform, folded over one period of the drive.
    Eye_Counts accumulate_eye(uint64_t width, uint64_t height, uint64_t probe, double v_min, double v_max,
                              int32_t& trigger) const;
    Rgb_Image render_eye_image(uint64_t width, uint64_t height, uint64_t probe, double v_min, double v_max,
                               int32_t& trigger) const;
    Rgb_Image render_eye_mask(uint64_t width, uint64_t height, uint64_t probe, double v_min, double v_max) const;

    bool done() const { return shared_ && shared_->done.load(); }
    bool running() const { return shared_ && shared_->running.load(); }
    bool stop_requested() const { return shared_ && shared_->stop.load(); }
    void request_stop() {
        if (shared_) shared_->stop.exchange(true);
    }
    std::mutex& results_mutex() const { return shared_->results_mutex; }
    std::mutex& run_mutex() const { return shared_->run_mutex; }
    // The message of the numeric failure or refusal that ended the last run (empty when none).
    std::string error_message() const;

    uint64_t step_count = 0;
    double drive_value = 1.0;
    double last_toggle_time = 0.0;
    Wire_Model wire;
    double frequency = 0.0;
    double time_step = 0.0;
    std::vector<std::vector<double>> waveforms;
    std::vector<double> times;
    std::vector<std::vector<double>> reserved_series;
    std::vector<double> reserved_values;
    int32_t source_id = -1;
    std::string text;
    std::atomic<float> progress{-1.0f};
    uint8_t reserved_byte = 0;
    int32_t reserved_int = 0;
    uint64_t steps_per_period = 0;
    uint32_t toggle_state = 2;
    bool prepared = false;
    bool sweep_mode = false;
    double sweep_from = 0.0;
    double sweep_to = 0.0;
    double phase = 0.0;
    bool total_power_loss = false;
    bool sine_drive = false;
    std::vector<double> sweep_frequencies;
    std::vector<std::vector<double>> sweep_gains;
    int32_t reserved_int2 = 0;

private:
    void end_run(bool print_final);
    void record_error(const std::string& message);
    std::shared_ptr<Shared> shared_;
    std::string error_message_;  // guarded by results_mutex
};

// Releases a list of configurations: every line of every container stops (in list order) and
// is freed, then the containers.
void stop_and_free_line_groups(std::vector<Brimsel_Configuration_container>& configurations);
