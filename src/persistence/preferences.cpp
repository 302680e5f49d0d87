#include "persistence/preferences.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <utility>
#include <vector>

#include "persistence/atomic_file.h"
#include "persistence/xml_values.h"

// The archive records of the file. They hold nothing: their save/load functions write and read
// the process-wide values.
struct Preferences {};
struct Unit {};
struct Dpi_warning {};

CEREAL_CLASS_VERSION(Preferences, 9)
CEREAL_CLASS_VERSION(Unit, 0)
CEREAL_CLASS_VERSION(Dpi_warning, 0)

namespace {

using cereal::XMLInputArchive;
using cereal::XMLOutputArchive;

void put_color(XMLOutputArchive& ar, const std::string& name, const RGBA_Color& c) {
    put_field(ar, (name + ".r").c_str(), c.r);
    put_field(ar, (name + ".g").c_str(), c.g);
    put_field(ar, (name + ".b").c_str(), c.b);
    put_field(ar, (name + ".a").c_str(), c.a);
}
void get_color(XMLInputArchive& ar, const std::string& name, RGBA_Color& c) {
    get_field(ar, (name + ".r").c_str(), c.r);
    get_field(ar, (name + ".g").c_str(), c.g);
    get_field(ar, (name + ".b").c_str(), c.b);
    get_field(ar, (name + ".a").c_str(), c.a);
}

// The colours with their keys, in the order of the snapshot below.
std::array<std::pair<const char*, RGBA_Color*>, 11> color_settings() {
    namespace v = view_preferences;
    return {{{"korGL::background_color", &v::background_color},
             {"korGL::selected_electrode_color", &v::selected_electrode_color},
             {"korGL::selected_self_electrode_color", &v::selected_self_electrode_color},
             {"korGL::selected_layer_color", &v::selected_layer_color},
             {"korGL::electrode_color", &v::electrode_color},
             {"korGL::layer_dielectric_1_color", &v::layer_dielectric_1_color},
             {"korGL::layer_dielectric_10_color", &v::layer_dielectric_10_color},
             {"korGL::simulation_enabled_color", &v::simulation_enabled_color},
             {"korGL::pcb_outline_color", &v::pcb_outline_color},
             {"korGL::pcb_selected_outline_color", &v::pcb_selected_outline_color},
             {"korGL::pcb_col", &v::pcb_col}}};
}

// Every value, for putting them all back when a read fails half-way.
struct Snapshot {
    bool inches = is_inches, dpi = show_dpi_warning, startup = show_startup_preferences,
         priority = use_high_priority_CPU_preference;
    std::string popup = do_not_show_popup_for_version;
    bool comma = use_comma_decimal_separator;
    int32_t threads = threads_to_use_while_simulating;
    bool examples = show_examples_folder_first_run;
    RGBA_Color colors[11] = {view_preferences::background_color, view_preferences::selected_electrode_color,
                             view_preferences::selected_self_electrode_color, view_preferences::selected_layer_color,
                             view_preferences::electrode_color, view_preferences::layer_dielectric_1_color,
                             view_preferences::layer_dielectric_10_color, view_preferences::simulation_enabled_color,
                             view_preferences::pcb_outline_color, view_preferences::pcb_selected_outline_color,
                             view_preferences::pcb_col};
    int32_t blend = view_preferences::blend_func_no;
    bool is_3D = view_preferences::is_3D, droplets = view_preferences::show_water_droplets;

    void restore() const {
        is_inches = inches;
        show_dpi_warning = dpi;
        show_startup_preferences = startup;
        use_high_priority_CPU_preference = priority;
        do_not_show_popup_for_version = popup;
        use_comma_decimal_separator = comma;
        threads_to_use_while_simulating = threads;
        show_examples_folder_first_run = examples;
        const auto targets = color_settings();
        for (int i = 0; i < 11; ++i) *targets[i].second = colors[i];
        view_preferences::blend_func_no = blend;
        view_preferences::is_3D = is_3D;
        view_preferences::show_water_droplets = droplets;
    }
};

std::string data_folder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/Korvel";
    const char* home = std::getenv("HOME");
    std::string h = home && home[0] ? home : "";
    if (h.empty()) {
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) h = pw->pw_dir;
    }
    if (h.empty()) return "";
    return h + "/.local/share/Korvel";
}

}  // namespace

namespace {

// While a file is read: where the records of versions beyond the known ones are named.
std::vector<std::string>* unknown_versions = nullptr;

template <class Record>
void note_unknown_version(const char* element, std::uint32_t version) {
    const std::uint32_t newest = cereal::detail::Version<Record>::version;
    if (version > newest && unknown_versions)
        unknown_versions->push_back("the <" + std::string(element) + "> settings of version " + std::to_string(version) +
                                    " that this program does not know (it reads versions up to " +
                                    std::to_string(newest) + ")");
}

}  // namespace

