/*
 * Simulates an electrical network over time by nodal analysis with extra unknowns for source
 * currents. Components are added first; each one resets slot 0 of the state history and recounts
 * the unknowns. advance then moves the network through one interval, calling solve_step at
 * shrinking and growing step sizes, and solve_step builds or reuses an inverted matrix, forms the
 * right-hand side and iterates over the diodes. Previous and averaged states sit in two rings of
 * equal length sharing current_slot; the averages feed the far-field coupling of later intervals.
 * Couplings that lengthen the rings also belong before the first advance, because growth
 * overwrites the averages.
 */
#include "transient_netlist.h"

#include <atomic>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <algorithm>
#include <limits>
#include <sstream>

#include "debug_output.h"

namespace {
std::atomic<bool> g_engine_trace{false};

bool has_inf(const std::vector<double>& v) {
    for (double x : v)
        if (std::isinf(x)) return true;
    return false;
}
bool has_nan(const std::vector<double>& v) {
    for (double x : v)
        if (std::isnan(x)) return true;
    return false;
}
bool state_has_inf(const Netlist_State& s) { return has_inf(s.I) || has_inf(s.V) || has_inf(s.aux); }
bool state_has_nan(const Netlist_State& s) { return has_nan(s.I) || has_nan(s.V) || has_nan(s.aux); }

// A check line, then the error that ends the step.
[[noreturn]] void fail_check(int check, const char* word, double dt) {
    debug_out() << check << " " << word << std::endl;
    throw Engine_Numeric_Error(check, dt, std::to_string(check) + " " + word);
}

// Ground has index -1 and a name that was not found has -2, so both read as 0 V here. An index
// past the end also reads 0, which covers states sized before a node was in use.
double terminal_voltage(const std::vector<double>& V, int32_t index) {
    if (index < 0 || static_cast<uint64_t>(index) >= V.size()) return 0.0;
    return V[index];
}

// The slope of the diode curve plus g_min, held at or below 1e8. The test is written as !(g <=
// 1e8) so that a NaN is capped as well as an infinite exponential; a plain g > 1e8 would let NaN
// into the matrix.
double diode_conductance(const Netlist_Component& c, double v) {
    const double nvt = c.ideality * c.thermal_voltage;
    double g = c.g_min;
    if (v > -5.0 * nvt) g = c.saturation_current * std::exp(v / nvt) / nvt + c.g_min;
    if (!(g <= 1e8)) g = 1e8;
    return g;
}

// The diode current at v, including the parallel g_min. Below -5 nVt the exponential is
// negligible against g_min, as in the conductance.
double diode_current(const Netlist_Component& c, double v) {
    const double nvt = c.ideality * c.thermal_voltage;
    // expm1 keeps its digits where v is small against nVt, while exp(x) - 1 would cancel.
    const double e = v > -5.0 * nvt ? std::expm1(v / nvt) : -1.0;
    return c.saturation_current * e + c.g_min * v;
}

// The current source of the diode's companion at v0: Id(v0) - g(v0)*v0, so that g*v + I_eq is
// the diode's tangent at v0. With g capped the companion is a chord, still exact at v0.
double diode_companion_current(const Netlist_Component& c, double v0) {
    return diode_current(c, v0) - diode_conductance(c, v0) * v0;
}

// Limits the step of a junction voltage between Newton iterations (the usual p-n junction
// limiting): above the critical voltage a large forward step follows the logarithm, so the
// exponential never overflows and the iteration cannot oscillate across the knee.
double limit_junction_step(const Netlist_Component& c, double v_new, double v_old) {
    const double nvt = c.ideality * c.thermal_voltage;
    // The voltage where the exponential starts to outrun Newton. With nVt = 0.025 V and a
    // saturation current of 1e-14 A it is 0.025 * ln(1.77e12), about 0.705 V.
    const double v_crit = nvt * std::log(nvt / (std::sqrt(2.0) * c.saturation_current));
    if (v_new > v_crit && std::fabs(v_new - v_old) > 2.0 * nvt) {
        if (v_old > 0.0) {
            // With nVt = 0.025, a step from 0.6 V to 1.1 V gives arg = 1 + 0.5 / 0.025 = 21 and a
            // result of 0.6 + 0.025 * ln(21), about 0.676 V. A large fall, say 1.5 V to 0.8 V,
            // makes arg negative, where the logarithm has no value, so the critical voltage is
            // used.
            const double arg = 1.0 + (v_new - v_old) / nvt;
            return arg > 0.0 ? v_old + nvt * std::log(arg) : v_crit;
        }
        // Coming from zero or reverse bias there is no forward voltage to step from, so the result
        // depends on v_new alone: 1.1 V at nVt = 0.025 becomes 0.025 * ln(44), about 0.095 V.
        return nvt * std::log(v_new / nvt);
    }
    return v_new;
}

// Positive means forward biased: `from` is the anode side and `to` the cathode side. Every
// junction voltage in the Newton loop uses this sign.
double diode_voltage(const std::vector<double>& V, const Netlist_Component& c) {
    return terminal_voltage(V, c.from) - terminal_voltage(V, c.to);
}
}  // namespace

void set_engine_trace(bool on) { g_engine_trace.store(on); }
// Relaxed order is enough because the flag only switches printing and guards no other data.
bool engine_trace() { return g_engine_trace.load(std::memory_order_relaxed); }

Engine_Numeric_Error::Engine_Numeric_Error(int check_, double dt_, const std::string& what)
    : std::runtime_error(what), check(check_), dt(dt_) {}

Netlist_Component::Netlist_Component(int16_t kind_, double value_, int32_t from_, int32_t to_, int32_t aux_,
                                     std::string name_)
    : kind(kind_), value(value_), from(from_), to(to_), aux(aux_), name(std::move(name_)) {}

// Both rings start with one slot, since slot 0 is written as soon as a component is added. Ground
// takes index -1, which keeps it out of the matrix and lets the first real node be 0.
Transient_Netlist::Transient_Netlist() {
    previous_states.resize(1);
    averaged_states.resize(1);
    nodes.push_back({"GND", -1});
}

