// The view's drawable for one box region of the simulation world: top and bottom faces showing
// the electrode rasters of the planes that bound the region, the walls around the electrodes of
// its own layer with the four box sides, and the silkscreen face. Rasters go to the GPU once as
// integer textures; the shader turns electrode numbers into colours.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "v3d.h"

class Overworld_Cube;
class Plane_Map;

struct Layer_Object {
    std::array<float, 4> box_min{0, 0, 0, 1};
    std::array<float, 4> box_max{0, 0, 0, 1};
    // Parts: 0 top face, 1 bottom face, 2 walls and sides, 3 silkscreen face.
    std::array<unsigned, 4> position_buffers{};
    std::array<unsigned, 4> uv_buffers{};
    std::array<unsigned, 4> textures{};
    std::array<int, 4> part_layers{};
    std::array<int, 4> vertex_counts{};
    // Part 2 is drawn indexed: four corners per wall face, one face per run of edge pixels.
    unsigned wall_index_buffer = 0;
    int wall_index_count = 0;
    // Indices of the electrode walls come first; the four box sides are the last 24 indices.
    int electrode_wall_index_count = 0;
    float permittivity = 1.0f;
    int position_attribute = 0;
    int uv_attribute = 1;
    std::array<float, 4> silkscreen_color{1, 1, 1, 1};
    bool is_substrate = false;
    // Parts 0 and 1 whose raster holds no electrode: nothing to show unless substrate.
    std::array<bool, 4> part_empty{false, false, false, false};
    // No silkscreen mask: part 3 is not drawn.
    bool silkscreen_color_present = false;
    // Part 3's texture (the silkscreen mask) belongs to the object; the raster textures of
    // parts 0 to 2 belong to the view's texture cache, as one raster bounds several regions.
};

// One texture per electrode raster, shared by every face that shows it.
struct Layer_Texture_Cache {
    std::map<const void*, unsigned> textures;
    // Textures of rasters without any electrode (uploaded as 1x1).
    std::set<unsigned> empty;
    // The texture of a plane's raster, uploaded on first use.
    unsigned texture_for(const Plane_Map& plane);
    void release();
    size_t bytes = 0;  // texel bytes uploaded
};

// Geometry of part 2, display-free: positions (3 floats), texture coordinates (2 floats) per
// corner and triangle indices.
struct Wall_Mesh {
    std::vector<float> positions;
    std::vector<float> uvs;
    std::vector<uint32_t> indices;
    size_t faces() const { return indices.size() / 6; }
};

// Unit square for an axis direction (0 x, 1 y) and sign, as six corners of two triangles,
// counter-clockwise seen from the side it faces.
std::array<std::array<float, 3>, 6> make_unit_face(int axis, int sign);

// Walls along every boundary between an electrode pixel and a pixel of no electrode (or the
// raster border): one face per run of such edge pixels of one electrode along a column (walls
// facing x) or a row (walls facing y), over the full height of the box, facing away from the
// electrode. The texture coordinate of a face is the centre of one of its electrode pixels.
void add_electrode_walls(const std::vector<int32_t>& values, int32_t width, int32_t height, const V3d& box_min,
                         const V3d& box_max, Wall_Mesh& mesh);
// The four vertical sides of the box (x = max, x = min, y = max, y = min), facing out, with
// texture coordinates (-1, -1).
void add_box_sides(const V3d& box_min, const V3d& box_max, Wall_Mesh& mesh);

// Halves a raster until both sides fit `limit` (each new texel one of its 2x2 block, chosen by
// (row + column) mod 4; nothing averaged). Writes the shrinking message once per process.
std::vector<int32_t> shrink_for_display(const std::vector<int32_t>& values, int32_t& width, int32_t& height,
                                        int32_t limit);

// GL side; the view's context current and its program in use.
void make_layer_object(Layer_Object& object, const Overworld_Cube& cube, unsigned program, Layer_Texture_Cache& cache);
void free_layer_object_gl(Layer_Object& object);
// Uniform locations of "myTextureSampler", "current_layer", "permittivity", "is_silkscreen".
// `draw_walls` false leaves part 2 out (a view looking straight down or up sees no wall).
// `drawn` (may be null) collects the (texture, height) of the faces drawn so far in this pass:
// a raster bounding two regions at the same height is drawn once, not blended twice.
void draw_layer_object(const Layer_Object& object, const std::array<int, 4>& locations,
                       const std::vector<bool>& layer_visible, bool draw_walls,
                       std::set<std::pair<unsigned, float>>* drawn = nullptr);
// Draws one part with its uniforms, when its layer is visible (part 3 as silkscreen).
void draw_layer_object_face(const Layer_Object& object, int part, const std::array<int, 4>& locations,
                            const std::vector<bool>& layer_visible);
// Height of a part for back-to-front ordering: the face's z; walls and sides their middle.
float layer_part_height(const Layer_Object& object, int part);
// Draws one part alone (the layer pass of the move-layer mode).
void draw_layer_object_part(const Layer_Object& object, int part);
float layer_object_distance(const Layer_Object& object, const std::array<float, 3>& point);
// Uploads a plane's raster to a texture: R32I, nearest, clamp to border; 1x1 default value
// when the plane has no cells.
void upload_plane_texture(const Plane_Map& plane, unsigned texture);
