// The stack-ups built from the real board sets, answered as the files are (their manifests) and
// with the proposed answers, hold the board's copper and its electrodes: each electric layer
// equals the copper of its file drawn here (a negative plane inverted), and the electrodes the
// simulation world finds equal the copper islands joined by the plated holes, counted here from
// those rasters and the drill files' hit lists.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <sstream>

#include "../board_islands.h"
#include "../board_manifests.h"
#include "cube_overworld.h"
#include "import/design_files.h"
#include "import/excellon_program.h"
#include "import/gerber_raster.h"
#include "import/layer_type_guess.h"
#include "import/stackup_generation.h"
#include "input_file.h"
#include "world.h"

namespace fs = std::filesystem;
using board_islands::Built;
using board_islands::Place;
using board_islands::plated_places;

namespace {

struct Answers {
    std::vector<std::string> copper;  // bottom first
    std::vector<std::string> drills;  // plated
    std::string border;
};

Built build(const Answers& a, const std::string& what) {
    Wizard_Data wizard;
    bool any = false;
    auto widen = [&](double x0, double x1, double y0, double y1) {
        if (!any) wizard.x_min = x0, wizard.x_max = x1, wizard.y_min = y0, wizard.y_max = y1, any = true;
        wizard.x_min = std::min(wizard.x_min, x0), wizard.x_max = std::max(wizard.x_max, x1);
        wizard.y_min = std::min(wizard.y_min, y0), wizard.y_max = std::max(wizard.y_max, y1);
    };
    for (const std::string& f : a.copper) {
        Wizard_Layer e;
        e.path = f;
        bool valid = false, empty = false;
        get_design_file_bounds(f, e.x_min, e.x_max, e.y_min, e.y_max, valid, e.invert, DXF_settings{}, e.drill_settings,
                               nullptr, nullptr, nullptr, &empty);
        if (valid && !empty) widen(e.x_min, e.x_max, e.y_min, e.y_max);
        wizard.layers.push_back(e);
    }
    if (!a.border.empty()) {
        double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        bool valid = false, negative = false;
        Drill_settings d;
        get_design_file_bounds(a.border, x0, x1, y0, y1, valid, negative, DXF_settings{}, d, nullptr, nullptr);
        if (valid) any = false, widen(x0, x1, y0, y1);
    }
    // Coarse enough to stay quick, fine enough for the pads: at most 0.4 million pixels a layer,
    // unless the smallest plated hole then might cover no pixel's centre (a disc holds one once
    // its radius reaches half a pixel's diagonal).
    const double area = (wizard.x_max - wizard.x_min) * (wizard.y_max - wizard.y_min);
    double smallest = 1.0;
    for (const std::string& d : a.drills)
        for (const Place& h : plated_places(d, Drill_settings{}))
            if (h.diameter > 0) smallest = std::min(smallest, h.diameter);
    wizard.dpi = std::floor(std::min(200.0, std::max(std::sqrt(0.4e6 / std::max(area, 1e-6)), 1.42 / smallest)));
    for (const std::string& d : a.drills) {
        Drill_settings s;
        double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        bool valid = false, negative = false, empty = false;
        s.drill_file_found = true;
        get_design_file_bounds(d, x0, x1, y0, y1, valid, negative, DXF_settings{}, s, &wizard, nullptr, nullptr, &empty);
        if (!valid || empty) continue;
        // A drill with an origin of its own is shifted onto the copper, as "Centre on the copper"
        // in the offset question does.
        Copper_raster board;
        if (drill_copper_report(d, s, &wizard, nullptr, &board).off_copper) {
            const Drill_fit fit = centre_drill_on_copper(d, s, board);
            s.x_shift = fit.format.x_shift, s.y_shift = fit.format.y_shift;
        }
        if (wizard.via_path.empty()) wizard.via_path = d, wizard.via_drill_settings = s;
        else wizard.further_via_files.push_back({d, s});
    }
    return board_islands::check_world(generate_stackup_from_wizard(wizard), what);
}

std::string fixtures() { return board_manifests::gerber_fixtures(); }

// The board folders with a manifest, each a test of its own so that they run side by side.
std::vector<std::string> board_folders() {
    std::vector<std::string> out;
    for (const char* collection : {"/boards", "/more-boards"}) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(fixtures() + collection, ec))
            if (fs::exists(e.path() / "manifest.json")) out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The set of a folder answered both ways: as its manifest says the files are, and with the
// proposed answers (the border, copper and drills the guesses propose). Each stack-up holds its
// files' copper and holes, and the electrodes the world finds are those counted by hand; both
// ways give the same electrodes. The count of the files' own answers, summed over the folder's
// boards.
size_t expect_both_answers(const fs::path& dir) {
    size_t electrodes = 0;
    std::ifstream in(dir / "manifest.json", std::ios::binary);
    EXPECT_TRUE(in) << dir;
    std::stringstream text;
    text << in.rdbuf();
    rapidjson::Document doc;
    doc.Parse(text.str().c_str());
    EXPECT_FALSE(doc.HasParseError()) << dir;
    if (!in || doc.HasParseError()) return 0;
    std::map<std::string, const rapidjson::Value*> manifest;
    std::vector<std::string> all;
    for (const auto& l : doc["layers"].GetArray()) {
        manifest[l["name"].GetString()] = &l;
        all.push_back((dir / l["name"].GetString()).string());
    }
    for (const std::vector<std::string>& files : board_manifests::boards_of_folder(all, manifest)) {
        Answers truth, proposed;
        std::vector<std::pair<int, std::string>> numbered;
        for (const std::string& f : files) {
            const rapidjson::Value& m = *manifest.at(fs::path(f).filename().string());
            const std::string type = board_manifests::text_of(m, "type"), side = board_manifests::text_of(m, "side");
            const auto n = m.FindMember("copper_layer");
            if (type == "copper")
                numbered.push_back({n != m.MemberEnd() && n->value.IsInt() ? n->value.GetInt() : side == "top" ? 1 : 99, f});
            if (type == "drill" && !board_manifests::unplated(m) && !board_manifests::empty_drill(m)) truth.drills.push_back(f);
            if (type == "outline" && truth.border.empty() && fs::path(f).extension() != ".dxf") truth.border = f;
        }
        if (numbered.empty()) continue;  // no copper of its own
        std::sort(numbered.rbegin(), numbered.rend());
        for (const auto& c : numbered) truth.copper.push_back(c.second);
        std::vector<std::string> sorted = files;
        std::sort(sorted.begin(), sorted.end());
        std::vector<std::string> layer_files;
        for (const std::string& f : sorted)
            if (!guess_layer(f).not_a_layer) layer_files.push_back(f);
        const std::vector<Layer_guess> g = guess_batch(layer_files);
        for (size_t i : stack_order(g)) {
            const Layer_use use = proposed_use(g[i], layer_files[i]);
            if (use == Layer_use::copper) proposed.copper.push_back(layer_files[i]);
            if (use == Layer_use::via) proposed.drills.push_back(layer_files[i]);
            if (use == Layer_use::border && proposed.border.empty()) proposed.border = layer_files[i];
        }
        const std::string name = dir.filename().string() + "/" + fs::path(files.front()).filename().string();
        const Built t = build(truth, name + " (as the files are)");
        // Where the proposed answers are the files' own, the same stack-up is not built twice.
        const bool same = proposed.copper == truth.copper && proposed.border == truth.border &&
                          std::is_permutation(proposed.drills.begin(), proposed.drills.end(), truth.drills.begin(),
                                              truth.drills.end()) &&
                          proposed.drills.size() == truth.drills.size();
        const Built p = same ? t : build(proposed, name + " (proposed answers)");
        for (const auto& [b, how] : {std::pair{&t, "as the files are"}, std::pair{&p, "proposed answers"}}) {
            EXPECT_EQ(b->copper_differ, 0) << name << " " << how;
            EXPECT_EQ(b->holes_off, 0) << name << " " << how << ": holes cut off by the board";
            EXPECT_EQ(b->holes_missing, 0) << name << " " << how << ": plated holes not drawn";
            EXPECT_EQ(b->program, b->by_hand) << name << " " << how << ": electrodes found against counted";
            std::cout << name << " " << how << (same ? " (the same answers)" : "") << ": " << b->program
                      << " electrodes, " << b->by_hand << " counted\n";
        }
        EXPECT_EQ(p.by_hand, t.by_hand) << name << ": the proposed answers against the files";
        electrodes += t.by_hand;
    }
    return electrodes;
}

class Stackup_Electrodes : public ::testing::TestWithParam<std::string> {};

TEST_P(Stackup_Electrodes, AnsweredBothWaysHoldTheirCopperAndElectrodes) {
    set_gerber_converter_path(std::string(KORVEL_BINARY_DIR) + "/gerber_converter");
    expect_both_answers(GetParam());
}

INSTANTIATE_TEST_SUITE_P(RealSets, Stackup_Electrodes, ::testing::ValuesIn(board_folders()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string n = fs::path(info.param).filename().string();
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });
// Without the fixtures there is no set to test: said, not failed.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Stackup_Electrodes);

}  // namespace

