/*
 * Writes models, springs and octrees to the project archive and reads them back, bringing records
 * of older class versions up to the layout held in memory. A World_Model record starts with its
 * Model part, whose nine geometry arrays stand behind a hash key, so that equal geometry is
 * written in full once and later models carry only the key. Two file-wide tables hold those keys
 * and arrays, so clear_model_cache has to run between archives. Reading a Model ends in
 * validate_model_geometry, which throws a cereal::Exception if counts or indices from the file do
 * not fit together.
 */
#include "persistence/model_archive.h"
#include "debug_output.h"

#include <cmath>
#include <iostream>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "model_index_estimate.h"

bool keep_model_cache = false;

namespace {

using Points = std::vector<V3d>;
using Flags = std::vector<bool>;
using Grid_Distances = std::vector<float>;
using Grid_Faces = std::vector<std::vector<std::uint64_t>>;

// The nine values of a geometry block, in archive order.
struct Geometry {
    // A null pointer and an empty array mean different things here: nine nulls mark a repeat of an
    // earlier key, while an empty array is real data whose length is judged later by
    // validate_model_geometry.
    std::shared_ptr<Points> vertices, face_normals, loaded_vertices, loaded_normals;
    std::shared_ptr<Flags> face_front_outside, face_enclosed;
    std::shared_ptr<Grid_Distances> quick_grid_distance;
    std::shared_ptr<Grid_Faces> quick_grid_faces;
    std::shared_ptr<Octree> octree;
};

// The archive being written needs only the keys it has written. The archive being read keeps,
// per key, the arrays of the first model that carried them; later models get copies. Nothing
// changes these arrays while one archive is read.
std::unordered_set<std::uint64_t> written_geometry_keys;
// An entry is added only after load_geometry_block has found all nine pointers set, so code that
// finds a key may dereference them without a test.
std::unordered_map<std::uint64_t, Geometry> read_geometry;

// Gives the caller an array of its own, so that a later change to one model does not reach the
// others with the same key. It dereferences p untested, so p must not be null.
template <class T>
std::shared_ptr<T> copy_of(const std::shared_ptr<T>& p) {
    return std::make_shared<T>(*p);
}

// The path wins over the name because load reads it near the start. The name comes near the end,
// and only from version 19, so an earlier failure on a model without a path shows the name the
// object held before reading.
std::string model_label(const Model& m) {
    return "Model \"" + (m.file_path.empty() ? m.name : m.file_path) + "\"";
}

// Throws the exception type of the archive library, so callers handle damaged content and read
// errors alike. As it does not return, code after a failed check may rely on the condition.
[[noreturn]] void fail(const Model& m, const std::string& what) { throw cereal::Exception(model_label(m) + ": " + what); }

// The order of these calls is the file format and must match get_geometry. Their number must match
// the nine null ids that save writes for a repeat.
void put_geometry(Output_Archive& ar, const Model& m) {
    put(ar, m.vertices);
    put(ar, m.face_normals);
    put(ar, m.loaded_vertices);
    put(ar, m.loaded_normals);
    put(ar, m.face_front_outside);
    put(ar, m.face_enclosed);
    put(ar, m.quick_grid_distance);
    put(ar, m.quick_grid_faces);
    put(ar, m.octree);
}

// Reads a geometry block into g; the inner face flags stand in the block from version 21.
void get_geometry(Input_Archive& ar, Geometry& g, std::uint32_t version) {
    get(ar, g.vertices);
    get(ar, g.face_normals);
    get(ar, g.loaded_vertices);
    get(ar, g.loaded_normals);
    get(ar, g.face_front_outside);
    if (version >= 21) get(ar, g.face_enclosed);
    get(ar, g.quick_grid_distance);
    get(ar, g.quick_grid_faces);
    get(ar, g.octree);
}

// Reads the key and the block behind it, for Model versions from 20. A known key gives the model
// copies of the cached arrays; a new key hands it the arrays just read and caches them for later
// models.
void load_geometry_block(Input_Archive& ar, Model& m, std::uint32_t version) {
    std::uint64_t key = 0;
    get(ar, key);
    const auto found = read_geometry.find(key);
    if (found != read_geometry.end()) {
        // A repeat: the block is nine null pointers in files of this program. Whatever it
        // holds is read (and its pointees registered) but the model takes the first copy.
        Geometry dropped;
        // The block has to be consumed even though its content is dropped, otherwise the next
        // field, box_min, would be read from the wrong place.
        get_geometry(ar, dropped, version);
        const Geometry& g = found->second;
        m.vertices = copy_of(g.vertices);
        m.face_normals = copy_of(g.face_normals);
        m.loaded_vertices = copy_of(g.loaded_vertices);
        m.loaded_normals = copy_of(g.loaded_normals);
        m.face_front_outside = copy_of(g.face_front_outside);
        // Blocks before version 21 bring no such flags, so the model keeps the array it already
        // has.
        if (version >= 21) m.face_enclosed = copy_of(g.face_enclosed);
        m.quick_grid_distance = copy_of(g.quick_grid_distance);
        m.quick_grid_faces = copy_of(g.quick_grid_faces);
        m.octree = copy_of(g.octree);
        return;
    }
    Geometry g;
    // For a block before version 21 the model's own array stands in for the flags the block lacks.
    // Without this the assignment below would set the model's pointer to null and the completeness
    // check would refuse the file.
    g.face_enclosed = m.face_enclosed;
    get_geometry(ar, g, version);
    // Nine nulls under an unknown key are a repeat whose original is absent. Before version 21
    // face_enclosed comes from the model and not from the file, so it is left out of the test.
    if (!g.vertices && !g.face_normals && !g.loaded_vertices && !g.loaded_normals && !g.face_front_outside &&
        (version < 21 || !g.face_enclosed) && !g.quick_grid_distance && !g.quick_grid_faces && !g.octree)
        fail(m, "its geometry refers to key " + std::to_string(key) + ", which no earlier model of the file carries");
    m.vertices = g.vertices;
    m.face_normals = g.face_normals;
    m.loaded_vertices = g.loaded_vertices;
    m.loaded_normals = g.loaded_normals;
    m.face_front_outside = g.face_front_outside;
    m.face_enclosed = g.face_enclosed;
    m.quick_grid_distance = g.quick_grid_distance;
    m.quick_grid_faces = g.quick_grid_faces;
    m.octree = g.octree;
    if (!g.vertices || !g.face_normals || !g.loaded_vertices || !g.loaded_normals || !g.face_front_outside ||
        !g.face_enclosed || !g.quick_grid_distance || !g.quick_grid_faces || !g.octree)
        fail(m, "its geometry block lacks an array");
    // Caching comes after the completeness check, since copy_of dereferences whatever is stored
    // here.
    read_geometry.emplace(key, std::move(g));
}

// Covers the nine block arrays and face_areas, which is stored per model. Pointers that an old
// version does not store keep what the object held before reading, so those must already be set.
// Code that dereferences the arrays relies on this check having run.
void require_arrays(const Model& m) {
    if (!m.vertices || !m.face_normals || !m.loaded_vertices || !m.loaded_normals || !m.face_front_outside ||
        !m.face_enclosed || !m.quick_grid_distance || !m.quick_grid_faces || !m.octree || !m.face_areas)
        fail(m, "a geometry array is missing");
}

// A new octree over the placed triangles, its empty leaves classified.
void rebuild_octree(Model& m) {
    // A non-empty text is the reason for refusing the mesh, and it is tested before any tree is
    // built.
    if (const std::string refusal = model_index_refusal(*m.vertices); !refusal.empty()) fail(m, refusal);
    auto tree = std::make_shared<Octree>();
    tree->build(*m.vertices, &m);
    // The pointer is replaced and the old tree left as it is, because that tree may be the one
    // held in read_geometry for later models.
    m.octree = tree;
    Model::fill_octree_parallel(*tree, m);
}

// Named numbers of a spring: stored as (text, double), held as (text, int64).
void put_named_values(Output_Archive& ar, const std::vector<std::pair<std::string, std::int64_t>>& names) {
    put_count(ar, names.size());
    for (const auto& [text, number] : names) {
        put(ar, text);
        // A double holds whole numbers exactly up to 2^53, which is 9007199254740992; larger ones
        // are rounded to the nearest value it can hold.
        put(ar, static_cast<double>(number));
    }
}

void get_named_values(Input_Archive& ar, std::vector<std::pair<std::string, std::int64_t>>& names) {
    const std::uint64_t count = get_count(ar);
    // Old entries are dropped so that reading replaces the list. It then grows entry by entry,
    // without reserving room for a count that comes from the file.
    names.clear();
    for (std::uint64_t i = 0; i < count; ++i) {
        std::string text;
        double number = 0.0;
        get(ar, text);
        get(ar, number);
        // The int64 range ends near 9.22e18, so the limit of 9.0e18 keeps llround within it, and
        // isfinite catches NaN and infinity. A stored 2.6 becomes 3.
        if (!std::isfinite(number) || std::fabs(number) > 9.0e18)
            throw cereal::Exception("Spring name entry \"" + text + "\" holds the number " + std::to_string(number));
        names.emplace_back(std::move(text), static_cast<std::int64_t>(std::llround(number)));
    }
}

// Depth of old-form octree nodes being read, each of which holds its children.
thread_local int old_node_depth = 0;
// Limits the recursion of the node reader, in which each child calls the same function again. The
// root enters with the counter at 0, so 64 nested levels are accepted and the 65th throws before
// the call stack can run out.
constexpr int max_old_node_depth = 64;

// Deepest octree the queries can address: they descend with 16-bit cell coordinates.
constexpr int max_octree_depth = 16;

}  // namespace

