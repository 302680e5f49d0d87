#include "import/layer_type_guess.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string_view>

#include "import/design_files.h"
#include "import/drill_format.h"
#include "import/excellon_program.h"
#include "import/gbrjob.h"
#include "import/gerber_raster.h"
#include "input_file.h"

namespace {

bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "G1" to "G30" style: prefix then a decimal number without leading zeros in [lo, hi].
// Returns the number, 0 when the text is not of that form.
int numbered(const std::string& ext, const std::string& prefix, int lo, int hi) {
    if (ext.size() <= prefix.size() || ext.compare(0, prefix.size(), prefix) != 0) return 0;
    const std::string n = ext.substr(prefix.size());
    if (n.size() > 3 || n[0] == '0') return 0;
    for (char c : n)
        if (!is_digit(c)) return 0;
    const int v = std::stoi(n);
    return v >= lo && v <= hi ? v : 0;
}

bool one_of(const std::string& s, std::initializer_list<const char*> list) {
    for (const char* x : list)
        if (s == x) return true;
    return false;
}

bool holds(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// `part` at the start of a word: KiCad's "F.Cu" must not be found in "SELF.CUT".
size_t word_start(const std::string& s, const std::string& part) {
    for (size_t p = s.find(part); p != std::string::npos; p = s.find(part, p + 1))
        if (p == 0 || !is_alnum(s[p - 1])) return p;
    return std::string::npos;
}

// The words of a name split at everything that is not a letter or a digit. With `sheet_number`
// the word may carry a number ("ASSY2", "FAB1": the sheets of a drawing).
bool has_word(const std::string& s, const char* word, bool sheet_number = false) {
    const std::string w(word);
    for (size_t p = word_start(s, w); p != std::string::npos; p = s.find(w, p + 1)) {
        if (p > 0 && is_alnum(s[p - 1])) continue;
        size_t e = p + w.size();
        while (sheet_number && e < s.size() && is_digit(s[e])) ++e;
        if (e == s.size() || !is_alnum(s[e])) return true;
    }
    return false;
}

// The first number at or after `from`, 0 when there is none.
int number_after(const std::string& s, size_t from) {
    size_t p = from;
    while (p < s.size() && !is_digit(s[p])) ++p;
    int v = 0;
    for (; p < s.size() && is_digit(s[p]) && v < 10000; ++p) v = v * 10 + (s[p] - '0');
    return v;
}

Layer_guess make(Gerber_layer_type t, Layer_side s = Layer_side::none, int n = 0) {
    Layer_guess g;
    g.type = t, g.side = s, g.inner_number = n;
    return g;
}

Layer_side side_of(const std::string& stem) {
    if (holds(stem, "BOT")) return Layer_side::bottom;
    if (holds(stem, "TOP")) return Layer_side::top;
    // KiCad 2013 names its outer copper "Front" and "Back".
    if (has_word(stem, "FRONT")) return Layer_side::top;
    if (has_word(stem, "BACK")) return Layer_side::bottom;
    // OSH Park's "tcream"/"bcream", Eagle's "tStop"/"bStop".
    for (const char* w : {"TCREAM", "TSTOP", "TSILK", "TMASK"})
        if (word_start(stem, w) != std::string::npos) return Layer_side::top;
    for (const char* w : {"BCREAM", "BSTOP", "BSILK", "BMASK"})
        if (word_start(stem, w) != std::string::npos) return Layer_side::bottom;
    return Layer_side::none;
}

Gerber_layer_type copper_of(Layer_side s) {
    return s == Layer_side::top ? TOP_GERBER : s == Layer_side::bottom ? BOTTOM_GERBER : UNKNOWN;
}

// KiCad's layer names ("F.Cu", "F_Cu", "In2.Cu", "Inner2.Cu", "Edge.Cuts", "F.SilkS", ...),
// the most telling part of a name when present.
bool kicad_layer(const std::string& stem, Layer_guess& g) {
    auto at = [&](const char* a, const char* b) {
        return word_start(stem, a) != std::string::npos || word_start(stem, b) != std::string::npos;
    };
    if (at("F.CU", "F_CU")) return g = make(TOP_GERBER, Layer_side::top), true;
    if (at("B.CU", "B_CU")) return g = make(BOTTOM_GERBER, Layer_side::bottom), true;
    for (const char* inner : {"IN", "INNER"}) {
        for (size_t p = word_start(stem, inner); p != std::string::npos; p = stem.find(inner, p + 1)) {
            if (p > 0 && is_alnum(stem[p - 1])) continue;
            size_t q = p + std::string(inner).size();
            const size_t digits = q;
            while (q < stem.size() && is_digit(stem[q])) ++q;
            if (q > digits && q + 3 <= stem.size() && (stem[q] == '.' || stem[q] == '_') &&
                stem.compare(q + 1, 2, "CU") == 0)
                return g = make(MIDDLE_GERBER, Layer_side::none, number_after(stem, digits)), true;
        }
    }
    if (at("F.MASK", "F_MASK")) return g = make(SOLDERMASK, Layer_side::top), true;
    if (at("B.MASK", "B_MASK")) return g = make(SOLDERMASK, Layer_side::bottom), true;
    if (at("F.SILKS", "F_SILKS")) return g = make(TOP_SILKSCREEN, Layer_side::top), true;
    if (at("B.SILKS", "B_SILKS")) return g = make(BOTTOM_SILKSCREEN, Layer_side::bottom), true;
    if (at("F.PASTE", "F_PASTE")) return g = make(PASTEMASK, Layer_side::top), true;
    if (at("B.PASTE", "B_PASTE")) return g = make(PASTEMASK, Layer_side::bottom), true;
    if (at("EDGE.CUT", "EDGE_CUT")) return g = make(EDGE), true;
    for (const char* m : {"F.FAB", "F_FAB", "B.FAB", "B_FAB", "F.CRTYD", "F_CRTYD", "B.CRTYD", "B_CRTYD", "F.ADHES",
                          "F_ADHES", "B.ADHES", "B_ADHES", "DWGS.USER", "DWGS_USER", "CMTS.USER", "CMTS_USER",
                          "ECO1.USER", "ECO1_USER", "ECO2.USER", "ECO2_USER", "MARGIN"})
        if (word_start(stem, m) != std::string::npos) return g = make(MECHANICAL), true;
    return false;
}

// The runs of letters and digits of a name, in order.
std::vector<std::string> words_of(const std::string& stem) {
    std::vector<std::string> words;
    for (size_t p = 0; p < stem.size();) {
        while (p < stem.size() && !is_alnum(stem[p])) ++p;
        size_t e = p;
        while (e < stem.size() && is_alnum(stem[e])) ++e;
        if (e > p) words.push_back(stem.substr(p, e - p));
        p = e;
    }
    return words;
}

// A word that numbers a copper layer: Xpedition "L02", Allegro "LYR2", PADS "Layer2", "L2"
// count the layers from the top (1 is the top); "In2", "Inner2" count the inner layers
// (`inner` set). 0 when the name has none.
int numbered_layer_word(const std::string& stem, bool& inner) {
    for (const std::string& w : words_of(stem)) {
        for (const char* prefix : {"LAYER", "INNER", "LYR", "IN", "L"}) {
            const std::string pre(prefix);
            if (w.size() <= pre.size() || w.size() > pre.size() + 2 || w.compare(0, pre.size(), pre) != 0) continue;
            if (!std::all_of(w.begin() + static_cast<long>(pre.size()), w.end(), is_digit)) continue;
            const int n = std::stoi(w.substr(pre.size()));
            inner = pre == "IN" || pre == "INNER";
            if (n >= 1) return n;
        }
    }
    return 0;
}

// Extensions that name the layer on their own.
bool by_extension(const std::string& ext, const std::string& original_ext, Layer_guess& g) {
    using S = Layer_side;
    if (one_of(ext, {"GTL", "CMP", "TOP"})) return g = make(TOP_GERBER, S::top), true;
    if (one_of(ext, {"GBL", "SOL", "BOT"})) return g = make(BOTTOM_GERBER, S::bottom), true;
    for (const auto& [prefix, hi] : {std::pair{"G", 30}, {"GP", 16}, {"LY", 30}, {"IN", 30}})
        if (const int n = numbered(ext, prefix, 1, hi)) return g = make(MIDDLE_GERBER, S::none, n), true;
    if (one_of(ext, {"GTO", "PLC", "TSK", "SST"})) return g = make(TOP_SILKSCREEN, S::top), true;
    if (one_of(ext, {"GBO", "PLS", "BSK", "SSB"})) return g = make(BOTTOM_SILKSCREEN, S::bottom), true;
    // Altium's pad masters draw a side's pads for checking: no copper layer.
    if (one_of(ext, {"GPT", "GPB"})) {
        g = make(MECHANICAL);
        g.drawing_note = "is a pad master: a drawing of a side's pads, not its copper layer.";
        return true;
    }
    // Altium's further mechanical layers (17 to 32) hold drawings, never the outline.
    if (numbered(ext, "GM", 17, 32)) return g = make(MECHANICAL), true;
    if (one_of(ext, {"GTS", "STC", "TSM", "SMT"})) return g = make(SOLDERMASK, S::top), true;
    if (one_of(ext, {"GBS", "STS", "BSM", "SMB"})) return g = make(SOLDERMASK, S::bottom), true;
    if (one_of(ext, {"GTP", "CRC", "TSP", "SPT"})) return g = make(PASTEMASK, S::top), true;
    if (one_of(ext, {"GBP", "CRS", "BSP", "SPB"})) return g = make(PASTEMASK, S::bottom), true;
    // Altium puts the outline on a mechanical layer (GM1, often GM13 or others).
    if (one_of(ext, {"GKO", "GML", "DIM", "MIL", "FAB", "GM"}) || numbered(ext, "GM", 1, 16)) return g = make(EDGE), true;
    // OrCAD writes its drill drawing, which carries the board outline, as upper-case ".DRD";
    // Eagle's lower-case ".drd" is the Excellon drill program itself.
    if (original_ext == "DRD") return g = make(EDGE), true;
    if (one_of(ext, {"DRL", "XLN", "EXC", "DRD", "TAP", "NPT", "CNC", "NC", "XNC", "DRILL", "NCD"}) ||
        numbered(ext, "GD", 1, 16))
        return g = make(DRILL), true;
    // Eagle and Altium drill files are ".txt" (the text files that are not were sorted out
    // before).
    if (ext == "TXT") return g = make(DRILL), true;
    return false;
}

// Files that lie beside the layers and are none: pick-and-place lists (drawings), reports
// (Eagle's .gpi/.dri), BOMs, archives. Looked at first, so that "board-top.pos" or
// "board.top_copper.gpi" is not taken for the layer its name mentions.
bool not_a_layer(const std::string& ext, const std::string& stem, Layer_guess& g) {
    // Pick-and-place lists (KiCad's .pos, Fritzing's .xy): drawings of a kind, and no layer.
    if (one_of(ext, {"POS", "MNT", "XY"})) {
        g = make(MECHANICAL);
        g.not_a_layer = true;
        return true;
    }
    Layer_guess none = make(UNKNOWN);
    none.not_a_layer = true;
    // Altium's netlist; TARGET 3001!'s tool list and aperture wheel.
    if (one_of(ext, {"NSX", "TOOL", "WHL"})) return g = none, true;
    // Reports, logs, netlists and documents.
    if (one_of(ext, {"GPI", "DRI", "CSV", "BOM", "ZIP", "PDF", "RPT", "REP", "LST", "HTML", "HTM", "MD", "LOG", "IPC",
                     "D356", "NET", "XML", "JSON", "DOC", "DOCX", "RTF", "INFO"}))
        return g = none, true;
    // Altium's drill and layer-pair reports and aperture list, EasyEDA's document layer, a
    // Gerber job file, KiCad's drill map: reports and maps of the set, none a layer.
    if (one_of(ext, {"DRR", "EXTREP", "LDP", "APR", "GDL", "GBRJOB", "REPORT"}) || holds(stem, "DRL_MAP") ||
        holds(stem, "DRL-MAP"))
        return g = none, true;
    // Assembly drawings, pcb-rnd's board file, Altium's drill guide, rule file and aperture
    // library, a router's program: beside the layers, none of them a layer.
    if (one_of(ext, {"ASB", "AST", "LHT", "RUL", "APR_LIB", "ROU", "GVP"}) || numbered(ext, "GG", 1, 16))
        return g = none, true;
    // Text files beside the layers: the CAD tool's parameter files (Allegro's nc_param.txt,
    // art_param.txt), ordering notes, BOMs.
    if (ext == "TXT")
        for (const char* w : {"BOM", "PNP", "CENTROID", "README", "PLACE", "REPORT", "NOTES", "PARAM", "ORDER", "HOW",
                              "LOG", "NETLIST", "INFO"})
            if (holds(stem, w)) return g = none, true;
    return false;
}

// PADS CAM names: a layer word with the layer number in its first two digits and more digits
// after it ("art0118" copper layer 1, "sm0618" the mask of layer 6, "sst0118" the top legend).
// Layer 1 is the top; a mask or paste of another layer is on the bottom side.
bool pads_name(const std::string& stem, Layer_guess& g) {
    using S = Layer_side;
    for (const std::string& w : words_of(stem)) {
        size_t letters = 0;
        while (letters < w.size() && !is_digit(w[letters])) ++letters;
        if (letters == 0 || w.size() - letters < 3 ||
            !std::all_of(w.begin() + static_cast<long>(letters), w.end(), is_digit))
            continue;
        const std::string word = w.substr(0, letters);
        // Legends whose word names the side need no layer number ("ssb006029").
        if (word == "SST") return g = make(TOP_SILKSCREEN, S::top), true;
        if (word == "SSB") return g = make(BOTTOM_SILKSCREEN, S::bottom), true;
        const int n = (w[letters] - '0') * 10 + (w[letters + 1] - '0');
        if (n < 1) continue;
        const S side = n == 1 ? S::top : S::bottom;
        if (word == "ART") {
            if (n == 1) return g = make(TOP_GERBER, S::top), true;
            g = make(MIDDLE_GERBER, S::none, n);
            g.numbered_from_top = true;
            return true;
        }
        if (word == "SM" || word == "SMT" || word == "SMB")
            return g = make(SOLDERMASK, word == "SMT" ? S::top : word == "SMB" ? S::bottom : side), true;
        if (word == "SP" || word == "PM" || word == "SPT" || word == "SPB")
            return g = make(PASTEMASK, word == "SPT" ? S::top : word == "SPB" ? S::bottom : side), true;
        // "smd0123": the paste (SMD stencil) of layer 1.
        if (word == "SMD") return g = make(PASTEMASK, side), true;
        if (word == "SS") return g = side == S::top ? make(TOP_SILKSCREEN, S::top) : make(BOTTOM_SILKSCREEN, S::bottom), true;
        if (word == "AST" || word == "ASB" || word == "AS" || word == "DD") return g = make(MECHANICAL), true;
        if (word == "DRL" || word == "NCD") return g = make(DRILL), true;
    }
    return false;
}

// Names of the Xpedition, Allegro, PADS and Zuken sets that the other rules would misread.
bool tool_names(const std::string& stem, Layer_guess& g) {
    using S = Layer_side;
    // A check plot (PADS "chk_top") draws the pads of a side to be checked: no copper layer.
    if (has_word(stem, "CHK") || has_word(stem, "CHECK") || holds(stem, "CHECKPLOT")) {
        g = make(MECHANICAL);
        g.drawing_note = "is a check plot: a drawing of a side's pads for checking, not its copper layer.";
        return true;
    }
    // Drawings of the drill table or the assembly are no drill file and no copper; so is
    // gEDA's "fab" layer, its drill drawing.
    for (const char* w : {"DRILLDRAWING", "DRILL_DRAWING", "DRILLDRAW", "DRILLMAP", "DRILL_MAP", "DRILL-DWG",
                          "DRILL_DWG", "DRILLDWG"})
        if (holds(stem, w)) return g = make(MECHANICAL), true;
    if (has_word(stem, "ASSY", true) || has_word(stem, "ASSEMBLY", true) || has_word(stem, "FAB", true) ||
        holds(stem, "DRAWING") || holds(stem, "FABRICATION"))
        return g = make(MECHANICAL), true;
    // Zuken's metal mask is the paste stencil; A is the top side.
    if (holds(stem, "METALMASK") || holds(stem, "METAL_MASK")) {
        const S side = holds(stem, "MASK-B") || holds(stem, "MASK_B") || holds(stem, "BOT") ? S::bottom : S::top;
        return g = make(PASTEMASK, side), true;
    }
    // Allegro: solder mask and paste of the component and solder sides, legends.
    if (has_word(stem, "SMC")) return g = make(SOLDERMASK, S::top), true;
    if (has_word(stem, "SMS")) return g = make(SOLDERMASK, S::bottom), true;
    if (has_word(stem, "SPC")) return g = make(PASTEMASK, S::top), true;
    if (has_word(stem, "SPS")) return g = make(PASTEMASK, S::bottom), true;
    if (has_word(stem, "TSLK")) return g = make(TOP_SILKSCREEN, S::top), true;
    if (has_word(stem, "BSLK") || holds(stem, "SILK_SEC")) return g = make(BOTTOM_SILKSCREEN, S::bottom), true;
    // PADS: SMT/SMB masks, SST/SSB legends as the whole name.
    if (has_word(stem, "SMT")) return g = make(SOLDERMASK, S::top), true;
    if (has_word(stem, "SMB")) return g = make(SOLDERMASK, S::bottom), true;
    if (has_word(stem, "SST")) return g = make(TOP_SILKSCREEN, S::top), true;
    if (has_word(stem, "SSB")) return g = make(BOTTOM_SILKSCREEN, S::bottom), true;
    // Copper numbered from the top; a side named as well (Xpedition "L01_Top", "L12_Bottom")
    // or layer 1 makes it an outer layer.
    bool inner = false;
    if (const int n = numbered_layer_word(stem, inner)) {
        if (holds(stem, "MASK") || holds(stem, "PASTE") || holds(stem, "SILK") || holds(stem, "DRILL")) return false;
        const S side = side_of(stem);
        if (side == S::bottom) return g = make(BOTTOM_GERBER, S::bottom), true;
        if (side == S::top || (n == 1 && !inner)) return g = make(TOP_GERBER, S::top), true;
        g = make(MIDDLE_GERBER, S::none, n);
        g.numbered_from_top = !inner;
        return true;
    }
    // Allegro names a plane's artwork by its net and layer number ("GND2", "PWR3"): inner copper.
    for (const std::string& w : words_of(stem))
        for (const char* plane : {"GND", "PWR", "VCC", "POWER", "PLANE"}) {
            const std::string pre(plane);
            if (w.size() <= pre.size() || w.size() > pre.size() + 2 || w.compare(0, pre.size(), pre) != 0 ||
                !std::all_of(w.begin() + static_cast<long>(pre.size()), w.end(), is_digit))
                continue;
            const int n = std::stoi(w.substr(pre.size()));
            g = make(MIDDLE_GERBER, S::none, n);
            g.numbered_from_top = n >= 2;
            return true;
        }
    return pads_name(stem, g);
}

// Words in the rest of the name ("topsoldermask", "copper_bottom", "board.outline", "Inner2").
Layer_guess by_words(const std::string& stem) {
    const Layer_side side = side_of(stem);
    if (holds(stem, "PASTE") || holds(stem, "CREAM")) return make(PASTEMASK, side);
    if (holds(stem, "MASK") || holds(stem, "STOP") || holds(stem, "SOLD")) return make(SOLDERMASK, side);
    if (holds(stem, "SILK") || holds(stem, "LEGEND") || holds(stem, "OVERLAY"))
        return side == Layer_side::bottom ? make(BOTTOM_SILKSCREEN, side) : make(TOP_SILKSCREEN, Layer_side::top);
    // pcb-rnd's "global.boundary".
    for (const char* w : {"OUTLINE", "PROFILE", "EDGE", "BORDER", "DIMENSION", "CONTOUR", "BOUNDARY"})
        if (holds(stem, w)) return make(EDGE);
    if (holds(stem, "DRILL") || has_word(stem, "NPTH") || has_word(stem, "PTH") || holds(stem, "SLOT"))
        return make(DRILL);
    // pcb-rnd's "intern.copper"; a number counts only in the same word ("Inner2",
    // "internalplane2"), not a layer group's number further on.
    for (const char* w : {"INNER", "INTERN", "MIDLAYER", "MID"}) {
        const size_t p = stem.find(w);
        if (p == std::string::npos) continue;
        size_t e = p;
        while (e < stem.size() && is_alnum(stem[e])) ++e;
        return make(MIDDLE_GERBER, Layer_side::none, number_after(stem.substr(0, e), p));
    }
    if (holds(stem, "COPPER") || holds(stem, "LAYER") || holds(stem, "SIGNAL") || has_word(stem, "TOP") ||
        has_word(stem, "BOTTOM") || has_word(stem, "BOT") || has_word(stem, "FRONT") || has_word(stem, "BACK"))
        return make(copper_of(side), side);
    return make(UNKNOWN);
}

}  // namespace

Layer_guess guess_layer_from_name(const std::string& path) {
    const size_t sep = path.find_last_of("/\\");
    const std::string original = sep == std::string::npos ? path : path.substr(sep + 1);
    std::string name = original;
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const size_t dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    const std::string original_ext = dot == std::string::npos ? std::string() : original.substr(dot + 1);
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);

