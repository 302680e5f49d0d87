// The crosstalk analyser of a simulation world: its jobs (one circuit each), the worker thread
// that advances them, and the diagram generation that builds a job's circuit from the user's
// components, the extracted coupling capacitances and the electrodes' terminations.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "custom_components.h"
#include "s11_spectrum.h"

class Circuit;
class Component_square_wave_signal_generator;

// Wire name -> segment number -> value; ordered byte-wise by name, ascending by segment.
using Wire_Segment_Table = std::map<std::string, std::map<uint64_t, double>>;

// One probe waveform: (voltage, time in seconds) pairs.
struct Named_Series {
    std::string name;
    std::vector<std::pair<double, double>> points;

    bool operator==(const Named_Series&) const = default;
};

// One analysis. Jobs are held by shared_ptr so that appending never moves a job a step is
// running on, and a job cannot be destroyed under a running step or a reader.
struct Analysis_Job {
    std::string report;          // resonance report of the last S11 extraction
    std::mutex data_lock;        // guards report, series, spectra
    std::mutex run_lock;         // held by the worker for a whole step
    bool with_touch = false;     // first job key
    bool second_key = false;     // second job key
    double end_time = 0.0;       // s; the ring-down gives up here
    double simulated_time = 0.0; // s
    std::atomic<bool> done{false};
    std::shared_ptr<Circuit> circuit;
    std::vector<Named_Series> series;
    std::vector<std::vector<S11_Point>> spectra;
    // Why this circuit gives no trace ("the circuit has no probe: ..."); empty when it can give
    // one. Set before the job is handed to the worker, read-only afterwards. Such a job is done
    // from the start: nothing is computed that could not be shown.
    std::string no_trace_reason;
    // simulated_time as the window may read it while a step runs.
    std::atomic<double> time_reached{0.0};
    // Wall-clock seconds the worker has spent in this job's steps: with time_reached, what the
    // rest of the run will cost.
    std::atomic<double> run_seconds{0.0};
    // Why a step of this job failed (the job is done then); guarded by data_lock.
    std::string failure;
};

// What the window says of the analysis of one job key: its progress while it runs, or why it
// gives no trace.
struct Analysis_Status {
    bool exists = false;       // a job with the key is in the list
    bool done = false;
    bool paused = false;
    double time_reached = 0.0;  // s
    double end_time = 0.0;      // s
    size_t samples = 0;        // points of the first series
    size_t spectra = 0;        // reflection spectra of the last extraction
    std::string no_trace_reason;
    std::string failure;       // why a step failed; empty when none did
    // Wall-clock seconds the rest of the run will take at the pace so far; negative before the
    // first step.
    double seconds_left = -1.0;
};

// What the diagram generation reads of one electrode solver of the world; the world fills one
// per solver, in solver order (the position is the electrode number used by io_electrodes).
struct Crosstalk_electrode {
    std::string name;
    bool enabled = false;
    // The Settings tab shows the electrode (it is simulated and has results): its termination
    // is part of the circuit, whether or not it carries an IO port.
    bool shown = true;
    int32_t electrode_index = -1;
    // Termination: 0 "Floating", 1 "GND", 2 "VCC", 3 "Pull-GND", 4 "Pull-VCC", 5 "WaveGen".
    int32_t crosstalk_io_type = 0;
    float crosstalk_voltage = 3.3f;              // V
    float crosstalk_frequency = 1.0f;            // times 1000^exponent Hz
    int32_t crosstalk_frequency_exponent = 2;
    float crosstalk_resistance = 50.0f;          // times 1000^exponent ohm
    int32_t crosstalk_resistance_exponent = 1;
    // One record per path point: (segment length in inches, per-point value).
    std::vector<std::pair<double, double>> wire_segments;
};

// The analyser's inputs, filled from the world before a diagram is built.
struct Crosstalk_inputs {
    Custom_Components components;
    // first: the electrode number named by the entry of electrode_names at the same position
    std::vector<std::pair<int32_t, int32_t>> electrode_ports;
    std::vector<std::string> electrode_names;
    // indices into the electrode list of electrodes that carry an IO port (each is a probe)
    std::vector<int32_t> io_electrodes;
    // over electrode_names, farads; the diagonal is the capacitance to ground
    std::vector<std::vector<double>> coupling_capacitances;
};

class Crosstalk_analyzer {
public:
    Wire_Segment_Table segment_impedances;
    Wire_Segment_Table segment_velocity_factors;
    Wire_Segment_Table segment_capacitance_per_length;
    Wire_Segment_Table segment_inductance_per_length;
    std::string resonance_report;

    std::vector<std::shared_ptr<Analysis_Job>> jobs;  // guarded by jobs_lock
    int32_t current_job = -1;                         // guarded by jobs_lock; -1 none
    std::atomic<bool> stop_flag{false};
    std::atomic<bool> pause_flag{false};
    // How often a window asked for results (want_results); -1: never, and the worker runs
    // without asking. Once asked, the worker runs on after each request for about as many steps
    // as it took between the two requests before (two at least, and never past a tenth of a
    // second of its own CPU time), then waits for the next: an analysis nobody looks at stops
    // within about two frames' work, and goes on where it stood when its results are shown
    // again. A worker started while requests were counted waits for the next one.
    std::atomic<int64_t> result_requests{-1};
    // The worker has run out of its last request and waits for the next one.
    std::atomic<bool> waiting_for_request{false};
    std::mutex jobs_lock;
    std::thread worker;