namespace {

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A fixture set copied into a folder of its own: its files renamed (`names`, old to new),
// rewritten (`rewrite`, by the new name) and joined by `extra` files (name, text, manifest type),
// its manifest following them.
struct Derived_file {
    std::string name, text, type;
};
fs::path derived_set(const fs::path& from, const fs::path& to, const std::map<std::string, std::string>& names,
                     const std::map<std::string, std::function<std::string(const std::string&)>>& rewrite,
                     const std::vector<Derived_file>& extra = {}) {
    fs::remove_all(to);
    fs::create_directories(to);
    rapidjson::Document doc;
    doc.Parse(read_text(from / "manifest.json").c_str());
    auto& a = doc.GetAllocator();
    for (auto& l : doc["layers"].GetArray()) {
        std::string name = l["name"].GetString();
        const std::string text = read_text(from / name);
        if (const auto n = names.find(name); n != names.end()) name = n->second;
        l["name"].SetString(name.c_str(), a);
        const auto r = rewrite.find(name);
        std::ofstream(to / name, std::ios::binary) << (r == rewrite.end() ? text : r->second(text));
    }
    for (const Derived_file& f : extra) {
        std::ofstream(to / f.name, std::ios::binary) << f.text;
        rapidjson::Value l(rapidjson::kObjectType);
        l.AddMember("name", rapidjson::Value(f.name.c_str(), a), a);
        l.AddMember("type", rapidjson::Value(f.type.c_str(), a), a);
        l.AddMember("side", "all", a);
        doc["layers"].PushBack(l, a);
    }
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    doc.Accept(writer);
    std::ofstream(to / "manifest.json", std::ios::binary) << out.GetString();
    return to;
}

fs::path scratch(const std::string& name) {
    return fs::temp_directory_path() / ("korvel-derived-" + std::to_string(getpid()) + "-" + name);
}

// "X...Y...D0n*" of a point in millimetres, 4 decimals.
std::string mm44(double x_in, double y_in, const char* d) {
    return "X" + std::to_string(std::llround(x_in * 25.4e4)) + "Y" + std::to_string(std::llround(y_in * 25.4e4)) + d + "*\n";
}
std::string ring(double x0, double x1, double y0, double y1) {
    return mm44(x0, y0, "D02") + mm44(x1, y0, "D01") + mm44(x1, y1, "D01") + mm44(x0, y1, "D01") + mm44(x0, y0, "D01");
}

}  // namespace

