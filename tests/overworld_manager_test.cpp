#include "overworld_manager.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "capacitance_test_world.h"
#include "console_run.h"
#include "cube_overworld.h"
#include "device_profile.h"
#include "app/manager_script_host.h"
#include "app/script_interpreter.h"
#include "persistence/preferences.h"
#include "persistence/project_limits.h"
#include "persistence/zlib_streams.h"
#include "reopen_project.h"

namespace {

Layer make_layer(int32_t type, double eps, int32_t w, int32_t h, double t, std::vector<uint8_t> px = {}) {
    if (px.empty()) px.assign(static_cast<size_t>(w) * h, 0);
    Layer l(type, eps, w, h, t, px, "", type == 0, DXF_settings(), Drill_settings());
    l.source_path = "generated";  // keeps the raster through the re-stamp of the world build
    return l;
}

// Two 0.3 in square pads side by side on one electric layer over a 0.06 in board.
World two_pad_world() {
    const int32_t n = 40;
    World w(0.0, 1.0, 0.0, 1.0, n, false);
    std::vector<uint8_t> px(n * n, 0);
    for (int y = 14; y < 26; ++y)
        for (int x = 0; x < n; ++x)
            if ((x >= 4 && x < 16) || (x >= 24 && x < 36)) px[x + n * y] = 1;
    w.layers.push_back(make_layer(0, 4.0, n, n, 0.06));
    w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, px));
    w.layers.push_back(make_layer(0, 1.0, n, n, 0.06));
    return w;
}

std::unique_ptr<Overworld_manager> manager_for(const World& w) {
    auto cw = new Cube_Overworld(w);
    cw->run();
    return std::make_unique<Overworld_manager>(cw);
}

// The manager's CSV export in picofarads, with or without the board description, as text.
std::string exported_csv(Overworld_manager& m, bool board_info) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("korvel_manager_" + std::to_string(::getpid()) + ".csv")).string();
    m.store_results(path, 1e12, true, true, board_info, true, {}, {}, false, true);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(path);
    return text.str();
}

// The unit preference is read from the user's data folder: give the tests one of their own.
void use_private_preferences() {
    static const bool done = [] {
        const auto dir = std::filesystem::temp_directory_path() / ("korvel-manager-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
        ensure_preferences_loaded();
        return true;
    }();
    (void)done;
}

}  // namespace

TEST(OverworldManager, DefaultElectrodeNames) {
    struct Case {
        const char* name;
        bool expected;
    } cases[] = {{"electrode 12", true},  {"electrode -3", true},  {"electrode  7", true},
                 {"electrode", false},    {"electrode ", false},   {"electrode 12a", false},
                 {"Electrode 12", false}, {"electrode 99999999999", false}};
    for (const auto& c : cases) EXPECT_EQ(is_default_electrode_name(c.name), c.expected) << c.name;
}

TEST(OverworldManager, LayerThicknessMakesAndCollapsesThickElectricLayers) {
    use_private_preferences();
    is_inches = true;
    auto m = manager_for(two_pad_world());
    World& w = m->get_modified_stackup();
    int32_t changed = -1;
    EXPECT_FALSE(m->set_layer_thickness(0, 0.0, changed));  // an insulating dielectric
    EXPECT_FALSE(m->set_layer_thickness(9, 1.0, changed));
    EXPECT_FALSE(m->set_layer_thickness(0, -1.0, changed));
    ASSERT_TRUE(m->set_layer_thickness(1, 0.002, changed));  // sheet -> slab between two sheets
    EXPECT_EQ(changed, 2);
    ASSERT_EQ(w.layers.size(), 5u);
    EXPECT_EQ(w.layers[2].type, 0);
    EXPECT_EQ(w.layers[1].type, 1);
    EXPECT_EQ(w.layers[3].type, 1);
    EXPECT_EQ(std::count(w.layers[2].pixels.begin(), w.layers[2].pixels.end(), 1), 2 * 12 * 12);
    ASSERT_TRUE(m->set_layer_thickness(2, 0.0, changed));  // and back
    EXPECT_EQ(changed, 1);
    ASSERT_EQ(w.layers.size(), 3u);
    EXPECT_EQ(w.layers[1].type, 1);
    EXPECT_EQ(w.layers[1].thickness, 0.0);

    EXPECT_FALSE(m->set_layer_permittivity(0, 0.99));
    EXPECT_FALSE(m->set_layer_permittivity(0, NAN));
    EXPECT_TRUE(m->set_layer_permittivity(0, 1.0));
    EXPECT_TRUE(m->set_layer_material(0, 4));
    EXPECT_EQ(w.layers[0].permittivity, 7.0);
    EXPECT_FALSE(m->set_layer_material(0, 5));
}

TEST(OverworldManager, ThicknessesAndPermittivitiesThatMakeNoSenseAreRefused) {
    use_private_preferences();
    is_inches = true;
    auto m = manager_for(two_pad_world());
    const World before = m->get_modified_stackup();
    int32_t changed = -1;
    for (double t : {1e308, 1e20, 101.0, 5e-324, 1e-9, double(NAN), double(INFINITY)}) {
        EXPECT_FALSE(m->set_layer_thickness(0, t, changed)) << t;  // a dielectric
        EXPECT_FALSE(m->set_layer_thickness(1, t, changed)) << t;  // a sheet
    }
    for (double p : {1e300, 1e6, double(INFINITY)}) EXPECT_FALSE(m->set_layer_permittivity(0, p)) << p;
    ASSERT_EQ(m->get_modified_stackup().layers.size(), before.layers.size());
    EXPECT_EQ(m->get_modified_stackup().layers[0].thickness, before.layers[0].thickness);
    EXPECT_EQ(m->get_modified_stackup().layers[0].permittivity, before.layers[0].permittivity);
    EXPECT_TRUE(m->set_layer_thickness(0, 100.0, changed));
    EXPECT_TRUE(m->set_layer_permittivity(0, 1e5));
}