// ---- the cache ----

void clear_model_cache() {
    if (keep_model_cache) return;
    debug_out() << "clear_model_cache" << std::endl;
    // Both tables must go. A leftover written key would make save write nulls for geometry the new
    // file does not contain, and a leftover read entry would give a model the arrays of another
    // file.
    written_geometry_keys.clear();
    read_geometry.clear();
}

// Adds both directions, so it equals the count of one archive only if the other table is empty.
// Writing three geometries and reading them back without clearing in between gives 6.
std::size_t model_cache_size() { return written_geometry_keys.size() + read_geometry.size(); }

// ---- Model ----

// Files are always written in the current layout.
void save(Output_Archive& ar, const Model& m, std::uint32_t) {
    put(ar, m.position);
    put(ar, m.angles);
    put(ar, m.file_path);
    const std::uint64_t key = m.geometry_hash();
    put(ar, key);
    // The key alone decides whether this is a repeat; the arrays are not compared. A zero id is
    // how cereal stores a null shared pointer, so get_geometry reads these nine values as nine
    // nulls.
    if (written_geometry_keys.count(key)) {
        for (int i = 0; i < 9; ++i) put(ar, std::uint32_t{0});
    } else {
        put_geometry(ar, m);
        written_geometry_keys.insert(key);
    }
    // From here on the fields belong to the single model and are written for repeats too.
    put(ar, m.box_min);
    put(ar, m.box_max);
    put(ar, m.units_inches);
    put(ar, m.surface_area);
    put(ar, m.face_areas);
    put(ar, m.scale);
    put(ar, m.is_closed);
    put(ar, m.recenter);
    put(ar, m.is_primitive);
    put(ar, m.primitive);
    put(ar, m.force_watertight);
    put(ar, m.face_gap);
    put(ar, m.prepared);
    put(ar, m.cumulative_face_areas);
    put(ar, m.material_index);
    put(ar, m.same_permittivity_for_all_children);
    put(ar, m.is_visible);
    put(ar, m.is_physical);
    put(ar, m.plane_normals);
    put(ar, m.plane_points);
    put(ar, m.name);
}

