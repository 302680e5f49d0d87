/*
 * Turns one cube of the simulation world into vertex buffers and integer textures, and draws them
 * part by part. make_layer_object builds the flat faces and the wall mesh in memory, gets the
 * raster textures through the cache and uploads the rest itself; the draw functions then work from
 * the names and counts stored in the object. Cached textures are shared between objects, so the
 * cache must not be released while any of them is still drawn. The geometry and shrinking
 * functions make no GL calls; the others need the view's context current.
 */
#include <GL/glew.h>

#include "korGL/layer_object.h"

#include <algorithm>
#include <iostream>

#include "cube_overworld.h"
#include "plane_map.h"

// Axis 0 orders the corners so that y cross z gives +x; any other axis value is treated as 1,
// where z cross x gives +y.
std::array<std::array<float, 3>, 6> make_unit_face(int axis, int sign) {
    std::array<std::array<float, 3>, 6> f;
    if (axis == 0) f = {{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1}}};
    else f = {{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}}};
    // Reversing all six corners keeps the same two triangles but flips the winding of both.
    if (sign < 0) std::reverse(f.begin(), f.end());
    return f;
}

namespace {

// One quad: corners a, b (bottom, along the run), then the same two at the top. `outward`
// picks the winding that faces the positive axis.
void add_quad(Wall_Mesh& mesh, const std::array<float, 3>& a, const std::array<float, 3>& b, float z0, float z1,
              float u, float v, bool positive) {
    // Indices count from the start of the whole mesh, not of this quad: with two quads stored,
    // positions holds 24 floats and the new corners start at index 8.
    const auto base = static_cast<uint32_t>(mesh.positions.size() / 3);
    const float corners[4][3] = {{a[0], a[1], z0}, {b[0], b[1], z0}, {a[0], a[1], z1}, {b[0], b[1], z1}};
    for (const auto& c : corners) {
        mesh.positions.insert(mesh.positions.end(), {c[0], c[1], c[2]});
        mesh.uvs.insert(mesh.uvs.end(), {u, v});
    }
    // For a run along +y this order faces +x, but for a run along +x it faces -y. That is why
    // add_box_sides passes true for its y = min side.
    if (positive) mesh.indices.insert(mesh.indices.end(), {base, base + 1, base + 2, base + 2, base + 1, base + 3});
    else mesh.indices.insert(mesh.indices.end(), {base, base + 2, base + 1, base + 1, base + 2, base + 3});
}

}  // namespace

