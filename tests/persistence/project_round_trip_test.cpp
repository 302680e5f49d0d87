#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "persistence/layer_archive.h"
#include "persistence/model_archive.h"
#include "persistence/project_container.h"
#include "persistence/project_job.h"
#include "persistence/root_archive.h"
#include "archive_io.h"
#include "temp_dir.h"

namespace {

Layer layer(int32_t type, double eps, int32_t w, int32_t h, double t, std::vector<uint8_t> px = {}) {
    if (px.empty()) px.assign(static_cast<size_t>(w) * h, 0);
    return Layer(type, eps, w, h, t, px, "test-layer", false, DXF_settings(), Drill_settings());
}

World two_electrode_stackup() {
    World w(0.0, 2.0, 0.0, 1.0, 10, false);
    std::vector<uint8_t> metal(20 * 10, 0);
    metal[3 + 20 * 3] = 1;
    metal[12 + 20 * 6] = 1;
    w.layers.push_back(layer(0, 4.2, 20, 10, 0.06));
    w.layers.push_back(layer(1, 1.0, 20, 10, 0.0, metal));
    w.layers.push_back(layer(0, 3.0, 20, 10, 0.04));
    w.layers[1].name = "Top";
    w.finger_probe.positions = {{1, 0.5, 0.1}, {1.5, 0.5, 0.1}};
    w.finger_probe.enabled = true;
    w.area_probe.position = {1, 0.5, 0.05};
    w.droplet_layer.positions = {{0.5, 0.5, 0}};
    w.sheet_resistance = 0.001;
    w.world_models_fill_gaps = true;
    return w;
}

// A world as a user leaves it after a simulation: results, settings and a sweep.
std::unique_ptr<Cube_Overworld> sample_world() {
    World stackup = two_electrode_stackup();
    stackup.parametric.parametric_enabled = true;
    stackup.parametric.number_of_simulations = 4;
    stackup.parametric.parameters = {Parameter{"Touch probe X position", "X position", 0.5, 1.5, 1e7, -1e7, true,
                                               true, "Touch probe"}};
    auto w = std::make_unique<Cube_Overworld>(stackup);
    w->run();
    World variant = two_electrode_stackup();
    variant.layers[0].thickness = 0.08;
    w->stackup.parametric.store_stackup(variant, 0);
    w->modified_stackup = stackup;
    w->modified_stackup.layers[2].permittivity = 3.5;
    w->min_error = 1e-15;
    w->min_relative_error = 0.5;
    w->device_profile.device_profile_active = true;
    w->device_profile.device_specific_options = "VUVO";
    w->device_profile.VUVO_gain = 3;
    w->custom_components.enabled = true;
    w->custom_components.items = {Custom_Component(custom_capacitor, 1e-10, "", 0, -1)};
    w->custom_components.wires = {{0, -1}};
    w->custom_components.wire_ends = {{0, 1}};
    w->limit_minutes_per_electrode = true;
    w->simulation_limit = 5;
    w->connect_electrodes_with_same_names = true;
    w->results_note = "How the walks ended: e1 stopped at 0.99 % \xE2\x89\xA4 1 %";
    w->model_height_above = {{0.1, 0.2}};
    w->inductance_byte_tables = {{1, 2, 3}, {}, {4}};
    for (auto& s : w->solvers) {
        s.sums = {0, 1e-3, -5, 2};
        s.sums_of_squares = {0, 1, 2, 3};
        s.touched_sums = {1, 2, 3, 4};
        s.touched_sums_of_squares = {5, 6, 7, 8};
        s.walk_count = 4096;
        s.batch_count = 16;
        s.enabled = true;
        s.resistance.first_estimate = 12.5;
        s.resistance.computed = true;
        s.io_endpoints = {IO_Endpoint{{0.3, 0.3, 1}, 3, 3}};
        s.io_pad_radii = {2.5f};
        s.crosstalk_position = {16, 32, 0};
        s.inductance.self_inductances = {1e-9};
        // Fields the program only keeps: they must come back as the file holds them.
        s.wire_path_end_ids = {{1, 2}};
        s.wire_path_end_word = 0xFEDCBA9876543210ull;
        Position_to_position_results pair;
        pair.count = 2;
        pair.rows = {{1.0, 2.0}};
        pair.squares = {{0.5, 0.25}};
        pair.counters = {{{7, 8}, {9}}};
        s.position_to_position_results = {pair};
    }
    w->solvers[1].floating = true;
    // One stored simulation world of the sweep, with the same layers and results.
    w->stackup.parametric.simulations.push_back(std::make_shared<Cube_Overworld>(*w));
    w->stackup.parametric.current_simulation = 0;
    return w;
}

// Runs f with standard output captured; returns what it printed.
template <class F>
std::string captured(F&& f) {
    testing::internal::CaptureStdout();
    try {
        f();
    } catch (...) {
        testing::internal::GetCapturedStdout();
        throw;
    }
    return testing::internal::GetCapturedStdout();
}

std::string archive_bytes(const Cube_Overworld& w) {
    std::ostringstream os;
    {
        Output_Archive ar(os);
        put(ar, w);
    }
    return os.str();
}

TEST(Project_Round_Trip, SavedWorldLoadsBackWithEveryStoredField) {
    std::unique_ptr<Cube_Overworld> world = sample_world();
    ASSERT_EQ(world->solvers.size(), 2u);
    Temp_Dir dir;
    const std::string path = dir.file("p.korx");
    std::string reason;
    bool saved = false;
    int progress_after_save = 0, progress_after_load = 0;
    std::string error_text;
    std::unique_ptr<Cube_Overworld> back;
    const std::string out = captured([&] {
        project_io_progress = 0;
        saved = save_project_file(*world, path, reason);
        progress_after_save = project_io_progress;
        project_io_progress = 0;
        back = load_project_file(path, error_text);
        progress_after_load = project_io_progress;
    });
    ASSERT_TRUE(saved) << reason;
    ASSERT_TRUE(back) << error_text;

    // Four parametric simulations in each stack-up: a fifth of the way after each.
    EXPECT_EQ(progress_after_save, 2000);
    EXPECT_EQ(progress_after_load, 2000);
    EXPECT_NE(out.find("1021\nclear_layer_cache\nclear_model_cache\nLoading project saved with Korvel v10.2.2\n"),
              std::string::npos)
        << out;
    // The stored simulation world is a root record of its own that shares the file's caches.
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("Loading project saved with"), 2u);
    EXPECT_EQ(count("clear_layer_cache"), 2u);  // once for the save, once for the load
    // The layer data of both stack-ups and of the stored stack-up: one raster per distinct layer.
    EXPECT_EQ(layer_cache_size(), 2u);