    Layer_guess g;
    if (not_a_layer(ext, stem, g)) return g;
    if (kicad_layer(stem, g)) return g;
    if (by_extension(ext, original_ext, g)) return g;
    // TARGET 3001! puts the layer into the extension (".StopTop", ".PasteBot", ".Outline"); its
    // placement prints (".PosiTop", ".PosiBot") are the component print of a side.
    if (ext == "POSITOP") return make(TOP_SILKSCREEN, Layer_side::top);
    if (ext == "POSIBOT") return make(BOTTOM_SILKSCREEN, Layer_side::bottom);
    if (ext.size() >= 4 && std::all_of(ext.begin(), ext.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
        const Layer_guess by_ext = by_words(ext);
        if (by_ext.type != UNKNOWN) return by_ext;
    }
    if (tool_names(stem, g)) return g;
    return by_words(stem);
}

bool layer_from_file_function(const std::string& value, Layer_guess& g) {
    std::vector<std::string> f;
    for (size_t p = 0; p <= value.size();) {
        const size_t c = std::min(value.find(',', p), value.size());
        f.push_back(value.substr(p, c - p));
        p = c + 1;
    }
    auto side = [&](size_t i) {
        if (f.size() <= i) return Layer_side::none;
        return f[i] == "Top" ? Layer_side::top : f[i] == "Bot" ? Layer_side::bottom : Layer_side::none;
    };
    const std::string& kind = f[0];
    if (kind == "Copper" && f.size() >= 3) {
        const int n = f[1].size() > 1 && f[1][0] == 'L' ? std::atoi(f[1].c_str() + 1) : 0;
        if (f[2] == "Top") return g = make(TOP_GERBER, Layer_side::top), true;
        if (f[2] == "Bot") return g = make(BOTTOM_GERBER, Layer_side::bottom), true;
        if (f[2] == "Inr" && n > 0) {
            g = make(MIDDLE_GERBER, Layer_side::none, n);
            g.numbered_from_top = true;
            return true;
        }
        return false;
    }
    if (kind == "Soldermask") return g = make(SOLDERMASK, side(1)), true;
    if (kind == "Paste") return g = make(PASTEMASK, side(1)), true;
    if (kind == "Legend") {
        const Layer_side s = side(1);
        return g = make(s == Layer_side::bottom ? BOTTOM_SILKSCREEN : TOP_SILKSCREEN, s == Layer_side::bottom ? s : Layer_side::top), true;
    }
    if (kind == "Profile") return g = make(EDGE), true;
    if (kind == "Plated" || kind == "NonPlated" || kind == "MixedPlating") return g = make(DRILL), true;
    // Drawings that say so (DipTrace writes "Drawing"), placement data and pad masters: no layer
    // of the board's conductors, left out without a question.
    for (const char* m : {"Drillmap", "AssemblyDrawing", "FabricationDrawing", "ArrayDrawing", "OtherDrawing", "Drawing",
                          "Component", "Pads"})
        if (kind == m) {
            g = make(MECHANICAL);
            g.not_a_layer = true;
            return true;
        }
    for (const char* m : {"Other", "Keep-out",
                          "ArrayDrawing", "OtherDrawing", "Glue", "Carbonmask", "Goldmask", "Heatsinkmask",
                          "Peelablemask", "Silvermask", "Tinmask", "Depthrout", "Vcut", "Viafill"})
        if (kind == m) return g = make(MECHANICAL), true;
    return false;
}

namespace {

// The first 64 kB of a regular file; empty when it cannot be read.
std::string file_head(const std::string& path) {
    if (!input_file_problem(path).empty()) return {};
    std::ifstream in(path, std::ios::binary);
    std::string text(65536, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
    return text;
}

// The value of "TF.FileFunction," as an extended command or in a "G04 #@!" comment.
bool file_function(const std::string& text, std::string& value) {
    const size_t p = text.find("TF.FileFunction,");
    if (p == std::string::npos) return false;
    const size_t start = p + 16;
    const size_t end = text.find_first_of("*%\r\n", start);
    value = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return !value.empty();
}

// The file's text up to `limit` bytes; empty when it cannot be read.
std::string file_text(const std::string& path, size_t limit) {
    if (!input_file_problem(path).empty()) return {};
    std::ifstream in(path, std::ios::binary);
    std::string text(limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
    return text;
}

bool is_gerber_text(const std::string& text) {
    return text.find("%FS") != std::string::npos || text.find("%MO") != std::string::npos;
}

// What a Gerber file lays down, counted block by block; comments say nothing. `open_ends`
// counts the stroke ends that no other stroke end meets within a thousandth of an inch: none
// for an outline drawn as closed loops (its points as the writer rounded them), two for each
// loose line of a drawing.
struct Gerber_marks {
    long flashes = 0, strokes = 0, open_ends = 0;
    bool region = false;
};

Gerber_marks gerber_marks(const std::string& text) {
    Gerber_marks m;
    size_t line_start = 0;
    // Coordinates in the file's digits ("%FSLAX25Y25": 5 decimals) and unit; modal, a block
    // without X keeps the X. Region contours are closed by definition and left out.
    int decimals = 4;
    if (const size_t fs = text.find("%FS"); fs != std::string::npos) {
        const size_t xd = text.find('X', fs);
        if (xd != std::string::npos && xd + 2 < text.size() && is_digit(text[xd + 2])) decimals = text[xd + 2] - '0';
    }
    const double scale = std::pow(10.0, -decimals) / (text.find("%MOMM") != std::string::npos ? 25.4 : 1.0);
    const double tol = 0.001;
    double x = 0, y = 0;
    std::vector<std::pair<double, double>> ends;
    bool in_region = false;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '*' && text[i] != '\n') continue;
        const std::string_view block(text.data() + line_start, i - line_start);
        line_start = i + 1;
        if (block.find("G04") != std::string_view::npos) continue;
        auto ends_with = [&](const char* code) {
            const std::string_view c(code);
            return block.size() >= c.size() && block.substr(block.size() - c.size()) == c;
        };
        auto value = [&](char axis, double& into) {
            const size_t p = block.find(axis);
            if (p == std::string_view::npos || block.find('%') != std::string_view::npos) return;
            into = std::strtod(std::string(block.substr(p + 1, 12)).c_str(), nullptr) * scale;
        };
        const std::pair<double, double> from{x, y};
        value('X', x), value('Y', y);
        if (block.find("G36") != std::string_view::npos) m.region = in_region = true;
        if (block.find("G37") != std::string_view::npos) in_region = false;
        if (ends_with("D03") || ends_with("D3")) {
            ++m.flashes;
        } else if (ends_with("D01") || ends_with("D1")) {
            ++m.strokes;
            // A stroke shorter than the tolerance is a dot (a stray mark), no line with ends.
            if (!in_region && ends.size() < 200000 && std::hypot(x - from.first, y - from.second) > tol)
                ends.push_back(from), ends.emplace_back(x, y);
        }
    }
    // Each end against the ends in its cell and the cells beside it.
    std::map<std::pair<long, long>, std::vector<size_t>> cells;
    auto cell = [&](const std::pair<double, double>& p) {
        return std::pair<long, long>{std::lround(p.first / tol), std::lround(p.second / tol)};
    };
    for (size_t k = 0; k < ends.size(); ++k) cells[cell(ends[k])].push_back(k);
    for (size_t k = 0; k < ends.size(); ++k) {
        const auto [cx, cy] = cell(ends[k]);
        bool met = false;
        for (long dx = -1; dx <= 1 && !met; ++dx)
            for (long dy = -1; dy <= 1 && !met; ++dy) {
                const auto at = cells.find({cx + dx, cy + dy});
                if (at == cells.end()) continue;
                for (size_t j : at->second)
                    met = met || (j != k && (j ^ 1) != k && std::hypot(ends[j].first - ends[k].first, ends[j].second - ends[k].second) <= tol);
            }
        m.open_ends += !met;
    }
    return m;
}

// What a Gerber file named as copper holds that says it is none: Altium marks its copper
// layers with their physical order, so an Altium file without it is a drawing; a file of
// strokes alone (no flashed pad, no filled region) is a drawing too, though it may be copper.
// Empty when the content agrees with copper.
std::string drawing_content(const std::string& text, bool& certain) {
    certain = false;
    if (!is_gerber_text(text)) return {};
    if (text.find("Layer_Physical_Order") != std::string::npos) return {};
    if (text.find("Layer_Color=") != std::string::npos) {
        certain = true;
        return "is named as a copper layer but is an Altium drawing layer: it carries no copper layer order.";
    }
    const Gerber_marks m = gerber_marks(text);
    if (m.flashes > 0 || m.region || m.strokes == 0) return {};
    return "is named as a copper layer but holds only lines: no flashed pads and no filled areas, as a drawing or "
           "a placement plot has.";
}

// A Gerber file named as a drill file: holes are flashed, one per hit, so a file of lines and
// legend text with few or no flashes is a drill drawing (gEDA's fab layer, Altium's .GD1).
bool is_drill_drawing(const std::string& text) {
    if (!is_gerber_text(text)) return false;
    const Gerber_marks m = gerber_marks(text);
    return m.flashes == 0 || m.strokes > m.flashes;
}

// Counts a drill program's holes, slots and routes by the plating of their tools.
class Plating_count : public Excellon_sink {
public:
    long plated = 0, unplated = 0;
    void hole(Excellon_point, Excellon_tool t, int, bool) override { add(t); }
    void slot(Excellon_point, Excellon_point, Excellon_tool t, int) override { add(t); }
    void route(Excellon_point, Excellon_point, Excellon_tool t, int) override { add(t); }
    void arc(Excellon_point, double, double, double, Excellon_tool t, int) override { add(t); }

private:
    void add(const Excellon_tool& t) { ++(t.plated ? plated : unplated); }
};

// The plating a drill program's tools state, each in the form its writer uses (Altium's
// ";TYPE=" sections, X2 aperture attributes before a tool, Fritzing's tool ranges, Allegro's
// Holesize comments): unknown when the program does not read or no tool says it is unplated.
Plating plating_of_tools(const std::string& path) {
    std::string program;
    if (!excellon_program_of(file_text(path, size_t{16} << 20), program)) return Plating::unknown;
    Plating_count count;
    try {
        read_excellon_program(program, path, Drill_settings{}, count);
    } catch (const std::exception&) {
        return Plating::unknown;
    }
    // A tool is plated unless the file says otherwise: only unplated tools say something.
    if (count.unplated == 0) return Plating::unknown;
    return count.plated > 0 ? Plating::plated : Plating::non_plated;  // a file of both kinds holds plated holes
}

// The plating a drill file states: X2 "Plated"/"NonPlated" (and a "PTH"/"NPTH" field), then
// its tools' own (a file with both kinds holds plated holes), then the name.
Plating plating_of(const std::string& text, const std::string& function, const std::string& path) {
    if (!function.empty()) {
        if (function.rfind("NonPlated", 0) == 0 || function.find("NPTH") != std::string::npos) return Plating::non_plated;
        if (function.rfind("Plated", 0) == 0) return Plating::plated;
    }
    if (const Plating p = plating_of_tools(path); p != Plating::unknown) return p;
    const bool plated = text.find("TYPE=PLATED") != std::string::npos;
    const bool non_plated = text.find("TYPE=NON_PLATED") != std::string::npos;
    if (plated) return Plating::plated;
    if (non_plated) return Plating::non_plated;
    const size_t sep = path.find_last_of("/\\");
    std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const char* w : {"NPTH", "UNPLATED", "NON-PLATED", "NON_PLATED", "NONPLATED"})
        if (holds(name, w)) return Plating::non_plated;
    return Plating::unknown;
}

// The image or layer name a Gerber file gives itself ("%INStopTop*%", "%LNBOTTOM*%").
std::string own_layer_name(const std::string& text) {
    for (const char* code : {"%IN", "%LN"}) {
        const size_t p = text.find(code);
        if (p == std::string::npos) continue;
        const size_t e = text.find_first_of("*%", p + 3);
        if (e == std::string::npos) continue;
        std::string n = text.substr(p + 3, e - p - 3);
        for (char& c : n)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return n;
    }
    return {};
}

// A drill program the import cannot drill (a router's program whose tools have no size, as
// Allegro's slots.route): why, so that the wizard asks about it rather than proposing a drill
// file the stack-up then refuses. Empty for every file it drills and for Gerber drill files.
std::string undrillable_note(const std::string& path) {
    std::string program, why;
    if (!excellon_program_of(file_text(path, size_t{16} << 20), program)) return {};
    if (!read_drill_hits(path, stated_drill_format(path, Drill_settings{}), &why).empty() || why.empty()) return {};
    return "is a drill program the import cannot drill: " + why + ".";
}

bool reads_as_drill_program(const std::string& text) {
    if (text.find("%FS") != std::string::npos || text.find("%MO") != std::string::npos) return false;
    if (text.find("M48") != std::string::npos) return true;
    // A headerless program: hit lines ("X...Y...") and an end.
    std::istringstream in(text);
    int hits = 0;
    for (std::string l; std::getline(in, l) && hits < 2;)
        if (l.size() > 2 && (l[0] == 'X' || l[0] == 'Y') && std::isdigit(static_cast<unsigned char>(l[1]))) ++hits;
    return hits >= 2;
}

}  // namespace

