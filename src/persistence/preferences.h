// The user's settings that outlive a run, kept in "preferences.xml" in the user's data folder
// ($XDG_DATA_HOME/Korvel, else ~/.local/share/Korvel). The settings are process-wide values
// that the program reads and assigns directly; after a change the caller writes the file with
// save_preferences_file(), before reading one it calls ensure_preferences_loaded().
#pragma once

#include <cstdint>
#include <string>

struct RGBA_Color {
    float r = 0, g = 0, b = 0, a = 0;
    bool operator==(const RGBA_Color&) const = default;
};

// Lengths are shown and entered in inches when true, in millimetres when false.
inline bool is_inches = true;
// Warn when resolution and layer size make very large rasters.
inline bool show_dpi_warning = true;
inline bool show_startup_preferences = true;
// Process priority above normal when set, below normal otherwise.
inline bool use_high_priority_CPU_preference = false;
// The newest version for which the user silenced the update notice.
inline std::string do_not_show_popup_for_version;
// Numbers copied to the clipboard use "," as decimal separator when set.
inline bool use_comma_decimal_separator = false;
// Threads for a job's parallel loops; 0 leaves the runtime's default.
inline int32_t threads_to_use_while_simulating = 0;
inline bool show_examples_folder_first_run = true;

// Colours and modes of the 3D/2D view.
namespace view_preferences {
inline RGBA_Color background_color{1, 1, 1, 1};
inline RGBA_Color selected_electrode_color{0, 0.72f, 1, 0.8f};
inline RGBA_Color selected_self_electrode_color{0, 0.22f, 1, 0.8f};
inline RGBA_Color selected_layer_color{1, 0, 1, 0.3f};
inline RGBA_Color electrode_color{220 / 255.0f, 232 / 255.0f, 240 / 255.0f, 0.75f};
inline RGBA_Color layer_dielectric_1_color{0, 0, 0.1f, 0.05f};
inline RGBA_Color layer_dielectric_10_color{0, 0, 1, 0.05f};
inline RGBA_Color simulation_enabled_color{253 / 255.0f, 151 / 255.0f, 49 / 255.0f, 0.95f};
inline RGBA_Color pcb_outline_color{0, 0, 0, 1};
inline RGBA_Color pcb_selected_outline_color{1, 0, 0, 1};
inline RGBA_Color pcb_col{4 / 255.0f, 14 / 255.0f, 83 / 255.0f, 0.25f};
// 1: ordinary alpha blending of translucent layers; anything else: reverse-subtract blending.
inline int32_t blend_func_no = 1;
// Every read of the file sets it back to true: the view always starts in 3D.
inline bool is_3D = true;
inline bool show_water_droplets = true;
}  // namespace view_preferences

// Full path of "preferences.xml"; creates the folder when missing. Empty when the user has no
// home folder to hold it.
std::string get_preferences_path();

// Writes every value to the file, replacing it whole or not at all. A failure is reported as
// one "MSG: ..." line on standard output and false.
bool save_preferences_file();
inline bool save_preferences() { return save_preferences_file(); }

// Reads the file into the values, writing it first when it does not exist. A damaged file is
// reported as one "MSG: ..." line naming it, and every value keeps what it had: start-up
// carries on with the defaults.
void load_preferences_file();

// Reads the file the first time it is called in the process.
void ensure_preferences_loaded();

// The same at a given path. read_preferences_from throws on a damaged file (cereal::Exception)
// after restoring every value it had changed. What a readable file holds but the program does
// not use (settings of a newer version, a second root element, values out of range, which keep
// what they had) is returned as one text, empty when there is none.
bool write_preferences_to(const std::string& path, std::string& reason);
std::string read_preferences_from(const std::string& path);
// The same for the file's content already in memory.
std::string read_preferences_text(const std::string& content);

// The most threads a simulation may be told to use.
inline constexpr int32_t max_simulation_threads = 1024;
