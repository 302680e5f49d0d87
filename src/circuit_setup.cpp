/*
 * Turns a freshly filled circuit into the form the solver steps, and estimates how fast it can
 * react. The set-up runs in a fixed order: shorted nodes are merged, floating parts dropped and
 * nodes renumbered, then nodes and branch currents get their matrix rows, and coupling records
 * become delay windows, pool capacitors, mutual inductances and history rings. Later stages depend
 * on earlier ones, because matrix rows, node capacitances and ring width rest on the final
 * numbering. Node -1 is ground throughout and has no row.
 */
#include <algorithm>
#include <cmath>
#include <deque>
#include <iomanip>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "circuit.h"
#include "debug_output.h"

namespace {

// The name under which the set-up's diagnostic lines identify their source.
constexpr const char* circuit_source_name = "src/circuit.cpp";

// Calls fn(from, to) by reference for the ends of every element of the listed kinds.
template <typename C, typename Fn>
void for_each_two_terminal(C& c, Fn&& fn) {
    // The ends go out as references so that a callback can renumber nodes in place; a const
    // circuit yields const ends. Renumbering passes rely on this list, so an element kind with
    // nodes that is left out would keep stale numbers.
    for (auto& e : c.resistors) fn(e.from, e.to);
    for (auto& e : c.capacitors) fn(e.from, e.to);
    for (auto& e : c.inductors) fn(e.from, e.to);
    for (auto& e : c.voltage_sources) fn(e.from, e.to);
    for (auto& e : c.diodes) fn(e.from, e.to);
    for (auto& e : c.generators) fn(e.from, e.to);
    for (auto& e : c.probes) fn(e.from, e.to);
    for (auto& e : c.skin_effect_a) fn(e.from, e.to);
    for (auto& e : c.skin_effect_b) fn(e.from, e.to);
}

}  // namespace

