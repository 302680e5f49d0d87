// Script text run on the real simulation manager holding a small world. Commands that would
// touch files, build the world or start a simulation are answered without doing so: a fuzzer must not write
// files under random names, and a run's length depends on the walk budget, not on the input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <sstream>
#include <string>

#include "app/manager_script_host.h"
#include "app/script_interpreter.h"
#include "input_file.h"
#include "quiet.h"
#include "sample_world.h"

namespace {

class Sandboxed_Host : public Manager_Script_Host {
public:
    using Manager_Script_Host::Manager_Script_Host;
    bool save_project(const std::string&, std::string& reason) override {
        reason = "not in the fuzzing harness";
        return false;
    }
    bool load_project(const std::string&, std::string& reason) override {
        reason = "not in the fuzzing harness";
        return false;
    }
    void store_results(const std::string&, double, bool, bool, bool, bool) override {}
    void start_simulation() override {}
    // A world build takes about a second here; the values it would build from are checked
    // where the commands set them, which the fuzzer reaches.
    void set_stackup_as_active() override {}
};

// Built once, before the first input: a world build takes far longer than a typical script.
std::unique_ptr<Cube_Overworld> sample;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_standard_streams();
    sample = fuzz_sample_world();
    // set_units_in_* writes the preferences: keep them out of the user's folder.
    std::string folder = fuzz_private_folder("script");
    if (folder.empty()) {
        folder = fuzz_input_path("script", "");
        std::filesystem::create_directories(folder);
    }
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Overworld_manager manager(new Cube_Overworld(*sample));
    std::ostringstream out;
    Sandboxed_Host host(manager, out);
    try {
        run_script(host, std::string(reinterpret_cast<const char*>(data), size), false);
        host.save_changed_preferences();  // as start-up does when the script has ended
    } catch (const std::exception&) {
        // run_script reports every failing line itself; nothing may escape it.
        std::abort();
    }
    return 0;
}
