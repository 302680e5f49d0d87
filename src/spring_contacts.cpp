/*
 * Samples points on both ends of a spring, looks up which electrode number lies under them and
 * lets the numbers vote for one electrode per end. An electrode number is a solver index plus 2,
 * so smaller numbers never win. find_spring_contacts then undoes the solver names recorded in
 * spring.names by the last run, picks one common name and records the replaced names for the next
 * run. That record and the solver list are the state that carries over between calls.
 */
#include "spring_contacts.h"

#include <cmath>
#include <sstream>
#include <string>

#include "cube_overworld.h"
#include "floating_random_walk.h"
#include "model.h"
#include "primitive_model.h"
#include "world.h"
#include "world_model.h"

namespace {

constexpr double two_pi = 6.283185307179586;

std::vector<V3d> contact_points(const Primitive_Model& spring, double D, double x, double y, double h) {
    std::vector<V3d> points;
    switch (spring.electrical_connection) {
    case 0:  // conductive rim
        for (int k = 0; k < 32; ++k)
            points.emplace_back(x + D / 2 * std::cos(two_pi * k / 32), y + D / 2 * std::sin(two_pi * k / 32), h);
        break;
    case 1:  // conductive centre
        // Four copies of one point, so that a single hit already passes the two-contact minimum in
        // majority_electrode.
        points.assign(4, V3d(x, y, h));
        break;
    case 2:  // conductive cross
        for (int j = 0; j <= 32; ++j) {
            // Runs from -D/2 to D/2 in 32 steps: with D = 3.2 the offsets are -1.6, -1.5 and so on
            // to 1.6. The centre (j = 16) is added by both arms and so votes twice.
            const double a = j * D / 32 - D / 2;
            points.emplace_back(x + a, y, h);
            points.emplace_back(x, y + a, h);
        }
        break;
    default:
        break;
    }
    return points;
}

// A solver name the program gave itself: "electrode" and a number.
bool is_default_name(const std::string& name) {
    std::istringstream in(name);
    std::vector<std::string> words;
    std::string w;
    while (in >> w) words.push_back(w);
    if (words.size() != 2 || words[0] != "electrode" || words[1].empty()) return false;
    for (char c : words[1])
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::vector<V3d> spring_bottom_contact_points(const Primitive_Model& spring, const Model& model) {
    return contact_points(spring, spring.diameter_bottom, model.position.x, model.position.y, model.position.z);
}

std::vector<V3d> spring_top_contact_points(const Primitive_Model& spring, const Model& model) {
    return contact_points(spring, spring.top_diameter(), model.position.x, model.position.y,
                          model.position.z + spring.length);
}

int32_t majority_electrode(const std::vector<int32_t>& numbers) {
    int32_t best = -1;
    size_t best_count = 1;  // at least two contacts are needed
    for (size_t i = 0; i < numbers.size(); ++i) {
        const int32_t e = numbers[i];
        if (e < 2) continue;
        bool seen_before = false;
        for (size_t k = 0; k < i && !seen_before; ++k) seen_before = numbers[k] == e;
        if (seen_before) continue;
        size_t count = 0;
        for (int32_t n : numbers) count += n == e;
        // Strictly greater keeps the first met on a tie: {3, 5, 5, 3} gives 3, because 5 also
        // counts 2 and does not replace it.
        if (count > best_count) {
            best = e;
            best_count = count;
        }
    }
    return best;
}

std::vector<int32_t> spring_contact_electrodes(const Primitive_Model& spring, const World& stackup,
                                              const Cube_Overworld& world, const Model& model, bool convert) {
    std::vector<int32_t> result;
    for (const std::vector<V3d>& points :
         {spring_bottom_contact_points(spring, model), spring_top_contact_points(spring, model)}) {
        std::vector<int32_t> numbers;
        for (V3d p : points) {
            // Shifts x to start at x_min and turns y over: with x_min = 10 and y_max = 50, the
            // point (12, 45) becomes (2, 5).
            if (convert) p = V3d(p.x - stackup.x_min, stackup.y_max - p.y, p.z);
            const Overworld_Cube* cube = world.find_cube_containing(p);
            if (!cube) continue;
            // The end is matched to the nearer z face of its cube; at equal distance the upper
            // face is taken.
            const bool lower = std::fabs(cube->box_min.z - p.z) < std::fabs(cube->box_max.z - p.z);
            const std::vector<Plane_Map>& planes = lower ? cube->min_planes : cube->max_planes;
            // Stays null when the face has no plane along z, and the point then casts no vote.
            // With several such planes the last one counts.
            const Plane_Map* plane = nullptr;
            for (const Plane_Map& candidate : planes)
                if (candidate.axis.z != 0) plane = &candidate;
            if (plane) numbers.push_back(plane->get_value_at(p));
        }
        const int32_t e = majority_electrode(numbers);
        if (e >= 2) result.push_back(e);
    }
    return result;
}

std::vector<int32_t> find_spring_contacts(Primitive_Model& spring, const World& stackup, Cube_Overworld& world,
                                          const World_Model& model, bool convert) {
    const std::vector<int32_t> result = spring_contact_electrodes(spring, stackup, world, model, convert);

    auto& solvers = world.solvers;
    const auto valid = [&solvers](int64_t k) { return k >= 0 && static_cast<size_t>(k) < solvers.size(); };
    if (!valid(model.electrode_index)) return result;
    // A copy, since the loop below may rename this very solver.
    const std::string own_name = solvers[static_cast<size_t>(model.electrode_index)].name;

    bool own_name_recorded = false;
    for (const auto& [text, number] : spring.names) own_name_recorded |= text == own_name;
    for (const auto& [text, number] : spring.names) {
        const int64_t k = number - 2;
        // The model's own solver keeps its current name if that name is among the recorded ones;
        // other solvers get theirs back.
        if (valid(k) && (k != model.electrode_index || !own_name_recorded)) {
            solvers[static_cast<size_t>(k)].name = text;
            solvers[static_cast<size_t>(k)].name_fixed = true;
        }
    }

    // A name that is not a default one beats the own name, and the top end beats the bottom:
    // "electrode 3" below and "VCC" above give "VCC".
    std::string chosen = own_name;
    for (int32_t e : result)
        if (valid(e - 2) && !is_default_name(solvers[static_cast<size_t>(e - 2)].name))
            chosen = solvers[static_cast<size_t>(e - 2)].name;

    spring.names.clear();
    for (int32_t e : result) {
        if (!valid(e - 2)) continue;
        auto& solver = solvers[static_cast<size_t>(e - 2)];
        // Must come before the renaming, or the old name could not be restored by the next call.
        spring.names.emplace_back(solver.name, e);
        solver.name = chosen;
        solver.name_fixed = true;
    }
    return result;
}