// Rewrites the element lists in place and uses up the shorts, so the node numbers the caller
// filled in no longer apply afterwards. The integrity checks at both ends only print.
void Circuit::post_setup() {
    debug_out() << "In post_setup" << std::endl;
    check_path_integrity("START");

    // Each short is entered in both directions, so a walk from either end finds the whole group
    // and every node met in the walk is already a key.
    std::map<int32_t, std::vector<int32_t>> short_graph;
    for (const auto& [a, b] : shorts) {
        short_graph[b].push_back(a);
        short_graph[a].push_back(b);
    }
    std::map<int32_t, int32_t> merge_map;
    std::set<int32_t> visited;
    // Walks each group with an explicit stack instead of recursion, so a long chain of shorts
    // cannot exhaust the call stack. A node is marked when pushed, not when popped, and so joins
    // its group once.
    for (const auto& [start, unused] : short_graph) {
        if (visited.count(start)) continue;
        std::vector<int32_t> group, stack{start};
        visited.insert(start);
        while (!stack.empty()) {
            const int32_t v = stack.back();
            stack.pop_back();
            group.push_back(v);
            for (int32_t nb : short_graph[v])
                if (visited.insert(nb).second) stack.push_back(nb);
        }
        // Ground wins over any other representative; otherwise the lowest number does. Shorts 5-3
        // and 3-8 map 3, 5 and 8 to 3, but adding 8-(-1) maps all of them to -1.
        const bool grounded = std::find(group.begin(), group.end(), -1) != group.end();
        const int32_t rep = grounded ? -1 : *std::min_element(group.begin(), group.end());
        for (int32_t v : group) merge_map[v] = rep;
    }
    // The shorted-group listing is for the developer; quiet mode skips building it.
    if (verbose_output()) {
        // merge_map is walked in ascending node order, so each list comes out sorted, which the
        // binary search below needs.
        std::map<int32_t, std::vector<int32_t>> group_map;
        for (const auto& [node, rep] : merge_map) group_map[rep].push_back(node);

        debug_out() << "\n=== DIAGNOSTIC: Shorted Node Groups (IO Check) ===" << std::endl;
        debug_out() << circuit_source_name << " " << 3021 << std::endl;
        int k = 1;
        for (const auto& [rep, nodes] : group_map) {
            // A group of one arises from a short between a node and itself, and is not worth a
            // line.
            if (nodes.size() <= 1) continue;
            // Captured by name: clang before 16 cannot capture a structured binding.
            auto in_group = [&nodes = nodes](int32_t v) { return std::binary_search(nodes.begin(), nodes.end(), v); };
            std::string type;
            // The first match decides the type: a probe on either end, then a source or generator
            // by its from end, then an internal short.
            for (const auto& p : probes)
                if (in_group(p.from) || in_group(p.to)) {
                    type = "IO Probe [" + p.name + "]";
                    break;
                }
            if (type.empty())
                for (const auto& v : voltage_sources)
                    if (in_group(v.from)) {
                        type = "Voltage Source (Input)";
                        break;
                    }
            if (type.empty())
                for (const auto& g : generators)
                    if (in_group(g.from)) {
                        type = "Signal Generator";
                        break;
                    }
            if (type.empty()) type = "Internal Short";
            std::ostringstream line;
            line << "  Group #" << k << " | Type: " << std::left << std::setw(25) << type << std::right
                 << " | Merged Nodes: " << nodes.size() << " (~" << static_cast<double>(nodes.size()) * 0.5 << " bins)";
            debug_out() << line.str() << std::endl;
            if (nodes.size() <= 10) {
                std::ostringstream list;
                list << "      Nodes: ";
                for (int32_t v : nodes) list << v << " ";
                debug_out() << list.str() << std::endl;
            }
            ++k;
        }
        debug_out() << "==================================================\n" << std::endl;
    }

    // Join shorted nodes.
    for_each_two_terminal(*this, [&](int32_t& f, int32_t& t) {
        for (int32_t* end : {&f, &t}) {
            if (*end == -1) continue;
            // A node that no short touches is absent from the map and keeps its number.
            auto it = merge_map.find(*end);
            if (it != merge_map.end()) *end = it->second;
        }
    });

    // Prune what has no path to ground.
    std::map<int32_t, std::vector<int32_t>> element_graph;
    auto add_edge = [&](int32_t f, int32_t t) {
        // After the merge an element can have both ends on one node; it connects nothing and would
        // only add a loop to the graph.
        if (f == t) return;
        element_graph[f].push_back(t);
        element_graph[t].push_back(f);
    };
    for (auto& e : resistors) add_edge(e.from, e.to);
    for (auto& e : capacitors) add_edge(e.from, e.to);
    for (auto& e : inductors) add_edge(e.from, e.to);
    for (auto& e : voltage_sources) add_edge(e.from, e.to);
    for (auto& e : diodes) add_edge(e.from, e.to);
    for (auto& e : generators) add_edge(e.from, e.to);
    std::set<int32_t> reached;
    // Breadth-first search from ground. If no element touches ground, reached stays empty and the
    // resistors, sources, diodes and generators are all erased below.
    if (element_graph.count(-1)) {
        std::deque<int32_t> queue{-1};
        reached.insert(-1);
        while (!queue.empty()) {
            const int32_t v = queue.front();
            queue.pop_front();
            for (int32_t nb : element_graph[v])
                if (reached.insert(nb).second) queue.push_back(nb);
        }
    }
    auto connected = [&](int32_t v) { return v == -1 || reached.count(v) > 0; };
    // Drops an element that a short has bridged, or one whose ends both lie outside the grounded
    // part, where no potential is defined. One connected end is enough to stay, which matters for
    // probes, since they add no edge to the graph.
    auto floating = [&](const auto& e) { return e.from == e.to || (!connected(e.from) && !connected(e.to)); };
    std::erase_if(resistors, floating);
    std::erase_if(voltage_sources, floating);
    std::erase_if(diodes, floating);
    std::erase_if(generators, floating);
    // A probe of another kind stays even when it floats, and is later read as 0.
    std::erase_if(probes, [&](const Voltage_Probe& p) { return p.kind == 0 && floating(p); });
    // The merge has already absorbed the shorts, and their old numbers would mean other nodes
    // after the renumbering.
    shorts.clear();

    // Dense renumbering in ascending order of the old node.
    std::map<int32_t, int32_t> renumber;
    // Two passes are needed, since an index depends on the complete set of nodes. Nodes 2, 7 and 9
    // in use become 0, 1 and 2.
    for_each_two_terminal(*this, [&](int32_t& f, int32_t& t) {
        if (f != -1) renumber[f] = 0;
        if (t != -1) renumber[t] = 0;
    });
    int32_t next = 0;
    for (auto& [node, index] : renumber) index = next++;
    for_each_two_terminal(*this, [&](int32_t& f, int32_t& t) {
        if (f != -1) f = renumber[f];
        if (t != -1) t = renumber[t];
    });

    // Makes the next macro step run sizing_pass again, which drops factors kept for the old
    // matrix.
    prepared = false;
    // Must come before setup_couplings, which sums capacitance by final node index and sizes the
    // ring rows from matrix_size.
    static_size = order_unknowns();
    setup_couplings();
    check_path_integrity("END");
}

