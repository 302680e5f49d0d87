// Pattern definition files: the folder scan, the reader's messages, and the shipped patterns
// read against GDAL's own DXF reader.
#include <gtest/gtest.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include <cfloat>
#include <filesystem>
#include <fstream>
#include <set>

#include "pattern_files.h"

namespace fs = std::filesystem;

namespace {

// Checks how pattern definition files are found and read. Temp_Folder gives a test a scratch
// directory that lives as long as the object; the reader tests fill it with small definitions and
// drawings to pin down error texts, unit scaling and keyword order. The scan test builds a folder
// tree there and compares the names and paths found. The last test runs scan and reader together
// over the repository's own patterns and compares each extent with the one GDAL computes from the
// same drawing.
class Temp_Folder {
public:
    Temp_Folder() {
        // mkdtemp overwrites the X's in place, so the template has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/korvel_patterns_XXXXXX";
        path_ = mkdtemp(tmpl);
        // Names are appended to the path without a separator, here and in the expected messages,
        // so the slash has to be part of it.
        path_ += "/";
    }
    ~Temp_Folder() {
        std::error_code ec;
        // The error_code overload reports a failed deletion through ec, where the other one would
        // throw out of a destructor. A symbolic link is deleted itself and not followed, so the
        // scan test's link back to the root does no harm.
        fs::remove_all(path_, ec);
    }
    std::string write(const std::string& name, const std::string& text) const {
        fs::create_directories(fs::path(path_ + name).parent_path());
        // Binary mode keeps CR LF as written. The temporary stream dies at the end of the
        // statement, which flushes and closes the file before a reader opens it.
        std::ofstream(path_ + name, std::ios::binary) << text;
        return path_ + name;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A 2 x 1 mm rectangle on layer "PAD" and a 1 mm square on layer "OTHER".
const char* kDrawing =
    "0\nSECTION\n2\nENTITIES\n"
    "0\nLWPOLYLINE\n8\nPAD\n90\n4\n70\n1\n10\n0\n20\n0\n10\n2\n20\n0\n10\n2\n20\n1\n10\n0\n20\n1\n"
    "0\nLWPOLYLINE\n8\nOTHER\n90\n4\n70\n1\n10\n5\n20\n5\n10\n6\n20\n5\n10\n6\n20\n6\n10\n5\n20\n6\n"
    "0\nENDSEC\n0\nEOF\n";

std::string definition(const std::string& body) { return body; }

TEST(Pattern_Reader, MessagesForBadDefinitions) {
    Temp_Folder dir;
    dir.write("pad.dxf", kDrawing);
    dir.write("sub/pad.dxf", kDrawing);
    dir.write("notdxf.dxf", "hello\n");
    struct Case { const char* what; std::string text; std::string message; };
    const std::string ok_tail = "layers:\nPAD\nscale_factor:\n1\nis_inches:\nfalse\n";
    const Case cases[] = {
        {"empty", "", "Missing filename in pattern definition file"},
        {"only comments", "# a\n\n# b\n", "Missing filename in pattern definition file"},
        {"filename then keyword", "filename:\n" + ok_tail, "Missing filename in pattern definition file"},
        {"unknown keyword line number", "# c\n\nfilename:\npad.dxf\nextra\n" + ok_tail,
         "Unknown keyword \"extra\" on line 5"},
        {"indented comment is a line", "  # not a comment\n", "Unknown keyword \"  # not a comment\" on line 1"},
        {"no layers", "filename:\npad.dxf\nscale_factor:\n1\nis_inches:\nfalse\n",
         "Missing layer name(s) in pattern definition file"},
        {"unit True", "filename:\npad.dxf\nlayers:\nPAD\nscale_factor:\n1\nis_inches:\nTrue\n",
         "Missing is_inches in pattern definition file"},
        {"scale mm", "filename:\npad.dxf\nlayers:\nPAD\nscale_factor:\nmm\nis_inches:\nfalse\n",
         "Could not convert scale factor to double"},
        {"scale huge", "filename:\npad.dxf\nlayers:\nPAD\nscale_factor:\n1e999\nis_inches:\nfalse\n",
         "Could not convert scale factor to double"},
        {"no scale", "filename:\npad.dxf\nlayers:\nPAD\nis_inches:\nfalse\n",
         "Missing scale_factor in pattern definition file"},
        {"missing dxf", "filename:\nnone.dxf\n" + ok_tail, "Could not open DXF file \n" + dir.path() + "none.dxf"},
        {"not a dxf", "filename:\nnotdxf.dxf\n" + ok_tail,
         "Could not read DXF file \n" + dir.path() + "notdxf.dxf \npossibly not a DXF file or wrong layer names?"},
        {"wrong layer", "filename:\npad.dxf\nlayers:\nNOPE\nscale_factor:\n1\nis_inches:\nfalse\n",
         "Could not read DXF file \n" + dir.path() + "pad.dxf \npossibly not a DXF file or wrong layer names?"},
        {"scale 0", "filename:\npad.dxf\nlayers:\nPAD\nscale_factor:\n0\nis_inches:\nfalse\n",
         "Bad scale in dxf file \npad.dxf\n, can be due to no polys in selected layer or bad geometry?"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.write("def.txt", definition(c.text));
        // List and message both start with content, so the checks below show that a failure
        // replaces the old message but neither clears nor extends the list.
        Polygon_list polys{{{1, 2, 3}}};
        std::string error = "old";
        EXPECT_FALSE(read_pattern_definition_file(path, polys, error)) << c.what;
        EXPECT_EQ(error, c.message) << c.what;
        EXPECT_EQ(polys.size(), 1u) << c.what;  // left as it was
    }
    Polygon_list polys;
    std::string error;
    EXPECT_FALSE(read_pattern_definition_file(dir.path() + "missing.txt", polys, error));
    EXPECT_EQ(error, "Could not open pattern definition file");
}

TEST(Pattern_Reader, ReadsScaledShapesInInchesWithAnySectionOrder) {
    Temp_Folder dir;
    dir.write("sub/pad.dxf", kDrawing);
    // Keywords in another order, two layers sections, CR LF line ends, "0.5 mm" read as 0.5.
    const std::string path = dir.write(
        "def.txt", "is_inches:\r\nfalse\r\nlayers:\r\nPAD\r\nscale_factor:\r\n0.5 mm\r\nfilename:\r\nsub/pad.dxf\r\n");
    Polygon_list polys;
    std::string error = "untouched";
    ASSERT_TRUE(read_pattern_definition_file(path, polys, error)) << error;
    EXPECT_EQ(error, "untouched");
    // The drawing holds two closed shapes, so a single ring means the square on layer "OTHER" was
    // left out.
    ASSERT_EQ(polys.size(), 1u);
    double x_max = -DBL_MAX, y_max = -DBL_MAX;
    for (const V3d& p : polys[0]) {
        x_max = std::max(x_max, p.x);
        y_max = std::max(y_max, p.y);
    }
    // The result is in inches: 2 mm times 0.5 is 1 mm, about 0.03937 inch. The rectangle starts at
    // the origin, so its maxima are also its size.
    EXPECT_NEAR(x_max, 2 * 0.5 / 25.4, 1e-7);
    EXPECT_NEAR(y_max, 1 * 0.5 / 25.4, 1e-7);
    // The colon belongs to the keyword: the bare word matches nothing and gives an empty string.
    EXPECT_EQ(find_pattern_keyword("layers"), "");
    EXPECT_EQ(find_pattern_keyword(""), "");
    EXPECT_EQ(find_pattern_keyword("is_inches:"), "is_inches:");
}

TEST(Pattern_Folder_Scan, SubfoldersFirstSortedHiddenSkippedLinksNotFollowed) {
    Temp_Folder dir;
    dir.write("b.txt", "");
    dir.write("a.txt", "");
    dir.write("c.dxf", "");
    dir.write(".hidden.txt", "");
    dir.write("Zeta/z.txt", "");
    dir.write("Alpha/Inner/i.txt", "");
    dir.write("Alpha/x.txt", "");
    dir.write(".secret/s.txt", "");
    fs::create_directory_symlink(dir.path(), dir.path() + "loop");  // would recurse forever
    Pattern_Folder root;
    root.path = dir.path();
    scan_pattern_folder(root, dir.path(), "txt");
    EXPECT_EQ(root.subfolder_names, (std::vector<std::string>{"Alpha", "Zeta"}));
    EXPECT_EQ(root.file_names, (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(root.file_paths[0], dir.path() + "a.txt");
    ASSERT_EQ(root.subfolders.size(), 2u);
    // Subfolder paths end in a slash just as the root path does, so deeper names can be appended
    // directly.
    EXPECT_EQ(root.subfolders[0].path, dir.path() + "Alpha/");
    EXPECT_EQ(root.subfolders[0].subfolder_names, (std::vector<std::string>{"Inner"}));
    EXPECT_EQ(root.subfolders[0].subfolders[0].file_paths,
              (std::vector<std::string>{dir.path() + "Alpha/Inner/i.txt"}));
    // A folder that does not exist gives an empty result and no exception.
    Pattern_Folder missing;
    scan_pattern_folder(missing, dir.path() + "nowhere/", "txt");
    EXPECT_TRUE(missing.subfolders.empty() && missing.file_paths.empty());
}

// Bounding box of the listed layers as GDAL reads the drawing.
OGREnvelope gdal_extent(const std::string& dxf, const std::set<std::string>& layers) {
    // Drivers must be registered before GDALOpenEx can recognise a DXF file; repeating the call
    // for each drawing is harmless.
    GDALAllRegister();
    OGREnvelope all;
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpenEx(dxf.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr));
    // An envelope that nothing was merged into answers false to IsInit(), so a drawing that fails
    // to open and one without a matching layer both stop at the caller's check.
    if (!ds) return all;
    for (OGRLayer* layer : ds->GetLayers())
        for (const auto& feature : *layer) {
            // GDAL keeps the drawing's own layer name in the "Layer" field of each entity, so the
            // filter goes by that field and not by the name of the OGR layer.
            if (!layers.count(feature->GetFieldAsString("Layer"))) continue;
            if (const OGRGeometry* g = feature->GetGeometryRef()) {
                OGREnvelope e;
                g->getEnvelope(&e);
                all.Merge(e);
            }
        }
    GDALClose(ds);
    return all;
}

TEST(Shipped_Patterns, EveryDefinitionReadsToTheDrawingGdalSees) {
    const std::string root_path = std::string(KORVEL_SOURCE_DIR) + "/resources/Patterns/";
    Pattern_Folder root;
    root.path = root_path;
    scan_pattern_folder(root, root_path, "txt");
    std::vector<std::string> files;
    // A lambda that calls itself needs a named object to call, hence std::function captured by
    // reference.
    std::function<void(const Pattern_Folder&)> collect = [&](const Pattern_Folder& f) {
        for (const auto& s : f.subfolders) collect(s);
        files.insert(files.end(), f.file_paths.begin(), f.file_paths.end());
    };
    collect(root);
    // Without a minimum, a wrong folder would give an empty list and the loop below would pass
    // without checking anything.
    ASSERT_GE(files.size(), 3u);
    for (const std::string& def : files) {
        // The definition's own fields, read plainly.
        std::ifstream in(def);
        std::string line, key, file;
        std::set<std::string> layers;
        double scale = 1;
        bool inches = true;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            // The key stays in force until the next line ending in a colon, so several names under
            // "layers:" all end up in the set.
            if (line.back() == ':') { key = line; continue; }
            if (key == "filename:") file = line;
            else if (key == "layers:") layers.insert(line);
            else if (key == "scale_factor:") scale = std::stod(line);
            else if (key == "is_inches:") inches = line == "true";
        }
        Polygon_list polys;
        std::string error;
        ASSERT_TRUE(read_pattern_definition_file(def, polys, error)) << def << ": " << error;
        ASSERT_FALSE(polys.empty()) << def;
        double x0 = DBL_MAX, x1 = -DBL_MAX, y0 = DBL_MAX, y1 = -DBL_MAX;
        for (const auto& ring : polys)
            for (const V3d& p : ring) {
                x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
                y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
            }
        const OGREnvelope e = gdal_extent(fs::path(def).parent_path().string() + "/" + file, layers);
        ASSERT_TRUE(e.IsInit()) << def;
        // GDAL reports drawing units, the reader inches. With a scale of 0.5 and millimetres the
        // factor is 0.5 / 25.4, about 0.0197.
        const double f = scale * (inches ? 1.0 : 1 / 25.4);
        // Arcs are drawn as chords by both readers; a tenth of a thousandth of an inch covers that.
        EXPECT_NEAR(x0, e.MinX * f, 1e-4) << def;
        EXPECT_NEAR(x1, e.MaxX * f, 1e-4) << def;
        EXPECT_NEAR(y0, e.MinY * f, 1e-4) << def;
        EXPECT_NEAR(y1, e.MaxY * f, 1e-4) << def;
    }
}

}  // namespace
