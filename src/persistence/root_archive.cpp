/*
 * Writes and reads the root record of a project, and finishes a loaded world once its whole file
 * has been accepted. Fields carry no names, so save() and load() must handle them in the same
 * order and under the same version numbers. While reading, load() puts off the costly world build
 * by queueing the world on the current Deferred_read_work. The load_project functions pass the
 * result to accepted(), which does the queued work and hands the world over. Stored runs of a
 * sweep are worlds too and go through the same save() and load().
 */
#include "persistence/root_archive.h"

#include <algorithm>
#include <iostream>

#include "persistence/components_archive.h"
#include "persistence/device_profile_archive.h"
#include "persistence/layer_archive.h"
#include "persistence/model_archive.h"
#include "persistence/project_container.h"
#include "persistence/probe_archive.h"
#include "persistence/project_job.h"
#include "persistence/solver_archive.h"
#include "persistence/world_archive.h"

namespace {

// After each stack-up block the progress moves by that stack-up's share of the whole. The
// worlds stored inside a sweep are part of their stack-up's share and do not move it again.
void advance_after_stackup(const World& w) {
    // The flag marks a world nested in a sweep; only the outer stack-ups count towards the
    // progress.
    if (keep_layer_cache) return;
    const Parametric_Sim_Container& p = w.parametric;
    // Each stack-up sets its own count just before the advance that divides by it. A first one
    // with 4 runs adds 1000, and a second without a sweep adds 5000.
    set_project_io_progress_steps(p.parametric_enabled ? static_cast<int>(p.number_of_simulations) : 0);
    advance_project_io_progress();
}

}  // namespace

// ---- stored simulation worlds of a parametric sweep ----

void save_stored_simulation(Output_Archive& ar, const Cube_Overworld& world) {
    // Both guards live until the function returns, so they cover the nested save(), which begins
    // by clearing the layer and model caches.
    const Keep_Layer_Cache keep_layers;
    const Keep_Model_Cache keep_models;
    put(ar, world);
}

std::shared_ptr<Cube_Overworld> load_stored_simulation(Input_Archive& ar) {
    // The world is created first and read in place, so the address that load() may queue is still
    // right after the pointer is handed on.
    auto world = std::make_shared<Cube_Overworld>();
    const Keep_Layer_Cache keep_layers;
    const Keep_Model_Cache keep_models;
    get(ar, *world);
    return world;
}

// ---- the simulation world ----

void save(Output_Archive& ar, const Cube_Overworld& w, std::uint32_t version) {
    clear_layer_cache();
    clear_model_cache();
    // A new field goes at the end under a higher version number, with a matching step in load() or
    // read_later_fields. Putting one in between would shift everything after it for files already
    // written.
    if (version >= 7) put(ar, std::string(project_program_version));
    if (version >= 1) put(ar, w.min_error);
    if (version >= 2) put(ar, w.device_profile);
    // The electrode count is written as a signed 32-bit number, and load() reads the same type
    // before casting it back.
    put_all(ar, static_cast<int32_t>(w.electrode_count), w.max_simulation_iterations, w.world_min, w.world_max,
            w.solvers, w.stackup);
    advance_after_stackup(w.stackup);
    put(ar, w.modified_stackup);
    advance_after_stackup(w.modified_stackup);
    if (version >= 3) put(ar, w.solver_template);
    if (version >= 4) put(ar, w.min_relative_error);
    if (version >= 5) put(ar, w.custom_components);
    if (version >= 8) put_all(ar, w.limit_seconds_per_electrode, w.limit_minutes_per_electrode, w.simulation_limit);
    if (version >= 9) put_all(ar, w.limit_shared_over_electrodes, w.simulation_limit_flag);
    if (version >= 10) put(ar, w.bin_builder_option);
    // Eight bytes older readers skip: the fingerprint of the stack-up the results belong to.
    if (version >= 11) put(ar, w.results_fingerprint);
    if (version >= 12) put_all(ar, w.height_map_min, w.height_map_max, w.model_height_above);
    if (version >= 13) put(ar, w.water_droplets);
    if (version >= 14) put(ar, w.stack_height);
    if (version >= 15) put_all(ar, w.inductance_byte_tables, w.electrode_bin_tables);
    if (version >= 16) put(ar, w.fill_gaps_map);
    if (version >= 18) put(ar, w.model_height_below);
    if (version >= 19) put(ar, w.connect_electrodes_with_same_names);
    if (version >= 21) put(ar, w.results_note);
}

