// The limits and display options of the touch controller that will measure the sensor.
// Every simulation world holds exactly one by value; it is stored in the project file and in
// "*.device" XML files (see persistence/device_profile_file.h).
#pragma once

#include <cstdint>
#include <string>

// Documentation address given to a new profile.
inline constexpr const char* default_device_profile_url = "https://korvel.example.org/docs/device-profiles";

class Device_Profile {
public:
    std::string device_profile_identifier_string = "Unnamed device profile";
    std::string device_profile_url_string = default_device_profile_url;
    // Only an enabled profile is written to a device file.
    bool device_profile_active = false;
    bool display_results_as_percentage_of_device_limits = false;
    bool apply_limits_to_self_capacitance = false;
    bool apply_limits_to_mutual_capacitance = false;
    double max_capacitance = 1e-10;             // farads
    double min_detectable_capacitance = 5e-13;  // farads
    bool driven_shield_active = false;
    bool uncertainty_display_percent = true;
    double driven_shield_efficiency = 1.0;  // 0 to 1; setters clamp, loading does not
    bool display_delta_capacitance_on_touch = true;
    uint64_t driven_shield_type = 0;  // 0 normal, 1 two level, 2 three level
    // Name of a vendor option set; "VUVO" is the only one known and enables the fields below.
    std::string device_specific_options;
    bool VUVO_display_counts = false;
    uint64_t VUVO_filter_level = 0;  // index of FILTER_LEVEL_1 ... FILTER_LEVEL_64
    uint64_t VUVO_gain = 0;          // index of GAIN_1 ... GAIN_32
    uint64_t VUVO_driven_shield_type = 0;

    bool operator==(const Device_Profile&) const = default;
};