// ---------------------------------------------------------------- assembly

void Transient_Netlist::add_component(int16_t kind, double value, const std::string& from_name,
                                      const std::string& to_name, const std::string& name) {
    debug_out() << "adding component " << name << " val " << value << " from " << from_name << " to " << to_name
                << std::endl;
    // A kind 6 entry places probes instead of an element, and either of its names may be empty. An
    // empty probe name must not create a node, whereas for the other kinds an empty name is a node
    // like any other, shared by all that use it.
    const bool allow_empty = kind != 6;
    const int32_t from = node_index(from_name, allow_empty);
    const int32_t to = node_index(to_name, allow_empty);
    if (kind == 7) {
        debug_out() << "\tis Vsource" << std::endl;
        add_voltage_source(value, from, to, name);
    } else if (kind == 6) {
        debug_out() << "\tis read V" << std::endl;
        if (!from_name.empty()) add_read_voltage(from_name);
        if (!to_name.empty()) add_read_voltage(to_name);
    } else {
        debug_out() << "\tis other" << std::endl;
        add_element(kind, value, from, to, name);
    }
    debug_out() << std::endl;
}

// Looks a name up and, if it is new, appends it with the next free index. Starting the maximum at
// -2 is harmless because ground is already in the list at -1, so the first new node gets 0, then
// 1, 2 and so on.
int32_t Transient_Netlist::node_index(const std::string& name, bool allow_empty) {
    int32_t r = find_node(name);
    if (!allow_empty && name.empty()) return r;
    if (r < -1) {
        int32_t largest = -2;
        for (const auto& n : nodes) largest = std::max(largest, n.index);
        const int32_t index = largest + 1;
        nodes.push_back({name, index});
        debug_out() << "in " << name << " new_index " << index << std::endl;
        return index;
    }
    debug_out() << "in " << name << " r " << r << std::endl;
    return r;
}

// Returns -2 for a missing name, as -1 is taken by ground. Callers that test for absence therefore
// compare with < -1, not < 0.
int32_t Transient_Netlist::find_node(const std::string& name) const {
    for (const auto& n : nodes)
        if (n.name == name) return n.index;
    return -2;
}

// Adds an element and gives it an extra unknown unless its kind is 0, 1, 2 or 8. The cast to
// unsigned makes a negative kind large, so it falls in the group that gets one. Only slot 0 is
// resized and cleared: if current_slot had moved on, its state would keep the old length and
// solve_step would throw check 476, so components go in before stepping.
void Transient_Netlist::add_element(int16_t kind, double value, int32_t from, int32_t to, const std::string& name) {
    if (kind == 7) debug_out() << "Issue on line " << 542 << std::endl;
    Netlist_State z = zero_state();
    const uint16_t k = static_cast<uint16_t>(kind);
    // zero_state sizes aux to the highest index in use plus one, so its length is the next free
    // index. It has to be read before the new component is appended.
    const int32_t aux = (k <= 2 || k == 8) ? -1 : static_cast<int32_t>(z.aux.size());
    components.emplace_back(kind, value, from, to, aux, name);
    z = zero_state();
    averaged_states[0] = z;
    previous_states[0] = std::move(z);
    update_unknown_counts();
}

// Same steps as add_element but with a fixed kind 7, and the index of the extra unknown is
// returned.
int32_t Transient_Netlist::add_voltage_source(double value, int32_t from, int32_t to, const std::string& name) {
    Netlist_State z = zero_state();
    const int32_t n = static_cast<int32_t>(z.aux.size());
    debug_out() << "aux: " << n << std::endl;
    components.emplace_back(7, value, from, to, n, name);
    z = zero_state();
    averaged_states[0] = z;
    previous_states[0] = std::move(z);
    update_unknown_counts();
    return n;
}

// The node index is looked up once, here, so the node has to exist already; add_component makes
// sure of that by calling node_index first.
void Transient_Netlist::add_read_voltage(const std::string& name) {
    debug_out() << "Adding read voltage to " << name << std::endl;
    read_voltage_nodes.push_back(find_node(name));
    read_voltage_names.push_back(name);
}

// Builds an all-zero state sized from the component list: one current per component, and voltages
// and aux values up to the highest index found. Negative indices take no space.
Netlist_State Transient_Netlist::zero_state() const {
    Netlist_State z;
    z.I.assign(components.size(), 0.0);
    for (const auto& c : components) {
        if (c.to >= 0 && static_cast<uint64_t>(c.to) >= z.V.size()) z.V.resize(c.to + 1, 0.0);
        if (c.from >= 0 && static_cast<uint64_t>(c.from) >= z.V.size()) z.V.resize(c.from + 1, 0.0);
        if (c.aux >= 0 && static_cast<uint64_t>(c.aux) >= z.aux.size()) z.aux.resize(c.aux + 1, 0.0);
    }
    return z;
}

int64_t Transient_Netlist::from_to_max() const {
    int64_t a = -1;
    for (const auto& c : components) a = std::max<int64_t>(a, std::max(c.from, c.to));
    return a;
}

int64_t Transient_Netlist::aux_max() const {
    int64_t b = -1;
    for (const auto& c : components) b = std::max<int64_t>(b, c.aux);
    return b;
}

// Unknowns are ordered as node voltages, then source currents. With nodes 0 to 2 and two sources,
// a = 2 and b = 1, giving 5 unknowns with the source currents starting at aux_base = 3. The maxima
// start at -1, so an empty netlist yields 0 unknowns.
void Transient_Netlist::update_unknown_counts() {
    const int64_t a = from_to_max();
    const int64_t b = aux_max();
    debug_out() << "from_to_max " << a << " aux_max " << b << std::endl;
    for (uint64_t i = 0; i < components.size(); ++i) {
        const auto& c = components[i];
        debug_out() << "i " << i << " c.name " << c.name << " from " << c.from << " to " << c.to << " aux " << c.aux
                    << std::endl;
    }
    n_unknowns = a + b + 2;
    aux_base = a + 1;
}

