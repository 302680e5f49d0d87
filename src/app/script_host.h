// What the script interpreter asks of the program: one operation per script command.
// The simulation manager answers it in the real program; tests answer it with a fake.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// A command that failed for a reason the user must read: the script stops with its message.
class Script_Command_Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Script_Host {
public:
    virtual ~Script_Host() = default;

    virtual void set_units_in_inches(bool inches) = 0;
    virtual void set_stackup_as_active() = 0;
    // False with a reason when the project could not be written.
    virtual bool save_project(const std::string& file, std::string& reason) = 0;
    // False with a reason (possibly empty) when the file could not be read as a project.
    virtual bool load_project(const std::string& file, std::string& reason) = 0;
    // Throws on a file that cannot be written.
    virtual void store_results(const std::string& file, double capacitance_scale, bool inches,
                               bool comma_separator, bool print_board_info, bool xml) = 0;
    virtual void set_min_error(double farads) = 0;
    virtual void set_max_simulation_iterations(uint64_t count) = 0;
    virtual bool set_layer_thickness(uint32_t layer, double thickness) = 0;
    virtual bool set_layer_permittivity(uint32_t layer, double permittivity) = 0;
    virtual void set_electrode_enabled(const std::string& name, bool enabled) = 0;
    virtual void set_all_electrodes_enabled(bool enabled) = 0;
    virtual void set_touch_probe_enabled(bool enabled) = 0;
    virtual void set_touch_probe_position(double x, double y, double distance) = 0;
    virtual void set_touch_probe_dimensions(double diameter_bottom, double diameter_top, double length) = 0;
    virtual void start_simulation() = 0;
};
