/*
 * Writes readable dumps of a circuit, its solution vectors and its node merging to the debug
 * stream. Each public function returns early unless verbose output is on, so quiet runs skip the
 * formatting and the searches. Text is mostly gathered in a string stream first and then sent in
 * blocks. The circuit and vectors are only read, so a dump can be placed between solver steps
 * without changing the result.
 */
#include "circuit_diagnostics.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <set>
#include <sstream>

#include "circuit.h"
#include "debug_output.h"

namespace {

// The dash count equals the node number, so the ends can be compared by eye. Zero and negative
// ends give no dashes, which also keeps a negative number out of the size conversion.
std::string bar(int32_t k) { return k > 0 ? std::string(static_cast<size_t>(k), '-') : std::string(); }

// A template because probes are printed too, and they have from and to but do not derive from the
// element base class.
template <typename E>
void print_ends(std::ostringstream& out, const char* from_tag, const char* to_tag, const E& e) {
    out << "\n" << from_tag << "\t" << e.from << "\t" << bar(e.from) << "\n" << to_tag << "\t" << e.to << "\t" << bar(e.to);
}

}  // namespace

void print_netlist(const Circuit& c) {
    if (!verbose_output()) return;  // dumps for the developer: nothing to build in quiet mode
    std::ostringstream out;
    for (const auto& r : c.resistors) print_ends(out, "R from", "R to  ", r);
    debug_out() << out.str() << std::flush;
    // Empties the buffer, or the resistors would be printed again with the next block.
    out.str("");
    for (const auto& e : c.capacitors) {
        print_ends(out, "C from", "C to  ", e);
        out << "\n" << e.value;
    }
    debug_out() << out.str() << std::flush;
    out.str("");
    for (const auto& l : c.inductors) {
        print_ends(out, "L from", "L to  ", l);
        out << "\n" << l.value;
        // Sums the capacitance touching each end; a capacitor with both ends on the node counts
        // once. The printed LC is the plain product, not its root: 1 nH with 1 pF gives 1e-21, a
        // time scale of about 32 ps. Every inductor scans all capacitors, so large circuits take
        // long here.
        double c_from = 0.0, c_to = 0.0;
        for (const auto& cap : c.capacitors) {
            if (cap.from == l.from || cap.to == l.from) c_from += cap.value;
            if (cap.from == l.to || cap.to == l.to) c_to += cap.value;
        }
        out << " LC to " << l.value * c_to << " LC from " << l.value * c_from << " C_to " << c_to << " C_from " << c_from;
        debug_out() << out.str() << std::endl;
        out.str("");
    }
    for (const auto& v : c.voltage_sources) print_ends(out, "V from", "V to  ", v);
    for (const auto& p : c.probes) {
        print_ends(out, "VRfrom", "VRto  ", p);
        out << " name " << p.name << " ";
    }
    for (const auto& d : c.diodes) print_ends(out, "D from", "D to  ", d);
    for (const auto& g : c.generators) print_ends(out, "SQfrom", "SQto  ", g);
    debug_out() << out.str() << std::flush;
}

std::ostream& print_values(const std::vector<double>& values, const std::string& label) {
    // The stream is returned in quiet mode as well, so callers can go on writing to the result.
    if (!verbose_output()) return debug_out();
    std::ostringstream out;
    out << label << "[";
    // Each value is followed by a separator, the last one too: 1 and 2.5 under label x print as
    // x[1, 2.5, ].
    for (double v : values) out << v << ", ";
    out << "]\n";
    return debug_out() << out.str();
}

void print_value_rows(const std::vector<std::vector<double>>& rows, const std::string& label) {
    if (!verbose_output()) return;
    std::ostringstream out;
    out << label << ":\n";
    for (const auto& row : rows) {
        out << "[";
        for (double v : row) out << v << ", ";
        out << "]\n";
    }
    debug_out() << out.str() << std::flush;
}

void trace_nan(const Circuit& c, const std::vector<double>& x, const std::string& label) {
    if (!verbose_output()) return;
    // The vector's size stands for nothing found. Only the first NaN or infinity is traced, since
    // one bad entry soon spreads to others.
    size_t found = x.size();
    for (size_t i = 0; i < x.size(); ++i)
        if (std::isnan(x[i]) || std::fabs(x[i]) > std::numeric_limits<double>::max()) {
            found = i;
            break;
        }
    if (found == x.size()) return;
    const int32_t i = static_cast<int32_t>(found);
    std::ostringstream out;
    out << "\n[NaN DETECTED] in " << label << " at Index " << i << "\n";
    out << "--- Tracing Components connected to Index " << i << " ---\n";
    auto trace = [&](const char* kind, uint64_t j, const auto& e) {
        // Two separate tests, so an element with both ends on the index is listed twice.
        if (e.from == i) out << " -> " << kind << "[" << j << "] (Node Connection) Val: " << e.value << "\n";
        if (e.to == i) out << " -> " << kind << "[" << j << "] (Node Connection) Val: " << e.value << "\n";
    };
    for (uint64_t j = 0; j < c.resistors.size(); ++j) trace("Resistor", j, c.resistors[j]);
    for (uint64_t j = 0; j < c.capacitors.size(); ++j) trace("Capacitor", j, c.capacitors[j]);
    for (uint64_t j = 0; j < c.inductors.size(); ++j) {
        const Component_L& l = c.inductors[j];
        trace("Inductor", j, l);
        // Node voltages and branch currents share one index range, so the index may be an
        // inductor's current. A negative branch maps past the end of the system and cannot match
        // while x is no longer than the system.
        if (c.branch_row(l.branch) == i)
            out << " -> " << "Inductor_Current" << "[" << j << "] (Aux/Current Branch) Val: " << l.value << "\n";
    }
    for (uint64_t j = 0; j < c.voltage_sources.size(); ++j) trace("V_Source", j, c.voltage_sources[j]);
    out << "---------------------------------------------------------\n";
    debug_out() << out.str() << std::flush;
}