// A source value enters only the right-hand side, so cached inverses stay valid after this call.
void Transient_Netlist::set_vsource_value(double voltage) {
    for (auto& c : components)
        if (c.kind == 7 && c.name == "Vsource") c.value = voltage;
}

// Backward-Euler conductances: a capacitance of 1e-6 at dt = 1e-3 gives 1e-3, and an inductance is
// the inverse case, dt / L. Diodes get 0 here because theirs depends on the voltage and comes from
// build_system_matrix. dt must not be zero for kind 0, nor the value for kinds 1 and 2.
double Transient_Netlist::companion_conductance(const Netlist_Component& c, double dt) {
    switch (c.kind) {
    case 0: return c.value / dt;
    case 1: return 1.0 / c.value;
    case 2: return dt / c.value;
    default: return 0.0;
    }
}

// ---------------------------------------------------------------- step solver

uint64_t Transient_Netlist::build_system_matrix(const Netlist_State& state, double dt,
                                                const std::vector<double>* diode_v0) {
    std::vector<double> g(components.size(), 0.0);
    for (uint64_t i = 0; i < components.size(); ++i) {
        const auto& c = components[i];
        if (c.kind == 8) {
            const double v = diode_v0 ? (*diode_v0)[i] : diode_voltage(state.V, c);
            g[i] = diode_conductance(c, v);
            if (engine_trace()) debug_out() << "G diode " << g[i] << std::endl;
        } else {
            g[i] = companion_conductance(c, dt);
        }
    }

    // The four result vectors are parallel and hold one entry at a time after this, so the
    // returned index is 0 on a cache hit and on a fresh inversion alike. An index from an earlier
    // call then refers to the new matrix.
    inverted_matrices.clear();
    inverted_dt.clear();
    sparse_columns.clear();
    precalculated_A_matrices_inverted_sparse.clear();

    // The inverse depends only on the step, the conductances and the element list.
    for (const auto& cached : inverse_cache) {
        // Exact comparison is intended: a slightly different step or diode conductance needs its
        // own inverse. Appending a component lengthens g, so older entries stop matching. The
        // cache pays off when advance halves its step, because the new half step equals the old
        // quarter step.
        if (cached.dt == dt && cached.n_unknowns == n_unknowns && cached.conductances == g) {
            inverted_dt.push_back(dt);
            inverted_matrices.push_back(cached.inverse);
            sparse_columns.push_back(cached.columns);
            precalculated_A_matrices_inverted_sparse.push_back(cached.values);
            return 0;
        }
    }

    const int64_t n = n_unknowns;
    Netlist_Matrix A(n, std::vector<double>(n, 0.0));
    for (uint64_t i = 0; i < components.size(); ++i) {
        const auto& c = components[i];
        const int32_t f = c.from, t = c.to;
        // A conductance adds to both diagonals and is subtracted from the two cross terms. Rows
        // and columns of ground are left out, which fixes its voltage at 0 and keeps the matrix
        // solvable.
        if (f >= 0) A[f][f] += g[i];
        if (t >= 0) A[t][t] += g[i];
        if (f >= 0 && t >= 0) {
            A[f][t] -= g[i];
            A[t][f] -= g[i];
        }
        // The extra column carries the source current, leaving `from` and entering `to`; the extra
        // row states V(from) - V(to) = value, the value being supplied by build_rhs. The source's
        // own diagonal stays 0, which is why the inversion has to swap rows.
        if (c.aux >= 0) {
            const int64_t q = aux_base + c.aux;
            if (f >= 0) {
                A[f][q] += 1.0;
                A[q][f] += 1.0;
            }
            if (t >= 0) {
                A[t][q] -= 1.0;
                A[q][t] -= 1.0;
            }
        }
    }
    inverted_dt.push_back(dt);
    inverted_matrices.push_back(transient::invert_matrix(std::move(A)));
    // Appends to sparse_columns and to the sparse values, so it has to follow the two pushes above
    // once per matrix or the parallel vectors lose step. The cache entry below copies from their
    // last elements.
    transient::store_sparse_inverse(*this, inverted_matrices.back());

    Cached_Inverse entry{dt, std::move(g), n_unknowns, inverted_matrices.back(), sparse_columns.back(),
                         precalculated_A_matrices_inverted_sparse.back()};
    constexpr uint64_t cache_size = 16;
    if (inverse_cache.size() < cache_size) {
        inverse_cache.push_back(std::move(entry));
    } else {
        // Once 16 inverses are held, the slots are overwritten in turn, oldest first.
        inverse_cache[cache_next] = std::move(entry);
        cache_next = (cache_next + 1) % cache_size;
    }
    return inverted_matrices.size() - 1;
}

// Collects the known currents into each node: what is added at `from` is taken away at `to`. For
// kind 0 it is C / dt times the old voltage, for kind 2 the old current, negated because it leaves
// `from`. The state passed in is the one at the start of the step and stays the same through the
// Newton iterations; only diode_v0 changes.
std::vector<double> Transient_Netlist::build_rhs(const Netlist_State& state, double dt,
                                                 const std::vector<Far_Field_Entry>& table,
                                                 const std::vector<double>* diode_v0) const {
    std::vector<double> b(n_unknowns, 0.0);
    for (uint64_t i = 0; i < components.size(); ++i) {
        const auto& c = components[i];
        double cur = 0.0;
        if (c.kind == 0)
            cur = c.value / dt * (terminal_voltage(state.V, c.from) - terminal_voltage(state.V, c.to));
        else if (c.kind == 2)
            cur = -(i < state.I.size() ? state.I[i] : 0.0);
        else if (c.kind == 8)
            // The companion's source drives I_eq from `from` to `to` through the diode, so it
            // leaves the `from` node.
            cur = -diode_companion_current(c, diode_v0 ? (*diode_v0)[i] : diode_voltage(state.V, c));
        // In current mode the coupled total is a voltage that is divided by the target's own
        // value, so a total of 2 on a value of 50 injects 0.04 into the `from` node.
        if (i < table.size() && table[i].filled && table[i].apply_as_current) cur += table[i].total / c.value;
        if (c.from >= 0) b[c.from] += cur;
        if (c.to >= 0) b[c.to] -= cur;
        // Completes the source row: V(from) - V(to) equals the component's value, including one
        // that solve_step has just written from the far-field table.
        if (c.aux >= 0) b[aux_base + c.aux] += c.value;
    }
    return b;
}