void add_electrode_walls(const std::vector<int32_t>& values, int32_t W, int32_t H, const V3d& bmin, const V3d& bmax,
                         Wall_Mesh& mesh) {
    // Bad sizes or a raster with too few values leave the mesh unchanged; the product is taken in
    // size_t so that large rasters do not overflow 32 bits.
    if (W <= 0 || H <= 0 || values.size() < static_cast<size_t>(W) * static_cast<size_t>(H)) return;
    // Pixels outside the raster read as 0, so an electrode touching the border gets its wall there
    // without a special case.
    auto v = [&](int32_t c, int32_t r) -> int32_t {
        if (c < 0 || r < 0 || c >= W || r >= H) return 0;
        return values[static_cast<size_t>(c) + static_cast<size_t>(W) * static_cast<size_t>(r)];
    };
    const double pw = (bmax.x - bmin.x) / W, ph = (bmax.y - bmin.y) / H;
    const auto z0 = static_cast<float>(bmin.z), z1 = static_cast<float>(bmax.z);
    // Edges are computed from the pixel index rather than summed up, so a run ending at an index
    // and the next one starting there share exactly the same coordinate. A box from 0 to 10 with W
    // = 4 puts edge 3 at 7.5.
    auto X = [&](int32_t c) { return static_cast<float>(bmin.x + c * pw); };
    auto Y = [&](int32_t r) { return static_cast<float>(bmin.y + r * ph); };
    // Walls facing x: for each column, runs along y. side +1: far edge (x + 1), -1: near edge.
    for (int side : {+1, -1})
        for (int32_t c = 0; c < W; ++c) {
            int32_t r = 0;
            while (r < H) {
                const int32_t e = v(c, r);
                // Any neighbour of 1 or more suppresses the wall, even one of a different
                // electrode, so touching electrodes have no wall between them.
                if (e < 1 || v(c + side, r) >= 1) {
                    ++r;
                    continue;
                }
                // The run stops where the electrode number changes or the neighbour is no longer
                // empty. A column 2, 2, 2, 3 beside empty pixels gives one face from Y(0) to Y(3)
                // and another from Y(3) to Y(4).
                int32_t end = r + 1;
                while (end < H && v(c, end) == e && v(c + side, end) < 1) ++end;
                const float x = X(side > 0 ? c + 1 : c);
                // All four corners get the centre of the run's first pixel, so the whole face
                // looks up a single electrode number; column 1 of 4 gives u = 0.375.
                add_quad(mesh, {x, Y(r), 0}, {x, Y(end), 0}, z0, z1, static_cast<float>((c + 0.5) / W),
                         static_cast<float>((r + 0.5) / H), side < 0);
                // The pixel that ended the run has not been handled yet and may start the next
                // one.
                r = end;
            }
        }
    // Walls facing y: for each row, runs along x.
    for (int side : {+1, -1})
        for (int32_t r = 0; r < H; ++r) {
            int32_t c = 0;
            while (c < W) {
                const int32_t e = v(c, r);
                if (e < 1 || v(c, r + side) >= 1) {
                    ++c;
                    continue;
                }
                // Same run rule as above with the axes swapped. A lone electrode pixel with empty
                // neighbours gets two faces from each pass, 24 indices in all.
                int32_t end = c + 1;
                while (end < W && v(end, r) == e && v(end, r + side) < 1) ++end;
                const float y = Y(side > 0 ? r + 1 : r);
                add_quad(mesh, {X(c), y, 0}, {X(end), y, 0}, z0, z1, static_cast<float>((c + 0.5) / W),
                         static_cast<float>((r + 0.5) / H), side > 0);
                c = end;
            }
        }
}

// The coordinates of -1 lie outside the texture, so with clamp-to-border the sides read the border
// value and not an electrode texel.
void add_box_sides(const V3d& bmin, const V3d& bmax, Wall_Mesh& mesh) {
    const auto x0 = static_cast<float>(bmin.x), x1 = static_cast<float>(bmax.x);
    const auto y0 = static_cast<float>(bmin.y), y1 = static_cast<float>(bmax.y);
    const auto z0 = static_cast<float>(bmin.z), z1 = static_cast<float>(bmax.z);
    add_quad(mesh, {x1, y0, 0}, {x1, y1, 0}, z0, z1, -1, -1, true);
    add_quad(mesh, {x0, y0, 0}, {x0, y1, 0}, z0, z1, -1, -1, false);
    add_quad(mesh, {x0, y1, 0}, {x1, y1, 0}, z0, z1, -1, -1, false);
    add_quad(mesh, {x0, y0, 0}, {x1, y0, 0}, z0, z1, -1, -1, true);
}

std::vector<int32_t> shrink_for_display(const std::vector<int32_t>& values, int32_t& W, int32_t& H, int32_t limit) {
    static bool reported = false;
    // The copy always has W * H cells: missing values become 0 and surplus ones are ignored. W and
    // H must not be negative, as they are converted to size_t.
    std::vector<int32_t> data(static_cast<size_t>(W) * static_cast<size_t>(H), 0);
    for (size_t i = 0; i < data.size() && i < values.size(); ++i) data[i] = values[i];
    if (std::max(W, H) <= limit || limit < 1) return data;
    if (!reported) {
        std::cout << "Too large texture, shrinking for display, simulation will not be affected" << std::endl;
        reported = true;
    }
    while (std::max(W, H) > limit) {
        // Integer halving drops the last row or column of an odd size: 5 x 4 with a limit of 2
        // becomes 2 x 2, and column 4 is gone.
        const int32_t w = W / 2, h = H / 2;
        std::vector<int32_t> half(static_cast<size_t>(w) * static_cast<size_t>(h));
        for (int32_t i = 0; i < h; ++i)
            for (int32_t l = 0; l < w; ++l) {
                // The low bit of k picks the column of the 2x2 block and the high bit its row. For
                // i = 1, l = 2, k is 3 and the texel comes from row 3, column 5.
                const int k = (i + l) % 4;
                const int32_t row = 2 * i + (k >= 2 ? 1 : 0), col = 2 * l + (k % 2);
                half[static_cast<size_t>(l) + static_cast<size_t>(w) * i] =
                    data[static_cast<size_t>(col) + static_cast<size_t>(W) * row];
            }
        data.swap(half);
        W = w;
        H = h;
        // A narrow raster can lose a side entirely: 8 x 1 with a limit of 4 becomes 4 x 0 and the
        // result is empty. upload_plane checks for this and uploads one default texel.
        if (W == 0 || H == 0) break;
    }
    return data;
}

