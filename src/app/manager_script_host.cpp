#include "app/manager_script_host.h"

#include <exception>
#include <iostream>

#include "nothing_simulated.h"
#include "persistence/preferences.h"

void Manager_Script_Host::set_units_in_inches(bool inches) {
    ensure_preferences_loaded();
    is_inches = inches;
    // Written once when the script ends: a file write (and its flush to disk) per line would
    // make a long script crawl.
    units_changed = true;
}

void Manager_Script_Host::save_changed_preferences() {
    if (!units_changed) return;
    units_changed = false;
    save_preferences();
}

// Every command but load and start_simulation works on the built world: the first of them
// after a load builds it.
void Manager_Script_Host::set_stackup_as_active() {
    manager.build_deferred_world();
    manager.set_stackup_as_active(out);
}

bool Manager_Script_Host::save_project(const std::string& file, std::string& reason) {
    manager.build_deferred_world();
    return manager.save_project(file, reason);
}

bool Manager_Script_Host::load_project(const std::string& file, std::string& reason) {
    try {
        // The world is built when a command needs it: start_simulation builds it once for
        // its run, where a build here would be done again.
        return manager.load_project(file, reason, false);
    } catch (const std::exception& e) {
        // A damaged project stops the script; say why before the line number is reported.
        std::cerr << "Could not open " << file << ": " << e.what() << std::endl;
        throw;
    }
}

void Manager_Script_Host::store_results(const std::string& file, double scale, bool inches, bool comma_separator,
                                        bool print_board_info, bool xml) {
    manager.build_deferred_world();
    try {
        manager.store_results(file, scale, inches, comma_separator, print_board_info, true, {}, {}, xml, true);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        throw;
    }
}

void Manager_Script_Host::set_min_error(double farads) {
    manager.build_deferred_world();
    manager.set_min_error(farads);
}

void Manager_Script_Host::set_max_simulation_iterations(uint64_t count) {
    manager.build_deferred_world();
    manager.set_max_simulation_iterations(count);
    // A walk budget asked for in a script must take effect: a time-limited project would
    // otherwise keep walking for its time and ignore the count.
    if (manager.is_limit_seconds_per_electrode() || manager.is_limit_minutes_per_electrode() ||
        manager.is_limit_minutes_total()) {
        manager.set_limit_iterations_per_electrode();
        out << "The run limit is now " << count << " walks per electrode instead of a time limit" << std::endl;
    }
}

bool Manager_Script_Host::set_layer_thickness(uint32_t layer, double thickness) {
    manager.build_deferred_world();
    int32_t changed = -1;
    return manager.set_layer_thickness(layer, thickness, changed);
}

bool Manager_Script_Host::set_layer_permittivity(uint32_t layer, double permittivity) {
    manager.build_deferred_world();
    return manager.set_layer_permittivity(layer, permittivity);
}

void Manager_Script_Host::set_electrode_enabled(const std::string& name, bool enabled) {
    manager.build_deferred_world();
    manager.set_electrode_enabled(name, enabled);
}

void Manager_Script_Host::set_all_electrodes_enabled(bool enabled) {
    manager.build_deferred_world();
    manager.set_all_electrodes_enabled(enabled);
}

void Manager_Script_Host::set_touch_probe_enabled(bool enabled) {
    manager.build_deferred_world();
    manager.set_touch_probe_enabled(enabled);
}

void Manager_Script_Host::set_touch_probe_position(double x, double y, double distance) {
    manager.build_deferred_world();
    manager.set_touch_probe_position(x, y, distance);
}

void Manager_Script_Host::set_touch_probe_dimensions(double diameter_bottom, double diameter_top, double length) {
    manager.build_deferred_world();
    manager.set_touch_probe_dimensions(length, diameter_bottom, diameter_top);
}

void Manager_Script_Host::start_simulation() {
    try {
        manager.start_simulation(out);
    } catch (const Nothing_Simulated& e) {
        throw Script_Command_Error(e.what());
    }
}
