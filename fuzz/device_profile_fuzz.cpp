// The "*.device" profile reader.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "persistence/device_profile_file.h"
#include "quiet.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_standard_streams();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Device_Profile profile;
    try {
        load_device_profile_text(profile, std::string(reinterpret_cast<const char*>(data), size));
    } catch (const std::exception&) {
    }
    return 0;
}