// Combines the conductance term and the stored current of one component. build_rhs uses only the
// first of these for kind 0 and only the second for kind 2, so the two cannot be exchanged for
// each other.
double Transient_Netlist::history_current(const Netlist_State& state, uint64_t i, double dt) const {
    const auto& c = components[i];
    const double u = terminal_voltage(state.V, c.from) - terminal_voltage(state.V, c.to);
    const double J = i < state.I.size() ? state.I[i] : 0.0;
    if (c.kind == 0) return c.value / dt * u + J;
    if (c.kind == 2) return -(dt / c.value * u + J);
    return 0.0;
}

// Advances the whole network by one step of dt and returns the new state, leaving `in` untouched
// so the caller can retry from it. Inputs are checked first, so the check number in the exception
// tells a bad starting state from a failed solve. newton_unsettled is only ever raised here; the
// caller clears it before a group of steps.
Netlist_State Transient_Netlist::solve_step(double dt, double total_dt, const Netlist_State& in,
                                            const std::vector<Far_Field_Entry>& table) {
    if (dt < 1e-100) debug_out() << "dt " << dt << std::endl;
    if (state_has_inf(in)) fail_check(380, "inf", dt);
    if (state_has_nan(in)) fail_check(385, "nan", dt);

    Netlist_State out = in;
    if (engine_trace()) debug_out() << std::endl;

    // Voltage-mode coupling drives the target source with the negated total. The write stays in
    // the component after the step, and repeating it with the same table changes nothing.
    for (uint64_t i = 0; i < table.size() && i < components.size(); ++i)
        if (table[i].filled && !table[i].apply_as_current) components[i].value = -table[i].total;

    // Newton iteration over the diodes: linearise at the step's start, solve, linearise again at
    // the (limited) new junction voltages until they stop moving. Without diodes one solve is exact.
    std::vector<double> v0(components.size(), 0.0);
    bool has_diode = false;
    for (uint64_t i = 0; i < components.size(); ++i)
        if (components[i].kind == 8) {
            v0[i] = diode_voltage(in.V, components[i]);
            has_diode = true;
        }
    uint64_t idx = 0;
    std::vector<double> b;
    for (int iteration = 0;; ++iteration) {
        // The matrix and the right-hand side must be linearised at the same v0; mixing two points
        // would give a line that is not the diode's tangent at either.
        idx = build_system_matrix(in, dt, &v0);
        b = build_rhs(in, dt, table, &v0);
        out.V = transient::sparse_multiply(precalculated_A_matrices_inverted_sparse[idx], sparse_columns[idx], b);
        if (!has_diode) break;
        bool moved = false;
        for (uint64_t i = 0; i < components.size(); ++i) {
            const auto& c = components[i];
            if (c.kind != 8) continue;
            const double v_new = diode_voltage(out.V, c);
            // Leaves the pass over the diodes without storing the bad value in v0. If no diode had
            // moved before it, the iteration ends too and the checks after the loop look at the
            // result.
            if (!std::isfinite(v_new)) break;
            const double v_next = limit_junction_step(c, v_new, v0[i]);
            const double nvt = c.ideality * c.thermal_voltage;
            // Settled means within 1e-4 nVt, about 2.5 microvolts at nVt = 0.025 V. A limited step
            // counts as movement even if it is tiny, because the network was then solved for a
            // voltage other than the one kept.
            if (std::fabs(v_next - v0[i]) > 1e-4 * nvt || v_next != v_new) moved = true;
            v0[i] = v_next;
        }
        if (!moved) break;
        // Still moving at the last iteration: the step's voltages are not a solution, and the
        // caller takes a shorter step.
        if (iteration + 1 >= max_newton_iterations) {
            newton_unsettled = true;
            break;
        }
    }

    if (state_has_inf(out)) {
        debug_out() << "dt " << dt << std::endl;
        debug_out() << "total_dt " << total_dt << std::endl;
        debug_out() << 438 << " inf" << std::endl;
        debug_out() << "idx_of_A_inverted " << idx << std::endl;
        transient::print_labelled_matrix("precalculated_A_matrices_inverted_sparse",
                                         precalculated_A_matrices_inverted_sparse[idx]);
        transient::print_labelled_vector("b", b);
        throw Engine_Numeric_Error(438, dt, "438 inf");
    }
    if (state_has_nan(out)) fail_check(450, "nan", dt);

    // Derives the component currents from the old and new voltages. Only kinds 0 and 2 store one,
    // and the rest get 0; the current of kind 2 is the memory that build_rhs reads in the next
    // step. The conductances of kinds 1 and 8 serve just the NaN and infinity marks at the end of
    // the loop.
    for (uint64_t i = 0; i < components.size(); ++i) {
        const auto& c = components[i];
        if (i >= out.I.size()) {
            debug_out() << "Line " << 476 << std::endl;
            throw Engine_Numeric_Error(476, dt, "Line 476");
        }
        const double J = i < in.I.size() ? in.I[i] : 0.0;
        if (c.from >= 0 && static_cast<uint64_t>(c.from) >= out.V.size()) debug_out() << 508 << std::endl;
        if (c.to >= 0 && static_cast<uint64_t>(c.to) >= out.V.size())
            debug_out() << 510 << " t " << c.to << " ret.V.size() " << out.V.size() << std::endl;
        const double vf = terminal_voltage(out.V, c.from), vt = terminal_voltage(out.V, c.to);
        const double pf = terminal_voltage(in.V, c.from), pt = terminal_voltage(in.V, c.to);
        double g = 0.0, current = 0.0;
        switch (c.kind) {
        case 0:
            g = c.value / dt;
            current = g * ((vf - vt) - (pf - pt));
            break;
        case 2:
            g = dt / c.value;
            current = (vf - vt) * g + J;
            break;
        case 1: g = 1.0 / c.value; break;
        case 8: g = diode_conductance(c, vf - vt); break;
        default: break;
        }
        out.I[i] = current;
        if (std::isnan(g) || std::isnan(J) || std::isnan(vf) || std::isnan(pf) || std::isnan(pt) || std::isnan(vt))
            debug_out() << ".";
        if (std::isinf(g) || std::isinf(vf) || std::isinf(pf) || std::isinf(vt) || std::isinf(pt) || std::isinf(J))
            debug_out() << ":";
    }

    if (state_has_inf(out)) {
        debug_out() << 528 << " " << "inf" << " dt " << dt << std::endl;
        throw Engine_Numeric_Error(528, dt, "528 inf");
    }
    if (state_has_nan(out)) fail_check(533, "nan", dt);
    return out;
}