    EXPECT_EQ(back->device_profile, world->device_profile);
    EXPECT_EQ(back->custom_components, world->custom_components);
    EXPECT_EQ(back->min_error, 1e-15);
    EXPECT_EQ(back->min_relative_error, 0.5);
    EXPECT_TRUE(back->limit_minutes_per_electrode);
    EXPECT_EQ(back->simulation_limit, 5u);
    EXPECT_TRUE(back->connect_electrodes_with_same_names);
    EXPECT_EQ(back->results_note, world->results_note);
    EXPECT_EQ(back->model_height_above, world->model_height_above);
    EXPECT_EQ(back->inductance_byte_tables, world->inductance_byte_tables);
    EXPECT_FALSE(back->old_project_format);
    ASSERT_EQ(back->solvers.size(), 2u);
    const Floating_Random_Walk& s = back->solvers[1];
    EXPECT_EQ(s.sums, world->solvers[1].sums);
    EXPECT_EQ(uint64_t(s.walk_count), 4096u);
    EXPECT_EQ(s.batch_count, 16u);
    EXPECT_TRUE(s.floating);
    EXPECT_EQ(s.resistance.first_estimate, 12.5);
    EXPECT_EQ(s.io_endpoints[0].pixel_y, 3);
    EXPECT_EQ(s.io_pad_radii, std::vector<float>{2.5f});
    EXPECT_EQ(s.wire_path_end_word, 0xFEDCBA9876543210ull);
    ASSERT_EQ(s.position_to_position_results.size(), 1u);
    EXPECT_EQ(s.position_to_position_results[0].counters, (std::vector<std::vector<std::vector<uint64_t>>>{{{7, 8}, {9}}}));
    EXPECT_EQ(s.inductance.self_inductances, std::vector<double>{1e-9});
    EXPECT_EQ(s.gauss.total_area, world->solvers[1].gauss.total_area);
    EXPECT_EQ(s.finger_probe.positions, world->solvers[1].finger_probe.positions);
    EXPECT_EQ(back->stackup.layers[1].pixels, world->stackup.layers[1].pixels);
    EXPECT_EQ(back->stackup.layers[1].name, "Top");
    EXPECT_EQ(back->modified_stackup.layers[2].permittivity, 3.5);
    EXPECT_EQ(back->stackup.finger_probe.positions, world->stackup.finger_probe.positions);
    EXPECT_EQ(back->stackup.area_probe.position, world->stackup.area_probe.position);
    ASSERT_EQ(back->stackup.parametric.simulations.size(), 1u);
    EXPECT_EQ(back->stackup.parametric.simulations[0]->solvers[1].sums, world->solvers[1].sums);
    EXPECT_EQ(back->stackup.parametric.current_simulation, 0);
    ASSERT_EQ(back->stackup.parametric.stackups.size(), 1u);
    EXPECT_EQ(back->stackup.parametric.stackups[0]->layers[0].thickness, 0.08);
    EXPECT_EQ(back->stackup.parametric.parameters[0].name, "Touch probe X position");

