#include "persistence/probe_archive.h"

#include <stdexcept>
#include <string>

#include "persistence/model_archive.h"

namespace {

// Fields written and read alike: `io` is write_field or read_field, the probe const when writing.
constexpr auto write_field = [](Output_Archive& a, const auto& v) { put(a, v); };
constexpr auto read_field = [](Input_Archive& a, auto& v) { get(a, v); };

}  // namespace

// ---- Finger_Probe ----

void save(Output_Archive& ar, const Finger_Probe& p, std::uint32_t version) {
    if (version >= 5) put(ar, p.positions);
    else put(ar, p.positions.empty() ? V3d(0.0, 0.0, 0.0) : p.positions.front());
    put(ar, p.diameter_bottom);
    put(ar, p.diameter_top);
    put(ar, p.length);
    put(ar, p.enabled);
    if (version == 1) {
        put(ar, static_cast<float>(p.glove_thickness));
        put(ar, static_cast<float>(p.glove_permittivity));
    } else if (version >= 2) {
        put(ar, p.glove_thickness);
        put(ar, p.glove_permittivity);
    }
    if (version >= 3) {
        put(ar, p.rotate_radius);
        put(ar, p.rotate_angle);
    }
    if (version >= 4) put(ar, p.glove_beneath_finger);
    if (version >= 6) {
        put(ar, p.x_width);
        put(ar, p.y_width);
        put(ar, p.x_offset_top);
        put(ar, p.y_offset_top);
        put(ar, p.touch_probe_type);
    }
    if (version >= 7) put(ar, p.touch_from_bottom);
}

void load(Input_Archive& ar, Finger_Probe& p, std::uint32_t version) {
    if (version >= 5) {
        get(ar, p.positions);
        if (p.positions.empty() || p.positions.size() > Finger_Probe::max_positions)
            throw cereal::Exception("Finger probe with " + std::to_string(p.positions.size()) +
                                    " fingers; 1 to " + std::to_string(Finger_Probe::max_positions) + " are possible");
    } else {
        V3d position;
        get(ar, position);
        p.positions.assign(1, position);
    }
    get(ar, p.diameter_bottom);
    get(ar, p.diameter_top);
    get(ar, p.length);
    get(ar, p.enabled);
    if (version == 1) {
        float thickness = 0.0f, permittivity = 0.0f;
        get(ar, thickness);
        get(ar, permittivity);
        p.glove_thickness = thickness;
        p.glove_permittivity = permittivity;
    } else if (version >= 2) {
        get(ar, p.glove_thickness);
        get(ar, p.glove_permittivity);
    }
    if (version >= 3) {
        get(ar, p.rotate_radius);
        get(ar, p.rotate_angle);
    }
    if (version >= 4) get(ar, p.glove_beneath_finger);
    if (version >= 6) {
        get(ar, p.x_width);
        get(ar, p.y_width);
        get(ar, p.x_offset_top);
        get(ar, p.y_offset_top);
        get(ar, p.touch_probe_type);
    }
    if (version >= 7) get(ar, p.touch_from_bottom);
}

// ---- Multi_Finger_Probe ----

namespace {

// The derived data that files of versions 4 and 5 carry, in their order.
template <class Archive, class Probe, class Io>
void derived_block(Archive& ar, Probe& p, Io io) {
    io(ar, p.ring_lower);
    io(ar, p.ring_upper);
    io(ar, p.offset_x);
    io(ar, p.offset_y);
    io(ar, p.cached_position);
    io(ar, p.cached_samples[0]);
    io(ar, p.cached_samples[1]);
    io(ar, p.cached_size[0]);
    io(ar, p.cached_size[1]);
    io(ar, p.box_min);
    io(ar, p.box_max);
    io(ar, p.positions);
    io(ar, p.normals);
    io(ar, p.near_cells);
    io(ar, p.inside_cells);
    io(ar, p.cell_counts);
    io(ar, p.cell_size);
}

// Derived data read from a file is used by the walk without further checks; data that does not
// hang together is dropped (the next world build makes it again from the probe's settings).
bool derived_data_consistent(const Multi_Finger_Probe& p) {
    const std::size_t ordering = p.offset_x.size();
    if (p.offset_y.size() != ordering || p.ring_lower.size() != ordering || p.ring_upper.size() != ordering)
        return false;
    for (std::size_t i = 0; i < ordering; ++i)
        if (p.ring_lower[i] > ordering || p.ring_upper[i] > ordering) return false;
    if (p.normals.size() != p.positions.size()) return false;
    if (p.cell_counts.x < 0 || p.cell_counts.y < 0 || p.cell_counts.z < 0) return false;
    const unsigned __int128 cells = static_cast<unsigned __int128>(p.cell_counts.x) *
                                    static_cast<unsigned __int128>(p.cell_counts.y) *
                                    static_cast<unsigned __int128>(p.cell_counts.z);
    for (const auto* lists : {&p.near_cells, &p.inside_cells}) {
        if (!lists->empty() && lists->size() != cells) return false;
        for (const auto& list : *lists)
            for (std::uint64_t index : list)
                if (index >= p.positions.size()) return false;
    }
    return true;
}

void drop_derived_data(Multi_Finger_Probe& p) {
    const Multi_Finger_Probe fresh;
    p.ring_lower.clear();
    p.ring_upper.clear();
    p.offset_x.clear();
    p.offset_y.clear();
    p.cached_position = fresh.cached_position;
    p.cached_samples = fresh.cached_samples;
    p.cached_size = fresh.cached_size;
    p.box_min = fresh.box_min;
    p.box_max = fresh.box_max;
    p.positions.clear();
    p.normals.clear();
    p.near_cells.clear();
    p.inside_cells.clear();
    p.cell_counts = fresh.cell_counts;
    p.cell_size = fresh.cell_size;
}

// The settings every version holds, in file order.
template <class Archive, class P, class Io>
void area_probe_settings(Archive& ar, P& p, Io io) {
    io(ar, p.position);
    io(ar, p.diameter_bottom);
    io(ar, p.diameter_top);
    io(ar, p.length);
    io(ar, p.enabled);
    io(ar, p.samples_x);
    io(ar, p.samples_y);
    io(ar, p.size_x);
    io(ar, p.size_y);
}

}  // namespace

