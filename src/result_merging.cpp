#include <algorithm>
#include <unordered_map>

#include "floating_elimination.h"
#include "result_table.h"

namespace {

using Net_Map = std::unordered_map<int32_t, int32_t>;

int32_t find_net_root(Net_Map& parent, int32_t index) {
    auto it = parent.find(index);
    if (it == parent.end()) {
        parent[index] = index;
        return index;
    }
    int32_t root = index;
    while (parent[root] != root) root = parent[root];
    while (parent[index] != root) {  // path compression
        const int32_t next = parent[index];
        parent[index] = root;
        index = next;
    }
    return root;
}

void join(Net_Map& parent, int32_t a, int32_t b) {
    const int32_t ra = find_net_root(parent, a);
    const int32_t rb = find_net_root(parent, b);
    parent[ra] = rb;
}

void add_into(Simulation_result& a, const Simulation_result& b) {
    a.capacitance += b.capacitance;
    a.capacitance_touched += b.capacitance_touched;
    a.uncertainty += b.uncertainty;
    a.uncertainty_touched += b.uncertainty_touched;
    a.uncertainty_change += b.uncertainty_change;
    for (size_t k = 0; k < a.capacitance_per_position.size(); ++k) {
        if (k < b.capacitance_per_position.size()) a.capacitance_per_position[k] += b.capacitance_per_position[k];
        if (k < a.uncertainty_per_position.size() && k < b.uncertainty_per_position.size())
            a.uncertainty_per_position[k] += b.uncertainty_per_position[k];
    }
}

void add_capacitor_components(Result_table& table, const std::vector<Merge_Component>& components, bool delta) {
    for (const auto& comp : components) {
        if (comp.kind != 0 || comp.end_a < -1 || comp.end_b < -1 || comp.end_a == comp.end_b) continue;
        auto is_end = [&](int64_t index) { return index == comp.end_a || index == comp.end_b; };
        auto add = [&](Simulation_result& r) {
            r.capacitance += comp.value;
            if (delta) return;
            r.capacitance_touched += comp.value;
            for (double& x : r.capacitance_per_position) x += comp.value;
        };
        for (auto& row : table) {
            if (!is_end(row.index)) continue;
            add(row);
            for (auto& e : row.children)
                if (is_end(e.index)) add(e);
        }
    }
}

// The self entry used for the inner-coupling and self sums: the last one, or the first entry
// of a row that has none.
Simulation_result* self_entry(Simulation_result& row) {
    Simulation_result* found = nullptr;
    for (auto& e : row.children)
        if (e.index == row.index) found = &e;
    if (found == nullptr && !row.children.empty()) found = &row.children.front();
    return found;
}

}  // namespace

