// "*.device" files: one Device_Profile as an XML document.
#pragma once

#include <string>

#include "device_profile.h"

// Writes the profile to `path`, replacing the file whole or not at all. Only an enabled profile
// is stored: for a disabled one nothing is touched and the result is false. False with
// `reason` also when the file could not be written.
bool store_device_profile(const Device_Profile& profile, const std::string& path, std::string& reason);

// Reads the profile in `path` into `profile`. The file is read whole into a copy first, so on
// any failure (cereal::Exception, std::invalid_argument, std::out_of_range, all thrown) the
// profile is unchanged. Fields the file's version lacks keep the values `profile` had. Refused
// besides damaged XML: a folder or a file beyond the size or nesting limits, a version
// beyond 8 (version 8 reads like 7), numbers that are not finite and negative capacitance limits.
void load_device_profile(Device_Profile& profile, const std::string& path);
// The same for a file's content already in memory.
void load_device_profile_text(Device_Profile& profile, const std::string& content);