// Puts the unknowns that no diode touches first and returns their count S; the rest follow. With
// nodes 0 to 2, a diode at node 1, an inductor between 0 and 2 and a source at 1, the rows are
// node 0, node 2, inductor, node 1, source: S is 3 and matrix_size 5. When S covers the whole
// matrix, the solver can reuse factors.
uint64_t Circuit::order_unknowns() {
    std::set<int32_t> diode_nodes, nodes;
    for (const auto& d : diodes) {
        if (d.from >= 0) diode_nodes.insert(d.from);
        if (d.to >= 0) diode_nodes.insert(d.to);
    }
    for_each_two_terminal(*this, [&](int32_t& f, int32_t& t) {
        if (f >= 0) nodes.insert(f);
        if (t >= 0) nodes.insert(t);
    });
    // Ground counts as linear, so an element from a linear node to ground stays in the first
    // block.
    auto linear_end = [&](int32_t v) { return v == -1 || (v >= 0 && !diode_nodes.count(v)); };
    auto linear = [&](const auto& e) { return linear_end(e.from) && linear_end(e.to); };

    // Generators that drive through their source resistance have no branch current.
    std::vector<int32_t*> linear_generators, nonlinear_generators;
    for (auto& g : generators) {
        if (g.drives_through_source_resistance()) {
            g.branch = -1;
            continue;
        }
        (linear(g) ? linear_generators : nonlinear_generators).push_back(&g.branch);
    }
    // Inductors, then sources, then generators within each block.
    std::vector<int32_t*> linear_inductors, linear_sources, nonlinear_inductors, nonlinear_sources;
    // Pointers to the branch fields are collected so that rows can be handed out block by block.
    // They stay valid because no element list changes size before they are written.
    for (auto& l : inductors) (linear(l) ? linear_inductors : nonlinear_inductors).push_back(&l.branch);
    for (auto& v : voltage_sources) (linear(v) ? linear_sources : nonlinear_sources).push_back(&v.branch);

    std::map<int32_t, int32_t> new_index;
    int32_t counter = 0;
    for (int32_t v : nodes)
        if (!diode_nodes.count(v)) new_index[v] = counter++;
    for (int32_t* b : linear_inductors) *b = counter++;
    for (int32_t* b : linear_sources) *b = counter++;
    for (int32_t* b : linear_generators) *b = counter++;
    const uint64_t S = static_cast<uint64_t>(counter);
    for (int32_t v : nodes)
        if (diode_nodes.count(v)) new_index[v] = counter++;
    for (int32_t* b : nonlinear_inductors) *b = counter++;
    for (int32_t* b : nonlinear_sources) *b = counter++;
    for (int32_t* b : nonlinear_generators) *b = counter++;

    for_each_two_terminal(*this, [&](int32_t& f, int32_t& t) {
        // Every non-negative end was collected into nodes above, so at() finds it. Old numbers are
        // read and new ones written once per end, so no end is mapped twice.
        if (f >= 0) f = new_index.at(f);
        if (t >= 0) t = new_index.at(t);
    });
    matrix_size = static_cast<uint64_t>(counter);
    extra_unknowns = 0;
    // Dense storage grows with the square of the unknowns: 1000 of them take a million doubles,
    // about 8 MB.
    matrix.assign(matrix_size * matrix_size, 0.0);
    return S;
}

