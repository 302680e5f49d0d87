/*
 * Boils the parts of a world that bear on the capacitance walks down to one 64-bit number by
 * feeding their bytes, in a fixed order, through one running hash. Each optional group enters as
 * its on/off switch, followed by its settings just when the switch is on, so editing the shape of
 * a disabled probe leaves the number unchanged. A new setting that alters the walks needs a line
 * here, or worlds that differ in it would get the same number.
 */
#include "world_fingerprint.h"

#include <type_traits>
#include <vector>

#include "world.h"

namespace {

// FNV-1a over the values' bytes, with the lengths of lists, so that no two different sequences
// of values share their bytes.
class Fingerprint {
public:
    template <class T>
        requires std::is_arithmetic_v<T>
    void add(T v) {
        // Takes the bytes as they lie in memory, so the declared type matters: 1.0f feeds four
        // bytes and 1.0 feeds eight, and 0.0 and -0.0 count as different values.
        const auto* b = reinterpret_cast<const unsigned char*>(&v);
        for (size_t i = 0; i < sizeof v; ++i) {
            h ^= b[i];
            h *= 0x100000001b3ull;
        }
    }
    void add(const V3d& v) {
        add(v.x);
        add(v.y);
        add(v.z);
    }
    void add(const std::vector<V3d>& list) {
        // The length goes in first; without it an extra point could pass for the fields that
        // follow the list.
        add(static_cast<uint64_t>(list.size()));
        for (const V3d& v : list) add(v);
    }
    // Keeps the promise of never returning 0, at the price that the hashes 0 and 1 give the same
    // result.
    uint64_t value() const { return h == 0 ? 1 : h; }

private:
    uint64_t h = 0xcbf29ce484222325ull;
};

}  // namespace

uint64_t walk_world_fingerprint(const World& w) {
    Fingerprint f;
    for (double v : {w.x_min, w.x_max, w.y_min, w.y_max, w.dpi}) f.add(v);
    f.add(w.limit_gauss_offset_to_pixel);
    f.add(static_cast<uint64_t>(w.layers.size()));
    for (const Layer& l : w.layers) {
        f.add(l.type);
        f.add(l.width);
        f.add(l.height);
        f.add(l.thickness);
        f.add(l.permittivity);
        f.add(l.hash_pixels());
    }
    const Finger_Probe& p = w.finger_probe;
    f.add(p.enabled);
    if (p.enabled) {
        f.add(p.positions);
        for (float v : {p.diameter_bottom, p.diameter_top, p.length}) f.add(v);
        for (double v : {p.glove_thickness, p.glove_permittivity, p.rotate_radius, p.rotate_angle, p.x_width, p.y_width,
                         p.x_offset_top, p.y_offset_top})
            f.add(v);
        f.add(p.glove_beneath_finger);
        f.add(p.touch_from_bottom);
        f.add(p.touch_probe_type);
    }
    // Stands outside the block above, so it counts even while the finger probe is off.
    f.add(w.probe_not_fixed_potential);
    const Multi_Finger_Probe& a = w.area_probe;
    f.add(a.enabled);
    if (a.enabled) {
        f.add(a.position);
        for (float v : {a.diameter_bottom, a.diameter_top, a.length, a.size_x, a.size_y, a.touch_density}) f.add(v);
        f.add(a.samples_x);
        f.add(a.samples_y);
        f.add(a.touch_from_bottom);
        f.add(a.two_sided);
        f.add(a.align_to_surface_normal);
    }
    f.add(w.model_finger_probe.use_model);
    if (w.model_finger_probe.use_model) {
        f.add(w.model_finger_probe.geometry_hash());
        f.add(w.model_finger_probe.position);
        f.add(w.model_finger_probe.angles);
        f.add(w.model_finger_probe.scale);
    }
    const Droplet_layer& d = w.droplet_layer;
    f.add(d.enabled);
    if (d.enabled) {
        for (double v : {d.droplet_height, d.droplet_diameter, d.droplet_conductivity, d.droplet_conductivity_gnd,
                         d.droplet_coverage, d.droplet_permittivity, d.droplet_x_size, d.droplet_y_size})
            f.add(v);
        f.add(d.coverage_mode);
        f.add(d.droplet_shape);
        // Flipping this with the droplets off leaves the fingerprint as it was.
        f.add(w.droplets_at_top_of_layout);
    }
    f.add(w.use_3D_models);
    if (w.use_3D_models) {
        f.add(w.stop_finger_on_3D_models);
        f.add(w.world_models_fill_gaps);
        f.add(w.world_models_fill_gaps_permittivity);
        // Models are entered in list order, so swapping two different ones changes the
        // fingerprint.
        f.add(static_cast<uint64_t>(w.world_models.size()));
        for (const World_Model& m : w.world_models) {
            f.add(m.geometry_hash());
            f.add(m.position);
            f.add(m.angles);
            f.add(m.scale);
            f.add(m.units_inches);
            f.add(m.is_physical);
            f.add(m.is_dielectric);
            f.add(m.permittivity);
            f.add(m.electrode_index);
        }
    }
    return f.value();
}