    // Every stored field, compared as the archive holds it.
    std::string original, reloaded;
    captured([&] {
        original = archive_bytes(*world);
        reloaded = archive_bytes(*back);
    });
    EXPECT_EQ(reloaded.size(), original.size());
    const auto diff = std::mismatch(original.begin(), original.end(), reloaded.begin(), reloaded.end());
    EXPECT_TRUE(diff.first == original.end()) << "first difference at byte " << (diff.first - original.begin()) << ": "
        << testing::PrintToString(original.substr(std::max<long>(0, diff.first - original.begin() - 24), 48)) << " vs "
        << testing::PrintToString(reloaded.substr(std::max<long>(0, diff.first - original.begin() - 24), 48));
}

// A world of the version before the results note loads every field it holds, and no note.
TEST(Project_Round_Trip, WorldOfTheVersionBeforeTheResultsNoteLoadsWithoutOne) {
    std::unique_ptr<Cube_Overworld> world = sample_world();
    std::string bytes;
    Cube_Overworld back;
    captured([&] {
        bytes = write_with([&](Output_Archive& ar) { save(ar, *world, 20); });
        read_with(bytes, [&](Input_Archive& ar) { load(ar, back, 20); });
    });
    EXPECT_TRUE(back.connect_electrodes_with_same_names);
    EXPECT_EQ(back.solvers.size(), 2u);
    EXPECT_TRUE(back.results_note.empty());
    // The next version adds the note, a string (its length, then its bytes), and nothing else.
    std::string bytes_21;
    captured([&] { bytes_21 = write_with([&](Output_Archive& ar) { save(ar, *world, 21); }); });
    EXPECT_EQ(bytes_21.size(), bytes.size() + 8 + world->results_note.size());
}

TEST(Project_Round_Trip, DamagedFileLeavesNoWorldAndTheCachesFree) {
    std::unique_ptr<Cube_Overworld> world = sample_world();
    Temp_Dir dir;
    std::string reason;
    bool saved = false;
    captured([&] { saved = save_project_file(*world, dir.file("p.korx"), reason); });
    ASSERT_TRUE(saved) << reason;
    const std::string whole = read_file(dir.file("p.korx"));
    // Damage every 7th byte of the compressed data past the header: whatever the outcome, an
    // exception or a refusal, never a crash, and the caches may be cleared again.
    int failures = 0;
    for (size_t cut = 40; cut < whole.size(); cut += whole.size() / 7) {
        write_file(dir.file("cut.korx"), whole.substr(0, cut));
        std::string error_text;
        captured([&] {
            try {
                if (!load_project_file(dir.file("cut.korx"), error_text)) ++failures;
            } catch (const std::exception&) {
                ++failures;
            }
        });
        EXPECT_FALSE(keep_layer_cache);
        EXPECT_FALSE(keep_model_cache);
    }
    EXPECT_GT(failures, 0);
}

// A stored run is built only once the whole file has been read and checked: a damaged file is
// refused for its damage, not for what building one of its runs meets first. Here that is an
// area probe whose fingers crowd too closely to be tracked, which building the run refuses.
TEST(Project_Round_Trip, StoredRunsAreBuiltOnlyAfterTheFileIsChecked) {
    std::unique_ptr<Cube_Overworld> world = sample_world();
    Multi_Finger_Probe& probe = world->stackup.area_probe;
    probe.enabled = true;
    probe.samples_x = 99;
    probe.samples_y = 101;
    probe.size_x = probe.size_y = 1;
    world->stackup.parametric.simulations = {std::make_shared<Cube_Overworld>(*world)};
    Temp_Dir dir;
    std::string reason;
    captured([&] { ASSERT_TRUE(save_project_file(*world, dir.file("p.korx"), reason)) << reason; });
    auto refusal = [&](const std::string& bytes) {
        write_file(dir.file("q.korx"), bytes);
        std::string why;
        captured([&] {
            try {
                if (!load_project_file(dir.file("q.korx"), why)) why = "refused: " + why;
                else why = "loaded";
            } catch (const std::exception& e) {
                why = e.what();
            }
        });
        return why;
    };
    const std::string whole = read_file(dir.file("p.korx"));
    EXPECT_NE(refusal(whole).find("overlap too much"), std::string::npos) << "the whole file builds its runs";
    for (size_t cut : {whole.size() / 2, whole.size() - 8}) {
        const std::string why = refusal(whole.substr(0, cut));
        EXPECT_EQ(why.rfind("Damaged data", 0), 0u) << why;
    }
}

}  // namespace