Layer_guess guess_layer(const std::string& path) {
    const Layer_guess by_name = guess_layer_from_name(path);
    if (by_name.not_a_layer || is_drawing_file(path)) return by_name;
    const std::string text = file_head(path);
    if (text.empty()) return by_name;
    Layer_guess g;
    std::string value;
    if (file_function(text, value) && layer_from_file_function(value, g)) {
        if (g.type == DRILL) g.plating = plating_of(text, value, path);
        g.profile = g.type == EDGE && value.rfind("Profile", 0) == 0;
        return g;
    }
    const size_t dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : path.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // A name that says copper is checked against what the file draws.
    if (by_name.type == TOP_GERBER || by_name.type == BOTTOM_GERBER || by_name.type == MIDDLE_GERBER) {
        bool certain = false;
        const std::string note = drawing_content(file_text(path, size_t{16} << 20), certain);
        if (!note.empty()) {
            Layer_guess d = certain ? make(MECHANICAL) : by_name;
            d.drawing_note = note;
            return d;
        }
        return by_name;
    }
    if (by_name.type == DRILL) {
        // ".txt" is a drill program (Eagle, Altium) only when it reads as one.
        if (ext == "TXT" && !reads_as_drill_program(text)) {
            Layer_guess none;
            none.not_a_layer = true;
            return none;
        }
        if (is_drill_drawing(file_text(path, size_t{16} << 20))) {
            Layer_guess d = make(MECHANICAL);
            d.drawing_note = "is named as a drill file but is a drill drawing: lines, symbols and text, no holes.";
            return d;
        }
        if (std::string note = undrillable_note(path); !note.empty()) {
            Layer_guess d = make(MECHANICAL);
            d.drawing_note = std::move(note);
            return d;
        }
        Layer_guess d = by_name;
        d.plating = plating_of(text, std::string(), path);
        return d;
    }
    // Altium's mechanical layers hold the outline or drawings: an outline is strokes (with at
    // most a few marks flashed at its corners, as CircuitMaker writes them), a drawing of
    // flashed pads or filled regions is none. Of several outlines the set's border is chosen.
    if (by_name.type == EDGE && (numbered(ext, "GM", 1, 16) || ext == "GM")) {
        const Gerber_marks m = gerber_marks(text);
        if (m.region || m.flashes > m.strokes) return make(MECHANICAL);
    }
    // A name that tells nothing: the layer name the file gives itself (TARGET 3001!'s %IN).
    if (by_name.type == UNKNOWN) {
        const std::string own = own_layer_name(text);
        if (!own.empty()) {
            const Layer_guess by_own = guess_layer_from_name(own);
            if (by_own.type != UNKNOWN && !by_own.not_a_layer) return by_own;
        }
    }
    return by_name;
}

