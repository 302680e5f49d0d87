// The script commands as operations of the simulation manager.
#pragma once

#include <iosfwd>

#include "app/script_host.h"
#include "overworld_manager.h"

class Manager_Script_Host : public Script_Host {
public:
    Manager_Script_Host(Overworld_manager& manager, std::ostream& out) : manager(manager), out(out) {}

    void set_units_in_inches(bool inches) override;
    void set_stackup_as_active() override;
    bool save_project(const std::string& file, std::string& reason) override;
    bool load_project(const std::string& file, std::string& reason) override;
    void store_results(const std::string& file, double capacitance_scale, bool inches, bool comma_separator,
                       bool print_board_info, bool xml) override;
    void set_min_error(double farads) override;
    void set_max_simulation_iterations(uint64_t count) override;
    bool set_layer_thickness(uint32_t layer, double thickness) override;
    bool set_layer_permittivity(uint32_t layer, double permittivity) override;
    void set_electrode_enabled(const std::string& name, bool enabled) override;
    void set_all_electrodes_enabled(bool enabled) override;
    void set_touch_probe_enabled(bool enabled) override;
    void set_touch_probe_position(double x, double y, double distance) override;
    void set_touch_probe_dimensions(double diameter_bottom, double diameter_top, double length) override;
    void start_simulation() override;

    // Writes the preferences the script changed (the unit), once, when the script has ended.
    void save_changed_preferences();

private:
    bool units_changed = false;
    Overworld_manager& manager;
    std::ostream& out;
};