namespace {

// Acts on the bound texture. GL treats an integer texture with linear filtering as incomplete, and
// the default minifying filter expects mipmaps, which are not uploaded here.
void set_integer_texture_parameters() {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
}

// GL_R32I must be paired with GL_RED_INTEGER, or GL rejects the upload. Returns the texel bytes, 4
// per texel, which the cache adds up.
size_t upload_integer_texture(const std::vector<int32_t>& texels, int32_t w, int32_t h) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R32I, w, h, 0, GL_RED_INTEGER, GL_INT, texels.data());
    return static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
}

size_t upload_plane(const Plane_Map& plane) {
    set_integer_texture_parameters();
    if (!plane.has_cells()) return upload_integer_texture({plane.default_value}, 1, 1);
    GLint limit = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    if (limit <= 0) limit = 32768;
    int32_t w = plane.raster->width, h = plane.raster->height;
    const size_t cells = static_cast<size_t>(w) * static_cast<size_t>(h);
    // Within the limit the raster goes up as it is (no copy of a raster of many megabytes).
    if (std::max(w, h) <= limit && plane.raster->values.size() >= cells) {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R32I, w, h, 0, GL_RED_INTEGER, GL_INT, plane.raster->values.data());
        return cells * 4;
    }
    // Reached when the raster is too large or holds fewer values than cells; in the second case
    // the zero padding keeps GL from reading past the end of the data.
    const std::vector<int32_t> texels = shrink_for_display(plane.raster->values, w, h, limit);
    if (w < 1 || h < 1) return upload_integer_texture({plane.default_value}, 1, 1);
    return upload_integer_texture(texels, w, h);
}

void upload_part(Layer_Object& o, int part, const std::vector<float>& positions, const std::vector<float>& uvs) {
    glBindBuffer(GL_ARRAY_BUFFER, o.position_buffers[part]);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(positions.size() * sizeof(float)), positions.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, o.uv_buffers[part]);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(uvs.size() * sizeof(float)), uvs.data(), GL_STATIC_DRAW);
    // This count serves glDrawArrays; part 2 is drawn by its index count instead.
    o.vertex_counts[part] = static_cast<int>(positions.size() / 3);
}

// Both faces start at the origin and map u to x / ex and v to y / ey, so top and bottom show the
// raster in the same orientation. Only the corner order differs: the top winds towards +z, the
// bottom towards -z.
void face(const Plane_Map& plane, float z, bool top, std::vector<float>& p, std::vector<float>& t) {
    const auto ex = static_cast<float>(plane.extent_u), ey = static_cast<float>(plane.extent_v);
    if (top) {
        p = {0, 0, z, ex, 0, z, ex, ey, z, ex, ey, z, 0, ey, z, 0, 0, z};
        t = {0, 0, 1, 0, 1, 1, 1, 1, 0, 1, 0, 0};
    } else {
        p = {0, 0, z, ex, ey, z, ex, 0, z, ex, ey, z, 0, 0, z, 0, ey, z};
        t = {0, 0, 1, 1, 1, 0, 1, 1, 0, 0, 0, 1};
    }
}