// A script's (or the stack-up editor's) thickness and permittivity: each edit the manager takes,
// the project opens again with; the others leave the stack-up as it was.
TEST(OverworldManager, EveryStackupEditTakenReopens) {
    use_private_preferences();
    is_inches = true;
    const std::string folder = (std::filesystem::temp_directory_path() /
                                ("korvel-edits-reopen-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(folder);
    const std::string project = folder + "/edited.korx";
    auto manager = manager_for(two_pad_world());
    Overworld_manager& m = *manager;
    const std::vector<std::string> inch_ok = {"0.063", "0.0014", "0", "99.9", "1e-06", "0.002"};
    const std::vector<std::string> inch_bad = {"118.11", "1e308", "3.9e-11", "-0.01", "100.0001", "inf", "nan"};
    const std::vector<std::string> eps_ok = {"4.8", "1", "3.3", "99999"};
    const std::vector<std::string> eps_bad = {"0", "0.5", "-4", "1e6", "nan", "1e300"};
    int taken = 0, refused = 0;
    std::mt19937 rng(11);
    for (int edit = 0; edit < 300; ++edit) {
        const World before = m.get_modified_stackup();
        const auto layer = static_cast<uint32_t>(rng() % before.layers.size());
        int32_t changed = -1;
        const bool ok = rng() % 2 ? m.set_layer_thickness(layer, drawn(rng, inch_ok, inch_bad), changed)
                                  : m.set_layer_permittivity(layer, drawn(rng, eps_ok, eps_bad));
        ok ? ++taken : ++refused;
        if (!ok) {
            EXPECT_EQ(m.get_modified_stackup().layers.size(), before.layers.size());
            continue;
        }
        if (edit % 10 == 0) EXPECT_EQ(reopen_difference(m.get_modified_stackup(), project), "") << edit;
    }
    EXPECT_EQ(project_limits::world_refusal(m.get_modified_stackup()), "");
    EXPECT_EQ(reopen_difference(m.get_modified_stackup(), project), "");
    EXPECT_GT(taken, 50);
    EXPECT_GT(refused, 50);
    std::filesystem::remove_all(folder);
}

TEST(OverworldManager, ProbeAndProfileSetters) {
    use_private_preferences();
    is_inches = false;
    auto m = manager_for(two_pad_world());
    m->set_touch_probe_dimensions(-1, 25.4, -1);
    const Finger_Probe& f = m->get_modified_stackup().finger_probe;
    EXPECT_FLOAT_EQ(f.diameter_bottom, 1.0f);
    EXPECT_FLOAT_EQ(f.length, 2.0f);
    m->set_touch_probe_position(25.4, 50.8, -1);
    EXPECT_DOUBLE_EQ(f.positions[0].x, 1.0);
    EXPECT_DOUBLE_EQ(f.positions[0].y, 2.0);
    m->set_driven_shield_efficiency(1.7);
    EXPECT_EQ(m->get_driven_shield_efficiency(), 1.0);
    m->set_droplet_conductivity(40);
    EXPECT_DOUBLE_EQ(m->get_droplet_conductivity(), 40.0);
    m->set_limit_minutes_total();
    EXPECT_TRUE(m->is_limit_minutes_total());
    EXPECT_FALSE(m->is_limit_seconds_per_electrode());
    is_inches = true;
}

TEST(OverworldManager, ConsoleRunResultTableAndExport) {
    auto m = manager_for(two_pad_world());
    ASSERT_EQ(m->get_electrode_count(), 2u);
    m->set_electrode_name(0, "TX");
    m->set_electrode_name(1, "RX");
    m->set_all_electrodes_enabled(true);
    m->set_limit_iterations_per_electrode();
    m->set_max_simulation_iterations(40000);
    m->set_min_relative_error(0.0);
    std::ostringstream out;
    testing::internal::CaptureStdout();
    m->start_simulation(out);
    m->set_uncertainty_display_percent(false);
    const Result_table& t = m->get_results(false);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(out.str().find("Extracting capacitance for TX\n"), std::string::npos);
    EXPECT_NE(out.str().find("Extracting capacitance for RX\n"), std::string::npos);
    // Each run says why it ended: here the walk budget.
    EXPECT_NE(out.str().find("\nTX: stopped at the walk budget, 40000 walks (error "), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("\nRX: stopped at the walk budget, 40000 walks (error "), std::string::npos) << out.str();

    ASSERT_EQ(t.size(), 2u);
    // Entries: far field, TX, RX. The coupling is measured from both sides and combined, so
    // both rows carry the same value; it is positive and below either self capacitance.
    ASSERT_EQ(t[0].children.size(), 3u);
    const Simulation_result& tx_rx = t[0].children[2];
    const Simulation_result& rx_tx = t[1].children[1];
    EXPECT_EQ(tx_rx.name, "RX");
    EXPECT_DOUBLE_EQ(tx_rx.capacitance, rx_tx.capacitance);
    EXPECT_GT(tx_rx.capacitance, 3 * tx_rx.uncertainty);
    EXPECT_LT(tx_rx.capacitance, t[0].capacitance);
    // Mirror symmetry: both pads have the same self capacitance within the errors.
    EXPECT_LE(std::abs(t[0].capacitance - t[1].capacitance), 3 * std::hypot(t[0].uncertainty, t[1].uncertainty));

    // The crosstalk analyser gets the same capacitances, in farads, symmetric, with the
    // capacitance to the far field on the diagonal.
    const Crosstalk_inputs x = m->crosstalk_inputs(false);
    EXPECT_EQ(x.electrode_names, (std::vector<std::string>{"TX", "RX"}));
    ASSERT_EQ(x.coupling_capacitances.size(), 2u);
    EXPECT_DOUBLE_EQ(x.coupling_capacitances[0][1], tx_rx.capacitance);
    EXPECT_DOUBLE_EQ(x.coupling_capacitances[1][0], tx_rx.capacitance);
    EXPECT_DOUBLE_EQ(x.coupling_capacitances[0][0], t[0].children[0].capacitance);
    EXPECT_TRUE(x.io_electrodes.empty());
    m->update_crosstalk_inputs(false);
    EXPECT_EQ(m->get_overworld()->crosstalk_analyzer.coupling_capacitances, x.coupling_capacitances);

    const std::string text = exported_csv(*m, true);
    EXPECT_NE(text.find("Electrode name, Resistance, Self capacitance, Uncertainty, infinity, Uncertainty, TX, "
                              "Uncertainty, RX, Uncertainty,  Simulation iterations, \nTX, "),
              std::string::npos);
    EXPECT_THROW(m->store_results("/nonexistent-dir/x.csv", 1, true, true, true, true, {}, {}, false, true),
                 std::runtime_error);
}

// A script run says why each electrode stopped, and a resistance that was not extracted is
// said so where the run's messages are and exported as no number (an empty cell), not 0 ohms.
TEST(OverworldManager, ConsoleRunSaysWhyItStoppedAndExportsNoResistanceItDidNotExtract) {
    auto m = manager_for(two_pad_world());
    m->set_electrode_name(0, "TX");
    m->set_electrode_name(1, "RX");
    m->set_all_electrodes_enabled(true);
    m->set_limit_iterations_per_electrode();
    m->set_max_simulation_iterations(50000000);
    m->set_min_relative_error(4.0);
    m->get_overworld()->stackup.resistance_enabled = true;
    // TX's two end points on one spot of its pad: no way between them, no value.
    const V3d centre((10 + 0.5) / 40, 1.0 - (20 + 0.5) / 40, 1.0);
    m->get_overworld()->solvers[0].resistance_end_points_1 = {centre};
    m->get_overworld()->solvers[0].resistance_end_points_2 = {centre};
    std::ostringstream out;
    testing::internal::CaptureStdout();
    m->start_simulation(out);
    testing::internal::GetCapturedStdout();
    const std::string text = out.str();
    for (const char* name : {"TX", "RX"}) {
        const size_t at = text.find(std::string("\n") + name + ": stopped at ");
        ASSERT_NE(at, std::string::npos) << text;
        double reached = 0.0;
        char tail[64] = {};
        ASSERT_EQ(std::sscanf(text.c_str() + at + 1 + std::strlen(name), ": stopped at %lf %%, the target %63[^\n]", &reached, tail), 2)
            << text.substr(at, 80);
        EXPECT_EQ(std::string(tail), "4 %");
        EXPECT_GT(reached, 0.0);
        EXPECT_LE(reached, 4.0);
    }
    EXPECT_NE(text.find("Resistance of TX not extracted: Conductor too small"), std::string::npos) << text;
    const Result_table& t = m->get_results(false);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_FALSE(t[0].resistance_valid);

    const std::string csv = exported_csv(*m, false);
    EXPECT_NE(csv.find("\nTX, , "), std::string::npos) << csv;

    // A time limit of one second per electrode, with a target it cannot meet in that time.
    m->set_limit_seconds_per_electrode();
    m->set_simulation_limit(1, true);
    m->set_min_relative_error(1e-4);
    m->get_overworld()->stackup.resistance_enabled = false;
    std::ostringstream timed;
    testing::internal::CaptureStdout();
    m->start_simulation(timed);
    testing::internal::GetCapturedStdout();
    for (const char* name : {"TX", "RX"})
        EXPECT_NE(timed.str().find(std::string("\n") + name + ": stopped at the time limit of 1 s, after "), std::string::npos)
            << timed.str();
}

TEST(OverworldManager, ApplyingAnUnchangedStackupKeepsElectrodeSettingsAndStoredVariants) {
    auto m = manager_for(two_pad_world());
    m->set_electrode_name(1, "RX");
    m->set_electrode_enabled_at(1, true);
    m->get_electrode_solver(1)->resistance_end_points_1 = {V3d(0.7, 0.5, 1)};
    m->get_modified_stackup().parametric.store_stackup(m->get_modified_stackup(), 0);
    m->get_overworld()->design_rules.keep_out = false;  // edited rules outlive an apply
    m->get_overworld()->design_rules.max_number_of_via_val = 5;
    Cube_Overworld* before = m->get_overworld();
    std::ostringstream out;
    m->set_stackup_as_active(out);
    EXPECT_NE(m->get_overworld(), before);
    EXPECT_FALSE(m->get_overworld()->design_rules.keep_out);
    EXPECT_EQ(m->get_overworld()->design_rules.max_number_of_via_val, 5);
    EXPECT_EQ(m->get_electrode_name(1), "RX");
    EXPECT_TRUE(m->get_electrode_solver(1)->enabled);
    EXPECT_EQ(m->get_electrode_solver(1)->resistance_end_points_1, std::vector<V3d>{V3d(0.7, 0.5, 1)});
    EXPECT_EQ(m->get_modified_stackup().parametric.stackups.size(), 1u);
    EXPECT_EQ(m->get_active_stackup().parametric.stackups.size(), 1u);
    EXPECT_NE(out.str().find("Setting modified stackup as new active stackup \n"), std::string::npos);
    EXPECT_NE(out.str().find("       100%          \n"), std::string::npos);
}

// Copper made thick in a script (and thin again) is the same layout: every electrode is found
// again with its name and its enabled flag, on the side it was, and the results' stack-up lists
// the thick copper as one electric layer of its thickness.
TEST(OverworldManager, ThickCopperKeepsTheElectrodesTheirNamesAndFlags) {
    use_private_preferences();
    World w = two_pad_world();  // dielectric 0, pads on layer 1, cover 2
    const int32_t n = w.layers[0].width;
    w.layers.insert(w.layers.begin(), make_layer(1, 1.0, n, n, 0.0, std::vector<uint8_t>(n * n, 1)));  // ground
    w.layers[2].name = "Top copper";
    auto m = manager_for(w);
    ASSERT_EQ(m->get_electrode_count(), 3u);
    // Electrode 0 is the ground plane; 1 and 2 the pads, left and right.
    auto left_of_centre = [&](size_t i) { return m->get_electrode_solver(i)->gauss.seed.x < n / 2; };
    ASSERT_TRUE(left_of_centre(1));
    ASSERT_FALSE(left_of_centre(2));
    m->set_electrode_name(0, "GND");
    m->set_electrode_name(1, "TX");
    m->set_electrode_name(2, "RX");
    m->set_all_electrodes_enabled(false);
    m->set_electrode_enabled_at(1, true);
    m->set_electrode_enabled_at(2, true);

    Manager_Script_Host host(*m, std::cout);
    const std::string csv =
        (std::filesystem::temp_directory_path() / ("korvel_thick_" + std::to_string(::getpid()) + ".csv")).string();
    auto check = [&](const char* when, size_t layers) {
        SCOPED_TRACE(when);
        ASSERT_EQ(m->get_active_stackup().layers.size(), layers);
        ASSERT_EQ(m->get_electrode_count(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            const std::string name = m->get_electrode_name(i);
            const bool pad = name == "TX" || name == "RX";
            ASSERT_TRUE(pad || name == "GND") << name;
            EXPECT_EQ(m->get_electrode_solver(i)->enabled, pad) << name;
            if (pad) {
                EXPECT_EQ(left_of_centre(i), name == "TX");
            }
        }
    };
    testing::internal::CaptureStdout();
    is_inches = false;
    const bool thick = run_script(host, "set_layer_thickness 2 0.035\nset_stackup_as_active\nstore_results " + csv +
                                            " 12 0 1 1\n", false);
    is_inches = true;
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(thick);
    check("thick", 6);
    // The thick copper is one electric row of 0.035 mm between the core and the cover; its
    // thin faces are no layers of their own to the reader.
    std::stringstream text;
    text << std::ifstream(csv).rdbuf();
    std::filesystem::remove(csv);
    EXPECT_NE(text.str().find("\nTop copper, electric, generated, 0.035000, 0, "), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("\n, electric, , 0.000000, 0, "), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("dielectric, generated, 0.035"), std::string::npos) << text.str();

    testing::internal::CaptureStdout();
    const bool thin = run_script(host, "set_layer_thickness 3 0\nset_stackup_as_active\n", false);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(thin);
    check("thin again", 4);
}

// Answers yes to the question and keeps what it is told.
struct Recording_Hooks : Manager_UI_Hooks {
    int asked = 0;
    std::vector<std::string> notes;
    bool ask_copy_electrode_names() override {
        ++asked;
        return true;
    }
    void tell_electrode_changes(const std::vector<std::string>& n) override { notes = n; }
};

// The electrode whose copper holds pixel (x, y) of a layer, or null.
const Floating_Random_Walk* electrode_at(const Overworld_manager& m, int32_t x, int32_t y, int32_t layer) {
    const int32_t e = get_val_from_pos(V3i(x, y, layer), m.get_overworld()->electrode_maps);
    for (const auto& s : m.get_overworld()->solvers)
        if (e >= 0 && s.electrode_index == e) return &s;
    return nullptr;
}

// Drawing on the top copper changes that layer: its electrodes are found again by the copper
// they share with the old ones, wherever the new electrode numbering puts them, and never on
// another layer whose copper lies under them.
TEST(OverworldManager, EditedCopperKeepsNamesAndSettingsWhereTheCopperIs) {
    const int32_t n = 40;
    auto base = [&] {
        World w(0.0, 1.0, 0.0, 1.0, n, false);
        std::vector<uint8_t> px(n * n, 0);
        for (int y = 14; y < 26; ++y)
            for (int x = 0; x < n; ++x)
                if ((x >= 4 && x < 18) || (x >= 24 && x < 36)) px[x + n * y] = 1;  // TX wider than RX
        w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, std::vector<uint8_t>(n * n, 1)));  // ground
        w.layers.push_back(make_layer(0, 4.0, n, n, 0.06));
        w.layers.push_back(make_layer(1, 1.0, n, n, 0.0, px));
        w.layers.push_back(make_layer(0, 1.0, n, n, 0.06));
        w.layers[2].name = "Top copper";
        return w;
    };
    auto fill = [&](std::vector<uint8_t>& px, int x0, int x1, int y0, int y1, uint8_t v) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) px[x + n * y] = v;
    };
    const struct {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> edit;
        size_t electrodes;
        // Pixels of the top copper and the name found there ("" a new name of its own, which
        // stands for @ in the notes).
        std::vector<std::pair<std::pair<int, int>, std::string>> names;
        std::vector<std::string> notes;
    } cases[] = {
        {"copper added in free space", [&](auto& px) { fill(px, 4, 36, 30, 34, 1); }, 4,
         {{{10, 20}, "TX"}, {{30, 20}, "RX"}, {{20, 32}, ""}}, {}},
        {"one pad cut in two", [&](auto& px) { fill(px, 8, 10, 14, 26, 0); }, 4,
         {{{14, 20}, "TX"}, {{5, 20}, ""}, {{30, 20}, "RX"}},
         {"The copper of \"TX\" is split into \"TX\" and \"@\"; only the first keeps its settings."}},
        {"two pads bridged", [&](auto& px) { fill(px, 18, 24, 18, 21, 1); }, 2, {{{10, 20}, "TX"}, {{30, 20}, "TX"}},
         {"The copper of \"TX\" and \"RX\" is joined into one electrode, \"TX\", with the settings of the first."}},
        {"one pad erased", [&](auto& px) { fill(px, 24, 36, 14, 26, 0); }, 2, {{{10, 20}, "TX"}},
         {"\"RX\" is not found in the new layout; its settings are dropped."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = manager_for(base());
        ASSERT_EQ(m->get_electrode_count(), 3u);
        ASSERT_EQ(electrode_at(*m, 20, 5, 0)->electrode_index, 0);  // the ground is electrode 0
        const Floating_Random_Walk* tx = electrode_at(*m, 10, 20, 2);
        const Floating_Random_Walk* rx = electrode_at(*m, 30, 20, 2);
        ASSERT_TRUE(tx && rx && tx != rx);
        m->set_electrode_name(0, "GND");
        m->set_electrode_name(static_cast<size_t>(tx - &m->get_overworld()->solvers[0]), "TX");
        m->set_electrode_name(static_cast<size_t>(rx - &m->get_overworld()->solvers[0]), "RX");
        m->set_all_electrodes_enabled(false);
        for (auto& s : m->get_overworld()->solvers)
            if (s.name != "GND") s.enabled = true;
        m->get_overworld()->solvers[static_cast<size_t>(tx - &m->get_overworld()->solvers[0])].resistance_end_points_1 = {
            V3d(0.2, 0.5, 1)};

        // A stroke on the top copper, as the layer editor leaves it.
        Layer& top = m->get_modified_stackup().layers[2];
        c.edit(top.pixels);
        top.editor.strokes.resize(1);
        top.editor.applied_count = 1;
        Recording_Hooks hooks;
        testing::internal::CaptureStdout();
        m->rebuild_active_stackup([](Cube_Overworld& w) { w.run(); }, &hooks);
        testing::internal::GetCapturedStdout();

        EXPECT_EQ(hooks.asked, 1);
        ASSERT_EQ(m->get_electrode_count(), c.electrodes);
        const Floating_Random_Walk* ground = electrode_at(*m, 20, 5, 0);
        ASSERT_NE(ground, nullptr);
        EXPECT_EQ(ground->name, "GND");
        EXPECT_FALSE(ground->enabled);
        EXPECT_TRUE(ground->resistance_end_points_1.empty());
        std::string new_name = "@";
        for (const auto& [at, name] : c.names) {
            const Floating_Random_Walk* e = electrode_at(*m, at.first, at.second, 2);
            ASSERT_NE(e, nullptr) << at.first << "," << at.second;
            if (name.empty()) {
                new_name = e->name;
                EXPECT_TRUE(is_default_electrode_name(e->name)) << e->name;
                EXPECT_FALSE(e->enabled) << e->name;
            } else {
                EXPECT_EQ(e->name, name);
                EXPECT_TRUE(e->enabled) << name;
            }
            EXPECT_EQ(e->resistance_end_points_1.size(), name == "TX" ? 1u : 0u) << e->name;
        }
        // Every electrode has a name of its own.
        std::set<std::string> names;
        for (const auto& s : m->get_overworld()->solvers) names.insert(s.name);
        EXPECT_EQ(names.size(), m->get_electrode_count());
        std::vector<std::string> notes = c.notes;
        for (std::string& note : notes)
            if (const size_t at = note.find('@'); at != std::string::npos) note.replace(at, 1, new_name);
        EXPECT_EQ(hooks.notes, notes);
    }
}

TEST(OverworldManager, ParametricRunStoresOneWorldPerSetAndExportsOneSheetEach) {
    use_private_preferences();
    is_inches = true;
    World w = two_pad_world();
    w.parametric.parametric_enabled = true;
    w.parametric.number_of_simulations = 2;
    Parameter p;
    p.name = "Layer 2 thickness";
    p.start = 0.02;
    p.end = 0.2;
    p.is_length = true;
    p.enabled = true;
    p.category = "Stackup";
    w.parametric.parameters = {p};
    auto m = manager_for(w);
    m->set_all_electrodes_enabled(true);
    m->set_limit_iterations_per_electrode();
    m->set_max_simulation_iterations(10000);
    std::ostringstream out;
    m->start_simulation(out);
    EXPECT_NE(out.str().find("Parametric simulation 1 of 2 in progress\n"), std::string::npos);
    EXPECT_NE(out.str().find("Parametric simulation 2 of 2 in progress\n"), std::string::npos);
    const auto& sims = m->get_active_stackup().parametric.simulations;
    ASSERT_EQ(sims.size(), 2u);
    EXPECT_DOUBLE_EQ(sims[0]->stackup.layers[2].thickness, 0.02);
    EXPECT_DOUBLE_EQ(sims[1]->stackup.layers[2].thickness, 0.2);
    EXPECT_GT(sims[1]->solvers[0].walk_count, 0u);

    const std::string path =
        (std::filesystem::temp_directory_path() / ("korvel_sweep_" + std::to_string(::getpid()) + ".csv")).string();
    m->store_results(path, 1e12, true, true, false, true, {}, {}, false, false);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("Parametric simulation no, 0, \nLayer 2 thickness, 0.02, "), std::string::npos);
    EXPECT_NE(text.str().find("Parametric simulation no, 1, \nLayer 2 thickness, 0.2, "), std::string::npos);
    std::filesystem::remove(path);
}