namespace {

// The fields after the two stack-ups. Returns false for the versions whose files still need
// the older floating-electrode correction.
bool read_later_fields(Input_Archive& ar, Cube_Overworld& w, std::uint32_t v) {
    // The steps follow the order of save(), and each return stops where a file of that version
    // ends. A version 12 file is read up to model_height_above; the later fields keep what `w`
    // already held. Reading on would take bytes that belong to whatever follows this record.
    if (v < 3) {
        w.solver_template.enabled = false;
        w.min_relative_error = 0.0;
        return false;
    }
    get(ar, w.solver_template);
    if (v == 3) {
        w.min_relative_error = 0.0;
        return false;
    }
    get(ar, w.min_relative_error);
    if (v == 4) return false;
    get(ar, w.custom_components);
    // Version 5 has the custom components but still needs the correction, so the result turns true
    // only from version 6 on.
    if (v == 5) return false;
    if (v < 8) return true;
    get_all(ar, w.limit_seconds_per_electrode, w.limit_minutes_per_electrode, w.simulation_limit);
    if (v < 9) return true;
    get_all(ar, w.limit_shared_over_electrodes, w.simulation_limit_flag);
    if (v < 10) return true;
    get(ar, w.bin_builder_option);
    if (v < 11) return true;
    get(ar, w.results_fingerprint);  // 0 in files that did not record it
    if (v < 12) return true;
    get_all(ar, w.height_map_min, w.height_map_max, w.model_height_above);
    if (v < 13) return true;
    get(ar, w.water_droplets);
    if (v < 14) return true;
    get(ar, w.stack_height);
    if (v < 15) return true;
    get_all(ar, w.inductance_byte_tables, w.electrode_bin_tables);
    if (v < 16) return true;
    get(ar, w.fill_gaps_map);
    if (v < 18) return true;
    get(ar, w.model_height_below);
    if (v < 19) return true;
    get(ar, w.connect_electrodes_with_same_names);
    if (v < 21) return true;
    get(ar, w.results_note);
    return true;
}

}  // namespace

void load(Input_Archive& ar, Cube_Overworld& w, std::uint32_t v) {
    clear_layer_cache();
    clear_model_cache();
    if (v >= 7) {
        std::string version_text;
        get(ar, version_text);
        std::cout << "Loading project saved with Korvel " << version_text << std::endl;
        loaded_project_version = version_text;
    } else {
        // Cleared so that the text of a project loaded earlier does not stay behind for a file
        // that has none.
        loaded_project_version.clear();
    }
    if (v >= 1) {
        get(ar, w.min_error);
    } else {
        w.min_error = 0.0;
    }
    if (v >= 2) {
        get(ar, w.device_profile);
    } else {
        w.device_profile = Device_Profile();
    }
    int32_t electrodes = 0;
    // The same sequence as the put_all in save(), which is written whatever the version.
    get_all(ar, electrodes, w.max_simulation_iterations, w.world_min, w.world_max, w.solvers, w.stackup);
    w.electrode_count = static_cast<uint32_t>(electrodes);
    advance_after_stackup(w.stackup);
    get(ar, w.modified_stackup);
    advance_after_stackup(w.modified_stackup);
    if (!read_later_fields(ar, w, v)) w.old_project_format = true;

    // Older files kept the area probe in world coordinates.
    if (v < 18) {
        // Needs the stack-up's extent, which has been read by now. The new position is measured
        // from the left edge and down from y_max: with x_min 2 and y_max 10, a probe at (5, 7)
        // moves to (3, 3).
        V3d& p = w.stackup.area_probe.position;
        p.x = p.x - w.stackup.x_min;
        p.y = w.stackup.y_max - p.y;
    }
    // Recorded before the returns below, so that a build done later can make the same choice that
    // rebuild_world gets as its argument here.
    w.deferred_keep_surface_areas = v <= 999;
    // Three outcomes: a caller that set the flag beforehand gets the world unbuilt, a read with
    // deferred work queues it, and any other read builds it at once.
    if (w.world_build_deferred) return;
    if (Deferred_read_work* later = Deferred_read_work::current()) {
        w.world_build_deferred = true;
        // The queue holds a plain address and does not own the world. finish_read checks that the
        // project still holds it before using it.
        later->worlds.push_back(&w);
    } else {
        w.rebuild_world(v <= 999);
    }
}

void save(Output_Archive& ar, const Water_Droplets& d, std::uint32_t version) {
    put_all(ar, d.x_centres, d.y_centres, d.radius, d.height, d.permittivity, d.conductivity, d.base_z);
    // Later fields are only appended, and load() below mirrors each step. For an older record it
    // leaves the missing fields as the object had them.
    if (version >= 1) put(ar, d.follow_models);
    if (version >= 2) put(ar, d.shape);
    if (version >= 3) put_all(ar, d.x_size, d.y_size);
    if (version >= 4) put(ar, d.touching_positions);
}

void load(Input_Archive& ar, Water_Droplets& d, std::uint32_t version) {
    get_all(ar, d.x_centres, d.y_centres, d.radius, d.height, d.permittivity, d.conductivity, d.base_z);
    if (version >= 1) get(ar, d.follow_models);
    if (version >= 2) get(ar, d.shape);
    if (version >= 3) get_all(ar, d.x_size, d.y_size);
    if (version >= 4) get(ar, d.touching_positions);
}