Layer_use proposed_use(const Layer_guess& g, const std::string& path) {
    if (g.not_a_layer) return Layer_use::left_out;
    switch (g.type) {
        case TOP_GERBER:
        case BOTTOM_GERBER:
        case MIDDLE_GERBER: return g.drawing_note.empty() ? Layer_use::copper : Layer_use::skip;
        case TOP_SILKSCREEN:
        case BOTTOM_SILKSCREEN: return Layer_use::silkscreen;
        case EDGE: return Layer_use::border;
        case DRILL: return g.plating == Plating::non_plated ? Layer_use::skip : Layer_use::via;
        case UNKNOWN: return is_drawing_file(path) ? Layer_use::copper : Layer_use::ask;
        default: return Layer_use::skip;  // masks, pastes, drawings
    }
}

Gerber_layer_type guess_layer_type(std::string path) { return guess_layer(path).type; }

bool is_drawing_file(const std::string& path) {
    const size_t sep = path.find_last_of("/\\");
    std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    return one_of(name.substr(dot + 1), {"DXF", "SVG", "PNG", "BMP", "JPG", "JPEG", "TIF", "TIFF", "GIF"});
}

std::string gerber_layer_type_name(int32_t type) {
    switch (type) {
        case UNKNOWN: return "UNKNOWN";
        case TOP_GERBER: return "TOP_GERBER";
        case BOTTOM_GERBER: return "BOTTOM_GERBER";
        case MIDDLE_GERBER: return "MIDDLE_GERBER";
        case TOP_SILKSCREEN: return "TOP_SILKSCREEN";
        case BOTTOM_SILKSCREEN: return "BOTTOM_SILKSCREEN";
        case SOLDERMASK: return "SOLDERMASK";
        case EDGE: return "EDGE";
        case DRILL: return "DRILL";
        case PASTEMASK: return "PASTEMASK";
        case MECHANICAL: return "MECHANICAL";
        default: return "TRULYUNKNOWN";
    }
}