void save(XMLOutputArchive& ar, const Unit&, std::uint32_t) { put_field(ar, "is_inches", is_inches); }
void load(XMLInputArchive& ar, Unit&, std::uint32_t version) {
    note_unknown_version<Unit>("unit", version);
    get_field(ar, "is_inches", is_inches);
}
void save(XMLOutputArchive& ar, const Dpi_warning&, std::uint32_t) {
    put_field(ar, "show_dpi_warning", show_dpi_warning);
}
void load(XMLInputArchive& ar, Dpi_warning&, std::uint32_t version) {
    note_unknown_version<Dpi_warning>("dpi_warning", version);
    get_field(ar, "show_dpi_warning", show_dpi_warning);
}

void save(XMLOutputArchive& ar, const Preferences&, std::uint32_t version) {
    namespace v = view_preferences;
    ar(cereal::make_nvp("unit", Unit{}));
    put_color(ar, "korGL::background_color", v::background_color);
    put_color(ar, "korGL::selected_electrode_color", v::selected_electrode_color);
    put_color(ar, "korGL::selected_self_electrode_color", v::selected_self_electrode_color);
    put_color(ar, "korGL::selected_layer_color", v::selected_layer_color);
    put_color(ar, "korGL::electrode_color", v::electrode_color);
    if (version >= 5) {
        put_color(ar, "korGL::layer_dielectric_1_color", v::layer_dielectric_1_color);
        put_color(ar, "korGL::layer_dielectric_10_color", v::layer_dielectric_10_color);
    }
    put_color(ar, "korGL::simulation_enabled_color", v::simulation_enabled_color);
    if (version >= 1) {
        put_color(ar, "korGL::pcb_outline_color", v::pcb_outline_color);
        put_color(ar, "korGL::pcb_selected_outline_color", v::pcb_selected_outline_color);
    }
    put_field(ar, "korGL::blend_func_no", v::blend_func_no);
    ar(cereal::make_nvp("dpi_warning", Dpi_warning{}));
    if (version >= 2) {
        put_field(ar, "show_startup_preferences", show_startup_preferences);
        put_field(ar, "korGL::is_3D", v::is_3D);
        put_field(ar, "use_high_priority_CPU_preference", use_high_priority_CPU_preference);
    }
    if (version >= 3) put_field(ar, "do_not_show_popup_for_version", do_not_show_popup_for_version);
    if (version >= 4) put_field(ar, "korGL::show_water_droplets", v::show_water_droplets);
    if (version >= 6) ar(xml_bool_text(use_comma_decimal_separator));  // unnamed: "value0"
    if (version >= 7) put_field(ar, "threads_to_use_while_simulating", threads_to_use_while_simulating);
    if (version >= 8) put_field(ar, "show_examples_folder_first_run", show_examples_folder_first_run);
    if (version >= 9) put_color(ar, "korGL::pcb_col", v::pcb_col);
}

void load(XMLInputArchive& ar, Preferences&, std::uint32_t version) {
    namespace v = view_preferences;
    Unit unit;
    ar(cereal::make_nvp("unit", unit));
    get_color(ar, "korGL::background_color", v::background_color);
    get_color(ar, "korGL::selected_electrode_color", v::selected_electrode_color);
    get_color(ar, "korGL::selected_self_electrode_color", v::selected_self_electrode_color);
    get_color(ar, "korGL::selected_layer_color", v::selected_layer_color);
    get_color(ar, "korGL::electrode_color", v::electrode_color);
    if (version >= 5) {
        get_color(ar, "korGL::layer_dielectric_1_color", v::layer_dielectric_1_color);
        get_color(ar, "korGL::layer_dielectric_10_color", v::layer_dielectric_10_color);
    }
    get_color(ar, "korGL::simulation_enabled_color", v::simulation_enabled_color);
    if (version >= 1) {
        get_color(ar, "korGL::pcb_outline_color", v::pcb_outline_color);
        get_color(ar, "korGL::pcb_selected_outline_color", v::pcb_selected_outline_color);
    }
    get_field(ar, "korGL::blend_func_no", v::blend_func_no);
    Dpi_warning dpi;
    ar(cereal::make_nvp("dpi_warning", dpi));
    if (version >= 2) {
        get_field(ar, "show_startup_preferences", show_startup_preferences);
        get_field(ar, "korGL::is_3D", v::is_3D);
        v::is_3D = true;
        get_field(ar, "use_high_priority_CPU_preference", use_high_priority_CPU_preference);
    }
    if (version >= 3) get_field(ar, "do_not_show_popup_for_version", do_not_show_popup_for_version);
    if (version >= 4) get_field(ar, "korGL::show_water_droplets", v::show_water_droplets);
    if (version >= 6) {
        // The element right after the previous one, whatever its name.
        std::string text;
        ar(text);
        use_comma_decimal_separator = xml_parse_bool(text);
    }
    if (version >= 7) get_field(ar, "threads_to_use_while_simulating", threads_to_use_while_simulating);
    if (version >= 8) get_field(ar, "show_examples_folder_first_run", show_examples_folder_first_run);
    if (version >= 9) get_color(ar, "korGL::pcb_col", v::pcb_col);
    // Users of an older program see the start-up choices once.
    if (version <= 5) show_startup_preferences = true;
}