// Draws the elements as a directed graph from each from to its to. The first successor continues
// the row to the right, and the others open new rows below at their parent's column. For 1-2, 1-3
// and 2-4 the first row reads 1 2 4 and the second 3.
void print_connection_layout(const std::vector<Component_L>& elements) {
    if (!verbose_output()) return;
    std::map<int32_t, std::vector<int32_t>> adjacency;
    std::set<int32_t> all, targets;
    for (const auto& e : elements) {
        adjacency[e.from].push_back(e.to);
        all.insert(e.from);
        all.insert(e.to);
        targets.insert(e.to);
    }
    std::map<int32_t, std::map<int32_t, int32_t>> grid;
    std::map<int32_t, std::pair<int32_t, int32_t>> placed;
    int32_t row_counter = 0;
    // Depth first with an explicit stack, so long chains cannot exhaust the call stack. A later
    // sibling opens its row when it is reached, as a recursive placement would.
    auto place_all = [&](int32_t root) {
        ++row_counter;
        struct Frame {
            int32_t node, row, column;
            bool new_row;
        };
        std::vector<Frame> stack{{root, row_counter, 0, false}};
        while (!stack.empty()) {
            Frame f = stack.back();
            stack.pop_back();
            if (f.new_row) {
                // Checked before the row is counted, so a sibling already drawn elsewhere leaves
                // no empty row.
                if (placed.count(f.node)) continue;
                ++row_counter;
                f.row = row_counter;
            }
            // Each node is drawn once, which also ends the walk on loops.
            if (placed.count(f.node)) continue;
            grid[f.row][f.column] = f.node;
            placed[f.node] = {f.row, f.column};
            auto it = adjacency.find(f.node);
            if (it == adjacency.end() || it->second.empty()) continue;
            // Siblings go on the stack in reverse and the first successor last, so its whole chain
            // is drawn before the second sibling is reached.
            for (size_t k = it->second.size(); k-- > 1;) stack.push_back({it->second[k], 0, f.column, true});
            stack.push_back({it->second[0], f.row, f.column + 1, false});
        }
    };
    // Nodes that no element leads to are drawn first, so chains begin at their left end.
    for (int32_t v : all)
        if (!targets.count(v) && !placed.count(v)) place_all(v);
    // What remains lies on a loop or behind one and has no natural start, so the lowest number
    // left begins.
    for (int32_t v : all)
        if (!placed.count(v)) place_all(v);
    debug_out() << "--- Visual Connection Layout ---" << std::endl;
    if (grid.empty()) {
        debug_out() << "(No elements to draw)" << std::endl;
        return;
    }
    for (const auto& [row, cells] : grid) {
        // The map is sorted by column, so its last key is the row's width. Columns without a node
        // are filled with blanks.
        const int32_t m = cells.rbegin()->first;
        std::string line;
        for (int32_t col = 0; col <= m; ++col) {
            auto it = cells.find(col);
            std::string cell = it == cells.end() ? std::string() : std::to_string(it->second);
            // Padding to three characters keeps numbers below 100 in line.
            if (cell.size() < 3) cell.resize(3, ' ');
            line += cell;
        }
        debug_out() << line << std::endl;
    }
    debug_out() << "--------------------------------" << std::endl;
}

void audit_topology(const std::map<int32_t, int32_t>& merge_map, const std::string& label) {
    if (!verbose_output()) return;
    debug_out() << "\n--- TOPOLOGY AUDIT: " << label << " ---" << std::endl;
    std::map<int32_t, std::vector<int32_t>> groups;
    // Turns the node-to-representative map around; both levels come out in ascending order.
    for (const auto& [node, rep] : merge_map) groups[rep].push_back(node);
    for (const auto& [rep, nodes] : groups) {
        if (nodes.size() > 1) {
            std::ostringstream out;
            out << "  [MERGE] Representative " << rep << " contains nodes: ";
            for (int32_t v : nodes) out << v << " ";
            debug_out() << out.str() << std::endl;
        }
        // A group on -1 is listed even with a single node, and with several it appears under both
        // headings. For 1 and 2 mapped to 1 and 3 mapped to -1, the output is one merge line and
        // one ground line.
        if (rep == -1) {
            std::ostringstream out;
            out << "  [GROUNDED] Nodes mapped to Ground: ";
            for (int32_t v : nodes) out << v << " ";
            debug_out() << out.str() << std::endl;
        }
    }
    debug_out() << "------------------------------------------" << std::endl;
}
