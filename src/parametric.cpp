/*
 * Keeps a sweep's definition and the stack-up variants that can be run in its place.
 * use_parameters decides between the two: either parameter_value interpolates each value over the
 * configured count, or the stored variants set how many simulations there are. Storing a variant
 * selects it, and removing or moving one adjusts selected_stackup so that it follows its variant;
 * -1 means none is selected.
 */
#include "parametric.h"

#include <utility>

#include "world.h"

Parametric_Sim_Container::Parametric_Sim_Container(const Parametric_Sim_Container& o)
    : current_simulation(-1),
      selected_stackup(o.selected_stackup),
      parameters(o.parameters),
      number_of_simulations(o.number_of_simulations),
      parametric_enabled(o.parametric_enabled),
      use_parameters(o.use_parameters) {}

Parametric_Sim_Container& Parametric_Sim_Container::operator=(const Parametric_Sim_Container& o) {
    current_simulation = -1;
    if (this == &o) return *this;
    selected_stackup = o.selected_stackup;
    parameters = o.parameters;
    number_of_simulations = o.number_of_simulations;
    parametric_enabled = o.parametric_enabled;
    use_parameters = o.use_parameters;
    return *this;
}

// Defined here because destroying the unique_ptr<World> items needs the complete World from
// world.h, which the header only declares.
Parametric_Sim_Container::~Parametric_Sim_Container() = default;

uint64_t Parametric_Sim_Container::get_number_of_simulations() const {
    return use_parameters ? number_of_simulations : static_cast<uint64_t>(stackups.size());
}

double Parametric_Sim_Container::parameter_value(const Parameter& p, uint64_t i) const {
    const uint64_t count = get_number_of_simulations();
    // The divisor is number_of_simulations - 1 in both modes; with one simulation (or none)
    // configured every value is the start value instead of a division by zero.
    if (count != 1 && i < count && number_of_simulations > 1) {
        // With start 1, end 4 and four simulations, i = 1 gives t = 1/3 and the value 2, and i = 3
        // gives the end value 4.
        const double t = static_cast<double>(i) / (static_cast<double>(number_of_simulations) - 1.0);
        return (1 - t) * p.start + t * p.end;
    }
    return p.start;
}

void Parametric_Sim_Container::store_stackup(const World& world, int32_t i) {
    if (i < 0) return;
    auto copy = std::make_unique<World>(world);
    // Any index past the end appends, so storing at 7 with two variants present makes number 2 and
    // leaves no empty slots between.
    if (static_cast<size_t>(i) >= stackups.size()) {
        stackups.push_back(std::move(copy));
        selected_stackup = static_cast<int32_t>(stackups.size()) - 1;
    } else {
        stackups[static_cast<size_t>(i)] = std::move(copy);
        selected_stackup = i;
    }
}

void Parametric_Sim_Container::remove_stackup(int32_t i) {
    if (i < 0 || static_cast<size_t>(i) >= stackups.size()) return;
    if (i == selected_stackup) selected_stackup = -1;
    else if (selected_stackup > i) --selected_stackup;  // it keeps naming the same variant
    stackups.erase(stackups.begin() + i);
}

void Parametric_Sim_Container::move_stackup(int32_t i, int32_t delta) {
    // Adding in 64 bits keeps i + delta from overflowing; a target outside the list leaves the
    // order as it is.
    const int64_t j = static_cast<int64_t>(i) + delta;
    const int64_t n = static_cast<int64_t>(stackups.size());
    if (i < 0 || i >= n || j < 0 || j >= n) return;
    std::swap(stackups[static_cast<size_t>(i)], stackups[static_cast<size_t>(j)]);
    if (selected_stackup == i)
        selected_stackup = static_cast<int32_t>(j);
    else if (selected_stackup == j)
        selected_stackup = i;
}

void Parametric_Sim_Container::clear() {
    current_simulation = -1;
    selected_stackup = -1;
    simulations.clear();
    stackups.clear();
}