// Reads every layout up to the current one. A field that the version does not hold is skipped and
// keeps the value the object had, so the order of the calls and their version bounds together
// describe the old formats.
void load(Input_Archive& ar, Model& m, std::uint32_t version) {
    get(ar, m.position);
    get(ar, m.angles);
    get(ar, m.file_path);
    // From version 20 the arrays stand behind a key and may be shared; before that each model
    // carried its own arrays in line, in a different order.
    if (version >= 20) {
        load_geometry_block(ar, m, version);
        get(ar, m.box_min);
        get(ar, m.box_max);
        get(ar, m.units_inches);
        get(ar, m.surface_area);
        get(ar, m.face_areas);
        get(ar, m.scale);
        get(ar, m.is_closed);
        get(ar, m.recenter);
    } else {
        get(ar, m.vertices);
        get(ar, m.face_normals);
        get(ar, m.loaded_vertices);
        get(ar, m.loaded_normals);
        get(ar, m.box_min);
        get(ar, m.box_max);
        get(ar, m.units_inches);
        get(ar, m.quick_grid_distance);
        get(ar, m.quick_grid_faces);
        get(ar, m.surface_area);
        get(ar, m.face_areas);
        // The version steps add up: a version 3 record holds the octree and the scale, but neither
        // is_closed nor recenter.
        if (version >= 2) get(ar, m.octree);
        if (version >= 3) get(ar, m.scale);
        if (version >= 4) get(ar, m.is_closed);
        if (version >= 5) get(ar, m.recenter);
    }
    // The matrix is not stored, so it is made again once the angles have been read.
    m.update_rotation_matrix();
    if (version >= 6) {
        get(ar, m.is_primitive);
        get(ar, m.primitive);
    }
    if (version >= 7) get(ar, m.force_watertight);
    if (version >= 8) get(ar, m.face_gap);
    if (version >= 9) get(ar, m.prepared);
    if (version >= 11) get(ar, m.cumulative_face_areas);
    // Versions 13 to 19 hold these flags here. From version 20 they are part of the geometry
    // block, and a second read would shift every field after it.
    if (version >= 13 && version <= 19) get(ar, m.face_front_outside);
    if (version >= 14) {
        get(ar, m.material_index);
        get(ar, m.same_permittivity_for_all_children);
    }
    if (version >= 15) {
        get(ar, m.is_visible);
        get(ar, m.is_physical);
    }
    if (version >= 16) {
        get(ar, m.plane_normals);
        get(ar, m.plane_points);
    }
    require_arrays(m);
    // Older files lack derived data or hold it in an older form: make it again.
    if (version <= 21) {
        // Tested before the rebuild, which works on whole triangles; the same test in
        // validate_model_geometry would come too late for these versions.
        if (m.vertices->size() % 3 != 0) fail(m, std::to_string(m.vertices->size()) + " vertices do not form triangles");
        rebuild_octree(m);
        if (version <= 9) {
            // Versions 8 and 9 have just read gaps of their own, which are discarded before new
            // ones are computed. The prepared flag is stored only from version 10, so it is set by
            // hand.
            m.face_gap.clear();
            m.compute_face_gaps();
            m.prepared = true;
        }
        m.build_face_flags();
    }
    if (version >= 19) get(ar, m.name);
    // Comes last so that it covers rebuilt trees as well as stored ones. For version 22 the octree
    // is used as it stands in the file, and this is where its links are checked.
    validate_model_geometry(m);
}

