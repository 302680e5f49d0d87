#include "persistence/device_profile_file.h"

#include <sstream>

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
    std::string content;
    if (!read_whole_file(path, content)) content.clear();
    load_device_profile_text(profile, content);
}

void load_device_profile_text(Device_Profile& profile, const std::string& content) {
    check_xml_record(content);
    Device_Profile loaded = profile;
    with_xml_errors([&] {
        std::istringstream is(content);
        cereal::XMLInputArchive ar(is);
        ar(loaded);
    });
    profile = std::move(loaded);
}