namespace {

// Rank in a bottom-first stack; masks and pastes without a side stay with the top.
int stack_rank(const Layer_guess& g) {
    const bool bottom = g.side == Layer_side::bottom;
    switch (g.type) {
        case BOTTOM_SILKSCREEN: return 0;
        case PASTEMASK: return bottom ? 1 : 7;
        case SOLDERMASK: return bottom ? 2 : 6;
        case BOTTOM_GERBER: return 3;
        case MIDDLE_GERBER: return 4;
        case TOP_GERBER: return 5;
        case TOP_SILKSCREEN: return 8;
        case EDGE: return 9;
        case MECHANICAL: return 10;
        case DRILL: return 12;
        default: return 11;  // unknown: asked about, then placed by the answer
    }
}

}  // namespace

bool stacks_below(const Layer_guess& a, const Layer_guess& b) {
    const int ra = stack_rank(a), rb = stack_rank(b);
    if (ra != rb) return ra < rb;
    // Inner layers count from the top: In1 lies right under the top copper.
    if (a.type == MIDDLE_GERBER) return a.inner_number > b.inner_number;
    return false;
}

bool guesses_from_gerber_job(const std::string& job_path, const std::vector<std::string>& paths,
                             std::vector<Layer_guess>& guesses) {
    const Gbrjob job = Gbrjob_reader(job_path).read_gbrjob();
    if (!job.ok) return false;
    auto name_of = [](const std::string& p) {
        const size_t sep = p.find_last_of("/\\");
        return sep == std::string::npos ? p : p.substr(sep + 1);
    };
    for (const Gbrjob_layer& l : job.layers)
        for (const Gbrjob_file& f : l.files) {
            if (f.file_function.rfind("Copper", 0) != 0) continue;
            Layer_guess g;
            if (!layer_from_file_function(f.file_function, g)) continue;
            for (size_t i = 0; i < paths.size() && i < guesses.size(); ++i)
                if (name_of(paths[i]) == name_of(f.job_path)) guesses[i] = g;
        }
    return true;
}