TEST(OverworldManager, FloatingNeighbourIsPreparedAndNeverAnEntry) {
    auto m = manager_for(two_pad_world());
    m->set_all_electrodes_enabled(false);
    m->set_electrode_enabled_at(0, true);
    m->get_electrode_solver(1)->floating = true;
    m->set_limit_iterations_per_electrode();
    m->set_max_simulation_iterations(20000);
    m->set_uncertainty_display_percent(false);
    std::ostringstream out;
    m->start_simulation(out);
    EXPECT_NE(out.str().find("Preparing floating electrodes\n"), std::string::npos);
    EXPECT_GT(m->get_electrode_solver(1)->gauss.get_area(), 0.0);  // walks can go on from its surface
    EXPECT_TRUE(m->is_electrode_floating(1));                        // and the flag is kept
    const Result_table& t = m->get_results(false);
    ASSERT_EQ(t.size(), 1u);
    for (const auto& e : t[0].children) EXPECT_NE(e.index, 1) << e.name;
    EXPECT_GT(t[0].capacitance, 0.0);
}

namespace {

// The decompressed contents of a project file.
std::string project_bytes(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return {};
    Inflate_Streambuf in(f);
    std::string bytes((std::istreambuf_iterator<char>(&in)), std::istreambuf_iterator<char>());
    std::fclose(f);
    return bytes;
}

// Every stored root and solver setting of a world, as text, for comparisons.
std::string settings_of(const Cube_Overworld& w) {
    std::ostringstream s;
    s << w.min_error << " " << w.min_relative_error << " " << w.max_simulation_iterations << " " << w.simulation_limit
      << " " << w.limit_seconds_per_electrode << w.limit_minutes_per_electrode << w.limit_shared_over_electrodes
      << w.simulation_limit_flag << w.connect_electrodes_with_same_names << " components "
      << w.custom_components.items.size();
    for (const auto& c : w.custom_components.items) s << " " << c.type << ":" << c.value << ":" << c.from << ":" << c.to;
    for (const auto& v : w.solvers)
        s << " | " << v.name << " " << v.enabled << v.floating << v.driven_shield << v.capacitor_link << " "
          << v.resistance_end_points_1.size() << " " << v.wire_path_end_word << " " << v.crosstalk_mode;
    return s.str();
}

}  // namespace