// ---------------------------------------------------------------- far field

void Transient_Netlist::add_far_field_connection(const std::string& source_name, const std::string& target_name,
                                                 const std::vector<double>& coefficients, bool current_mode) {
    // Both names are resolved to component positions once; if a name occurs twice, the last one
    // counts. A missing name logs a message and adds no coupling, so the caller sees no error.
    int64_t s = -1, t = -1;
    for (uint64_t i = 0; i < components.size(); ++i) {
        if (components[i].name == source_name) s = static_cast<int64_t>(i);
        if (components[i].name == target_name) t = static_cast<int64_t>(i);
    }
    if (s < 0 || t < 0) {
        debug_out() << "From to missing in add_far_field_connection f " << source_name << " t " << target_name
                    << std::endl;
        return;
    }
    // In voltage mode the step writes the coupled value into the target as a source value for
    // good; into anything but a voltage source that would overwrite a resistance or capacitance.
    if (!current_mode && components[t].aux < 0) {
        debug_out() << "Voltage-mode far-field target is not a voltage source in add_far_field_connection t "
                    << target_name << std::endl;
        return;
    }
    // The three lists are parallel, one entry per coupling, and evaluate_far_field reads them by
    // the same index.
    far_field_connections.push_back({s, t});
    far_field_current_mode.push_back(current_mode);
    frac_f_to_t.push_back(coefficients);
    // The rings need at least 2^n slots for n coefficients, as each coefficient looks back over
    // twice the distance of the one before. Five coefficients take a ring of 1 to 4, 16 and then
    // 64, where log2 is 6. Every new slot starts as a copy of slot 0, and both rings must keep the
    // same length because they share current_slot.
    while (static_cast<double>(coefficients.size()) > std::log2(static_cast<double>(previous_states.size()))) {
        debug_out() << "frac_f_to_t.size() " << coefficients.size() << " previous_states.size() "
                    << previous_states.size() << " log2(previous_states.size()) "
                    << std::log2(static_cast<double>(previous_states.size())) << std::endl;
        previous_states.resize(previous_states.size() * 4, previous_states[0]);
        averaged_states = previous_states;
    }
}

// The xorshift128+ generator. Its two state words must not both be zero, since it would then
// return 0 forever. The sums and shifts rely on unsigned wrap-around.
uint64_t Transient_Netlist::next_random() {
    uint64_t x = rng_state[0];
    const uint64_t y = rng_state[1];
    rng_state[0] = y;
    x ^= x << 23;
    rng_state[1] = x ^ y ^ (x >> 18) ^ (y >> 5);
    return rng_state[1] + y;
}

// Computes one entry per component from the averaged history, with slots counted back from
// current_slot minus delay. Each coefficient weights a rate of change over a span of 1, 2, 4 and
// so on slots. It draws random numbers for every non-empty coefficient list, so each call changes
// the generator's state.
std::vector<Far_Field_Entry> Transient_Netlist::evaluate_far_field(int delay) {
    std::vector<Far_Field_Entry> table(components.size());
    const int64_t L = static_cast<int64_t>(averaged_states.size());
    for (uint64_t c = 0; c < far_field_connections.size(); ++c) {
        const auto& link = far_field_connections[c];
        const bool current_mode = far_field_current_mode[c];
        const auto& w = frac_f_to_t[c];
        const uint64_t t = static_cast<uint64_t>(link.to_component);
        if (t >= table.size()) continue;
        if (w.empty()) {
            // Without coefficients the target still counts as filled with a total of 0 unless
            // another coupling adds to it, so in voltage mode its source value is overwritten all
            // the same.
            table[t].filled = 1;
            table[t].apply_as_current = current_mode;
            continue;
        }
        const auto& S = components[link.from_component];
        auto X = [&](int64_t k) {
            // k may run below zero as the loop walks back, and wrap_index brings it into the ring
            // before the remainder is taken, which in C++ would otherwise stay negative.
            const Netlist_State& st = averaged_states[transient::wrap_index(k, L) % L];
            if (current_mode) {
                const uint64_t s = static_cast<uint64_t>(link.from_component);
                return s < st.I.size() ? st.I[s] : 0.0;
            }
            return terminal_voltage(st.V, S.from) - terminal_voltage(st.V, S.to);
        };
        int64_t k = static_cast<int32_t>(current_slot) - delay;
        while (k < 0) k += L;
        double f = 1.0, sum = 0.0;
        for (double wq : w) {
            const uint64_t r = next_random();
            // Reading r as signed and scaling by 2^-64 gives -0.5 to 0.5, so the expression covers
            // 2 to 4 and m is 2 or 3; 4 appears only when r rounds up to 2^63. m is at least 2, so
            // the division by m - 1 below is never by zero.
            const int m = static_cast<int>((static_cast<double>(static_cast<int64_t>(r)) * 0x1p-64 + 0.5) * 2.0 + 2.0);
            for (int j = 1; j <= m; ++j) {
                const double c1 = transient::three_point_value(X(k), X(k - j), X(k - 2 * j));
                // Moves back by the current span, so c1 - c2 is the change over f slots and the
                // division by f turns it into a change per slot.
                k = k - static_cast<int64_t>(f);
                const double c2 = transient::three_point_value(X(k), X(k - j), X(k - 2 * j));
                // The first sample has weight 0.5 and the others share the remaining 0.5: for m =
                // 3 that is 0.5, 0.25 and 0.25. The weights add up to 1 whichever m was drawn.
                if (j == 1)
                    sum += ((c1 - c2) * 0.5 * wq) / f;
                else
                    sum += ((c1 - c2) * (0.5 / (m - 1)) * wq) / f;
            }
            f = 2.0 * f;
        }
        table[t].filled = 1;
        table[t].apply_as_current = current_mode;
        // Couplings onto the same target add up, while the mode flag is that of the last one.
        table[t].total += sum;
    }
    return table;
}