// The -1 of a plane without a raster fails the visibility tests of the draw functions, so its part
// is not drawn.
int plane_layer(const Plane_Map& plane) { return plane.raster ? plane.raster->layer_index : -1; }

}  // namespace

unsigned Layer_Texture_Cache::texture_for(const Plane_Map& plane) {
    // The key is the raster's address, so an entry is valid only while that raster lives, and
    // later changes to its values are not noticed here. Either way out of the function, the
    // texture is left bound on the active unit.
    const void* key = plane.has_cells() ? static_cast<const void*>(plane.raster.get()) : nullptr;
    if (key != nullptr) {
        const auto found = textures.find(key);
        if (found != textures.end()) {
            glBindTexture(GL_TEXTURE_2D, found->second);
            return found->second;
        }
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // A raster without any electrode shows nothing: one texel stands for it.
    bool any = !plane.has_cells() && plane.default_value >= 2;
    // Only values of 2 or more count, so a raster of nothing but 0 and 1 is treated as empty.
    if (plane.has_cells())
        for (const int32_t v : plane.raster->values)
            if (v >= 2) {
                any = true;
                break;
            }
    if (plane.has_cells() && !any) {
        set_integer_texture_parameters();
        bytes += upload_integer_texture({0}, 1, 1);
    } else {
        bytes += upload_plane(plane);
    }
    // A blank plane's key, made from the texture name below, is odd (name 5 gives 11), so it
    // cannot equal the address of an aligned raster object. The entry lets release() find the
    // texture.
    if (!any) empty.insert(texture);
    // Blank planes differ only in their default value: each gets its own 1x1 texture.
    textures[key != nullptr ? key : reinterpret_cast<const void*>(static_cast<uintptr_t>(texture) << 1 | 1)] = texture;
    return texture;
}

// Layer objects keep copies of these names, so they must be rebuilt before they are drawn again.
void Layer_Texture_Cache::release() {
    for (const auto& [key, texture] : textures) glDeleteTextures(1, &texture);
    textures.clear();
    empty.clear();
    bytes = 0;
}

// Replaces the texels under an existing name, so objects holding it show the new raster. The
// cache's byte count and empty set, and the objects' part_empty, stay as they were.
void upload_plane_texture(const Plane_Map& plane, unsigned texture) {
    glBindTexture(GL_TEXTURE_2D, texture);
    upload_plane(plane);
}

// Generates new buffer names without deleting old ones, so an object that was built before must go
// through free_layer_object_gl first.
void make_layer_object(Layer_Object& o, const Overworld_Cube& cube, unsigned program, Layer_Texture_Cache& cache) {
    o.box_min = {static_cast<float>(cube.box_min.x), static_cast<float>(cube.box_min.y), static_cast<float>(cube.box_min.z), 1};
    o.box_max = {static_cast<float>(cube.box_max.x), static_cast<float>(cube.box_max.y), static_cast<float>(cube.box_max.z), 1};
    o.permittivity = static_cast<float>(cube.permittivity);
    o.is_substrate = cube.is_pcb;
    static const Plane_Map blank;
    // Planes are taken from index 2 of each list; a cube with fewer than three entries falls back
    // to a default plane.
    const Plane_Map& top = cube.max_planes.size() > 2 ? cube.max_planes[2] : blank;
    const Plane_Map& bottom = cube.min_planes.size() > 2 ? cube.min_planes[2] : blank;
    const Plane_Map& own = cube.via_plane;
    o.part_layers = {plane_layer(top), plane_layer(bottom), plane_layer(own),
                     cube.silkscreen_flag ? plane_layer(top) : plane_layer(bottom)};
    glGenBuffers(4, o.position_buffers.data());
    glGenBuffers(4, o.uv_buffers.data());
    std::vector<float> p, t;
    face(top, o.box_max[2], true, p, t);
    upload_part(o, 0, p, t);
    // p and t are overwritten by the bottom face, but the top geometry may be needed again for the
    // silkscreen.
    const std::vector<float> top_p = p, top_t = t;
    face(bottom, o.box_min[2], false, p, t);
    upload_part(o, 1, p, t);
    // texture_for binds on whichever unit is active, so unit 0 is selected before it is called.
    glActiveTexture(GL_TEXTURE0);
    o.textures[0] = cache.texture_for(top);
    o.textures[1] = cache.texture_for(bottom);
    o.part_empty[0] = cache.empty.count(o.textures[0]) > 0;
    o.part_empty[1] = cache.empty.count(o.textures[1]) > 0;
    o.textures[2] = cache.texture_for(own);
    Wall_Mesh walls;
    // A raster without electrodes has no walls: no need to scan it.
    if (own.has_cells() && cache.empty.count(o.textures[2]) == 0)
        add_electrode_walls(own.raster->values, own.raster->width, own.raster->height, cube.box_min, cube.box_max, walls);
    // Must be read before add_box_sides appends to the same index list.
    o.electrode_wall_index_count = static_cast<int>(walls.indices.size());
    add_box_sides(cube.box_min, cube.box_max, walls);
    upload_part(o, 2, walls.positions, walls.uvs);
    glGenBuffers(1, &o.wall_index_buffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, o.wall_index_buffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(walls.indices.size() * sizeof(uint32_t)),
                 walls.indices.data(), GL_STATIC_DRAW);
    o.wall_index_count = static_cast<int>(walls.indices.size());
    o.position_attribute = glGetAttribLocation(program, "vertexPosition_modelspace");
    o.uv_attribute = glGetAttribLocation(program, "vertexUV");
    // The silkscreen reuses the geometry of the side chosen by silkscreen_flag, matching the layer
    // put into part_layers[3] above.
    if (cube.silkscreen_flag) upload_part(o, 3, top_p, top_t);
    else {
        face(bottom, o.box_min[2], false, p, t);
        upload_part(o, 3, p, t);
    }
    glGenTextures(1, &o.textures[3]);
    glBindTexture(GL_TEXTURE_2D, o.textures[3]);
    set_integer_texture_parameters();
    const int64_t sw = cube.silkscreen_width, sh = cube.silkscreen_height;
    // A missing mask, or one shorter than its stated size, becomes a single 0 texel, so the loop
    // below cannot read past its end.
    if (cube.silkscreen.empty() || sw < 1 || sh < 1 || static_cast<int64_t>(cube.silkscreen.size()) < sw * sh) {
        upload_integer_texture({0}, 1, 1);
    } else {
        std::vector<int32_t> mask(static_cast<size_t>(sw * sh));
        for (size_t i = 0; i < mask.size(); ++i) mask[i] = cube.silkscreen[i] ? 1 : 0;
        int32_t w = static_cast<int32_t>(sw), h = static_cast<int32_t>(sh);
        GLint limit = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
        const auto shown = shrink_for_display(mask, w, h, limit > 0 ? limit : 32768);
        upload_integer_texture(shown, w, h);
    }
    o.silkscreen_color = {static_cast<float>(cube.silkscreen_colour[0] / 255.0), static_cast<float>(cube.silkscreen_colour[1] / 255.0),
                          static_cast<float>(cube.silkscreen_colour[2] / 255.0), 1.0f};
    o.silkscreen_color_present = !cube.silkscreen.empty();
}

// The names are zeroed afterwards, and GL ignores deletes of name 0, so a second call does
// nothing.
void free_layer_object_gl(Layer_Object& o) {
    glDeleteBuffers(4, o.position_buffers.data());
    glDeleteBuffers(4, o.uv_buffers.data());
    glDeleteBuffers(1, &o.wall_index_buffer);
    glDeleteTextures(1, &o.textures[3]);
    o.position_buffers = {};
    o.uv_buffers = {};
    o.wall_index_buffer = 0;
    o.textures = {};
}

// glVertexAttribPointer records the buffer bound at that moment, so each bind has to come before
// its pointer call.
void draw_layer_object_part(const Layer_Object& o, int part) {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, o.textures[part]);
    glBindBuffer(GL_ARRAY_BUFFER, o.position_buffers[part]);
    glEnableVertexAttribArray(static_cast<GLuint>(o.position_attribute));
    glVertexAttribPointer(static_cast<GLuint>(o.position_attribute), 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, o.uv_buffers[part]);
    glEnableVertexAttribArray(static_cast<GLuint>(o.uv_attribute));
    glVertexAttribPointer(static_cast<GLuint>(o.uv_attribute), 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    if (part == 2) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, o.wall_index_buffer);
        glDrawElements(GL_TRIANGLES, o.wall_index_count, GL_UNSIGNED_INT, nullptr);
    } else {
        glDrawArrays(GL_TRIANGLES, 0, o.vertex_counts[part]);
    }
}