std::string get_preferences_path() {
    const std::string folder = data_folder();
    if (folder.empty()) return "";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder + "/preferences.xml";
}

bool write_preferences_to(const std::string& path, std::string& reason) {
    return write_file_atomically(
        path,
        [](std::ostream& os) {
            XMLOutputArchive ar(os, XMLOutputArchive::Options(17, true, false));
            ar(Preferences{});
        },
        reason);
}

std::string read_preferences_from(const std::string& path) { return read_preferences_text(read_xml_file(path)); }

namespace {

// Values the program could not use are put back to what they were before the read, and named.
void keep_values_in_range(const Snapshot& before, std::vector<std::string>& ignored) {
    if (threads_to_use_while_simulating < 0 || threads_to_use_while_simulating > max_simulation_threads) {
        ignored.push_back("threads_to_use_while_simulating " + std::to_string(threads_to_use_while_simulating) +
                          " (0 to " + std::to_string(max_simulation_threads) + ")");
        threads_to_use_while_simulating = before.threads;
    }
    const auto colors = color_settings();
    for (int i = 0; i < 11; ++i) {
        const RGBA_Color& c = *colors[i].second;
        const float parts[4] = {c.r, c.g, c.b, c.a};
        const char* names[4] = {".r", ".g", ".b", ".a"};
        for (int k = 0; k < 4; ++k)
            if (!(parts[k] >= 0.0f && parts[k] <= 1.0f)) {
                ignored.push_back(std::string(colors[i].first) + " (" + names[k] + " " + xml_number_text(parts[k]) +
                                  ", 0 to 1)");
                *colors[i].second = before.colors[i];
                break;
            }
    }
}

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& p : parts) text += (text.empty() ? "" : "; ") + p;
    return text;
}

}  // namespace

std::string read_preferences_text(const std::string& content) {
    std::vector<std::string> ignored;
    const uint32_t version = check_xml_record(content, "korGL::show_water_droplets", 6, &ignored);
    const uint32_t newest = cereal::detail::Version<Preferences>::version;
    if (version > newest)
        ignored.insert(ignored.begin(), "the settings of version " + std::to_string(version) +
                                            " that this program does not know (it reads versions up to " +
                                            std::to_string(newest) + ")");
    const Snapshot before;
    unknown_versions = &ignored;
    try {
        with_xml_errors([&] {
            std::istringstream is(content);
            XMLInputArchive ar(is);
            Preferences record;
            ar(record);
        });
    } catch (...) {
        unknown_versions = nullptr;
        before.restore();
        throw;
    }
    unknown_versions = nullptr;
    keep_values_in_range(before, ignored);
    return joined(ignored);
}

namespace {
// Set when the file on disk could not be read: it is left as it is until the program writes
// new preferences, which first move it aside, so that the user can still look into it.
bool preferences_file_damaged = false;
// Whether the file was read (or found damaged) once in this process: a damaged file is
// reported once, not again by every later reader.
bool preferences_loaded = false;
}  // namespace

bool save_preferences_file() {
    const std::string path = get_preferences_path();
    std::string reason;
    if (path.empty()) reason = "no home folder to keep preferences.xml in";
    if (!path.empty() && preferences_file_damaged) {
        const std::string aside = path + ".damaged";
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec)) {
            std::filesystem::remove(aside, ec);
            std::filesystem::rename(path, aside, ec);
        } else {
            ec = std::make_error_code(std::errc::not_a_directory);  // a folder stays where it is
        }
        if (!ec) std::cout << "MSG: The unreadable preferences file was kept as " << aside << std::endl;
        preferences_file_damaged = false;
    }
    if (path.empty() || !write_preferences_to(path, reason)) {
        std::cout << "MSG: Could not write the preferences file " << path << ": " << reason << std::endl;
        return false;
    }
    return true;
}

void load_preferences_file() {
    preferences_loaded = true;
    const std::string path = get_preferences_path();
    if (path.empty()) return;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
        save_preferences_file();
        return;
    }
    try {
        const std::string ignored = read_preferences_from(path);
        if (!ignored.empty()) std::cout << "MSG: The preferences file " << path << " was read; ignored: " << ignored << std::endl;
    } catch (const std::exception& e) {
        preferences_file_damaged = true;
        std::cout << "MSG: Could not read the preferences file " << path << ": " << e.what()
                  << "; keeping the current settings" << std::endl;
    }
}

void ensure_preferences_loaded() {
    if (!preferences_loaded) load_preferences_file();
}