// ---------------------------------------------------------------- interval driver

void Transient_Netlist::advance(double a, double tol) {
    // The state is worked on in the next slot and current_slot moves only at the end, so an
    // exception leaves it where it was. An interval of zero or less still takes a slot, with the
    // old state copied and the averages at 0.
    const uint64_t ring = previous_states.size();
    uint64_t next = current_slot + 1;
    if (next >= ring) next = 0;
    previous_states[next] = previous_states[current_slot];
    for (auto* v : {&averaged_states[next].I, &averaged_states[next].V, &averaged_states[next].aux})
        std::fill(v->begin(), v->end(), 0.0);

    // The result is dropped, but the call draws from next_random, so leaving it out would change
    // the sequence used by the next line. Both calls run before current_slot moves, so they see
    // only intervals already finished.
    evaluate_far_field(1);
    const std::vector<Far_Field_Entry> table = evaluate_far_field(0);

    if (a > 0) {
        double sum = 0.0, e = a;
        bool flag = false;
        for (;;) {
            // A reference to the state reached so far. A rejected attempt leaves it unchanged, so
            // the retry with a shorter step begins at the same point.
            const Netlist_State& start = previous_states[next];
            newton_unsettled = false;
            // Covers the same span e twice, as two steps of e / 2 and as four of e / 4. The
            // difference between the two results estimates the error, and the finer one is kept.
            Netlist_State coarse = solve_step(e / 2, a, start, table);
            coarse = solve_step(e / 2, a, coarse, table);
            Netlist_State fine = solve_step(e / 4, a, start, table);
            for (int q = 0; q < 3; ++q) fine = solve_step(e / 4, a, fine, table);

            double m = 0.0;
            auto compare = [&m](const std::vector<double>& F, const std::vector<double>& C) {
                const uint64_t n = std::min(F.size(), C.size());
                for (uint64_t i = 0; i < n; ++i) {
                    if (F[i] == C[i]) continue;
                    // Relative difference against the mean magnitude, from 0 to 2: 1.01 against
                    // 1.00 gives about 0.00995. The 1e-36 mutes values that are practically zero,
                    // and equal pairs are skipped above, so 0 against 0 counts as agreement.
                    const double q = 2.0 * std::fabs(F[i] - C[i]) / (std::fabs(C[i]) + 1e-36 + std::fabs(F[i]));
                    if (q > m) m = q;
                }
            };
            compare(fine.I, coarse.I);
            compare(fine.V, coarse.V);
            compare(fine.aux, coarse.aux);
            // A step whose diode voltages did not settle is no result at any accuracy: shorter
            // steps down to the shortest, then the run stops and says why.
            if (newton_unsettled) {
                if (e > 0.001 * a && e / 2 != 0) {
                    e = e / 2;
                    continue;
                }
                std::ostringstream why;
                why << "the diode voltages did not settle within " << max_newton_iterations
                    << " Newton iterations, even at a step of " << e / 4 << " s";
                throw Engine_Numeric_Error(528, e / 4, why.str());
            }

            // Too inaccurate, so half the span is tried. At or below a thousandth of the interval
            // the result is accepted whatever the error, which keeps the loop from shrinking
            // forever.
            if (m > tol && e > 0.001 * a) {
                e = e / 2;
                if (e / 2 == 0 || (flag && e < 0.00025 * a)) break;
                continue;
            }
            Netlist_State& avg = averaged_states[next];
            // Each accepted span counts by its share of the interval, using the state at its end.
            // Four equal spans would each have weight 0.25.
            const double weight = e / a;
            auto accumulate = [weight](std::vector<double>& dst, const std::vector<double>& src) {
                // The averages can be shorter than the solved V, which also carries the source
                // currents, so they are lengthened with zeros first.
                dst.resize(src.size(), 0.0);
                for (uint64_t i = 0; i < src.size(); ++i) dst[i] += weight * src[i];
            };
            accumulate(avg.I, fine.I);
            accumulate(avg.V, fine.V);
            accumulate(avg.aux, fine.aux);
            if (avg.V.size() != fine.V.size() || avg.I.size() != fine.I.size() || avg.aux.size() != fine.aux.size())
                debug_out() << "Issue at " << 88 << "in.V.size() " << fine.V.size() << " V.size() " << avg.V.size()
                            << " in.I.size() " << fine.I.size() << " I.size() " << avg.I.size() << " in.aux.size() "
                            << fine.aux.size() << " aux.size() " << avg.aux.size() << std::endl;
            previous_states[next] = std::move(fine);
            sum += e;
            // Tries a longer span after each success. For a = 1 and an accepted e of 0.25, sum is
            // 0.25 and e becomes 0.5; once that is accepted, sum is 0.75 and doubling would
            // overshoot, so e is cut to the remaining 0.25.
            e = 2 * e;
            if (sum + e > a) {
                e = a - sum;
                flag = true;
                // A remainder under 0.00025 of the interval is dropped instead of solved, because
                // dividing by such a tiny step makes the conductances extreme. An interval
                // completed exactly leaves e = 0 and ends here as well.
                if (e / 2 == 0 || e < 0.00025 * a) break;
            } else if (e / 2 == 0 || (flag && e < 0.00025 * a)) {
                break;
            }
            // The flag for a shortened last span is kept when the tolerance was missed, and
            // cleared below when it was met.
            if (m >= tol) continue;
            if (sum < a) {
                flag = false;
                continue;
            }
            break;
        }
    }
    current_slot = next;
}