// ---- World_Model ----

namespace {

// Fields written and read alike: `io` is write_field or read_field, the model const when writing.
constexpr auto write_field = [](Output_Archive& a, const auto& v) { put(a, v); };
constexpr auto read_field = [](Input_Archive& a, auto& v) { get(a, v); };

// One field list serves both directions, so the write and read order cannot drift apart. M is
// deduced as const for writing. A new field belongs at the end behind a new version bound,
// together with a raised class version.
template <class Archive, class M, class Io>
void world_model_fields(Archive& ar, M& m, std::uint32_t version, Io io) {
    io(ar, m.is_dielectric);
    io(ar, m.permittivity);
    if (version >= 2) io(ar, m.electrode_index);
    if (version >= 3) io(ar, m.move_together_with);
    if (version >= 4) io(ar, m.lock_position);
    if (version < 5) return;
    io(ar, m.bezel_initialized);
    io(ar, m.is_bezel);
    io(ar, m.bezel_width_x);
    io(ar, m.bezel_width_y);
    io(ar, m.aperture_size_x);
    io(ar, m.aperture_size_y);
    io(ar, m.board_width_seen);
    io(ar, m.board_height_seen);
    io(ar, m.centered_aperture);
    io(ar, m.bezel_thickness);
    io(ar, m.aperture_thickness);
    io(ar, m.bevel_angle);
    io(ar, m.vertical_offset);
    io(ar, m.extend_below);
    io(ar, m.rounded_edges);
}

// The spring's fields after its named values; layer indices and the connection are stored
// as uint64 and held as int64 (same bytes).
template <class Archive, class P, class Io>
void spring_shape_fields(Archive& ar, P& p, std::uint32_t version, Io io) {
    if (version >= 4) {
        io(ar, p.diameter_top);
        io(ar, p.same_diameter);
    }
    if (version >= 5) {
        io(ar, p.middle_diameter_enabled);
        io(ar, p.middle_fraction);
        io(ar, p.middle_diameter);
    }
    if (version >= 6) {
        io(ar, p.square);
        io(ar, p.plain_cylindrical);
        io(ar, p.spiral_on_top);
        io(ar, p.spiral_on_bottom);
        io(ar, p.spiral_on_top_size);
        io(ar, p.spiral_on_bottom_size);
    }
}

// Kept apart from spring_shape_fields because the named values stand between the two groups in the
// file and need a conversion that io does not do.
template <class Archive, class P, class Io>
void spring_head_fields(Archive& ar, P& p, std::uint32_t version, Io io) {
    io(ar, p.spring_from_layer);
    io(ar, p.spring_to_layer);
    io(ar, p.length);
    io(ar, p.wire_diameter);
    io(ar, p.diameter_bottom);
    io(ar, p.distance_per_revolution);
    io(ar, p.start_angle);
    io(ar, p.spare_value);
    if (version >= 2) io(ar, p.electrical_connection);
}

}  // namespace