void settle_bottom_of_numbered_set(std::vector<Layer_guess>& guesses) {
    Layer_guess* last = nullptr;
    bool top = false;
    for (Layer_guess& g : guesses) {
        if (g.type == BOTTOM_GERBER) return;
        if (g.type == TOP_GERBER) top = true;
        if (g.type != MIDDLE_GERBER) continue;
        if (!g.numbered_from_top || g.inner_number < 2) return;  // an unnumbered or inner-counted layer
        if (!last || g.inner_number > last->inner_number) last = &g;
    }
    if (!top || !last) return;
    last->type = BOTTOM_GERBER;
    last->side = Layer_side::bottom;
}

namespace {

// The last number in a file's name ("board.f3": 3), 0 when it has none.
int last_number_in_name(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    const size_t e = name.find_last_of("0123456789");
    if (e == std::string::npos) return 0;
    size_t b = e;
    while (b > 0 && is_digit(name[b - 1]) && e - b < 6) --b;
    return std::atoi(name.substr(b, e - b + 1).c_str());
}

}  // namespace

void settle_unnamed_by_content(const std::vector<std::string>& paths, std::vector<Layer_guess>& guesses) {
    std::vector<size_t> unknown;
    for (size_t i = 0; i < guesses.size() && i < paths.size(); ++i)
        if (guesses[i].type == UNKNOWN && !guesses[i].not_a_layer && !is_drawing_file(paths[i])) unknown.push_back(i);
    if (unknown.empty()) return;
    // A drill program says what it is, if the import can drill it.
    for (size_t i : unknown) {
        std::string program;
        if (!excellon_program_of(file_text(paths[i], size_t{16} << 20), program)) continue;
        if (std::string note = undrillable_note(paths[i]); !note.empty()) {
            guesses[i] = make(MECHANICAL);
            guesses[i].drawing_note = std::move(note);
            continue;
        }
        guesses[i] = make(DRILL);
        guesses[i].plating = plating_of(file_head(paths[i]), std::string(), paths[i]);
    }
    // Where names give copper, a film of unknown name beside it is no copper layer the set
    // forgot to name (gEDA's jumper group draws wires between the holes): it is asked about.
    if (std::any_of(guesses.begin(), guesses.end(), [](const Layer_guess& g) {
            return (g.type == TOP_GERBER || g.type == BOTTOM_GERBER || g.type == MIDDLE_GERBER) && g.drawing_note.empty();
        }))
        return;
    // The pads each Gerber file of an unknown name flashes.
    std::vector<std::pair<size_t, Copper_raster>> films;
    Copper_raster all;
    for (size_t i : unknown) {
        if (guesses[i].type != UNKNOWN) continue;
        Copper_raster pads;
        if (!get_gerber_pads(paths[i], pads.pads) || pads.pads.empty()) continue;
        all.pads.insert(all.pads.end(), pads.pads.begin(), pads.pads.end());
        films.push_back({i, std::move(pads)});
    }
    if (films.empty()) return;
    // Copper is where the plated holes land on pads: a film on whose flashed pads most holes of
    // the set's drills land (each drill read in the format and shift that put most of its holes
    // on any of these pads) is a copper layer. Masks painted with lines, legends and pastes
    // flash few pads at the holes.
    std::vector<size_t> hit_count(films.size(), 0);
    size_t hits_total = 0;
    for (size_t d = 0; d < guesses.size() && d < paths.size(); ++d) {
        if (guesses[d].type != DRILL || guesses[d].plating == Plating::non_plated) continue;
        const Drill_fit fit = centre_drill_on_copper(paths[d], stated_drill_format(paths[d], Drill_settings{}), all);
        const std::vector<Drill_hit> hits = read_drill_hits(paths[d], fit.format);
        hits_total += hits.size();
        for (size_t k = 0; k < films.size(); ++k)
            hit_count[k] += static_cast<size_t>(hits_on_copper(hits, films[k].second, fit.format.x_shift, fit.format.y_shift));
    }
    std::vector<std::pair<int, size_t>> copper;  // number in the name, index
    for (size_t k = 0; k < films.size(); ++k)
        if (hits_total > 0 && 2 * hit_count[k] > hits_total) copper.push_back({last_number_in_name(paths[films[k].first]), films[k].first});
    if (copper.empty()) return;
    // Films are numbered in the stack's order from the top, as the copper layers are.
    std::stable_sort(copper.begin(), copper.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t r = 0; r < copper.size(); ++r) {
        Layer_guess& g = guesses[copper[r].second];
        if (r == 0) g = make(TOP_GERBER, Layer_side::top);
        else if (r + 1 == copper.size()) g = make(BOTTOM_GERBER, Layer_side::bottom);
        else g = make(MIDDLE_GERBER, Layer_side::none, static_cast<int>(r) + 1), g.numbered_from_top = true;
    }
}