// Returns the values in the order the probes were added, from the end of the last interval and not
// from the averages. A probe on ground gives 0.
std::vector<double> Transient_Netlist::read_voltages() const {
    std::vector<double> out;
    out.reserve(read_voltage_nodes.size());
    const auto& V = previous_states[current_slot].V;
    for (int32_t p : read_voltage_nodes) {
        if (p >= 0 && static_cast<uint64_t>(p) < V.size()) {
            out.push_back(V[p]);
        } else if (p >= 0) {
            debug_out() << "Issua at " << 304 << std::endl;
            out.push_back(0.0);
        } else {
            out.push_back(0.0);
        }
    }
    return out;
}

// Returns 0 for ground and for a name that does not exist, so the caller cannot tell these from a
// node at 0 V.
double Transient_Netlist::node_voltage(const std::string& name) const {
    for (const auto& n : nodes) {
        if (n.name != name) continue;
        const auto& V = previous_states[current_slot].V;
        if (n.index >= 0 && static_cast<uint64_t>(n.index) < V.size()) return V[n.index];
        return 0.0;
    }
    return 0.0;
}

// Returns the whole solution vector; after a step the source currents follow the node voltages.
std::vector<double> Transient_Netlist::current_node_voltages() const { return previous_states[current_slot].V; }

// ---------------------------------------------------------------- matrix routines

