/*
 * Turns parsed IBIS data into the float tables, pin rows and per-pin settings that the window
 * works on, and also makes demo data and synthetic IBIS text. A load parses the text, take_parsed
 * checks the result and moves it into the state, and build_ibis_gui_component then derives the
 * view of component 0. That build reads the parsed data kept in the state, so it can run again for
 * another component without a new parse. Failures come back as false, with the reason in
 * ibis_load_error.
 */
#include "korGL/crosstalk_gui_ibis.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <locale>
#include <sstream>

#include "ibis/ibis_reader.h"
#include "input_file.h"

Ibis_Gui_State state;
// Both are written by the loads whichever state these are given. The error is cleared when a load
// starts, but the notes are replaced only once a file is taken, so a refused load leaves the notes
// that belong to the data still held.
std::string ibis_load_error;
std::vector<std::string> ibis_load_notes;

namespace {

std::string lower(std::string s) {
    // std::tolower is undefined for negative values other than EOF, so a char above 127 has to
    // pass through unsigned char first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The four arrays run in parallel: index i in each comes from the same table row. An empty table
// gives an empty curve.
Ibis_Gui_Curve to_curve(const std::vector<VI>& rows) {
    Ibis_Gui_Curve curve;
    for (const VI& r : rows) {
        curve.v.push_back(static_cast<float>(r.V));
        curve.typ.push_back(static_cast<float>(r.I_typ));
        curve.min.push_back(static_cast<float>(r.I_min));
        curve.max.push_back(static_cast<float>(r.I_max));
    }
    return curve;
}

}  // namespace

// Compares without regard to case. Any name outside these four counts as a buffer, including a
// selector's name or a model the file lacks.
bool ibis_model_name_is_buffer(const std::string& model_name) {
    const std::string key = lower(model_name);
    return !(key == "nc" || key == "gnd" || key == "vcc" || key == "power");
}

// Returns 0 for types that can only receive, 1 for types that can only drive and -1 where the
// choice stays open. "Open_drain" becomes "opendrain" and gives 1; "I/O" matches neither list and
// gives -1. Hyphens are kept, so "3-state" has to be listed with its hyphen.
int ibis_forced_direction(const std::string& model_type) {
    // Compared as the reader keeps types: lower case, without blanks and underscores.
    std::string type;
    for (const char c : lower(model_type))
        if (c != ' ' && c != '_') type.push_back(c);
    for (const char* rx : {"input", "terminator", "inputecl", "inputdiff"})
        if (type == rx) return 0;
    for (const char* tx : {"output", "3-state", "3-stateecl", "3-statediff", "opendrain", "opensink", "opensource",
                           "outputecl", "outputdiff"})
        if (type == tx) return 1;
    return -1;
}

// Appends to the destination without clearing it, and leaves out waveforms that have no rows.
void convert_ibis_waveforms(const std::vector<Waveform>& source, std::vector<Ibis_Gui_Waveform>& destination) {
    for (const Waveform& w : source) {
        if (w.table.empty()) continue;
        Ibis_Gui_Waveform out;
        out.rFixture = static_cast<float>(w.R_fixture);
        out.vFixture = static_cast<float>(w.V_fixture);
        for (const tV& row : w.table) {
            // Seconds become nanoseconds: 2e-10 is stored as 0.2.
            out.t.push_back(static_cast<float>(row.t) * 1e9f);
            out.typ.push_back(static_cast<float>(row.V_typ));
            out.min.push_back(static_cast<float>(row.V_min));
            out.max.push_back(static_cast<float>(row.V_max));
        }
        destination.push_back(std::move(out));
    }
}

// Rebuilds the whole view from st.ibis, so the pin settings and the selection made before are
// dropped. An index outside the component list changes nothing. Models are converted before pins,
// because each pin looks up its model's type and voltages in the finished table.
void build_ibis_gui_component(Ibis_Gui_State& st, int index) {
    if (index < 0 || index >= static_cast<int>(st.ibis.components.size())) return;
    const IBIS_Component& component = st.ibis.components[index];
    st.activeComponent = index;
    st.currentIbis.name = component.name;
    st.currentIbis.pins.clear();
    st.currentIbis.models.clear();
    st.pinConfigs.clear();
    st.selectedPins.clear();

    for (const IBIS_Model& m : st.ibis.models) {
        // A Series model is a pass element between two pins, which the window cannot drive or
        // load: it stays off the model choice (the load lists it as not simulated).
        if (is_series_model(m)) continue;
        Ibis_Gui_Model g;
        g.name = m.model_name;
        g.type = m.model_type;
        const typminmax c = die_capacitance(m);
        g.cCompTyp = static_cast<float>(c.typ);
        // A zero corner is read as not given and takes the typical value, so a model with only a
        // typical capacitance has three equal corners. The voltages below work the same way, with
        // 3.3 V where even the typical one is missing.
        g.cCompMin = c.min != 0 ? static_cast<float>(c.min) : g.cCompTyp;
        g.cCompMax = c.max != 0 ? static_cast<float>(c.max) : g.cCompTyp;
        g.vTyp = m.voltage_range.typ > 0 ? static_cast<float>(m.voltage_range.typ) : 3.3f;
        g.vMin = m.voltage_range.min > 0 ? static_cast<float>(m.voltage_range.min) : g.vTyp;
        g.vMax = m.voltage_range.max > 0 ? static_cast<float>(m.voltage_range.max) : g.vTyp;
        g.vinh = static_cast<float>(m.Vinh);
        g.vinl = static_cast<float>(m.Vinl);
        g.pullup = to_curve(m.pullup);
        g.pulldown = to_curve(m.pulldown);
        g.gndClamp = to_curve(m.gnd_clamp);
        g.powerClamp = to_curve(m.power_clamp);
        convert_ibis_waveforms(m.rising_waveforms, g.rising);
        convert_ibis_waveforms(m.falling_waveforms, g.falling);
        // std::move is only a cast here, so g.name is still intact when it serves as the key. Of
        // two models with the same name the later one stays.
        st.currentIbis.models[g.name] = std::move(g);
    }

    for (const IBIS_Pin& pin : component.pins) {
        Ibis_Gui_Pin_Row row;
        row.pinName = pin.pin;
        row.signalName = pin.signal_name;
        // A value given on the pin itself wins over the package's typical value; each of R, L and
        // C is decided separately.
        row.r = static_cast<float>(pin.has_R_pin ? pin.R_pin : component.package.R_pkg.typ);
        row.l = static_cast<float>(pin.has_L_pin ? pin.L_pin : component.package.L_pkg.typ);
        row.c = static_cast<float>(pin.has_C_pin ? pin.C_pin : component.package.C_pkg.typ);
        std::string model = pin.model_name;
        std::string key = lower(model);
        // Judged by the name the pin carries in the file, before a selector replaces it below.
        row.isSignal = ibis_model_name_is_buffer(model);
        // A pin may name a selector instead of a model; the selector's first entry is then used.
        // This is a single step: an entry that is itself a selector's name is not followed
        // further.
        for (const IBIS_Model_Selector& selector : st.ibis.model_selectors) {
            if (lower(selector.name) == key && !selector.entries.empty()) {
                model = selector.entries.front().first;
                key = lower(model);
                break;
            }
        }
        // Takes over the spelling of the [Model] block, since the lookup in currentIbis.models
        // further down needs the exact key while the names were compared here without case.
        for (const IBIS_Model& m : st.ibis.models) {
            if (lower(m.model_name) == key) {
                model = m.model_name;
                break;
            }
        }
        row.modelName = model;
        st.currentIbis.pins.push_back(row);
        Ibis_Gui_Pin_Config& config = st.pinConfigs[row.pinName];
        config.modelName = model;
        // A supply or unconnected pin names no buffer, and a pin naming a model the file lacks
        // (listed by the load) has none: neither adds a made-up model to the model choice.
        const Ibis_Gui_Model no_buffer;
        const auto found = st.currentIbis.models.find(model);
        const Ibis_Gui_Model& m = found != st.currentIbis.models.end() ? found->second : no_buffer;
        // A type that allows both directions gives -1 and leaves the direction at its default.
        if (const int forced = ibis_forced_direction(m.type); forced >= 0) config.direction = forced;
        config.vcc = m.vTyp;
        // Without thresholds in the model they are set around the middle of the supply: 3.3 V
        // gives 1.98 V for high and 1.32 V for low.
        config.vinh = m.vinh > 0 ? m.vinh : 0.6f * config.vcc;
        config.vinl = m.vinl > 0 ? m.vinl : 0.4f * config.vcc;
    }

    auto& pins = st.currentIbis.pins;
    // Gives the first row of that name, or end(). No rows are added from here on, so the iterators
    // and references taken below stay valid.
    auto find_row = [&](const std::string& name) {
        return std::find_if(pins.begin(), pins.end(), [&](const Ibis_Gui_Pin_Row& r) { return r.pinName == name; });
    };
    // Pairs declared by the file are entered before any pairing by name, so the loop below passes
    // over their rows. A pair naming a pin that the component lacks is skipped.
    for (const auto& [pin, inverse] : component.diff_pins) {
        const auto a = find_row(pin), b = find_row(inverse);
        if (a == pins.end() || b == pins.end()) continue;
        a->isDiff = true;
        b->isDiff = true;
        a->diffPartner = inverse;
        b->diffPartner = pin;
    }
    // Index of the signal pins by signal name; where several pins share a name, the last one is
    // kept.
    std::map<std::string, size_t> by_signal;
    for (size_t i = 0; i < pins.size(); ++i)
        if (pins[i].isSignal) by_signal[pins[i].signalName] = i;
    for (size_t i = 0; i < pins.size(); ++i) {
        Ibis_Gui_Pin_Row& row = pins[i];
        // Pairs the remaining signals by their last character: "DQS_P" looks for "DQS_N", and
        // "CLK+" for "CLK-". The match is case-sensitive, and a name of one character has no stem
        // to compare.
        if (row.isDiff || !row.isSignal || row.signalName.size() < 2) continue;
        const char last = row.signalName.back();
        char partner = 0;
        switch (last) {
            case 'P': partner = 'N'; break;
            case 'N': partner = 'P'; break;
            case '+': partner = '-'; break;
            case '-': partner = '+'; break;
            // This continue belongs to the for loop, not the switch: a name with another ending
            // goes straight on to the next row.
            default: continue;
        }
        const auto found = by_signal.find(row.signalName.substr(0, row.signalName.size() - 1) + partner);
        if (found == by_signal.end()) continue;
        Ibis_Gui_Pin_Row& other = pins[found->second];
        row.isDiff = true;
        row.diffPartner = other.pinName;
        // Marking the partner as well lets the loop skip it when its own turn comes.
        other.isDiff = true;
        other.diffPartner = row.pinName;
    }
    st.loaded = true;
}

namespace {

// Takes a parsed file into st; `refuse_problems` refuses a file with problems (a file being
// opened; stored text is shown as it reads).
bool take_parsed(IBIS_Parser& parser, const std::string& name, Ibis_Gui_State& st, bool refuse_problems) {
    // Every check comes before the first write to st, so a refused parse leaves the state as it
    // was.
    if (refuse_problems && !parser.problems.empty()) {
        ibis_load_error = ibis_refusal_message(name, parser.problems.front());
        return false;
    }
    if (parser.lines.empty() || !parser.is_valid || parser.ibis.components.empty()) {
        ibis_load_error = "File is empty or contains no valid [Component] blocks.";
        return false;
    }
    // Moves the data out of the parser, whose ibis member must not be read after this; its notes
    // are still needed below.
    st.ibis = std::move(parser.ibis);
    st.currentIbis.fileName = name;
    ibis_load_notes.clear();
    for (const IBIS_Problem& note : parser.notes)
        ibis_load_notes.push_back(name + ", line " + std::to_string(note.line) + ": " + note.reason);
    build_ibis_gui_component(st, 0);
    return true;
}

}  // namespace

// Only running out of memory is turned into a message; any other exception passes on to the
// caller.
bool load_ibis_text(const std::string& text, const std::string& name, Ibis_Gui_State& st) {
    ibis_load_error.clear();
    try {
        IBIS_Parser parser(text);
        return take_parsed(parser, name, st, false);
    } catch (const std::bad_alloc&) {
        ibis_load_error = name + ": not enough memory to read it";
        return false;
    }
}

// On success `edited` receives the text and the path together, so the configuration carries the
// file's content and not just a reference to it.
bool load_ibis_file(const std::string& path, Ibis_Gui_State& st, IbisConfig& edited) {
    ibis_load_error.clear();
    std::string text, error;
    try {
        if (!read_ibis_text(path, text, error)) {
            // A file that is there but cannot be taken (a FIFO, a device, too large) says why.
            const std::string refused = input_file_refusal(path, ibis_max_bytes);
            const bool too_many_lines = error.find(ibis_lines_limit_text) != std::string::npos;
            // Picks the most telling reason: first why the path cannot be taken as input, then the
            // reader's own message if it names the line limit, else just the path.
            ibis_load_error = "Could not open file: " + (!refused.empty() ? refused : too_many_lines ? error : path);
            return false;
        }
        // A malformed file loads nothing, and the configuration keeps what it had.
        IBIS_Parser parser(text);
        if (!take_parsed(parser, path, st, true)) return false;
        // The text is given away last, once the parser is done with it.
        ibis_file_text(edited) = std::move(text);
        ibis_file_path(edited) = path;
        return true;
    } catch (const std::bad_alloc&) {
        ibis_load_error = path + ": not enough memory to read it";
        return false;
    }
}

// Fills the window's tables directly, without going through the parser.
void load_demo_ibis_data(Ibis_Gui_State& st) {
    ibis_load_notes.clear();
    st.currentIbis.fileName = demo_file_name;
    st.currentIbis.name = "XILINX_VIRTEX_U_BGA";
    st.currentIbis.pins.clear();
    st.currentIbis.models.clear();
    st.pinConfigs.clear();
    st.selectedPins.clear();
    auto make_model = [](const char* name, float scale) {
        Ibis_Gui_Model m;
        m.name = name;
        // 101 points from 0 to 3.3 V. The pull-down current rises from zero and levels off near
        // `scale`; the pull-up is its mirror image, reaching zero at 3.3 V. The corners are 15 %
        // below and above typical.
        for (int k = 0; k <= 100; ++k) {
            const float v = (static_cast<float>(k) * 3.3f) / 100.0f;
            const float down = scale * std::tanh(v);
            const float up = scale * std::tanh(3.3f - v);
            m.pulldown.v.push_back(v);
            m.pulldown.typ.push_back(down);
            m.pulldown.min.push_back(0.85f * down);
            m.pulldown.max.push_back(1.15f * down);
            m.pullup.v.push_back(v);
            m.pullup.typ.push_back(up);
            m.pullup.min.push_back(0.85f * up);
            m.pullup.max.push_back(1.15f * up);
        }
        return m;
    };
    // The scale is the current the curve levels off towards: 3.3/34 is about 0.097 A, and 3.3/40
    // is 0.0825 A.
    st.currentIbis.models["SSTL15_34R"] = make_model("SSTL15_34R", 3.3f / 34.0f);
    st.currentIbis.models["SSTL15_40R"] = make_model("SSTL15_40R", 3.3f / 40.0f);
    auto add_pin = [&](const std::string& pin, const std::string& signal, const std::string& model, bool diff,
                       const std::string& partner, const std::string& net, bool is_signal) {
        Ibis_Gui_Pin_Row row;
        row.pinName = pin;
        row.signalName = signal;
        row.modelName = model;
        row.isDiff = diff;
        row.diffPartner = partner;
        row.netName = net;
        row.isSignal = is_signal;
        st.pinConfigs[pin].modelName = model;
        st.currentIbis.pins.push_back(row);
    };
    add_pin("C1", "DQS_P", "SSTL15_34R", true, "C2", "DQS_POS", true);
    add_pin("C2", "DQS_N", "SSTL15_34R", true, "C1", "DQS_NEG", true);
    // Even pins take the first model and odd pins the second. Each third pin, starting with A0, is
    // marked as not a signal, which leaves 20 of the 30 as signals.
    for (int i = 0; i < 30; ++i) {
        const std::string n = std::to_string(i);
        add_pin("A" + n, "DDR4_DQ" + n, i % 2 == 0 ? "SSTL15_34R" : "SSTL15_40R", false, "", "NET_DQ_" + n, i % 3 != 0);
    }
    st.loaded = true;
}

// Writes a complete IBIS file as text. vcc is in volts, tr in picoseconds and ccomp in picofarads;
// z0 divides the table currents and must not be zero.
std::string generate_synthetic_ibis(float vcc, float z0, float tr, float ccomp, bool diff) {
    std::ostringstream o;
    // Keeps the decimal point and leaves out digit grouping whatever the global locale is; a
    // decimal comma would make the numbers unreadable to an IBIS parser.
    o.imbue(std::locale::classic());
    auto num = [](float v) { return static_cast<double>(v); };
    o << "[IBIS Ver] 5.0\n";
    // The leading bar makes this an IBIS comment, so the parameters travel with the text without
    // affecting the model.
    o << "| SYNTHETIC_META: Vcc=" << num(vcc) << " Z0=" << num(z0) << " Tr=" << num(tr) << " Ccomp=" << num(ccomp)
      << " Diff=" << (diff ? 1 : 0) << "\n";
    o << "[File Name] synthetic.ibs\n";
    o << "[File Rev] 1.0\n";
    o << "[Component] SYNTHETIC_GHZ\n";
    o << "[Manufacturer] Embedded Generator\n";
    o << "[Package]\n";
    o << "R_pkg 0.1  NA  NA\n";
    o << "L_pkg 0.5nH  NA  NA\n";
    o << "C_pkg 0.2pF  NA  NA\n";
    o << "\n";
    o << "[Pin]  signal_name  model_name  R_pin  L_pin  C_pin\n";
    // Both pins of a pair use the same model; the [Diff Pin] row is what ties them together when
    // the text is loaded.
    if (diff) {
        o << "1  SYN_SIGNAL_P  SYN_MODEL  0.1  0.5nH  0.2pF\n";
        o << "2  SYN_SIGNAL_N  SYN_MODEL  0.1  0.5nH  0.2pF\n";
        o << "\n";
        o << "[Diff Pin] inv_pin vdiff tdelay_typ tdelay_min tdelay_max\n";
        o << "1 2 NA NA NA NA\n";
    } else {
        o << "1  SYN_SIGNAL  SYN_MODEL  0.1  0.5nH  0.2pF\n";
    }
    o << "\n";
    o << "[Model] SYN_MODEL\n";
    o << "Model_type I/O\n";
    o << "C_comp " << num(ccomp) << "pF  NA  NA\n";
    o << "[Voltage Range] " << num(vcc) << "  NA  NA\n";
    for (const int sign : {1, -1}) {
        o << "\n" << (sign > 0 ? "[Pulldown]" : "[Pullup]") << "\n";
        // Sweeps from -vcc to twice vcc in 31 rows. With vcc 1.5 and z0 50 the last row is 3 V
        // with 0.06 A in the pull-down table and -0.06 A in the pull-up table.
        for (int i = -10; i <= 20; ++i) {
            const float v = static_cast<float>(i) * (vcc / 10.0f);
            const float current = sign > 0 ? v / z0 : -v / z0;
            o << num(v) << " " << num(current) << " NA NA\n";
        }
    }
    // The ramp is written as a voltage over a time: vcc 1.5 and tr 100 give "0.9/0.1n".
    const float swing = 0.6f * vcc;
    const float t_ns = tr / 1000.0f;
    o << "\n[Ramp]\n";
    o << "dV/dt_r " << num(swing) << "/" << num(t_ns) << "n  NA  NA\n";
    o << "dV/dt_f " << num(swing) << "/" << num(t_ns) << "n  NA  NA\n";
    const float half = vcc * 0.5f;
    for (const bool rising : {true, false}) {
        o << "\n" << (rising ? "[Rising Waveform]" : "[Falling Waveform]") << "\n";
        o << "R_fixture = 50\n";
        // The rising waveform is taken with the fixture at 0 V and starts there; the falling one
        // has it at vcc and starts from vcc. Both end at half of vcc.
        if (rising) {
            o << "V_fixture = 0\nV_fixture_min = 0\nV_fixture_max = 0\n";
        } else {
            o << "V_fixture = " << num(vcc) << "\nV_fixture_min = " << num(vcc) << "\nV_fixture_max = " << num(vcc)
              << "\n";
        }
        o << "Time V(typ) V(min) V(max)\n";
        // 21 points, each a fifth of t_ns apart, so the table ends at four times t_ns. For tr 100
        // the step is 0.02 ns and the end 0.4 ns.
        for (int i = 0; i <= 20; ++i) {
            const float t = static_cast<float>(i) * t_ns * 0.2f;
            float v = 0;
            // The ramp starts at i = 5 with the flat part's own value and reaches half of vcc at i
            // = 15, so neither joint has a jump. It takes ten steps, twice t_ns.
            if (i <= 4) v = rising ? 0.0f : vcc;
            else if (i <= 15) v = rising ? half * static_cast<float>(i - 5) / 10.0f
                                         : vcc - (static_cast<float>(i - 5) / 10.0f) * half;
            else v = half;
            o << num(t) << "n " << num(v) << " NA NA\n";
        }
    }
    o << "\n[End]\n";
    return o.str();
}

// Gives the two caption lines of an IBIS component: the pin with its direction, then what it does.
// A direction other than 1 reads as a receiver, and its stimulus is then ignored.
std::pair<std::string, std::string> ibis_pin_state_labels(const IbisConfig& config) {
    if (!config.configured) return {"IBIS: Unconfigured", "Double-click to set"};
    const std::string first = "Pin " + config.ibis_texts[3] + " (" + (config.direction == 1 ? "TX" : "RX") + ")";
    if (config.direction != 1) return {first, "State: High-Z (Input)"};
    char line[64];
    std::string second;
    switch (config.stimulus) {
        case 0: second = "Out: Low"; break;
        case 1: second = "Out: High"; break;
        // snprintf cuts the text to the buffer, so a very large rate shortens the caption rather
        // than overrunning it.
        case 2: std::snprintf(line, sizeof line, "Clock: %.2f GHz", config.rate); second = line; break;
        case 3: std::snprintf(line, sizeof line, "PRBS: %.2f Gbps", config.rate); second = line; break;
        // An unknown stimulus code reads the same as code 1.
        default: second = "Out: High"; break;
    }
    return {first, second};
}