void save(Output_Archive& ar, const World_Model& m, std::uint32_t version) {
    // The cast selects the Model record; without it the call would come back to this function for
    // the same object. Model thus keeps a class version of its own, independent of that of
    // World_Model.
    put(ar, static_cast<const Model&>(m));
    world_model_fields(ar, m, version, write_field);
}

void load(Input_Archive& ar, World_Model& m, std::uint32_t version) {
    get(ar, static_cast<Model&>(m));
    world_model_fields(ar, m, version, read_field);
}

// ---- Primitive_Model ----

void save(Output_Archive& ar, const Primitive_Model& p, std::uint32_t version) {
    spring_head_fields(ar, p, version, write_field);
    if (version >= 3) put_named_values(ar, p.names);
    spring_shape_fields(ar, p, version, write_field);
}

void load(Input_Archive& ar, Primitive_Model& p, std::uint32_t version) {
    spring_head_fields(ar, p, version, read_field);
    if (version >= 3) get_named_values(ar, p.names);
    // Before version 4 a spring had a single diameter, so a bottom of 5 gives a top of 5. This has
    // to follow spring_head_fields, which reads the bottom value.
    if (version < 4) {
        p.diameter_top = p.diameter_bottom;
        p.same_diameter = true;
    }
    spring_shape_fields(ar, p, version, read_field);
}

// ---- Octree ----

void save(Output_Archive& ar, const Octree_Node_Record& n, std::uint32_t) { put(ar, n.value); }

void load(Input_Archive& ar, Octree_Node_Record& n, std::uint32_t version) {
    // Octree reading looks at this afterwards to learn which form the node buffer has.
    n.read_version = version;
    if (version >= 2) {
        get(ar, n.value);
        return;
    }
    // The old form of a node carries its box and its children; none of it is used.
    if (old_node_depth >= max_old_node_depth)
        throw cereal::Exception("Octree nodes nested deeper than " + std::to_string(max_old_node_depth) + " levels");
    // The destructor lowers the counter on exceptions too, so a refused file does not leave a
    // raised depth for the next one.
    struct Depth {
        Depth() { ++old_node_depth; }
        ~Depth() { --old_node_depth; }
    } depth;
    // These locals only take the old fields out of the archive so that the next record starts at
    // the right place. Reading children enters this function again for each child.
    V3d low, high;
    std::uint64_t value = 0;
    std::vector<std::int64_t> triangles;
    std::vector<Octree_Node_Record> children;
    get(ar, low);
    get(ar, high);
    get(ar, value);
    get(ar, triangles);
    get(ar, children);
    n.value = 0;
}