namespace transient {

// Gauss-Jordan elimination on A with the identity attached at its right. The first pass makes the
// left half upper triangular, the second clears it from the bottom up, and the right half is then
// the inverse. A has to be square and non-singular, since the second pass divides by each diagonal
// element.
Netlist_Matrix invert_matrix(Netlist_Matrix A) {
    const uint64_t n = A.size();
    for (uint64_t i = 0; i < n; ++i) {
        A[i].resize(2 * n, 0.0);
        A[i][n + i] = 1.0;
    }
    uint64_t k = 0;
    for (uint64_t c = 0; c < 2 * n && k < n; ++c) {
        // Takes the largest element of the column as pivot. This is needed for more than accuracy:
        // source rows start with a zero diagonal.
        uint64_t best = k;
        double best_value = std::fabs(A[k][c]);
        for (uint64_t r = k + 1; r < n; ++r)
            if (std::fabs(A[r][c]) > best_value) {
                best = r;
                best_value = std::fabs(A[r][c]);
            }
        if (best_value == 0.0) continue;
        std::swap(A[best], A[k]);
        // Bound after the swap, so it refers to the row that has just become the pivot.
        const auto& pivot_row = A[k];
        for (uint64_t r = k + 1; r < n; ++r) {
            const double f = A[r][c] / pivot_row[c];
            if (f == 0.0) continue;  // subtracting zero leaves the row as it is
            A[r][c] = 0.0;
            auto& row = A[r];
            for (uint64_t x = c + 1; x < 2 * n; ++x) row[x] -= pivot_row[x] * f;
        }
        ++k;
    }
    for (uint64_t ii = n; ii-- > 0;) {
        const double d = A[ii][ii];
        A[ii][ii] = d / d;
        // Only the right half needs updating: rows are handled from the last upwards, so the
        // columns to the right of ii are already cleared in the left half.
        for (uint64_t x = n; x < 2 * n; ++x) A[ii][x] /= d;
        for (uint64_t r = ii; r-- > 0;) {
            const double m = A[r][ii];
            if (m != 0.0)
                for (uint64_t x = n; x < 2 * n; ++x) A[r][x] -= m * A[ii][x];
            A[r][ii] = 0.0;
        }
    }
    Netlist_Matrix result(n);
    for (uint64_t i = 0; i < n; ++i) result[i].assign(A[i].begin() + n, A[i].end());
    return result;
}

// Keeps, for each row, the column numbers and values of entries above eps in magnitude. The cutoff
// is absolute, not relative to the size of the matrix. Both lists grow together, as
// sparse_multiply pairs them by position.
void store_sparse_inverse(Transient_Netlist& netlist, const Netlist_Matrix& M) {
    std::vector<std::vector<int32_t>> columns(M.size());
    std::vector<std::vector<double>> values(M.size());
    constexpr double eps = 2.220446049250313e-16;
    for (uint64_t i = 0; i < M.size(); ++i)
        for (uint64_t j = 0; j < M[i].size(); ++j)
            if (std::fabs(M[i][j]) > eps) {
                columns[i].push_back(static_cast<int32_t>(j));
                values[i].push_back(M[i][j]);
            }
    netlist.sparse_columns.push_back(std::move(columns));
    netlist.precalculated_A_matrices_inverted_sparse.push_back(std::move(values));
}

// Multiplies row by row and returns a vector as long as b; rows without data stay 0. Column
// numbers are not checked, so b has to be as long as the matrix that was stored.
std::vector<double> sparse_multiply(const std::vector<std::vector<double>>& values,
                                    const std::vector<std::vector<int32_t>>& columns, const std::vector<double>& b) {
    std::vector<double> y(b.size(), 0.0);
    const uint64_t rows = std::min({b.size(), values.size(), columns.size()});
    for (uint64_t j = 0; j < rows; ++j) {
        double acc = 0.0;
        const auto& cols = columns[j];
        const auto& vals = values[j];
        for (uint64_t k = 0; k < cols.size(); ++k) acc += b[cols[k]] * vals[k];
        y[j] = acc;
    }
    return y;
}

std::vector<double> matrix_vector_product(const Netlist_Matrix& M, const std::vector<double>& x) {
    std::vector<double> y(x.size(), 0.0);
    for (uint64_t i = 0; i < x.size() && i < M.size(); ++i)
        for (uint64_t j = 0; j < x.size() && j < M[i].size(); ++j) y[i] += M[i][j] * x[j];
    return y;
}

// Expects two square matrices of the same size. A different row count gives a zero matrix instead
// of an error.
Netlist_Matrix matrix_product(const Netlist_Matrix& A, const Netlist_Matrix& B) {
    const uint64_t n = A.size();
    Netlist_Matrix C(n, std::vector<double>(n, 0.0));
    if (B.empty() || B.size() != n) return C;
    for (uint64_t i = 0; i < n; ++i)
        for (uint64_t j = 0; j < n; ++j)
            for (uint64_t k = 0; k < n; ++k) C[i][j] += B[k][j] * A[i][k];
    return C;
}

// Attempts a Cholesky factorisation in the upper triangle and fails on the first diagonal that is
// not positive. For [[4, 2], [2, 3]] the second diagonal is 3 - 1 = 2, so it passes; for [[1, 2],
// [2, 1]] it is 1 - 4 = -3. Values below the diagonal are not used, so symmetry is assumed, and an
// empty matrix passes.
bool is_positive_definite(const Netlist_Matrix& A) {
    const uint64_t n = A.size();
    if (n == 0) return true;
    Netlist_Matrix L = A;
    for (uint64_t i = 0;; ++i) {
        const double a = L[i][i];
        if (a <= 0) return false;
        L[i][i] = std::sqrt(a);
        if (i + 1 == n) return true;
        for (uint64_t j = i + 1; j < n; ++j) {
            double s = A[i][j];
            for (uint64_t q = 0; q < i; ++q) s -= L[q][i] * L[q][j];
            L[i][j] = s / L[i][i];
        }
        double d = 0.0;
        for (uint64_t q = 0; q <= i; ++q) d += L[q][i + 1] * L[q][i + 1];
        L[i + 1][i + 1] -= d;
    }
}

// Solves A x = b by elimination with row swaps on a copy that has b as its last column. Extra
// entries of b are ignored and give zeros at the end of x. A zero pivot is logged but does not
// throw, so the result then holds non-finite numbers.
std::vector<double> solve_linear_system(Netlist_Matrix A, const std::vector<double>& b) {
    const uint64_t n = A.size();
    if (b.size() < n) {
        debug_out() << "Line " << 835 << std::endl;
        throw Engine_Numeric_Error(835, 0.0, "Line 835");
    }
    for (uint64_t i = 0; i < n; ++i) {
        A[i].resize(n);
        A[i].push_back(b[i]);
    }
    uint64_t k = 0;
    for (uint64_t c = 0; c <= n && k < n; ++c) {
        uint64_t best = k;
        double best_value = std::fabs(A[k][c]);
        for (uint64_t r = k + 1; r < n; ++r)
            if (std::fabs(A[r][c]) > best_value) {
                best = r;
                best_value = std::fabs(A[r][c]);
            }
        if (best_value == 0.0) continue;
        std::swap(A[best], A[k]);
        for (uint64_t r = k + 1; r < n; ++r) {
            const double f = A[r][c] / A[k][c];
            A[r][c] = 0.0;
            for (uint64_t x = c + 1; x <= n; ++x) A[r][x] -= A[k][x] * f;
        }
        ++k;
    }
    std::vector<double> x(b.size(), 0.0);
    for (uint64_t c = n; c-- > 0;) {
        const double f = A[c][c];
        if (f == 0.0) debug_out() << "nan" << std::endl;
        A[c][c] = f / f;
        A[c][n] /= f;
        x[c] = A[c][n];
        for (uint64_t r = c; r-- > 0;) {
            A[r][n] -= A[r][c] * x[c];
            A[r][c] = 0.0;
        }
    }
    return x;
}

// Equals 0.75a + 0.5b - 0.25c. The weights add up to 1, and for evenly spaced samples on a
// straight line the result is exactly a.
double three_point_value(double a, double b, double c) { return a + (b - (a - (a - c) * 0.5)) * 0.5; }

// Only lifts negative indices; callers apply the remainder themselves for the upper end. The
// length check prevents an endless loop.
int64_t wrap_index(int64_t i, int64_t length) {
    if (length <= 0) return i;
    while (i < 0) i += length;
    return i;
}

// Weight w goes to U and 1 - w to T: with w = 0.25, T = 4 and U = 8 the total is 5. Flags and
// entries that are not filled come from T.
std::vector<Far_Field_Entry> blend_far_field(double w, const std::vector<Far_Field_Entry>& T,
                                             const std::vector<Far_Field_Entry>& U) {
    std::vector<Far_Field_Entry> out = T;
    for (uint64_t i = 0; i < out.size() && i < U.size(); ++i)
        if (out[i].filled) out[i].total = U[i].total * w + (1.0 - w) * T[i].total;
    return out;
}

// Multiplies filled totals by a / b, for instance 6 * 1 / 4 = 1.5; b must not be zero.
std::vector<Far_Field_Entry> scale_far_field(double a, double b, const std::vector<Far_Field_Entry>& T) {
    std::vector<Far_Field_Entry> out = T;
    for (auto& e : out)
        if (e.filled) e.total = e.total * a / b;
    return out;
}

// Averages component i over w slots ending at `last`, walking backwards round the ring: last = 1
// and w = 3 with 8 states reads slots 1, 0 and 7. States without that component count as 0 but
// still count in the divisor.
double window_mean_current(int64_t last, const std::vector<Netlist_State>& states, uint64_t i, uint64_t w) {
    if (w == 0 || states.empty()) return 0.0;
    const int64_t L = static_cast<int64_t>(states.size());
    double sum = 0.0;
    for (int64_t s = last; s > last - static_cast<int64_t>(w); --s) {
        const auto& I = states[wrap_index(s, L) % L].I;
        sum += (i < I.size() ? I[i] : 0.0) / static_cast<double>(w);
    }
    return sum;
}

void print_vector(const std::vector<double>& v) {
    // Eight digits here only: everything printed after it keeps the stream's own precision.
    if (!verbose_output()) return;
    std::ostream& out = debug_out();
    const std::streamsize before = out.precision(8);
    out << "[";
    for (double x : v) out << x << "\t";
    out << "]" << std::endl;
    out.precision(before);
}

void print_labelled_vector(const std::string& label, const std::vector<double>& v) {
    debug_out() << label << ":" << std::endl;
    print_vector(v);
}

void print_labelled_matrix(const std::string& label, const Netlist_Matrix& m) {
    debug_out() << label << ":" << std::endl;
    for (const auto& row : m) print_vector(row);
}

}  // namespace transient
