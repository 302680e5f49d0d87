#include "persistence/device_profile_file.h"

#include <sstream>
#include <string>

#include "persistence/atomic_file.h"
#include "persistence/device_profile_archive.h"

bool store_device_profile(const Device_Profile& profile, const std::string& path, std::string& reason) {
    if (!profile.device_profile_active) {
        reason = "The device profile is not enabled";
        return false;
    }
    return write_file_atomically(
        path,
        [&](std::ostream& os) {
            cereal::XMLOutputArchive ar(os, cereal::XMLOutputArchive::Options(17, true, false));
            ar(profile);
        },
        reason);
}

void load_device_profile(Device_Profile& profile, const std::string& path) {
    load_device_profile_text(profile, read_xml_file(path));
}

void load_device_profile_text(Device_Profile& profile, const std::string& content) {
    const uint32_t version = check_xml_record(content);
    // Version 8 only adds elements to version 7; the reader finds its keys by name and passes the
    // additions by, so such a file reads like one of version 7. Anything newer is not known.
    const uint32_t newest = cereal::detail::Version<Device_Profile>::version + 1;
    if (version > newest)
        throw cereal::Exception("device profile version " + std::to_string(version) +
                                " is unknown (this program reads versions up to " + std::to_string(newest) + ")");
    Device_Profile loaded = profile;
    with_xml_errors([&] {
        std::istringstream is(content);
        cereal::XMLInputArchive ar(is);
        ar(loaded);
    });
    // The limits are capacitances: a negative one is no limit at all (non-numbers were refused
    // on reading).
    if (loaded.max_capacitance < 0 || loaded.min_detectable_capacitance < 0)
        throw cereal::Exception("a negative capacitance limit (max_capacitance " + xml_number_text(loaded.max_capacitance) +
                                ", min_detectable_capacitance " + xml_number_text(loaded.min_detectable_capacitance) +
                                ")");
    profile = std::move(loaded);
    announce_device_specific_settings(profile);
}