// The node class version is written with the root, the archive's first node; the node buffer
// after it is then plain int32 values.
void save(Output_Archive& ar, const Octree& o, std::uint32_t) {
    put(ar, Octree_Node_Record{o.root});
    put(ar, o.min_corner);
    // The file has room for three edge lengths, but the box is a cube: a side of 2.5 is stored as
    // (2.5, 2.5, 2.5), and load takes x alone.
    put(ar, V3d(o.side, o.side, o.side));
    put(ar, o.nodes);
    put(ar, o.leaf_lists);
}

void load(Input_Archive& ar, Octree& o, std::uint32_t version) {
    Octree_Node_Record root;
    get(ar, root);
    o.root = root.value;
    // Version 1 ends after the root, version 2 adds the cube, and version 3 adds the node buffer
    // and leaf lists.
    if (version < 2) return;
    V3d size;
    get(ar, o.min_corner);
    get(ar, size);
    o.side = size.x;
    if (version < 3) return;
    if (root.read_version >= 2) {
        get(ar, o.nodes);
    } else {
        std::vector<Octree_Node_Record> old_nodes;
        get(ar, old_nodes);
        // Only the number of old nodes is kept, their values being zero. Model records up to
        // version 21 replace the whole tree in rebuild_octree.
        o.nodes.assign(old_nodes.size(), 0);
    }
    get(ar, o.leaf_lists);
}

// ---- validation ----

namespace {

// Walks the tree from its root and checks every node and leaf list it reaches. The octree is not
// const because a model without triangles gets its root reset; m serves only for the error text.
void validate_octree(const Model& m, Octree& o, std::uint64_t triangles) {
    auto bad = [&](const std::string& what) { fail(m, "octree " + what); };
    const std::size_t nodes = o.nodes.size();
    const std::size_t lists = o.leaf_lists.size();
    if (triangles == 0) {
        if (nodes != 0 || lists != 0) bad("holds nodes for a model without triangles");
        // A tree that was never built leaves its root unset: other writers store any value
        // there. Without nodes it can only be the empty leaf.
        o.root = static_cast<std::int32_t>(Octree::empty_flag);
        return;
    }
    // A mesh of coincident points has a cube of size 0, which the queries step over.
    if (!(o.side >= 0.0) || !std::isfinite(o.side) || !std::isfinite(o.min_corner.x) ||
        !std::isfinite(o.min_corner.y) || !std::isfinite(o.min_corner.z))
        bad("cube is not a finite box");
    // Leaf lists: every list start must reach its -1 within the buffer and name triangles only.
    std::vector<bool> list_checked(lists, false);
    // With leaf_lists {4, 7, -1, 2, -1} and 8 triangles, start 0 names triangles 4 and 7, start 3
    // names 2, and start 5 is refused. Starts already walked are skipped, since several leaves may
    // use the same list.
    auto check_list = [&](std::size_t start) {
        if (start >= lists) bad("leaf list at " + std::to_string(start) + " lies beyond its " + std::to_string(lists) + " entries");
        if (list_checked[start]) return;
        list_checked[start] = true;
        for (std::size_t i = start;; ++i) {
            if (i >= lists) bad("leaf list at " + std::to_string(start) + " has no end");
            const std::int32_t t = o.leaf_lists[i];
            if (t == -1) return;
            if (t < 0 || static_cast<std::uint64_t>(t) >= triangles)
                bad("leaf list names triangle " + std::to_string(t) + " of " + std::to_string(triangles));
        }
    };
    // A run code is itself the start index in leaf_lists. The other two kinds, single and empty,
    // both carry a triangle number in their low bits, so the range test applies to empty leaves as
    // well.
    auto check_leaf = [&](std::uint32_t code) {
        if (Octree::is_run_code(code)) {
            check_list(code);
            return;
        }
        const std::uint32_t t = code & Octree::triangle_mask;
        const bool known = (code & 0xE0000000u) == Octree::single_flag || Octree::is_empty_code(code);
        if (!known) bad("holds the unknown node value " + std::to_string(code));
        if (t >= triangles) bad("leaf names triangle " + std::to_string(t) + " of " + std::to_string(triangles));
    };
    // Children always stand after the node that points to them, which rules out cycles.
    struct Item {
        std::uint32_t code;
        std::int64_t slot;  // -1: the root
        int depth;
    };
    // An explicit stack replaces recursion. Taking one node and adding eight is a net gain of
    // seven, so with 16 levels of inner nodes it stays within 1 + 16 * 7 = 113 items.
    std::vector<Item> stack{{o.root_code(), -1, 0}};
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        if (item.code < Octree::internal_flag) {
            check_leaf(item.code);
            continue;
        }
        const std::uint64_t first = item.code & Octree::child_mask;
        // Eight children stand in a row: with 16 nodes a first index of 8 just fits, while 9 is
        // refused. The 64-bit type keeps the sum from wrapping.
        if (first + 8 > nodes) bad("node points to children at " + std::to_string(first) + " beyond its " + std::to_string(nodes) + " nodes");
        // The root has slot -1, so its children may start at index 0; a node in slot 5 must point
        // to 6 or later.
        if (static_cast<std::int64_t>(first) <= item.slot) bad("node at " + std::to_string(item.slot) + " points back to " + std::to_string(first));
        // The root has depth 0, so nodes at depth 15 may still have children and those at depth 16
        // must be leaves.
        if (item.depth >= max_octree_depth) bad("is deeper than " + std::to_string(max_octree_depth) + " levels");
        for (std::uint64_t k = 0; k < 8; ++k)
            stack.push_back({o.code_at(first + k), static_cast<std::int64_t>(first + k), item.depth + 1});
    }
}

}  // namespace