// is_silkscreen carries three values: 0 for electrode faces, 1 for the silkscreen and 2 for every
// part of a substrate. It is set back to 0 at the end so that later draws do not inherit it.
void draw_layer_object(const Layer_Object& o, const std::array<int, 4>& loc, const std::vector<bool>& visible, bool draw_walls,
                       std::set<std::pair<unsigned, float>>* drawn) {
    auto shown = [&](int layer) { return layer >= 0 && static_cast<size_t>(layer) < visible.size() && visible[static_cast<size_t>(layer)]; };
    for (int part = 0; part < 3; ++part) {
        glUniform1i(loc[3], o.is_substrate ? 2 : 0);
        if (part == 2 && !draw_walls) continue;
        if (part < 2 && !o.is_substrate) {
            if (o.part_empty[part]) continue;
            // insert reports false when this texture was already recorded at exactly this height.
            // Substrate faces skip both the check and the recording.
            if (drawn != nullptr && !drawn->insert({o.textures[part], part == 0 ? o.box_max[2] : o.box_min[2]}).second) continue;
        }
        if (shown(o.part_layers[part])) {
            glUniform1i(loc[0], 0);
            glUniform1i(loc[1], o.part_layers[part]);
            glUniform1f(loc[2], o.permittivity);
            draw_layer_object_part(o, part);
        }
    }
    glUniform1i(loc[3], 0);
    if (o.silkscreen_color_present && shown(o.part_layers[3])) {
        glUniform1i(loc[3], 1);
        glUniform1i(loc[0], 0);
        glUniform1i(loc[1], o.part_layers[3]);
        glUniform1f(loc[2], o.permittivity);
        draw_layer_object_part(o, 3);
    }
    glUniform1i(loc[3], 0);
}