// Sets as other versions of their tools write them, made from the real sets: each answered both
// ways gives the electrodes of the set it was made from.
TEST(Derived_Sets, NegativePlanesWithAPullBackPastTheProfileKeepTheProfileAsBorder) {
    set_gerber_converter_path(std::string(KORVEL_BINARY_DIR) + "/gerber_converter");
    const fs::path ud31 = fs::path(fixtures()) / "more-boards/altium2282-ud31";
    if (!fs::exists(ud31)) GTEST_SKIP() << "fixture set not found at " << ud31;
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    Drill_settings d;
    ASSERT_TRUE(get_gerber_bounds((ud31 / "UD3.1.GM8").string(), x0, x1, y0, y1, d));
    // As Altium 23 draws them: the planes' pull-back a stroke 0.025 in past the board's profile,
    // beyond what copper drawn to the edge reaches; a keep-out drawn 0.1 in around the board.
    auto pull_back = [&](const std::string& t) {
        const size_t end = t.rfind("M02*");
        return t.substr(0, end) + "%ADD999C,0.2540*%\nD999*\nG01*\n" + ring(x0 - 0.025, x1 + 0.025, y0 - 0.025, y1 + 0.025) + "M02*\n";
    };
    const std::string keep_out = "%FSLAX44Y44*%\n%MOMM*%\n%ADD10C,0.2540*%\nD10*\nG01*\n" + ring(x0 - 0.1, x1 + 0.1, y0 - 0.1, y1 + 0.1) + "M02*\n";
    const fs::path dir = derived_set(ud31, scratch("altium23-planes"), {},
                                     {{"UD3.1.GP1", pull_back}, {"UD3.1.GP2", pull_back}},
                                     {{"UD3.1.GKO", keep_out, "drawing"}});
    // The profile is the border, the keep-out a drawing beside it.
    std::vector<std::string> files;
    for (const char* f : {"UD3.1.GTL", "UD3.1.GP1", "UD3.1.GP2", "UD3.1.GBL", "UD3.1.GM8", "UD3.1.GKO"}) files.push_back((dir / f).string());
    const std::vector<Layer_guess> g = guess_batch(files);
    EXPECT_EQ(g[4].type, EDGE);
    EXPECT_EQ(g[5].type, MECHANICAL);
    const size_t original = expect_both_answers(ud31);
    EXPECT_EQ(expect_both_answers(dir), original);
    fs::remove_all(dir);
}