TEST(OverworldManager, LoadGivesBackWhatWasSavedWhateverTheProgramHeld) {
    use_private_preferences();
    const auto dir = std::filesystem::temp_directory_path() / ("korvel-load-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string a = (dir / "a.korx").string(), b = (dir / "b.korx").string(), c = (dir / "c.korx").string();

    // Project a: every setting away from its default.
    auto saved = manager_for(two_pad_world());
    saved->set_electrode_name(0, "TX");
    saved->set_electrode_name(1, "RX");
    saved->set_electrode_enabled_at(0, false);
    saved->set_electrode_enabled_at(1, true);
    saved->set_electrode_driven_shield(1, true);
    saved->set_min_error(3e-15);
    saved->set_min_relative_error(0.25);
    saved->set_limit_iterations_per_electrode();
    saved->set_max_simulation_iterations(123456);
    Cube_Overworld& aw = *saved->get_overworld();
    aw.connect_electrodes_with_same_names = true;
    aw.solvers[0].floating = true;
    aw.solvers[1].capacitor_link = true;
    aw.solvers[1].wire_path_end_word = 0x0123456789ABCDEFull;
    aw.solvers[1].crosstalk_mode = 3;
    Custom_Component part;
    part.type = custom_capacitor;
    part.value = 4.7e-12;
    part.from = 2;
    part.to = -1;
    aw.custom_components.items.push_back(part);
    std::string reason;
    ASSERT_TRUE(saved->save_project(a, reason)) << reason;
    const std::string expected = settings_of(aw);

    // The program holds another project of the same layout with other settings.
    auto holder = manager_for(two_pad_world());
    holder->set_electrode_name(0, "Other");
    holder->set_all_electrodes_enabled(true);
    holder->set_min_relative_error(5);
    holder->set_limit_seconds_per_electrode();
    holder->get_overworld()->custom_components.items.clear();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(holder->load_project(a, reason)) << reason;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(settings_of(*holder->get_overworld()), expected);
    ASSERT_TRUE(holder->save_project(b, reason)) << reason;
    const std::string bytes_a = project_bytes(a);
    ASSERT_FALSE(bytes_a.empty());
    EXPECT_TRUE(bytes_a == project_bytes(b)) << "load a, save b: the decompressed files differ";

    // The same through script mode.
    auto scripted = manager_for(two_pad_world());
    scripted->set_electrode_name(1, "Else");
    std::ostringstream out;
    Manager_Script_Host host(*scripted, out);
    testing::internal::CaptureStdout();
    const bool ok = run_script(host, "load \"" + a + "\"\nsave \"" + c + "\"\n", false);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << out.str();
    EXPECT_EQ(settings_of(*scripted->get_overworld()), expected);
    EXPECT_TRUE(bytes_a == project_bytes(c)) << "script load a, save c: the decompressed files differ";
    std::filesystem::remove_all(dir);
}

TEST(OverworldManager, OldFormatProjectsFoldTheirFloatingElectrodes) {
    use_private_preferences();
    auto m = manager_for(two_pad_world());
    m->set_electrode_name(0, "TX");
    m->set_electrode_name(1, "RX");
    m->set_all_electrodes_enabled(true);
    m->get_overworld()->solvers[0].floating = true;
    run_counted_simulation(*m, 20000);
    testing::internal::CaptureStdout();  // the result tables print their own lines
    m->set_uncertainty_display_percent(false);
    // RX's value and the sum of its entries for other conductors.
    auto rx = [&] {
        m->clear_cached_results();
        for (const auto& row : m->get_results(false))
            if (row.name == "RX") {
                double others = 0.0;
                for (const auto& c : row.children)
                    if (c.index != row.index) others += c.capacitance;
                return std::pair{row.capacitance, others};
            }
        return std::pair{-1.0, -1.0};
    };
    const auto [measured, measured_others] = rx();
    m->get_overworld()->old_project_format = true;  // what the loader sets for files of the old format
    const auto [folded, folded_others] = rx();
    testing::internal::GetCapturedStdout();
    // Folding makes the row's value the sum of its other entries; otherwise it stays the solver's
    // own self value. (That value combines the direct measure with the sum of the couplings by
    // their covariance: where the sum is much the surer, it can be the sum itself, so the two
    // need not differ.)
    const double own = m->get_overworld()->solvers[1].get_self_capacitance(Sum_Family::untouched, false).value;
    EXPECT_GT(measured, 0.0);
    EXPECT_NEAR(measured, own, 1e-12 * own);
    EXPECT_DOUBLE_EQ(folded, folded_others);
}

TEST(OverworldManager, LoadRepairsACrosstalkCircuitTheWindowCouldNotDraw) {
    use_private_preferences();
    const auto dir = std::filesystem::temp_directory_path() / ("korvel-repair-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "broken.korx").string();
    auto saved = manager_for(two_pad_world());
    Cube_Overworld& w = *saved->get_overworld();
    Custom_Component r(custom_resistor, 100.0, "", -2, -2);
    r.rotation = 9;
    r.value_unit = 7;
    w.custom_components.items = {r, r};
    w.custom_components.wires = {{0, 1}, {0, 5}, {-1, 1}};
    w.custom_components.wire_ends = {{1, 0}, {0, 0}};
    w.solvers[0].crosstalk_floating = 17;
    std::string reason;
    ASSERT_TRUE(saved->save_project(path, reason)) << reason;

    auto loaded = manager_for(two_pad_world());
    ASSERT_TRUE(loaded->load_project(path, reason)) << reason;
    const Custom_Components& c = loaded->get_overworld()->custom_components;
    ASSERT_EQ(c.wires.size(), 1u);
    EXPECT_EQ(c.wires[0], (wire_connection{0, 1}));
    ASSERT_EQ(c.wire_ends.size(), 1u);
    EXPECT_EQ(c.wire_ends[0], (std::pair<uint8_t, uint8_t>{1, 0}));
    EXPECT_EQ(c.items[0].rotation, 1);
    EXPECT_EQ(c.items[0].value_unit, 0);
    EXPECT_EQ(loaded->get_overworld()->solvers[0].crosstalk_floating, 5);
    std::filesystem::remove_all(dir);
}

TEST(OverworldManager, ErrorTargetHoldsForEveryValueOfTheTouchedTable) {
    // A button under a grounded finger: its row shows the self capacitance untouched and
    // touched, each with its uncertainty; the run stops only when both meet the target. On
    // several threads walks come into the sums after the check that met the target: what the
    // table and the stop line show must meet it all the same, on every stream and target.
    World w = capacitance_test::button_world(50, 0.465 * capacitance_test::mm, 0.0);
    for (Layer& l : w.layers) l.source_path = "generated";  // keeps the rasters through the manager's rebuild
    w.probe_not_fixed_potential = false;
    const int threads = omp_get_max_threads();
    for (const int run_threads : {1, 4}) {
        omp_set_num_threads(run_threads);
        for (const uint64_t stream : {0u, 1u, 2u})
            for (const double target : {2.0, 1.5, 1.0}) {
                SCOPED_TRACE(testing::Message() << run_threads << " threads, stream " << stream << ", target " << target);
                auto m = manager_for(w);
                ASSERT_EQ(m->get_electrode_count(), 2u);
                m->set_all_electrodes_enabled(false);
                m->set_electrode_enabled_at(1, true);  // the button; the ground plane below is electrode 0
                m->get_overworld()->solvers.at(1).stream_offset = stream;
                m->set_limit_iterations_per_electrode();
                m->set_max_simulation_iterations(400000000);
                m->set_min_relative_error(target);
                std::ostringstream out;
                testing::internal::CaptureStdout();
                m->start_simulation(out);
                m->set_uncertainty_display_percent(false);
                m->get_device_profile().display_delta_capacitance_on_touch = false;  // touched values, not their change
                const Result_table& t = m->get_results(false);
                testing::internal::GetCapturedStdout();
                ASSERT_EQ(t.size(), 1u);
                const Simulation_result& r = t[0];
                const double untouched = 100 * r.uncertainty / r.capacitance;
                const double touched = 100 * r.uncertainty_touched / r.capacitance_touched;
                std::printf("%d threads, stream %llu, target %.1f %%: untouched %.4g +- %.4g %%, touched %.4g +- %.4g %%, "
                            "%llu walks\n",
                            run_threads, static_cast<unsigned long long>(stream), target, r.capacitance * 1e12, untouched,
                            r.capacitance_touched * 1e12, touched, static_cast<unsigned long long>(r.iterations));
                EXPECT_LE(untouched, target);
                EXPECT_LE(touched, target);
                EXPECT_LT(r.iterations, 400000000u);  // stopped by the target
                // The stop line names the worse of the two, as the table shows it.
                char worst[64];
                std::snprintf(worst, sizeof worst, "%.3g", std::max(untouched, touched));
                const std::string line = std::string(": stopped at ") + worst + " %";
                EXPECT_NE(out.str().find(line), std::string::npos) << "no \"" << line << "\" in:\n" << out.str();
            }
    }
    omp_set_num_threads(threads);
}

TEST(OverworldManager, FloatingFingerLeavesATouchedRowThatSumsToItsSelfCapacitance) {
    // The button's touched row with the finger tied to ground through g: eliminating the finger
    // moves charge between the columns but the row must still add up to its self capacitance.
    World w = capacitance_test::button_world(50, 0.465 * capacitance_test::mm, 0.0);
    for (Layer& l : w.layers) l.source_path = "generated";  // keeps the rasters through the manager's rebuild
    auto m = manager_for(w);
    ASSERT_EQ(m->get_electrode_count(), 2u);
    m->set_all_electrodes_enabled(false);
    m->set_electrode_enabled_at(1, true);
    m->set_limit_iterations_per_electrode();
    m->set_max_simulation_iterations(200000);
    m->set_min_relative_error(0.0);
    std::ostringstream out;
    testing::internal::CaptureStdout();
    m->start_simulation(out);
    testing::internal::GetCapturedStdout();
    m->set_uncertainty_display_percent(false);
    m->get_device_profile().display_delta_capacitance_on_touch = false;  // touched values, not their change
    double last_self = 0.0;
    for (const double g : {std::numeric_limits<double>::infinity(), 10e-12, 0.0}) {
        SCOPED_TRACE(g);
        m->get_active_stackup().probe_ground_capacitance = g;
        m->clear_cached_results();
        const Result_table& t = m->get_results(false);
        const auto row = std::find_if(t.begin(), t.end(), [](const Simulation_result& r) { return r.index == 1; });
        ASSERT_NE(row, t.end());
        double sum = 0.0, sum_error = 0.0;
        for (const auto& e : row->children)
            if (e.index != row->index) {
                sum += e.capacitance_touched;
                sum_error += e.uncertainty_touched;
            }
        std::printf("g %g pF: touched self %.4f pF, its couplings %.4f +- %.4f pF\n", g * 1e12,
                    row->capacitance_touched * 1e12, sum * 1e12, sum_error * 1e12);
        ASSERT_GT(row->uncertainty_touched, 0.0);
        EXPECT_NEAR(sum, row->capacitance_touched, 3 * (row->uncertainty_touched + sum_error));
        // The less of a path to ground the finger has, the less it adds to the button.
        if (!std::isinf(g)) {
            EXPECT_LT(row->capacitance_touched, last_self);
        }
        last_self = row->capacitance_touched;
    }
}

// Results belong to the stack-up they were gathered on. A save and a load keep them with it
// (the window shows them, a run continues them); a project whose stored results were gathered
// on another stack-up than the applied one it stores shows none of them, and its next run walks
// afresh instead of returning them. The plate: a 1 in square in air at 10 dpi, whose exact
// capacitance is 0.3667874 x 4 pi eps0 x side.
TEST(OverworldManager, ResultsOfAnotherStackupAreNeitherShownNorReturnedByARun) {
    use_private_preferences();
    const auto dir = std::filesystem::temp_directory_path() / ("korvel-results-world-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string kept = (dir / "kept.korx").string(), other = (dir / "other.korx").string();
    const int32_t n = 15;
    World plate(0.0, 1.5, 0.0, 1.5, 10, false);
    std::vector<uint8_t> px(n * n, 0);
    for (int y = 2; y < 12; ++y)
        for (int x = 2; x < 12; ++x) px[x + n * y] = 1;
    plate.layers.push_back(make_layer(0, 1.0, n, n, 0.2));
    plate.layers.push_back(make_layer(1, 1.0, n, n, 0.0, px));
    plate.layers.push_back(make_layer(0, 1.0, n, n, 0.2));
    const double exact = 0.3667874 * 4 * 3.14159265358979323846 * capacitance_factor * 1.0;
    const uint64_t walks = 100000;
    auto run = [&](Overworld_manager& m) {
        testing::internal::CaptureStdout();
        m.prepare_results_for_run();
        capacitance_test::simulate(*m.get_overworld(), m.get_overworld()->solvers.at(0), walks);
        m.clear_cached_results();
        testing::internal::GetCapturedStdout();
    };
    auto self = [](Overworld_manager& m) {
        const Floating_Random_Walk& s = m.get_overworld()->solvers.at(0);
        return std::make_pair(s.get_capacitance(s.own_entry(), false), s.get_capacitance_error(s.own_entry(), false));
    };
    auto load = [&](const std::string& path) {
        auto m = manager_for(World());
        std::string reason;
        testing::internal::CaptureStdout();
        const bool ok = m->load_project(path, reason);
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ok) << reason;
        return std::make_pair(std::move(m), said);
    };

    auto first = manager_for(plate);
    run(*first);
    const auto [c, sigma] = self(*first);
    ASSERT_GT(sigma, 0.0);
    EXPECT_LE(std::abs(c - exact), 3 * sigma + 0.003 * exact);
    ASSERT_FALSE(first->get_results(false).empty());
    std::string reason;
    ASSERT_TRUE(first->save_project(kept, reason)) << reason;

    {
        // Saved and loaded: the results are the applied stack-up's, shown, and a run with the
        // budget reached returns them as they are.
        auto [m, said] = load(kept);
        EXPECT_TRUE(m->results_match_world());
        EXPECT_FALSE(m->results_of_other_world()) << said;
        ASSERT_FALSE(m->get_results(false).empty());
        EXPECT_EQ(self(*m), self(*first));
        run(*m);
        EXPECT_EQ(m->get_overworld()->solvers[0].walk_count, walks);
        EXPECT_EQ(self(*m), self(*first));
    }

    // The applied stack-up changed under its results (a layer's permittivity), then saved: the
    // file's results now belong to another stack-up. They are made recognisable: 1000 times the
    // plate's value.
    first->get_active_stackup().layers[0].permittivity = 4.0;
    for (double& v : first->get_overworld()->solvers[0].sums) v *= 1000;
    EXPECT_FALSE(first->results_match_world());
    ASSERT_TRUE(first->save_project(other, reason)) << reason;
    auto [m, said] = load(other);
    EXPECT_TRUE(m->results_of_other_world());
    EXPECT_NE(said.find("another stack-up"), std::string::npos) << said;
    EXPECT_TRUE(m->get_results(false).empty()) << "results of another stack-up shown";
    // The exports follow the table: the same file as from a world that never ran, where the
    // saving world's export holds the recognisable value.
    auto never_ran = manager_for(m->get_active_stackup());
    auto export_text = [&](Overworld_manager& from, bool xml) {
        const std::string path = (dir / (xml ? "results.xml" : "results.csv")).string();
        testing::internal::CaptureStdout();
        from.store_results(path, 1e12, true, true, false, true, {}, {}, xml, true);
        testing::internal::GetCapturedStdout();
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    for (bool xml : {false, true}) {
        EXPECT_EQ(export_text(*m, xml), export_text(*never_ran, xml)) << (xml ? "XML" : "CSV");
        EXPECT_NE(export_text(*first, xml), export_text(*never_ran, xml)) << "the saving world exports nothing";
    }
    // A run walks afresh, on the stack-up applied: the permittivity below the plate raises its
    // capacitance.
    run(*m);
    EXPECT_FALSE(m->results_of_other_world());
    EXPECT_EQ(m->get_overworld()->solvers[0].walk_count, walks);
    const auto [fresh, fresh_sigma] = self(*m);
    EXPECT_GT(fresh, c + 3 * std::hypot(sigma, fresh_sigma)) << "the dielectric under the plate adds nothing";
    EXPECT_LT(fresh, 4 * c) << "the stored results of the other stack-up came back";
    EXPECT_FALSE(m->get_results(false).empty());
    std::filesystem::remove_all(dir);
}