// Does not look at part_empty or silkscreen_color_present, so the caller has to leave out parts
// with nothing to show.
void draw_layer_object_face(const Layer_Object& o, int part, const std::array<int, 4>& loc, const std::vector<bool>& visible) {
    const int layer = o.part_layers[part];
    if (layer < 0 || static_cast<size_t>(layer) >= visible.size() || !visible[static_cast<size_t>(layer)]) return;
    glUniform1i(loc[3], part == 3 ? 1 : (o.is_substrate ? 2 : 0));
    glUniform1i(loc[0], 0);
    glUniform1i(loc[1], layer);
    glUniform1f(loc[2], o.permittivity);
    draw_layer_object_part(o, part);
    glUniform1i(loc[3], 0);
}

float layer_part_height(const Layer_Object& o, int part) {
    if (part == 0) return o.box_max[2];
    if (part == 1) return o.box_min[2];
    // The object does not store which side the silkscreen is on, so it is inferred: sharing the
    // top face's layer means the top, anything else the bottom.
    if (part == 3) return o.vertex_counts[3] > 0 && o.part_layers[3] == o.part_layers[0] ? o.box_max[2] : o.box_min[2];
    return (o.box_min[2] + o.box_max[2]) / 2;
}

// Vertical distance to the nearer of the two faces; x and y are ignored. For a box from z = 0 to
// 2, a point at 5 gives 3, and one inside at 1 gives 1, not 0.
float layer_object_distance(const Layer_Object& o, const std::array<float, 3>& point) {
    return std::min(std::abs(point[2] - o.box_min[2]), std::abs(point[2] - o.box_max[2]));
}
