// Reading the manifests of the real board sets (fixtures/gerber/boards, more-boards): what a
// layer entry says of its plating, and the boards a folder holds, each chosen as a user would.
#pragma once

#include <rapidjson/document.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace board_manifests {

// The real Gerber sets: where KORVEL_FIXTURES names a fixtures folder, else the shared fixtures
// beside the repository (a worktree sits one level deeper). Needs KORVEL_SOURCE_DIR.
inline std::string gerber_fixtures() {
    if (const char* d = std::getenv("KORVEL_FIXTURES")) return std::string(d) + "/gerber";
    const std::string beside = std::string(KORVEL_SOURCE_DIR) + "/../shared/fixtures/gerber";
    return std::filesystem::exists(beside) ? beside : std::string(KORVEL_SOURCE_DIR) + "/../../shared/fixtures/gerber";
}

inline std::string text_of(const rapidjson::Value& v, const char* key) {
    const auto m = v.FindMember(key);
    return m != v.MemberEnd() && m->value.IsString() ? std::string(m->value.GetString()) : std::string();
}

// A drill entry of unplated holes: its "plating" ("non-plated", "nonplated"; "plated" and "mixed"
// hold plated holes), else its note ("non-plated", "X2 NonPlated NPTH") or KiCad's "-NPTH" file
// name.
inline bool unplated(const rapidjson::Value& layer) {
    const std::string plating = text_of(layer, "plating"), note = text_of(layer, "note");
    if (!plating.empty()) return plating == "non-plated" || plating == "nonplated";
    return note.rfind("non-plated", 0) == 0 || note.find("NonPlated") != std::string::npos ||
           text_of(layer, "name").find("-NPTH") != std::string::npos;
}

// A drill entry whose file holds no hole.
inline bool empty_drill(const rapidjson::Value& layer) { return text_of(layer, "note") == "empty"; }

// The files of a folder as the projects a user makes of them: one list of all, or, for a folder
// of several boards ("mainboard_Top.gbr" beside "panel_Top.gbr", "driver.top.gbr" beside
// "controller.top.gbr") each with its own outline or top copper, one list per board.
inline std::vector<std::vector<std::string>> boards_of_folder(const std::vector<std::string>& paths,
                                                              const std::map<std::string, const rapidjson::Value*>& manifest) {
    auto board_of = [](const std::string& p) {
        const std::string n = std::filesystem::path(p).filename().string();
        return n.substr(0, n.find_first_of("_."));
    };
    std::map<std::string, std::vector<std::string>> boards;
    std::map<std::string, int> own;
    for (const std::string& p : paths) {
        boards[board_of(p)].push_back(p);
        const auto entry = manifest.find(std::filesystem::path(p).filename().string());
        if (entry == manifest.end()) continue;
        const rapidjson::Value& m = *entry->second;
        const auto n = m.FindMember("copper_layer");
        own[board_of(p)] += text_of(m, "type") == "outline" || (n != m.MemberEnd() && n->value.IsInt() && n->value.GetInt() == 1);
    }
    bool several = boards.size() > 1;
    for (const auto& b : boards) several = several && own[b.first] >= 1;
    if (!several) return {paths};
    std::vector<std::vector<std::string>> out;
    for (auto& b : boards) out.push_back(b.second);
    return out;
}

}  // namespace board_manifests
