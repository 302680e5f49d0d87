// Writes the seed corpus of every fuzzing harness with the program's own writers, so that the
// seeds always match the current formats:
//
//   korvel_fuzz_seeds <folder>      -> <folder>/<harness>/<seed files>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "persistence/device_profile_file.h"
#include "persistence/preferences.h"
#include "persistence/project_container.h"
#include "persistence/root_archive.h"
#include "sample_world.h"

namespace fs = std::filesystem;

namespace {

void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string file_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string payload(const Cube_Overworld& world) {
    std::ostringstream os;
    write_project_payload(os, [&](Output_Archive& ar) { put(ar, world); });
    return os.str();
}

// A unit cube, 12 triangles, as binary and as text STL.
const float cube[12][9] = {
    {0, 0, 0, 1, 1, 0, 1, 0, 0}, {0, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 0, 1, 1, 0, 1, 1, 1, 1},
    {0, 0, 1, 1, 1, 1, 0, 1, 1}, {0, 0, 0, 1, 0, 0, 1, 0, 1}, {0, 0, 0, 1, 0, 1, 0, 0, 1},
    {0, 1, 0, 1, 1, 1, 1, 1, 0}, {0, 1, 0, 0, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 1, 0, 1, 1},
    {0, 0, 0, 0, 1, 1, 0, 1, 0}, {1, 0, 0, 1, 1, 0, 1, 1, 1}, {1, 0, 0, 1, 1, 1, 1, 0, 1}};

std::string binary_stl() {
    std::string s(80, ' ');
    const uint32_t n = 12;
    s.append(reinterpret_cast<const char*>(&n), 4);
    for (const auto& t : cube) {
        const float normal[3] = {0, 0, 0};
        s.append(reinterpret_cast<const char*>(normal), 12);
        s.append(reinterpret_cast<const char*>(t), 36);
        s.append(2, '\0');
    }
    return s;
}

std::string text_stl() {
    std::ostringstream s;
    s << "solid cube\n";
    for (const auto& t : cube) {
        s << " facet normal 0 0 0\n  outer loop\n";
        for (int c = 0; c < 3; ++c) s << "   vertex " << t[3 * c] << ' ' << t[3 * c + 1] << ' ' << t[3 * c + 2] << '\n';
        s << "  endloop\n endfacet\n";
    }
    s << "endsolid cube\n";
    return s.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: korvel_fuzz_seeds <folder>" << std::endl;
        return 2;
    }
    const fs::path out = argv[1];
    std::cout.setstate(std::ios::failbit);  // the world build's progress lines

    // Projects: the sample world, one without results, one with an older root version.
    auto world = fuzz_sample_world();
    write(out / "project_payload" / "sample", payload(*world));
    Cube_Overworld bare(fuzz_sample_stackup());
    write(out / "project_payload" / "bare", payload(bare));

    // Preferences: the defaults and a changed set.
    const fs::path tmp = fs::temp_directory_path() / ("korvel-seeds-" + std::to_string(::getpid()));
    fs::create_directories(tmp);
    std::string reason;
    if (!write_preferences_to((tmp / "p.xml").string(), reason)) std::cerr << reason << std::endl;
    write(out / "preferences" / "default", file_text(tmp / "p.xml"));
    is_inches = false;
    threads_to_use_while_simulating = 3;
    view_preferences::background_color = {0.5f, 0.25f, 0, 1};
    do_not_show_popup_for_version = "v10.3";
    if (!write_preferences_to((tmp / "p.xml").string(), reason)) std::cerr << reason << std::endl;
    write(out / "preferences" / "changed", file_text(tmp / "p.xml"));

    // Device profiles: the default profile switched on, and one with its limits set.
    Device_Profile profile;
    profile.device_profile_active = true;
    if (!store_device_profile(profile, (tmp / "d.device").string(), reason)) std::cerr << reason << std::endl;
    write(out / "device_profile" / "default", file_text(tmp / "d.device"));
    profile.device_specific_options = "VUVO";
    profile.VUVO_gain = 3;
    if (!store_device_profile(profile, (tmp / "d.device").string(), reason)) std::cerr << reason << std::endl;
    write(out / "device_profile" / "vuvo", file_text(tmp / "d.device"));
    fs::remove_all(tmp);

    // Scripts: every command once, with quotes, comments and the three line ends.
    write(out / "script" / "all_commands",
          "set_units_in_mm\n# comment\nset_layer_thickness 0 0.5\nset_layer_permittivity 2 3.3\n"
          "set_touch_probe_enabled 1\nset_touch_probe_position 10 5 0.2\nset_touch_probe_dimensions 8 10 20\n"
          "set_stackup_as_active\nset_all_electrodes_disabled\nset_electrode_enabled \"Top\" 1\n"
          "set_max_simulation_iterations 1000\nset_min_error 1e-15\nstart_simulation\n"
          "store_results out.csv 12 0 1 1\nstore_results_XML out.xml 12 0 1\nsave \"a b.korx\"\nload a.korx\n"
          "set_units_in_inches\n");
    write(out / "script" / "line_ends", "set_units_in_mm\r\nset_layer_thickness 1 0\rset_min_error 0 # x\n");

    write(out / "stl" / "cube_binary", binary_stl());
    write(out / "stl" / "cube_text", text_stl());
    return 0;
}
