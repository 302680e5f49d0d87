#include "korGUI/electrode_grouping.h"

#include <wx/propgrid/propgrid.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_set>

bool results_sort_descending = false;

std::vector<int> collect_connected_electrodes(const std::vector<Custom_Component>& components, int s) {
    std::vector<int> stack{s}, result;
    std::unordered_set<int> visited;
    while (!stack.empty()) {
        const int a = stack.back();
        stack.pop_back();
        if (!visited.insert(a).second) continue;
        result.push_back(a);
        for (const Custom_Component& c : components) {
            if (c.type == custom_capacitor) continue;
            if (c.from == a) stack.push_back(c.to);
            else if (c.to == a) stack.push_back(c.from);
        }
    }
    return result;
}

std::vector<int64_t> group_connected_electrodes(const Custom_Components& components, int64_t e) {
    if (!components.enabled) return {e};
    const auto& items = components.items;
    std::vector<bool> taken(items.size(), false);
    std::vector<int64_t> set;
    auto member = [&set](int64_t v) { return std::find(set.begin(), set.end(), v) != set.end(); };
    for (size_t k = 0; k < items.size(); ++k) {
        const Custom_Component& c = items[k];
        if (c.type != custom_resistor || c.from < -1 || c.to < -1 || (c.from != e && c.to != e)) continue;
        set.push_back(c.from);
        if (c.to != c.from) set.push_back(c.to);
        taken[k] = true;
        break;
    }
    if (set.empty()) return {};
    for (bool added = true; added;) {
        added = false;
        for (size_t k = 0; k < items.size(); ++k) {
            const Custom_Component& c = items[k];
            if (taken[k] || c.type != custom_resistor) continue;
            const bool has_from = member(c.from), has_to = member(c.to);
            if (has_from == has_to) continue;
            set.push_back(has_from ? c.to : c.from);
            taken[k] = true;
            added = true;
        }
    }
    return set;
}

std::vector<int64_t> resistor_joined_electrodes(const std::vector<Custom_Component>& components, int64_t first) {
    std::vector<int64_t> list{first};
    for (bool added = true; added;) {
        added = false;
        for (size_t i = 0; i < list.size(); ++i) {
            const int64_t u = list[i];
            for (const Custom_Component& c : components) {
                if (c.type != custom_resistor) continue;
                int64_t other = -1;
                if (c.from == u) other = c.to;
                else if (c.to == u) other = c.from;
                else continue;
                if (other < 0 || std::find(list.begin(), list.end(), other) != list.end()) continue;
                list.push_back(other);
                added = true;
            }
        }
    }
    return list;
}

double leading_number(const std::string& text) {
    const char* begin = text.c_str();
    const char* digits = begin + ((*begin == '+' || *begin == '-') ? 1 : 0);
    if (!((*digits >= '0' && *digits <= '9') || *digits == '.')) return 0.0;  // no "inf", "nan" or hex
    char* end = nullptr;
    const double v = std::strtod(begin, &end);
    return end == begin ? 0.0 : v;
}

int compare_results_by_value(wxPropertyGrid*, wxPGProperty* p, wxPGProperty* q) {
    const double a = leading_number(p->GetValueAsString().utf8_string());
    const double b = leading_number(q->GetValueAsString().utf8_string());
    if (!results_sort_descending) return a > b ? 1 : -1;
    return b > a ? 1 : -1;
}
