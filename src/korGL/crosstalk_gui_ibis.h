// The "IBIS Configuration" window's working data: the open IBIS file, the component the user
// works on with its pins and buffer models ready for plotting, and the per-pin settings; how
// they are filled from parsed IBIS text, from a file, from the built-in demo data and from the
// synthetic buffer generator. GUI thread only.
#pragma once

#include <imgui/imgui.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "custom_components.h"
#include "ibis/ibis_records.h"

struct Ibis_Gui_Curve {
    std::vector<float> v, typ, min, max;
};

struct Ibis_Gui_Waveform {
    float rFixture = 0;
    float vFixture = 0;
    std::vector<float> t, typ, min, max;  // t in ns
};

struct Ibis_Gui_Model {
    std::string name;
    std::string type;
    Ibis_Gui_Curve pullup, pulldown, gndClamp, powerClamp;
    float cCompTyp = 0, cCompMin = 0, cCompMax = 0;
    float vTyp = 3.3f, vMin = 3.3f, vMax = 3.3f;
    float vinh = -1, vinl = -1;
    std::vector<Ibis_Gui_Waveform> rising, falling;
};

struct Ibis_Gui_Pin_Row {
    std::string pinName;
    std::string signalName;
    std::string modelName;
    float r = 0, l = 0, c = 0;
    bool isDiff = false;
    std::string diffPartner;
    std::string netName;
    bool isSignal = true;
};

struct Ibis_Gui_Component {
    std::string name;
    std::string fileName;
    std::vector<Ibis_Gui_Pin_Row> pins;
    std::map<std::string, Ibis_Gui_Model> models;
};

struct Ibis_Gui_Pin_Config {
    bool use = false;
    int direction = 1;
    std::string modelName;
    int corner = 0;
    int pattern = 1;
    float rateGbps = 1.0f;
    float vcc = 0;
    float vinh = -1;
    float vinl = -1;
};

// The pin filter, copied by its text. Dear ImGui's own copy of a filter hands memcpy a null
// pointer when the filter is empty (undefined behaviour), and the dialog resets its whole state
// by assignment each time it opens.
struct Pin_Filter : ImGuiTextFilter {
    Pin_Filter() : ImGuiTextFilter("") {}
    Pin_Filter(const Pin_Filter& other) : ImGuiTextFilter("") { copy_text(other); }
    Pin_Filter& operator=(const Pin_Filter& other) {
        if (this != &other) copy_text(other);
        return *this;
    }

private:
    void copy_text(const Pin_Filter& other) {
        std::memcpy(InputBuf, other.InputBuf, sizeof InputBuf);
        Filters.clear();
        CountGrep = 0;
        Build();
    }
};

struct Ibis_Gui_State {
    IBIS ibis;
    int activeComponent = 0;
    Ibis_Gui_Component currentIbis;
    bool loaded = false;
    std::map<std::string, Ibis_Gui_Pin_Config> pinConfigs;
    std::set<std::string> selectedPins;
    bool hideNc = false;
    Pin_Filter pinFilter;
    bool synthetic = false;
    float synthVcc = 1.2f;
    float synthZ0 = 50.0f;
    float synthRiseTime = 50.0f;
    float synthCcomp = 0.5f;
    bool synthDiff = false;
};

// The window's state (one per process).
extern Ibis_Gui_State state;
// The message of the last failed load; the window shows it as "ERROR: %s".
extern std::string ibis_load_error;
// What the last loaded file holds that is not simulated or points nowhere, one line each
// ("<path>, line <n>: <reason>"); the window lists them under the file.
extern std::vector<std::string> ibis_load_notes;

// The first line of the placeholder text a configuration stores for the demo data.
inline constexpr const char* demo_data_marker = "| DEMO_DATA_META";
inline constexpr const char* demo_file_name = "virtex_ultra_v2.ibs";
inline constexpr const char* synthetic_file_name = "synthetic.ibs";

// False for the model names of pins that are no buffer: POWER, GND, NC (any case) and VCC.
bool ibis_model_name_is_buffer(const std::string& model_name);
// The direction a buffer of this [Model] type can only have: 1 (TX) for the output-only types,
// 0 (RX) for the input-only ones, -1 when the pin can do both (I/O types, unknown types).
int ibis_forced_direction(const std::string& model_type);

// Builds currentIbis and pinConfigs from component `index` of state.ibis; nothing for an index
// outside the component list.
void build_ibis_gui_component(Ibis_Gui_State& st, int index);
void convert_ibis_waveforms(const std::vector<Waveform>& source, std::vector<Ibis_Gui_Waveform>& destination);

// Parses IBIS text into st under the shown name; false (st untouched, ibis_load_error set) when
// it holds no usable [Component].
bool load_ibis_text(const std::string& text, const std::string& name, Ibis_Gui_State& st);
// Reads a file whole and loads it; on success the edited configuration takes its path and
// text. On failure nothing changes but ibis_load_error: "Could not open file: <path>",
// "<path>, line <n>: <reason>" for a malformed file, or the message of load_ibis_text.
bool load_ibis_file(const std::string& path, Ibis_Gui_State& st, IbisConfig& edited);

void load_demo_ibis_data(Ibis_Gui_State& st = state);

// IBIS 5.0 text of a linear driver with the given supply (V), impedance (ohm), 20-80 % edge
// time (ps) and die capacitance (pF), one pin or a differential pair. C locale numbers.
std::string generate_synthetic_ibis(float vcc, float z0, float rise_time_ps, float c_comp_pf, bool differential);

// The two label lines of an IBIS component's symbol.
std::pair<std::string, std::string> ibis_pin_state_labels(const IbisConfig& config);

// Named views of the configuration fields.
inline std::string& ibis_file_path(IbisConfig& c) { return c.ibis_texts[0]; }
inline std::string& ibis_file_text(IbisConfig& c) { return c.ibis_texts[1]; }
inline std::string& ibis_component_name(IbisConfig& c) { return c.ibis_texts[2]; }
inline std::string& ibis_pin_name(IbisConfig& c) { return c.ibis_texts[3]; }
inline std::string& ibis_model_name(IbisConfig& c) { return c.ibis_texts[4]; }
