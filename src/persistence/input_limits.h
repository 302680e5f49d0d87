// Limits on what a file read from outside may ask of the program. A file beyond one of them is
// refused with a message that names the limit; files the program writes stay far below each.
#pragma once

#include <cstddef>
#include <cstdint>

namespace input_limits {

// Nesting depth of an XML document (preferences, device profiles). The program's own files
// nest three levels deep; the XML parser recurses once per level, so a deep document would
// otherwise exhaust the stack.
inline constexpr int xml_max_depth = 64;

// Size of an XML settings file. The program writes about 5 KB; a file of many megabytes is
// not one of them, and reading it whole would only cost memory.
inline constexpr std::uint64_t xml_max_bytes = 4u << 20;

// Elements of a list in a project that occupy no bytes in the file (records of a version
// without fields). Only such a list could make the loader loop without reading; no list the
// program writes comes near this count.
inline constexpr std::uint64_t project_max_empty_elements = 1u << 16;

// Pixels of one raster a project may declare (width × height of a layer, the world's grids).
// 2^31 pixels is a 46 000 × 46 000 raster, a 1 m board at about 1200 dpi, and 2 GB per byte plane.
inline constexpr std::uint64_t raster_max_pixels = std::uint64_t{1} << 31;

// Thickness of one layer of a stack-up, in inches. Above 100 inches (2.5 m) the walk's steps
// no longer fit the board and it never ends; below 1e-6 inch (25 nm, thinner than any plated or
// printed layer) the steps shrink to nothing with the same effect. Zero stays allowed: it marks
// an electric layer.
inline constexpr double layer_max_thickness = 100.0;
inline constexpr double layer_min_thickness = 1e-6;

// Relative permittivity of a layer: 1 (vacuum) up to 1e5, above the strongest ferroelectric
// ceramics (about 1e4).
inline constexpr double layer_max_permittivity = 1e5;

// Memory the search tree of one mesh model may take, in bytes (estimated before it is built).
// A closed part of a million triangles needs about 450 MB; triangles that cross or crowd each
// other throughout the model's box (a damaged or hostile file) need far more, 200 000 of them
// hundreds of gigabytes, and such a tree also takes hours to build. 2 GB leaves closed parts of
// several million triangles room and bounds the build to minutes.
inline constexpr std::uint64_t model_index_max_bytes = std::uint64_t{1} << 31;

// Seconds the STEP converter may run before it is stopped. Large assemblies mesh within a
// minute or two; a converter still busy after ten has met a file it will not finish.
inline constexpr int converter_max_seconds = 600;

// Address space the STEP converter may take. Meshing a large assembly needs well under 2 GB; a
// converter meshing a huge curved surface finely grows by hundreds of megabytes a second and
// would take the machine's memory from every other program long before its time limit.
inline constexpr std::uint64_t converter_max_address_space = std::uint64_t{4} << 30;

// Further design files one layer of a project may name. A layer holds its Gerber file and a
// few more (drill programs, outlines, a second copper file); every one is read through the
// converter whenever the stack-up is rebuilt.
inline constexpr std::uint64_t layer_max_further_files = 64;

// Offset of a drill program's holes from where the file puts them, inches, either way: 1000
// inches (25 m) is far beyond any board, and a hole moved further is no hole on it.
inline constexpr double drill_max_offset = 1000.0;
// Tools a drill record may name unplated, and the largest tool number: a program's tool
// numbers have at most six digits, and no program holds more tools than this.
inline constexpr std::size_t drill_max_unplated_tools = 10000;
inline constexpr std::int32_t drill_max_tool_number = 999999;

// Size of one file read from outside (design files, drill programs, DXF drawings, IBIS models,
// netlists, meshes, projects, job files). The largest real boards give Gerber files of a few
// hundred megabytes; a file beyond this is no design file, and reading it whole would take the
// memory the readers need for what it describes.
inline constexpr std::uint64_t outside_file_max_bytes = std::uint64_t{1} << 30;

// Size of a drill program measured for its number format in the program itself. A drill
// program holds one hole per line of about 15 bytes: the largest panels, with a few hundred
// thousand holes, give a few megabytes. The outside converter reads larger files under its
// own memory limit.
inline constexpr std::uint64_t drill_program_max_bytes = std::uint64_t{256} << 20;

// What a design file (Gerber, drill program) may make for its size, within the converter's own
// limits on a whole image: a fixed allowance and a share per byte of the file. A flash or a hole
// takes 4 to 20 bytes of text, and real panels step a board a few dozen times; a file of a few
// hundred bytes that asks for millions of pads or holes (by step and repeat, repeat codes, routed
// rings) does not get them. Every object costs the readers time and memory, so a file costs both
// in proportion to its size.
inline constexpr std::uint64_t design_free_objects = 250000;
inline constexpr std::uint64_t design_objects_per_byte = 8;
inline constexpr std::uint64_t design_free_points = 2000000;
inline constexpr std::uint64_t design_points_per_byte = 64;
// Objects (pads, holes, strokes) and contour points a design file of `bytes` bytes may make.
inline constexpr std::uint64_t design_objects_for(std::uint64_t bytes) {
    return design_free_objects + bytes * design_objects_per_byte;
}
inline constexpr std::uint64_t design_points_for(std::uint64_t bytes) {
    return design_free_points + bytes * design_points_per_byte;
}

}  // namespace input_limits
