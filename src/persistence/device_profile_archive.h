// Storage of Device_Profile: one save/load pair for the project's binary archive and for the
// XML "*.device" files, with the same order and version gates.
#pragma once

#include <iostream>

#include "device_profile.h"
#include "persistence/xml_values.h"

// Moves a Device_Profile to and from an archive one named field at a time, through put_field and
// get_field. Both templates take their fields in one order behind the same version gates, so a new
// field needs the same place and the same gate in each. The number registered here is what cereal
// passes to save, while load gets the number stored with the record. It also bounds what
// device_profile_file.cpp accepts, which is this number plus one, so raising it raises that limit
// too.
CEREAL_CLASS_VERSION(Device_Profile, 7)

inline constexpr const char* vendor_options_vuvo = "VUVO";

template <class Archive>
void save(Archive& ar, const Device_Profile& p, std::uint32_t version) {
    if (version >= 3) {
        put_field(ar, "device_profile_identifier_string", p.device_profile_identifier_string);
        put_field(ar, "device_profile_url_string", p.device_profile_url_string);
    }
    put_field(ar, "device_profile_active", p.device_profile_active);
    put_field(ar, "display_results_as_percentage_of_device_limits", p.display_results_as_percentage_of_device_limits);
    put_field(ar, "apply_limits_to_self_capacitance", p.apply_limits_to_self_capacitance);
    if (version >= 2) put_field(ar, "apply_limits_to_mutual_capacitance", p.apply_limits_to_mutual_capacitance);
    put_field(ar, "max_capacitance", p.max_capacitance);
    put_field(ar, "min_detectable_capacitance", p.min_detectable_capacitance);
    put_field(ar, "driven_shield_active", p.driven_shield_active);
    put_field(ar, "driven_shield_efficiency", p.driven_shield_efficiency);
    if (version >= 3) put_field(ar, "display_delta_capacitance_on_touch", p.display_delta_capacitance_on_touch);
    if (version >= 5) put_field(ar, "uncertainty_display_percent", p.uncertainty_display_percent);
    if (version >= 6) put_field(ar, "driven_shield_type", p.driven_shield_type);
    // The option name goes out before the vendor fields because load decides by the name it has
    // just read whether those four fields follow.
    if (version >= 7) {
        put_field(ar, "device_specific_options", p.device_specific_options);
        if (p.device_specific_options == vendor_options_vuvo) {
            put_field(ar, "VUVO_display_counts", p.VUVO_display_counts);
            put_field(ar, "VUVO_filter_level", p.VUVO_filter_level);
            put_field(ar, "VUVO_gain", p.VUVO_gain);
            put_field(ar, "VUVO_driven_shield_type", p.VUVO_driven_shield_type);
        }
    }
}

// Said once a profile with vendor settings was read whole and accepted (from a device file or a
// project), never for one that is refused afterwards.
inline void announce_device_specific_settings(const Device_Profile& p) {
    // The text goes to standard output; load_device_profile_text calls this only after the limits
    // have passed and the profile has been replaced.
    if (p.device_specific_options == vendor_options_vuvo) std::cout << "Enabling device specific settings" << std::endl;
}

// Fields an older version lacks keep what the profile held, except the vendor option name,
// which older profiles never had.
template <class Archive>
void load(Archive& ar, Device_Profile& p, std::uint32_t version) {
    // No gate names version 4, so a record of version 4 has the same fields as one of version 3:
    // everything up to display_delta_capacitance_on_touch, without the uncertainty, the shield
    // type and the vendor part.
    if (version >= 3) {
        get_field(ar, "device_profile_identifier_string", p.device_profile_identifier_string);
        get_field(ar, "device_profile_url_string", p.device_profile_url_string);
    }
    get_field(ar, "device_profile_active", p.device_profile_active);
    get_field(ar, "display_results_as_percentage_of_device_limits", p.display_results_as_percentage_of_device_limits);
    get_field(ar, "apply_limits_to_self_capacitance", p.apply_limits_to_self_capacitance);
    if (version >= 2) get_field(ar, "apply_limits_to_mutual_capacitance", p.apply_limits_to_mutual_capacitance);
    get_field(ar, "max_capacitance", p.max_capacitance);
    get_field(ar, "min_detectable_capacitance", p.min_detectable_capacitance);
    get_field(ar, "driven_shield_active", p.driven_shield_active);
    get_field(ar, "driven_shield_efficiency", p.driven_shield_efficiency);
    if (version >= 3) get_field(ar, "display_delta_capacitance_on_touch", p.display_delta_capacitance_on_touch);
    if (version >= 5) get_field(ar, "uncertainty_display_percent", p.uncertainty_display_percent);
    if (version >= 6) get_field(ar, "driven_shield_type", p.driven_shield_type);
    if (version >= 7) {
        get_field(ar, "device_specific_options", p.device_specific_options);
        // With another option name the four VUVO fields are absent from the record, and the
        // profile keeps the values it had for them.
        if (p.device_specific_options == vendor_options_vuvo) {
            get_field(ar, "VUVO_display_counts", p.VUVO_display_counts);
            get_field(ar, "VUVO_filter_level", p.VUVO_filter_level);
            get_field(ar, "VUVO_gain", p.VUVO_gain);
            get_field(ar, "VUVO_driven_shield_type", p.VUVO_driven_shield_type);
        }
    } else {
        // Without this, an old profile read over one that held "VUVO" would keep that name, be
        // announced as having vendor settings and be saved with the four vendor fields.
        p.device_specific_options.clear();
    }
}