std::vector<Layer_guess> guess_batch(const std::vector<std::string>& paths) {
    std::vector<Layer_guess> guesses;
    guesses.reserve(paths.size());
    for (const std::string& p : paths) guesses.push_back(guess_layer(p));
    settle_unnamed_by_content(paths, guesses);
    settle_bottom_of_numbered_set(guesses);
    settle_border_of_set(paths, guesses);
    // A drawing (a board's DXF export, an image) chosen with Gerber files that already hold the
    // copper layers is a drawing of that board, not one more copper layer: proposed as mechanical.
    const bool copper = std::any_of(guesses.begin(), guesses.end(), [](const Layer_guess& g) {
        return (g.type == TOP_GERBER || g.type == BOTTOM_GERBER || g.type == MIDDLE_GERBER) && g.drawing_note.empty();
    });
    for (size_t i = 0; copper && i < guesses.size() && i < paths.size(); ++i)
        if (is_drawing_file(paths[i]) && guesses[i].type == UNKNOWN && !guesses[i].not_a_layer) {
            guesses[i] = make(MECHANICAL);
            guesses[i].drawing_note =
                "is a drawing chosen with the board's Gerber copper layers: most likely a drawing of the board, "
                "which as a layer of its own would be one more copper layer.";
        }
    return guesses;
}