void merge_connected_electrodes(Result_table& table, const std::vector<Merge_Component>& components, bool delta,
                                const std::vector<std::string>& names, const std::vector<bool>& floating,
                                const std::vector<bool>& linked, bool connect_same_names) {
    if (table.empty()) return;

    add_capacitor_components(table, components, delta);

    Net_Map parent;
    for (const auto& comp : components) {
        if (comp.kind != 1 || comp.end_a < -1 || comp.end_b < -1) continue;
        join(parent, comp.end_a, comp.end_b);
    }
    if (connect_same_names) {
        for (size_t i = 0; i < names.size(); ++i)
            for (size_t j = i + 1; j < names.size(); ++j)
                if (names[i] == names[j]) join(parent, static_cast<int32_t>(i), static_cast<int32_t>(j));
    }

    // Nets: groups of two or more indices under one root.
    std::unordered_map<int32_t, std::vector<int32_t>> groups;
    std::vector<int32_t> keys;
    for (const auto& kv : parent) keys.push_back(kv.first);
    std::sort(keys.begin(), keys.end());
    for (int32_t k : keys) groups[find_net_root(parent, k)].push_back(k);
    std::vector<std::vector<int32_t>> nets;
    std::vector<int32_t> roots;
    for (const auto& kv : groups) roots.push_back(kv.first);
    std::sort(roots.begin(), roots.end());
    for (int32_t r : roots)
        if (groups[r].size() >= 2) nets.push_back(groups[r]);
    std::unordered_map<int64_t, size_t> member_of;
    for (size_t n = 0; n < nets.size(); ++n)
        for (int32_t m : nets[n]) member_of[m] = n;
    auto net_of = [&](int64_t index) -> long {
        auto it = member_of.find(index);
        return it == member_of.end() ? -1 : static_cast<long>(it->second);
    };

    std::vector<std::string> net_names(nets.size());
    for (size_t n = 0; n < nets.size(); ++n) {
        for (const auto& e : table.front().children) {
            if (net_of(e.index) != static_cast<long>(n)) continue;
            if (!net_names[n].empty()) net_names[n] += "+";
            net_names[n] += e.name;
        }
    }

    // Column sums: one entry per foreign net in every row.
    for (auto& row : table) {
        const long own = net_of(row.index);
        for (size_t n = 0; n < nets.size(); ++n) {
            if (static_cast<long>(n) == own) continue;
            Simulation_result* head = nullptr;
            for (auto& e : row.children) {
                if (net_of(e.index) != static_cast<long>(n)) continue;
                if (head == nullptr) head = &e;
                else add_into(*head, e);
            }
        }
    }

    // Row sums: the head row of a net collects the couplings of its other member rows.
    std::vector<std::vector<size_t>> member_rows(nets.size());
    for (size_t r = 0; r < table.size(); ++r) {
        const long n = net_of(table[r].index);
        if (n >= 0) member_rows[n].push_back(r);
    }
    for (size_t n = 0; n < nets.size(); ++n) {
        if (member_rows[n].size() < 2) continue;
        Simulation_result& head = table[member_rows[n][0]];
        for (size_t k = 0; k < head.children.size(); ++k) {
            if (net_of(head.children[k].index) == static_cast<long>(n)) continue;
            for (size_t m = 1; m < member_rows[n].size(); ++m) {
                const Simulation_result& other = table[member_rows[n][m]];
                if (k < other.children.size()) add_into(head.children[k], other.children[k]);
            }
        }
    }

    // Inner couplings of a net are no couplings any more: they leave the self value.
    for (auto& row : table) {
        const long n = net_of(row.index);
        if (n < 0) continue;
        Simulation_result* self = self_entry(row);
        if (self == nullptr) continue;
        for (auto& e : row.children) {
            if (&e == self || e.index == row.index || net_of(e.index) != n) continue;
            self->capacitance -= e.capacitance;
            e.capacitance = 0.0;
            self->capacitance_touched -= e.capacitance_touched;
            e.capacitance_touched = 0.0;
            for (size_t k = 0; k < e.capacitance_per_position.size(); ++k) {
                if (k < self->capacitance_per_position.size()) self->capacitance_per_position[k] -= e.capacitance_per_position[k];
                e.capacitance_per_position[k] = 0.0;
            }
            self->uncertainty += e.uncertainty;
            self->uncertainty_touched += e.uncertainty_touched;
            self->uncertainty_change += e.uncertainty_change;
            for (size_t k = 0; k < self->uncertainty_per_position.size() && k < e.uncertainty_per_position.size(); ++k)
                self->uncertainty_per_position[k] += e.uncertainty_per_position[k];
        }
    }

    for (size_t n = 0; n < nets.size(); ++n) {
        if (member_rows[n].size() < 2) continue;
        Simulation_result* head_self = self_entry(table[member_rows[n][0]]);
        if (head_self == nullptr) continue;
        for (size_t m = 1; m < member_rows[n].size(); ++m) {
            Simulation_result* other_self = self_entry(table[member_rows[n][m]]);
            if (other_self != nullptr) add_into(*head_self, *other_self);
        }
    }

    for (auto& row : table) {
        for (const auto& e : row.children) {
            if (e.index != row.index) continue;
            row.capacitance = e.capacitance;
            row.capacitance_touched = e.capacitance_touched;
            row.capacitance_per_position = e.capacitance_per_position;
            row.uncertainty = e.uncertainty;
            row.uncertainty_touched = e.uncertainty_touched;
            row.uncertainty_change = e.uncertainty_change;
            row.uncertainty_per_position = e.uncertainty_per_position;
            break;
        }
    }

    for (auto& row : table) {
        if (const long n = net_of(row.index); n >= 0) row.name = net_names[n];
        for (auto& e : row.children)
            if (const long n = net_of(e.index); n >= 0) e.name = net_names[n];
    }

    // One row and one entry per net.
    {
        std::vector<bool> seen(nets.size(), false);
        Result_table kept;
        for (auto& row : table) {
            const long n = net_of(row.index);
            if (n >= 0) {
                if (seen[n]) continue;
                seen[n] = true;
            }
            kept.push_back(std::move(row));
        }
        table = std::move(kept);
        for (auto& row : table) {
            std::vector<bool> entry_seen(nets.size(), false);
            std::vector<Simulation_result> entries;
            for (auto& e : row.children) {
                const long n = net_of(e.index);
                if (n >= 0) {
                    if (entry_seen[n]) continue;
                    entry_seen[n] = true;
                }
                entries.push_back(std::move(e));
            }
            row.children = std::move(entries);
        }
    }

    // Floating electrodes touched by a capacitor are folded out of every other row; a floating
    // row shows its couplings with the other linked floating electrodes folded out, not itself.
    auto electrode_flag = [](const std::vector<bool>& flags, int64_t index) {
        return index >= 0 && static_cast<size_t>(index) < flags.size() && flags[index];
    };
    std::vector<bool> row_floating(table.size()), row_linked(table.size());
    for (size_t r = 0; r < table.size(); ++r) {
        row_floating[r] = electrode_flag(floating, table[r].index);
        row_linked[r] = electrode_flag(linked, table[r].index);
    }
    Result_table reduced = eliminate_floating_electrodes(table, row_floating, row_linked, delta);
    for (size_t p = 0; p < table.size(); ++p) {
        if (!row_floating[p]) continue;
        std::vector<bool> without_p = row_floating;
        without_p[p] = false;
        reduced[p] = eliminate_floating_electrodes(table, without_p, row_linked, delta)[p];
    }
    table = remove_floating_entries(std::move(reduced), floating);
}