// Returns each node row once, in ascending order, including nodes that only a probe touches.
// sizing_pass gives these rows their leak to ground, so such a node still has a diagonal entry.
std::vector<int32_t> Circuit::node_unknowns() const {
    std::set<int32_t> nodes;
    for_each_two_terminal(*this, [&](int32_t f, int32_t t) {
        if (f >= 0) nodes.insert(f);
        if (t >= 0) nodes.insert(t);
    });
    return {nodes.begin(), nodes.end()};
}

void Circuit::check_path_integrity(const std::string& stage) const {
    // A search between every pair of probes, only to report on: skipped in quiet mode.
    if (!verbose_output()) return;
    debug_out() << "\n=== PATH INTEGRITY CHECKER [" << stage << "] ===" << std::endl;
    std::map<std::string, int32_t> probe_map;
    // Probes sharing a name overwrite each other here, so the last one is checked; a probe whose
    // from end is ground is left out.
    for (const auto& p : probes)
        if (p.from >= 0) probe_map[p.name] = p.from;
    std::map<int32_t, std::vector<int32_t>> graph;
    auto add = [&](int32_t f, int32_t t) {
        // Ground is kept out of the graph, so two probes joined only through ground are reported
        // as isolated.
        if (f < 0 || t < 0) return;
        graph[f].push_back(t);
        graph[t].push_back(f);
    };
    for (const auto& e : resistors) add(e.from, e.to);
    for (const auto& e : capacitors) add(e.from, e.to);
    for (const auto& e : inductors) add(e.from, e.to);
    for (const auto& e : voltage_sources) add(e.from, e.to);
    for (const auto& e : diodes) add(e.from, e.to);
    for (const auto& e : skin_effect_a) add(e.from, e.to);
    for (const auto& [a, b] : shorts) add(a, b);

    bool broken = false;
    for (auto a = probe_map.begin(); a != probe_map.end(); ++a) {
        for (auto b = std::next(a); b != probe_map.end(); ++b) {
            const int32_t u = a->second, v = b->second;
            int32_t distance = -1;
            if (u == v) {
                distance = 0;
            } else {
                // Breadth-first, so the first time v is taken from the queue its distance is the
                // smallest number of hops.
                std::deque<std::pair<int32_t, int32_t>> queue{{u, 0}};
                std::set<int32_t> seen{u};
                while (!queue.empty()) {
                    const auto [w, d] = queue.front();
                    queue.pop_front();
                    if (w == v) {
                        distance = d;
                        break;
                    }
                    auto it = graph.find(w);
                    if (it == graph.end()) continue;
                    for (int32_t nb : it->second)
                        if (seen.insert(nb).second) queue.emplace_back(nb, d + 1);
                }
            }
            if (distance >= 0) {
                debug_out() << "[PASS] " << a->first << " <-> " << b->first << " : " << distance << " hops."
                            << std::endl;
            } else {
                debug_out() << "[FAIL] " << a->first << " <-> " << b->first << " : ISOLATED." << std::endl;
                broken = true;
            }
        }
    }
    if (broken) debug_out() << "!!! TOPOLOGY BROKEN AT STAGE: " << stage << " !!!" << std::endl;
    debug_out() << "=================================================\n" << std::endl;
}

