// Pattern definition files: small text files ("*.txt" below the resources folder's "Patterns")
// that name a DXF drawing beside them, its layers, a scale factor and the drawing's unit. The
// layer editor's pattern tool lists them in a menu and stamps the shapes they describe.
//
//   # comment
//   filename:
//   button.dxf
//   layers:
//   0
//   scale_factor:
//   1.0
//   is_inches:
//   false
#pragma once

#include <string>
#include <vector>

#include "gdal_interface/polygon_raster.h"  // Polygon_list

// One folder of the pattern tree.
struct Pattern_Folder {
    std::vector<Pattern_Folder> subfolders;
    std::vector<std::string> subfolder_names;  // own names, same order as subfolders
    std::vector<std::string> file_paths;       // folder path + file name
    std::vector<std::string> file_names;       // file name with its extension
    std::string path;                          // ends in "/"
};

// Fills `node` with the sub-folders (depth first) and then the files "*.<extension>" of
// `folder` (a path ending in "/"); hidden entries are left out, entries are sorted by name, and
// links to folders are not followed (so a link loop cannot recurse forever). A folder that
// cannot be listed gives no entries.
void scan_pattern_folder(Pattern_Folder& node, const std::string& folder, const std::string& extension);

// The keyword when the line is exactly "filename:", "layers:", "scale_factor:" or "is_inches:",
// otherwise an empty string.
std::string find_pattern_keyword(const std::string& line);

// Reads a definition and the shapes of its drawing, in inches. On success `polys` is replaced
// and true returned; on failure `error` is replaced by one message and `polys` left alone. Kept
// lines are echoed to standard output while the file is read.
bool read_pattern_definition_file(const std::string& path, Polygon_list& polys, std::string& error);
