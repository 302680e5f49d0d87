#include "import/layer_type_guess.h"

namespace {

// "G1" to "G30" style: prefix then a decimal number without leading zeros in [lo, hi].
bool numbered(const std::string& ext, const std::string& prefix, int lo, int hi) {
    if (ext.size() <= prefix.size() || ext.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string n = ext.substr(prefix.size());
    if (n.size() > 3 || n[0] == '0') return false;
    for (char c : n)
        if (c < '0' || c > '9') return false;
    const int v = std::stoi(n);
    return v >= lo && v <= hi;
}

}  // namespace

Gerber_layer_type guess_layer_type(std::string path) {
    for (char& c : path)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const size_t sep = path.find_last_of("/\\");
    const std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    const size_t dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    auto has = [&](const char* s) { return name.find(s) != std::string::npos; };

    if (ext == "GTL") return TOP_GERBER;
    if (ext == "GBL") return BOTTOM_GERBER;
    if (numbered(ext, "G", 1, 30) || numbered(ext, "GP", 1, 16)) return MIDDLE_GERBER;
    if (ext == "GTO") return TOP_SILKSCREEN;
    if (ext == "GBO") return BOTTOM_SILKSCREEN;
    if (ext == "GTP" || ext == "GBP") return PASTEMASK;
    if (ext == "GTS" || ext == "GBS") return SOLDERMASK;
    if (ext == "GKO") return EDGE;
    if (ext == "ART") {
        if (has("TOPSILK") || has("F_SILKSCREEN")) return TOP_SILKSCREEN;
        if (has("BOTSILK") || has("B_SILKSCREEN")) return BOTTOM_SILKSCREEN;
        if (has("TOPSOLD") || has("BOTSOLD")) return SOLDERMASK;
        if (has("TOP")) return TOP_GERBER;
        if (has("BOT")) return BOTTOM_GERBER;
        return UNKNOWN;
    }
    if (ext == "GBR") {
        if (has("F_CU")) return TOP_GERBER;
        if (has("B.CU") || has("B_CU")) return BOTTOM_GERBER;
        if (has("F.MASK") || has("B.MASK")) return SOLDERMASK;
        if (has("F.SILKS") || has("F_SILKSCREEN")) return TOP_SILKSCREEN;
        if (has("B.SILKS") || has("B_SILKSCREEN")) return BOTTOM_SILKSCREEN;
        if (has("EDGE.CUT") || has("EDGE_CUT")) return EDGE;
        if (has("F.PASTE") || has("B.PASTE")) return PASTEMASK;
        if (has("F.CU")) return TOP_GERBER;
        return UNKNOWN;
    }
    if (has("F.SILKS")) return TOP_SILKSCREEN;
    if (has("B.SILKS")) return BOTTOM_SILKSCREEN;
    if (has("F.PASTE") || has("B.PASTE")) return PASTEMASK;
    if (ext == "DRL") return DRILL;
    if (numbered(ext, "GD", 1, 16)) return DRILL;
    if (numbered(ext, "GM", 1, 16)) return MECHANICAL;
    return UNKNOWN;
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