// The order matters: pooled sums first, then the time constants that use them, then the windows,
// then the pool capacitors that take the windows over. The history is sized last, when the longest
// delay is known.
void Circuit::setup_couplings() {
    std::map<std::string, size_t> cap_labels;
    // If a label occurs twice, the later capacitor takes it.
    for (size_t i = 0; i < capacitors.size(); ++i) cap_labels[capacitors[i].label] = i;
    const size_t n = capacitors.size();
    std::vector<double> pooled(n, 0.0);
    std::vector<double> node_capacitance;
    for (const auto& c : capacitors)
        for (int32_t end : {c.from, c.to})
            if (end >= 0) {
                if (static_cast<size_t>(end) >= node_capacitance.size()) node_capacitance.resize(static_cast<size_t>(end) + 1, 0.0);
                node_capacitance[static_cast<size_t>(end)] += c.value;
            }
    for (const auto& r : capacitive_couplings) {
        auto it = cap_labels.find(r.first_label);
        if (it != cap_labels.end()) pooled[it->second] += r.magnitude;
    }
    // Gives the square root by which coupling stretches a time constant. With 1 pF pooled and 3 pF
    // at the node it is sqrt(4 / 3), about 1.15. An unknown label, a grounded capacitor or almost
    // no capacitance leaves it at 1.
    auto factor = [&](const std::string& label) {
        auto it = cap_labels.find(label);
        if (it == cap_labels.end()) return 1.0;
        const Component_C& c = capacitors[it->second];
        const int32_t node = c.from >= 0 ? c.from : c.to;
        if (node < 0) return 1.0;
        const double T = static_cast<size_t>(node) < node_capacitance.size() ? node_capacitance[static_cast<size_t>(node)] : 0.0;
        return T > 1e-25 ? std::sqrt((pooled[it->second] + T) / T) : 1.0;
    };
    for (auto& r : capacitive_couplings) r.time_constant *= std::max(factor(r.first_label), factor(r.second_label));
    for (auto& r : inductive_couplings) r.time_constant *= std::max(factor(r.first_label), factor(r.second_label));
    // These calls read the adjusted time constants and empty both record lists.
    build_coupling_windows(*this, capacitive_couplings, false);
    build_coupling_windows(*this, inductive_couplings, true);

    // The bound is the count before any pool is added, so pools are not visited and other_index in
    // existing windows still points at the original capacitors.
    for (size_t j = 0; j < n; ++j) {
        const double E = pooled[j];
        // A capacitor of value 0 has no charge to share: it gets no pool.
        if (!(E > 0.0) || capacitors[j].value == 0.0) continue;
        // E of 3 pF on a capacitor of 1 pF doubles its time constant: sqrt(4 / 1).
        capacitors[j].filter_tau *= std::sqrt((E + capacitors[j].value) / capacitors[j].value);
        const int32_t node = capacitors[j].from >= 0 ? capacitors[j].from : capacitors[j].to;
        Component_C pool(E, node, -1);
        pool.label = capacitors[j].label + "_mutual_pool";
        pool.pooled_capacitance = E;
        pool.filter_tau = capacitors[j].filter_tau;
        // The windows move to the pool so that the delayed current is injected once. Leaving a
        // copy on the capacitor would count it twice.
        pool.coupling_windows = std::move(capacitors[j].coupling_windows);
        capacitors[j].coupling_windows.clear();
        capacitors.push_back(std::move(pool));
    }

    double D = 0.0;
    // This loop also covers the pools, which now hold windows moved from their capacitors.
    for (const auto& c : capacitors)
        for (const auto& w : c.coupling_windows) D = std::max(D, w.delay_end);
    for (const auto& l : inductors)
        for (const auto& w : l.coupling_windows) D = std::max(D, w.delay_end);

    std::map<std::string, size_t> ind_labels;
    for (size_t i = 0; i < inductors.size(); ++i) ind_labels[inductors[i].label] = i;
    for (const auto& req : mutual_requests) {
        auto a = ind_labels.find(req.first_label), b = ind_labels.find(req.second_label);
        if (a == ind_labels.end() || b == ind_labels.end() || a->second == b->second) continue;
        const Component_L& la = inductors[a->second];
        const Component_L& lb = inductors[b->second];
        const double P = std::sqrt(std::fabs(la.value * lb.value));
        const double k = req.mutual_inductance / P;
        // Holding the coefficient within 0.999 of zero keeps the pair's inductance matrix positive
        // definite. For 4 nH and 1 nH, P is 2 nH; a request of 2.5 nH gives k = 1.25, which is cut
        // to 0.999 and yields 1.998 nH.
        const double kc = k < 0.999 ? std::max(k, -0.999) : 0.999;
        Component_MutualL m(kc * P);
        m.first_inductor = static_cast<int32_t>(a->second);
        m.second_inductor = static_cast<int32_t>(b->second);
        m.first_inductor_name = la.name;
        m.second_inductor_name = lb.name;
        m.coupling_coefficient = kc;
        mutual_inductances.push_back(std::move(m));
    }
    mutual_requests.clear();
    mutual_requests.shrink_to_fit();

    // The rings must reach back over the longest coupling delay; a step that is not a positive
    // number leaves only the minimum.
    double rows = 10.0;
    // A longest delay of 1 ns at 10 ps per bin gives 100 + 10 = 110 rows. The clamp below holds
    // the count between 4 and ten million.
    if (dt_per_bin > 0.0 && std::isfinite(dt_per_bin)) rows = std::ceil(D / dt_per_bin) + 10.0;
    const size_t R = static_cast<size_t>(std::max(4.0, std::min(rows, 1e7)));
    const size_t width = static_cast<size_t>(matrix_size + extra_unknowns);
    history.resize(R, std::vector<double>(width, 0.0));
    filtered_history = history;
    history_index = 0;
}