    Custom_Components components;
    std::vector<std::pair<int32_t, int32_t>> electrode_ports;
    std::vector<std::string> electrode_names;
    std::vector<int32_t> io_electrodes;
    std::vector<std::vector<double>> coupling_capacitances;

    // Starts the worker at once, unpaused and without jobs.
    Crosstalk_analyzer();
    // A fresh analyser (own worker, no jobs, no results) with the other's inputs.
    Crosstalk_analyzer(const Crosstalk_analyzer& other);
    // Restarts this analyser, then takes the other's inputs.
    Crosstalk_analyzer& operator=(const Crosstalk_analyzer& other);
    // Stops and joins the worker; a step in progress finishes first.
    ~Crosstalk_analyzer();

    // The worker thread's body; returns once stop_flag is seen set. `requests_before`: the
    // result_requests count as the worker was started.
    void run_worker(int64_t requests_before = -1);

    // Spectra of every job whose data is not being written right now; widens [fmin, fmax] to
    // the frequencies they cover and copies the last such job's report to resonance_report.
    std::vector<std::vector<S11_Point>> collect_results(double& fmin, double& fmax);

    // Recomputes the spectra of every job for another reference impedance (ohms); the report
    // of the last port extracted lands in resonance_report.
    void reextract_spectra(double z0);

    // Pause ("Stop ") and resume ("Start"). A job that sees the pause finishes for good.
    void set_paused(bool paused) { pause_flag.exchange(paused); }

    // A window shows the results in this frame: the worker runs on (and is woken).
    void want_results();

    // Progress of the job with the given key, or why it gives no trace.
    Analysis_Status status(bool with_touch, bool second_key);

    // Waits for a running step to end, discards every job and the inputs, and starts a new,
    // unpaused worker. The segment tables and resonance_report keep their contents.
    void restart();

    // Replaces the inputs the next diagram is built from.
    void set_inputs(const Crosstalk_inputs& inputs);
    Crosstalk_inputs get_inputs() const;

private:
    void start_worker();
    void stop_worker();
};

// Whether a pulse-driven port's response has died away by time t (prints its activity).
bool ring_down_complete(const Component_square_wave_signal_generator& generator, double t);

// The one line the window shows under its run control for a status: "Running 34 % (...)",
// with what the rest will take once the pace is known ("..., about 3 min to go"), "No trace:
// the circuit has no probe: ...", "Stopped at 34 % ...", "Done: ...", "Failed at ...: why".
std::string analysis_status_line(const Analysis_Status& status);

// Whether the circuit holds a generator or a source of a voltage other than 0 V.
bool drives_anything(const Circuit& circuit);
// Why a prepared circuit gives no trace, or empty. `had_sources` / `had_probes`: the circuit
// held generators / probes before its set-up pruned what has no path to ground.
std::string no_trace_reason(const Circuit& circuit, bool had_sources, bool had_probes);

// One step of a job: one macro step of its circuit, the probe values appended to its series,
// and, for every pulse-driven port that has rung down (or on pause or time-out), its spectrum.
void run_ring_down_step(Analysis_Job& job, const std::atomic<bool>& pause);

// ---------------------------------------------------------------------------------------------
// Diagram generation

// "<index>|to|<label>" or "<index>|from|<label>": one end of one component.
std::string port_key(uint64_t index, uint8_t end, const std::string& label);
// Reads back a port key; false (with a message) for a malformed one.
bool parse_port_key(const std::string& key, int64_t& index, bool& end);

// Fills an empty circuit from the analyser's inputs: wires to nets, components, coupling
// capacitors between electrodes, electrode terminations.
void assemble_crosstalk_circuit(Circuit& circuit, const Crosstalk_analyzer& analyser,
                                const std::vector<Crosstalk_electrode>& electrodes);

// The waveforms of the analysis with the given key; builds the circuit and its job the first time.
// Macro step of a crosstalk job: the finer of the generator-based steps, refined to a tenth of
// the circuit's smallest time constant (at most 1024 times finer).
inline constexpr double time_steps_per_time_constant = 10.0;
double crosstalk_time_step(const Circuit& circuit, double fallback, double generator_step);

std::vector<Named_Series> generate_diagram(Crosstalk_analyzer& analyser,
                                           const std::vector<Crosstalk_electrode>& electrodes,
                                           uint8_t with_touch, uint8_t second_key);

// Electrode name -> its wire segment records (length in inches first).
using Wire_Length_Map = std::map<std::string, std::vector<std::pair<double, double>>>;

Wire_Segment_Table wire_segment_impedances(const Circuit* circuit);
Wire_Segment_Table wire_segment_velocity_factors(const Circuit* circuit, const Wire_Length_Map& lengths);
Wire_Segment_Table wire_segment_capacitance_per_length(const Circuit* circuit, const Wire_Length_Map& lengths);
Wire_Segment_Table wire_segment_inductance_per_length(const Circuit* circuit, const Wire_Length_Map& lengths);