void settle_border_of_set(const std::vector<std::string>& paths, std::vector<Layer_guess>& guesses) {
    std::vector<size_t> edges;
    for (size_t i = 0; i < guesses.size() && i < paths.size(); ++i)
        if (guesses[i].type == EDGE) edges.push_back(i);
    if (edges.size() < 2) return;
    struct Box {
        double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        bool valid = false;
        double area() const { return (x1 - x0) * (y1 - y0); }
    };
    auto measure = [&](size_t i) {
        Box b;
        Drill_settings drill;
        b.valid = get_gerber_bounds(paths[i], b.x0, b.x1, b.y0, b.y1, drill) && b.x1 > b.x0 && b.y1 > b.y0;
        return b;
    };
    size_t border = edges.size();
    for (size_t k = 0; k < edges.size() && border == edges.size(); ++k)
        if (guesses[edges[k]].profile) border = k;
    if (border == edges.size()) {
        Box copper;
        for (size_t i = 0; i < guesses.size() && i < paths.size(); ++i) {
            const Gerber_layer_type t = guesses[i].type;
            if ((t != TOP_GERBER && t != BOTTOM_GERBER && t != MIDDLE_GERBER) || !guesses[i].drawing_note.empty()) continue;
            // A negative plane draws its clearances, the pull-back around the board among them:
            // what it draws lies past the copper, so only the positive copper is judged.
            if (has_negative_file_polarity(paths[i])) continue;
            const Box b = measure(i);
            if (!b.valid) continue;
            if (!copper.valid) copper = b;
            copper.x0 = std::min(copper.x0, b.x0), copper.x1 = std::max(copper.x1, b.x1);
            copper.y0 = std::min(copper.y0, b.y0), copper.y1 = std::max(copper.y1, b.y1);
        }
        // Copper drawn up to the edge may reach past the outline's centre line by a trace's width.
        const double slack = 0.02;
        auto encloses = [&](const Box& b) {
            return copper.valid && b.x0 <= copper.x0 + slack && b.x1 >= copper.x1 - slack && b.y0 <= copper.y0 + slack &&
                   b.y1 >= copper.y1 - slack;
        };
        // An outline closes on itself; a drawing of loose lines across the board (Altium's
        // panel cut lines beside the border outline) encloses the copper as well and is passed
        // over where a closed one does.
        std::vector<bool> closed(edges.size());
        for (size_t k = 0; k < edges.size(); ++k) closed[k] = gerber_marks(file_text(paths[edges[k]], size_t{16} << 20)).open_ends == 0;
        const bool any_closed = std::find(closed.begin(), closed.end(), true) != closed.end();
        double best_enclosing = 0, best_any = 0;
        size_t enclosing = edges.size(), any = edges.size();
        for (size_t k = 0; k < edges.size(); ++k) {
            const Box b = measure(edges[k]);
            if (!b.valid) continue;
            if (encloses(b) && (closed[k] || !any_closed) && (enclosing == edges.size() || b.area() < best_enclosing))
                enclosing = k, best_enclosing = b.area();
            if (any == edges.size() || b.area() > best_any) any = k, best_any = b.area();
        }
        border = enclosing != edges.size() ? enclosing : any;
    }
    if (border == edges.size()) return;  // none measures: each is asked about as it is
    const std::string name = std::filesystem::path(paths[edges[border]]).filename().string();
    for (size_t k = 0; k < edges.size(); ++k) {
        if (k == border) continue;
        Layer_guess& g = guesses[edges[k]];
        g = make(MECHANICAL);
        g.drawing_note = "is a drawing beside the board's outline " + name + ", which gives the border.";
    }
}

std::vector<size_t> stack_order(const std::vector<Layer_guess>& guesses) {
    std::vector<size_t> order(guesses.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return stacks_below(guesses[a], guesses[b]); });
    return order;
}

std::vector<std::string> order_added_files(std::vector<std::string> paths) {
    std::vector<std::string> out;
    for (size_t i : stack_order(guess_batch(paths))) out.push_back(paths[i]);
    return out;
}