namespace {
thread_local Deferred_read_work* deferred_work = nullptr;

void compute_positions(Multi_Finger_Probe& p) {
    try {
        p.update_positions(nullptr);
    } catch (const std::runtime_error& e) {
        throw cereal::Exception(std::string("Damaged data: ") + e.what());
    }
}
}  // namespace

Deferred_read_work::Deferred_read_work() : outer_(deferred_work) { deferred_work = this; }
Deferred_read_work::~Deferred_read_work() { deferred_work = outer_; }
Deferred_read_work* Deferred_read_work::current() { return deferred_work; }

void save(Output_Archive& ar, const Multi_Finger_Probe& p, std::uint32_t version) {
    area_probe_settings(ar, p, write_field);
    if (version >= 1) {
        put(ar, p.grid_x);
        put(ar, p.grid_y);
    }
    if (version >= 2) put(ar, p.touch_density);
    if (version >= 3) put(ar, p.touch_from_bottom);
    if (version == 4 || version == 5) derived_block(ar, p, write_field);
    if (version >= 5) put(ar, p.two_sided);
    if (version >= 7) put(ar, p.align_to_surface_normal);
}

void load(Input_Archive& ar, Multi_Finger_Probe& p, std::uint32_t version) {
    area_probe_settings(ar, p, read_field);
    if (p.samples_x < 0 || p.samples_y < 0 ||
        static_cast<std::int64_t>(p.samples_x) * static_cast<std::int64_t>(p.samples_y) >
            Multi_Finger_Probe::max_grid_positions)
        throw cereal::Exception("Damaged data: an area probe with a touch grid of " + std::to_string(p.samples_x) +
                                " x " + std::to_string(p.samples_y) + " positions (at most " +
                                std::to_string(Multi_Finger_Probe::max_grid_positions) + ")");
    if (version >= 1) {
        get(ar, p.grid_x);
        get(ar, p.grid_y);
    } else if (Deferred_read_work* later = Deferred_read_work::current()) {
        later->probes.push_back(&p);
    } else {
        compute_positions(p);
    }
    if (version >= 2) {
        get(ar, p.touch_density);
    } else {
        p.touch_density = -1.0f;
    }
    if (version >= 3) get(ar, p.touch_from_bottom);
    if (version == 4 || version == 5) {
        derived_block(ar, p, read_field);
        if (!derived_data_consistent(p)) drop_derived_data(p);
    }
    if (version >= 5) get(ar, p.two_sided);
    else p.two_sided = false;
    if (version >= 7) get(ar, p.align_to_surface_normal);
}

// ---- Model_Finger_Probe ----

namespace {

// The model fields in the probe's own order: those before the rotation is rebuilt, and those
// after it (version 4 on).
template <class Archive, class P, class Io>
void model_probe_head(Archive& ar, P& p, std::uint32_t version, Io io) {
    io(ar, p.position);
    io(ar, p.angles);
    io(ar, p.use_model);
    io(ar, p.file_path);
    io(ar, p.vertices);
    io(ar, p.face_normals);
    io(ar, p.loaded_vertices);
    io(ar, p.loaded_normals);
    io(ar, p.box_min);
    io(ar, p.box_max);
    io(ar, p.units_inches);
    io(ar, p.quick_grid_distance);
    io(ar, p.quick_grid_faces);
    io(ar, p.surface_area);
    io(ar, p.face_areas);
    if (version >= 2) io(ar, p.octree);
    if (version >= 3) io(ar, p.scale);
}

template <class Archive, class P, class Io>
void model_probe_tail(Archive& ar, P& p, std::uint32_t version, Io io) {
    if (version < 4) return;
    io(ar, p.is_primitive);
    io(ar, p.primitive);
    io(ar, p.force_watertight);
    io(ar, p.face_gap);
    io(ar, p.prepared);
    io(ar, p.cumulative_face_areas);
    io(ar, p.face_front_outside);
}

}  // namespace

void save(Output_Archive& ar, const Model_Finger_Probe& p, std::uint32_t version) {
    model_probe_head(ar, p, version, write_field);
    model_probe_tail(ar, p, version, write_field);
}

void load(Input_Archive& ar, Model_Finger_Probe& p, std::uint32_t version) {
    model_probe_head(ar, p, version, read_field);
    p.update_rotation_matrix();
    model_probe_tail(ar, p, version, read_field);
    if (!p.vertices || !p.face_normals || !p.face_front_outside || !p.octree)
        throw cereal::Exception("Touch probe model \"" + p.file_path + "\": a geometry array is missing");
    if (version <= 3) {
        if (p.vertices->size() % 3 != 0)
            throw cereal::Exception("Touch probe model \"" + p.file_path + "\": " + std::to_string(p.vertices->size()) +
                                    " vertices do not form triangles");
        auto tree = std::make_shared<Octree>();
        tree->build(*p.vertices, &p);
        p.octree = tree;
        p.face_gap.clear();
        p.compute_face_gaps();
        p.prepared = true;
        p.build_face_flags();
    }
    validate_model_geometry(p);
}