// PADS VX names its films ".f1" ... and states its drill's plating in ";TYPE=" sections while
// its body names each tool with its size again: the copper is found from where the holes land,
// stacked by the films' numbers, and every hole stays plated.
TEST(Derived_Sets, FilmsWithoutLayerNamesAndARestatingDrillGiveTheCopperAndVias) {
    set_gerber_converter_path(std::string(KORVEL_BINARY_DIR) + "/gerber_converter");
    const fs::path amp = fs::path(fixtures()) / "more-boards/amp24-pads";
    if (!fs::exists(amp)) GTEST_SKIP() << "fixture set not found at " << amp;
    // The header PADS VX writes: each tool plated, an unplated section after them.
    auto vx_drill = [](const std::string& t) {
        std::istringstream in(t);
        std::string header = "M48\n;FILE_FORMAT=2:4\nINCH,LZ\n;TYPE=PLATED\n", body;
        for (std::string l; std::getline(in, l);) {
            if (!l.empty() && l.back() == '\r') l.pop_back();
            if (l == "%") continue;
            if (!l.empty() && l[0] == 'T') header += l.substr(0, l.find('F')) + "\n";
            body += l + "\n";
        }
        return header + ";TYPE=NON_PLATED\nT99C.125\n%\n" + body;
    };
    const fs::path dir = derived_set(amp, scratch("padsvx"),
                                     {{"Top.pho", "amp.f1"}, {"Layer2.pho", "amp.f2"}, {"Layer3.pho", "amp.f3"},
                                      {"Bottom.pho", "amp.f4"}, {"SMT.pho", "amp.f5"}, {"SMB.pho", "amp.f6"},
                                      {"SST.pho", "amp.f7"}, {"SSB.pho", "amp.f8"}},
                                     {{"Drill.drl", vx_drill}});
    std::vector<std::string> files;
    for (const char* f : {"amp.f1", "amp.f2", "amp.f3", "amp.f4", "amp.f5", "amp.f6", "amp.f7", "amp.f8", "Drill.drl"})
        files.push_back((dir / f).string());
    const std::vector<Layer_guess> g = guess_batch(files);
    EXPECT_EQ(g[0].type, TOP_GERBER);
    EXPECT_EQ(g[1].type, MIDDLE_GERBER);
    EXPECT_EQ(g[2].type, MIDDLE_GERBER);
    EXPECT_EQ(g[3].type, BOTTOM_GERBER);
    for (size_t k = 4; k < 8; ++k) EXPECT_EQ(proposed_use(g[k], files[k]), Layer_use::ask) << files[k];
    EXPECT_EQ(g[8].plating, Plating::plated);
    const size_t original = expect_both_answers(amp);
    EXPECT_EQ(expect_both_answers(dir), original);
    fs::remove_all(dir);
}