// ---- project files ----

bool save_project_file(const Cube_Overworld& world, const std::string& path, std::string& reason) {
    return write_project_file(path, [&](Output_Archive& ar) { put(ar, world); }, reason);
}

namespace {

// Every world and every stack-up a project holds: the root's, and those of its stored runs.
void visit_read_tree(Cube_Overworld& w, std::vector<Cube_Overworld*>& worlds, std::vector<World*>& stackups,
                     int depth = 0) {
    if (depth > 64) return;  // no project nests its runs; a damaged one cannot make this recurse without end
    // A world is listed before its stored runs, so the root comes first. Stored stack-ups are
    // listed without looking inside them; stored simulations recurse, since each is a full world
    // with two stack-ups of its own. Empty entries are skipped.
    worlds.push_back(&w);
    for (World* s : {&w.stackup, &w.modified_stackup}) {
        stackups.push_back(s);
        for (auto& stored : s->parametric.stackups)
            if (stored) stackups.push_back(stored.get());
        for (auto& sim : s->parametric.simulations)
            if (sim) visit_read_tree(*sim, worlds, stackups, depth + 1);
    }
}

// After the whole file was read and checked: the work its readers left, on what the project
// holds now (an entry no longer in it is not touched).
void finish_read(Cube_Overworld& root, const Deferred_read_work& later) {
    std::vector<Cube_Overworld*> worlds;
    std::vector<World*> stackups;
    visit_read_tree(root, worlds, stackups);
    // Compares addresses only and never follows a queued pointer, which may belong to an object
    // replaced during the read.
    auto held = [](const auto& list, const auto* item) { return std::find(list.begin(), list.end(), item) != list.end(); };
    // All probes are brought up to date before the first world is built.
    for (World* s : stackups)
        if (held(later.probes, &s->area_probe)) {
            try {
                s->area_probe.update_positions(nullptr);
            } catch (const std::runtime_error& e) {
                // Rethrown as the archive's exception type, so the caller sees a bad probe
                // position like any other damaged data.
                throw cereal::Exception(std::string("Damaged data: ") + e.what());
            }
        }
    for (Cube_Overworld* w : worlds)
        if (held(later.worlds, w)) w->build_deferred_world();
}

std::unique_ptr<Cube_Overworld> accepted(bool ok, std::unique_ptr<Cube_Overworld> world, const Deferred_read_work& later) {
    // A refused file never reached the callback, so there is no world and the error text is
    // already set. Damaged data does not come this far: it throws out of the read, and the
    // caller's unique_ptr frees the partly read world.
    if (!ok || !world) return nullptr;
    // Comes after the container has checked the checksum and the end of the data, so no world is
    // built from a file that fails there.
    finish_read(*world, later);
    announce_device_specific_settings(world->device_profile);
    return world;
}

}  // namespace

std::unique_ptr<Cube_Overworld> load_project_file(const std::string& path, std::string& error_text,
                                                  bool build_world) {
    std::unique_ptr<Cube_Overworld> world;
    // Has to exist before the read starts and last until accepted() has used its lists.
    Deferred_read_work later;
    const bool ok = read_project_file(
        path,
        [&](Input_Archive& ar) {
            world = std::make_unique<Cube_Overworld>();
            // Set before the read, because load() looks at the flag to decide whether to queue the
            // root world.
            world->world_build_deferred = !build_world;
            get(ar, *world);
        },
        error_text);
    return accepted(ok, std::move(world), later);
}

std::unique_ptr<Cube_Overworld> load_project_from_memory(const void* data, std::size_t size,
                                                         std::string& error_text) {
    std::unique_ptr<Cube_Overworld> world;
    Deferred_read_work later;
    // The new world is stored in the outer pointer before it is read, so it has an owner if the
    // read throws. The root's flag is left alone, as there is no choice here to skip the build.
    const bool ok = read_project_memory(
        data, size, [&](Input_Archive& ar) { get(ar, *(world = std::make_unique<Cube_Overworld>())); }, error_text);
    return accepted(ok, std::move(world), later);
}

std::unique_ptr<Cube_Overworld> load_project_from_payload(const void* data, std::size_t size,
                                                          std::string& error_text) {
    std::unique_ptr<Cube_Overworld> world;
    Deferred_read_work later;
    // With no compressed layer there is no checksum to test, but bytes after the end of the
    // project still throw. Empty input is refused as not being a project file, since the magic
    // text is missing.
    const bool ok = read_project_payload(
        data, size, [&](Input_Archive& ar) { get(ar, *(world = std::make_unique<Cube_Overworld>())); }, error_text);
    return accepted(ok, std::move(world), later);
}
