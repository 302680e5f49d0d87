// Transient netlist of the signal-integrity engine: two-terminal elements between named nodes,
// stepped with backward-Euler companion models and step doubling, with rings of past states
// and far-field coupling between elements.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Per-step trace lines of the engine (the empty line of each step, diode conductances, the run
// percentage) are written only while this switch is on; diagnostics and check lines always are.
void set_engine_trace(bool on);
bool engine_trace();

// A non-finite value met by a step, an index check of the state history or a junction variable
// that is not a number: the check that fired and the time step it happened at. The engine prints
// its diagnostic lines before it throws; a run catches it and ends as stopped.
class Engine_Numeric_Error : public std::runtime_error {
public:
    Engine_Numeric_Error(int check, double dt, const std::string& what);
    int check;
    double dt;
};

enum class Component_Kind : int16_t {
    capacitor = 0,
    resistor = 1,
    inductor = 2,
    read_voltage = 6,
    voltage_source = 7,
    diode = 8,
};

struct Netlist_Component {
    Netlist_Component(int16_t kind, double value, int32_t from, int32_t to, int32_t aux, std::string name);
    int16_t kind = 0;
    double value = 0.0;
    int32_t from = -1;
    int32_t to = -1;
    int32_t aux = -1;
    std::string name;
    double g_min = 1e-12;
    double ideality = 1.0;
    double saturation_current = 1e-15;
    double thermal_voltage = 0.025270920724094877;
};

struct Netlist_State {
    std::vector<double> I;
    std::vector<double> V;
    std::vector<double> aux;
};

struct Far_Field_Entry {
    double total = 0.0;
    uint8_t filled = 0;
    uint8_t apply_as_current = 0;
};

struct Far_Field_Connection {
    int64_t from_component = 0;
    int64_t to_component = 0;
};

struct Node_Entry {
    std::string name;
    int32_t index = -1;
};

using Netlist_Matrix = std::vector<std::vector<double>>;

class Transient_Netlist {
public:
    Transient_Netlist();

    // Assembly.
    void add_component(int16_t kind, double value, const std::string& from_name, const std::string& to_name,
                       const std::string& name);
    int32_t node_index(const std::string& name, bool allow_empty);
    int32_t find_node(const std::string& name) const;
    void add_element(int16_t kind, double value, int32_t from, int32_t to, const std::string& name);
    int32_t add_voltage_source(double value, int32_t from, int32_t to, const std::string& name);
    void add_read_voltage(const std::string& name);
    Netlist_State zero_state() const;
    void update_unknown_counts();
    void set_vsource_value(double voltage);
    static double companion_conductance(const Netlist_Component& c, double dt);

    // Step solver. A diode is a Newton companion: its conductance at the linearisation voltage
    // v0 in parallel with the current source Id(v0) - g(v0)*v0. v0 comes from `diode_v0` (one
    // entry per element) when given, otherwise from the state's voltages.
    uint64_t build_system_matrix(const Netlist_State& state, double dt, const std::vector<double>* diode_v0 = nullptr);
    std::vector<double> build_rhs(const Netlist_State& state, double dt, const std::vector<Far_Field_Entry>& table,
                                  const std::vector<double>* diode_v0 = nullptr) const;
    double history_current(const Netlist_State& state, uint64_t i, double dt) const;
    Netlist_State solve_step(double dt, double total_dt, const Netlist_State& in, const std::vector<Far_Field_Entry>& table);

    // Far-field coupling.
    void add_far_field_connection(const std::string& source_name, const std::string& target_name,
                                  const std::vector<double>& coefficients, bool current_mode);
    std::vector<Far_Field_Entry> evaluate_far_field(int delay);

    // Interval driver.
    void advance(double interval, double tolerance);
    std::vector<double> read_voltages() const;
    double node_voltage(const std::string& name) const;
    std::vector<double> current_node_voltages() const;

    int64_t from_to_max() const;
    int64_t aux_max() const;

    std::vector<Netlist_Component> components;
    // The most Newton iterations a step's diode voltages may take to settle (tests lower it to
    // follow a step that does not settle); set when a step of the last try did not.
    int max_newton_iterations = 100;
    bool newton_unsettled = false;
    uint64_t current_slot = 0;
    std::vector<Netlist_State> previous_states;
    std::vector<Netlist_State> averaged_states;
    int64_t n_unknowns = 0;
    int64_t aux_base = 0;
    std::vector<Node_Entry> nodes;
    std::vector<int32_t> read_voltage_nodes;
    std::vector<std::string> read_voltage_names;
    std::vector<Netlist_Matrix> inverted_matrices;
    std::vector<double> inverted_dt;
    std::vector<std::vector<std::vector<int32_t>>> sparse_columns;
    std::vector<std::vector<std::vector<double>>> precalculated_A_matrices_inverted_sparse;
    std::vector<Far_Field_Connection> far_field_connections;
    std::vector<bool> far_field_current_mode;
    std::vector<std::vector<double>> frac_f_to_t;
    uint64_t rng_state[2] = {0x1bacb40055ef054aULL, 0xe5ecc8d8b26a5be8ULL};

private:
    uint64_t next_random();
    // Inverses already built, keyed by the step and every conductance they were built for: the
    // step doubling alternates a few step lengths, and a ladder's inverse is dense.
    struct Cached_Inverse {
        double dt = 0.0;
        std::vector<double> conductances;
        int64_t n_unknowns = 0;
        Netlist_Matrix inverse;
        std::vector<std::vector<int32_t>> columns;
        std::vector<std::vector<double>> values;
    };
    std::vector<Cached_Inverse> inverse_cache;
    uint64_t cache_next = 0;
};

// Matrix routines of the step solver.
namespace transient {
Netlist_Matrix invert_matrix(Netlist_Matrix A);
void store_sparse_inverse(Transient_Netlist& netlist, const Netlist_Matrix& M);
std::vector<double> sparse_multiply(const std::vector<std::vector<double>>& values,
                                    const std::vector<std::vector<int32_t>>& columns, const std::vector<double>& b);
std::vector<double> matrix_vector_product(const Netlist_Matrix& M, const std::vector<double>& x);
Netlist_Matrix matrix_product(const Netlist_Matrix& A, const Netlist_Matrix& B);
bool is_positive_definite(const Netlist_Matrix& A);
// Throws Engine_Numeric_Error (check 835) when b is shorter than A.
std::vector<double> solve_linear_system(Netlist_Matrix A, const std::vector<double>& b);

double three_point_value(double a, double b, double c);
int64_t wrap_index(int64_t i, int64_t length);
std::vector<Far_Field_Entry> blend_far_field(double w, const std::vector<Far_Field_Entry>& T,
                                             const std::vector<Far_Field_Entry>& U);
std::vector<Far_Field_Entry> scale_far_field(double a, double b, const std::vector<Far_Field_Entry>& T);
double window_mean_current(int64_t last, const std::vector<Netlist_State>& states, uint64_t i, uint64_t w);

// Developer dumps, written in verbose mode only.
void print_vector(const std::vector<double>& v);
void print_labelled_vector(const std::string& label, const std::vector<double>& v);
void print_labelled_matrix(const std::string& label, const Netlist_Matrix& m);
}  // namespace transient