// Sorting brings the records of one label pair together in order of delay, and each run is then
// condensed into a few windows on the first element. A run with an unknown label is dropped, and
// the list is freed in the end.
void build_coupling_windows(Circuit& circuit, std::vector<Coupling_Record>& list, bool inductive) {
    if (list.empty()) return;
    std::sort(list.begin(), list.end(), [](const Coupling_Record& a, const Coupling_Record& b) {
        if (a.first_label != b.first_label) return a.first_label < b.first_label;
        if (a.second_label != b.second_label) return a.second_label < b.second_label;
        return a.delay_start < b.delay_start;
    });
    std::map<std::string, int32_t> index;
    if (inductive)
        for (size_t i = 0; i < circuit.inductors.size(); ++i) index[circuit.inductors[i].label] = static_cast<int32_t>(i);
    else
        for (size_t i = 0; i < circuit.capacitors.size(); ++i) index[circuit.capacitors[i].label] = static_cast<int32_t>(i);
    auto windows_of = [&](int32_t r) -> std::vector<Coupling_Window>& {
        return inductive ? circuit.inductors[static_cast<size_t>(r)].coupling_windows
                         : circuit.capacitors[static_cast<size_t>(r)].coupling_windows;
    };
    size_t g = 0;
    while (g < list.size()) {
        size_t end = g + 1;
        while (end < list.size() && list[end].first_label == list[g].first_label &&
               list[end].second_label == list[g].second_label)
            ++end;
        auto ri = index.find(list[g].first_label), oi = index.find(list[g].second_label);
        if (ri != index.end() && oi != index.end()) {
            const int32_t r = ri->second, o = oi->second;
            // The narrowest window allowed: 2 pi times the time constant of the run's first
            // record, but at least four bins, so that the history can resolve the difference
            // across it.
            const double W = std::max(6.283185307179586 * list[g].time_constant, 4.0 * circuit.dt_per_bin);
            // A negative s means that no window is open, which relies on delays not being
            // negative.
            double s = -1.0, e = 0.0, S = 0.0;
            auto emit = [&] {
                windows_of(r).push_back({o, std::fabs(S), s, e, (!inductive || S >= 0.0) ? 1.0 : -1.0});
            };
            for (size_t i = g; i < end; ++i) {
                const Coupling_Record& rec = list[i];
                const double c = inductive ? rec.magnitude * rec.factor : rec.magnitude;
                if (s < 0.0) {
                    s = rec.delay_start;
                    e = rec.delay_end;
                    S = c;
                } else {
                    S += c;
                    // Records are sorted by start only, so an earlier one may end later than this
                    // one.
                    e = std::max(e, rec.delay_end);
                }
                // With W = 40 ps, records 0-20, 20-45 and 45-60 give a window 0-45 once the span
                // reaches 45. The last record is only 15 wide, so it is widened to 45-85. Sums
                // that cancel to almost nothing give no window.
                if (e - s >= W) {
                    if (std::fabs(S) > 1e-25) emit();
                    s = -1.0;
                    S = 0.0;
                } else if (i + 1 == end) {
                    if (std::fabs(S) > 1e-25) {
                        e = s + W;
                        emit();
                    }
                }
            }
        }
        g = end;
    }
    list.clear();
    list.shrink_to_fit();
}