void validate_model_geometry(const Model& m) {
    require_arrays(m);
    const std::uint64_t vertex_count = m.vertices->size();
    if (vertex_count % 3 != 0) fail(m, std::to_string(vertex_count) + " vertices do not form triangles");
    const std::uint64_t triangles = vertex_count / 3;
    // For 36 vertices, that is 12 triangles, there must be exactly 12 normals, while each flag
    // array may hold 12 entries or none.
    auto per_triangle = [&](std::uint64_t n, const char* what, bool may_be_empty) {
        if (n != triangles && !(may_be_empty && n == 0))
            fail(m, std::to_string(n) + " " + what + " for " + std::to_string(triangles) + " triangles");
    };
    per_triangle(m.face_normals->size(), "normals", false);
    per_triangle(m.face_front_outside->size(), "outer face flags", true);
    per_triangle(m.face_enclosed->size(), "inner face flags", true);
    // The mesh as loaded may have a different number of triangles from the placed one, so it is
    // checked only against itself: one normal for every three vertices.
    if (m.loaded_vertices->size() % 3 != 0 || m.loaded_normals->size() != m.loaded_vertices->size() / 3)
        fail(m, "the mesh as loaded holds " + std::to_string(m.loaded_vertices->size()) + " vertices and " +
                    std::to_string(m.loaded_normals->size()) + " normals");
    // Each grid array is either empty or holds one entry for each of the 4096 cells.
    const std::size_t cells = 16 * 16 * 16;
    const std::size_t grid_distances = m.quick_grid_distance->size(), grid_faces = m.quick_grid_faces->size();
    if ((grid_distances != 0 && grid_distances != cells) || (grid_faces != 0 && grid_faces != cells))
        fail(m, "quick grid of " + std::to_string(grid_distances) + " distances and " + std::to_string(grid_faces) +
                    " triangle lists");
    for (const auto& cell : *m.quick_grid_faces)
        for (std::uint64_t t : cell)
            if (t >= triangles) fail(m, "quick grid names triangle " + std::to_string(t) + " of " + std::to_string(triangles));
    validate_octree(m, *m.octree, triangles);
}