// Estimates RC, L/R and LC time constants from each element's immediate surroundings, without
// solving the circuit. The result is infinity when no finite positive one exists.
double smallest_time_constant(const Circuit& c) {
    // Per node: conductance of the resistors (and generator source resistors) at it, whether a
    // source holds it, and its capacitance. Ground (-1) is held.
    std::map<int32_t, double> conductance, capacitance;
    std::set<int32_t> held;
    for (const auto& r : c.resistors) {
        if (!(r.value > 0.0) || !std::isfinite(r.value)) continue;
        conductance[r.from] += 1.0 / r.value;
        conductance[r.to] += 1.0 / r.value;
    }
    for (const auto& v : c.voltage_sources) {
        // An ideal source is taken to hold both of its ends, so each counts as having no
        // resistance to a held node.
        held.insert(v.from);
        held.insert(v.to);
    }
    for (const auto& g : c.generators) {
        if (g.drives_through_source_resistance()) {
            conductance[g.from] += 0.02;
            conductance[g.to] += 0.02;
        } else {
            held.insert(g.from);
            held.insert(g.to);
        }
    }
    for (const auto& cap : c.capacitors) {
        capacitance[cap.from] += cap.value;
        capacitance[cap.to] += cap.value;
    }
    // Resistance from a node to a held node: 0 when held, 1 / conductance, or none.
    auto resistance_at = [&](int32_t n) {
        if (n < 0 || held.count(n)) return 0.0;
        auto it = conductance.find(n);
        return it != conductance.end() && it->second > 0.0 ? 1.0 / it->second
                                                           : std::numeric_limits<double>::infinity();
    };
    double smallest = std::numeric_limits<double>::infinity();
    auto consider = [&](double tau) {
        if (tau > 0.0 && std::isfinite(tau)) smallest = std::min(smallest, tau);
    };
    // 1 pF from a node with two 100 ohm resistors to ground gives 1 pF * (50 + 0), or 50 ps. A
    // node without a resistor makes the product infinite, and consider ignores it.
    for (const auto& cap : c.capacitors) consider(cap.value * (resistance_at(cap.from) + resistance_at(cap.to)));
    for (const auto& l : c.inductors) {
        // 5 nH against 50 ohm gives 100 ps. Two held ends divide by 0 and an end without
        // resistance data divides by infinity; consider discards both results.
        consider(l.value / (resistance_at(l.from) + resistance_at(l.to)));
        for (int32_t end : {l.from, l.to}) {
            if (end < 0) continue;
            auto it = capacitance.find(end);
            // The resonance with the capacitance at either end: 1 nH and 1 pF give about 32 ps.
            if (it != capacitance.end()) consider(std::sqrt(l.value * it->second));
        }
    }
    return smallest;
}
