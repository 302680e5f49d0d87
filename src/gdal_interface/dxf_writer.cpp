/*
 * Turns polygon lists into a DXF drawing, and an edited bitmap back into one that reuses the
 * source drawing's shapes. For the second, the source shapes are painted into per-pixel lists of
 * their numbers, the lists are held against the bitmap to choose the shapes to drop, and the set
 * pixels that no kept shape covers are traced. Kept shapes and traced rings then go out as one
 * polygon list. A shape's number is its position in the list from get_dxf_geometry, so the
 * painting and the choosing must both read the same file with the same layers and line width.
 */
#include "gdal_interface/dxf_writer.h"

#include <gdal_priv.h>
#include <ogrsf_frmts.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <mutex>
#include <set>

#include "debug_output.h"
#include "gdal_interface/dxf_reader.h"
#include "gdal_interface/vectorize.h"
#include "persistence/atomic_file.h"
#include "written_names.h"

namespace {

void register_gdal_drivers() {
    // The first caller registers while others wait, so no thread looks up a driver in a
    // half-filled table.
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
}

// Inches to drawing units.
double inch_to_units(bool inches, double scale) {
    // Dividing by the scale undoes the factor the drawing is read with: at scale 2 in inches the
    // result is 0.5, so 3 inches of board are 1.5 drawing units.
    double j = 1.0 / scale;
    if (!inches) j *= kDxfInchToMm;
    return j;
}

// GDAL's errors while the drawing is made, kept instead of printed: the first one is the reason.
class Gdal_error_capture {
public:
    // The handler gets `this` as its user data and stays on GDAL's stack until the destructor pops
    // it. The object must therefore outlive the GDAL calls it listens to, and nested captures must
    // end in the reverse order of their start.
    Gdal_error_capture() {
        CPLErrorReset();
        CPLPushErrorHandlerEx(&Gdal_error_capture::handle, this);
    }
    ~Gdal_error_capture() { CPLPopErrorHandler(); }
    // A copy would pop the handler a second time and take someone else's off the stack.
    Gdal_error_capture(const Gdal_error_capture&) = delete;
    Gdal_error_capture& operator=(const Gdal_error_capture&) = delete;
    const std::string& first_failure() const { return first_; }

private:
    static void CPL_STDCALL handle(CPLErr level, CPLErrorNum, const char* message) {
        auto* self = static_cast<Gdal_error_capture*>(CPLGetErrorHandlerUserData());
        // Warnings are below CE_Failure and are dropped. Later failures are dropped too, as they
        // tend to be consequences of the first.
        if (self && level >= CE_Failure && self->first_.empty()) self->first_ = message ? message : "GDAL error";
    }
    std::string first_;
};

// GDAL's DXF driver truncates its target as soon as it opens it and writes a body file beside
// it: it is given a file in memory instead, and the finished drawing is then written over the
// target in one piece. False, with `reason` set, when the drawing could not be made.
bool make_dxf_in_memory(const std::vector<Polygon_list>& layers, const std::vector<std::string>& names,
                        std::string& bytes, std::string& reason, Written_names& written) {
    // GetDriverByName finds only registered drivers, so this has to come first.
    register_gdal_drivers();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("DXF");
    if (!driver) {
        reason = "GDAL has no DXF writer";
        return false;
    }
    // The process number and a counter that goes up with each call give each drawing its own name,
    // so two threads exporting at once do not share a memory file.
    static std::atomic<unsigned> serial{0};
    const std::string name = "/vsimem/korvel_dxf_" + std::to_string(::getpid()) + "_" + std::to_string(serial++) + ".dxf";
    Gdal_error_capture errors;
    GDALDataset* ds = driver->Create(name.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    bool refused = false;
    if (ds) {
        OGRLayer* layer = ds->CreateLayer("entities", nullptr, wkbUnknown, nullptr);
        if (layer) {
            // One feature serves for all rings: each pass replaces its geometry, and
            // SetGeometryDirectly frees the polygon of the pass before.
            OGRFeature* feature = OGRFeature::CreateFeature(layer->GetLayerDefn());
            const int field = feature->GetFieldIndex("Layer");
            for (size_t i = 0; i < layers.size(); ++i) {
                // A list without a name goes to "0", the layer that each DXF drawing has.
                // `written` also collects the notes about changed names that the caller hands on.
                const std::string layer_name = i < names.size() ? written(names[i]) : std::string("0");
                for (const auto& ring : layers[i]) {
                    // Ownership moves up at each step: the polygon takes the ring and the feature
                    // takes the polygon, so neither is deleted here.
                    auto* lr = new OGRLinearRing();
                    for (const V3d& p : ring) lr->addPoint(p.x, p.y);
                    lr->closeRings();
                    auto* poly = new OGRPolygon();
                    poly->addRingDirectly(lr);
                    feature->SetGeometryDirectly(poly);
                    // CreateFeature can leave an id on the feature. Without the reset the next
                    // ring would be offered under the id of the last one.
                    feature->SetFID(OGRNullFID);
                    if (field >= 0) feature->SetField(field, layer_name.c_str());
                    // A refused ring does not end the loop: the rings after it are still written.
                    if (layer->CreateFeature(feature) != OGRERR_NONE) refused = true;
                }
            }
            OGRFeature::DestroyFeature(feature);
        } else if (errors.first_failure().empty()) {
            reason = "GDAL's DXF writer could not create its layer";
        }
        GDALClose(ds);  // the writer completes the drawing here
    }
    vsi_l_offset size = 0;
    // The buffer exists in full only after GDALClose. TRUE detaches it from the memory file system
    // and removes the file, which makes this function the owner that has to call CPLFree.
    GByte* data = VSIGetMemFileBuffer(name.c_str(), &size, TRUE);
    // A drawing that was broken off can leave its body file behind, and in memory it would stay
    // until the process ends.
    VSIUnlink((name + ".tmp").c_str());
    if (data) {
        bytes.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
        CPLFree(data);
    }
    if (refused) debug_out() << "Possible issue in store_polys_as_dxf" << std::endl;
    // After a refusal the first failure may be no more than that ring's message, so it does not
    // condemn the drawing. The completeness test below then decides alone.
    if (!errors.first_failure().empty() && !refused) reason = errors.first_failure();
    // A complete drawing ends with the trailer's end-of-file marker.
    const std::string::size_type eof = bytes.rfind("EOF");
    // Only line ends and blanks may follow the last "EOF". With the marker at 100 the search
    // starts at 103, so "EOF\r\n" passes, while a layer name containing "EOF" in a drawing cut
    // short is followed by other text and fails. The npos test comes first, as eof + 3 means
    // nothing without a match.
    if (reason.empty() && (!ds || !data || eof == std::string::npos || bytes.find_first_not_of(" \r\n", eof + 3) != std::string::npos))
        reason = errors.first_failure().empty() ? "GDAL's DXF writer did not complete the drawing" : errors.first_failure();
    return reason.empty();
}

}  // namespace

bool store_polys_as_dxf(const std::string& path, const std::vector<Polygon_list>& layers,
                        const std::vector<std::string>& names, std::string* reason, std::vector<std::string>* notes) {
    std::string why, bytes;
    bool ok = false;
    Written_names written;
    // The whole drawing is held in `bytes` before the target is touched, so running out of memory
    // while making it becomes an ordinary failure with a reason.
    try {
        if (!make_dxf_in_memory(layers, names, bytes, why, written))
            why = path + ": " + why;
        else
            ok = write_file_atomically(
                path, [&](std::ostream& out) { out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); }, why);
    } catch (const std::bad_alloc&) {
        why = path + ": not enough memory to write the drawing";
    }
    if (!ok && reason) *reason = why;
    if (ok && notes) *notes = written.notes();
    return ok;
}

bool rasterize_dxf_labels(const std::string& path, double dpi, const std::vector<std::string>& layer_names,
                          std::vector<std::vector<int>>& label_lists, int& width, int& height, double x_min,
                          double x_max, double y_min, double y_max, double z_min, double z_max, bool inches,
                          double scale, double line_width) {
    const double J = inch_to_units(inches, scale);
    const auto loaded = load_dxf_document(path);
    if (!loaded) return false;
    const Dxf_document& doc = *loaded;
    // Pixels per drawing unit. The conversion cancels out in the raster size: at 1000 dpi with J =
    // 0.5, 3 inches are 1.5 units at 2000 pixels each, which is 3000 pixels.
    const double ppu = dpi / J;
    uint64_t W = 1, H = 1;
    const bool ok_w = raster_count((x_max * J - x_min * J) * ppu, W), ok_h = raster_count((y_max * J - y_min * J) * ppu, H);
    // Both sides are tested before the product: two factors below 2^31 cannot overflow 64 bits.
    // The limit on the product keeps pixel numbers within an int.
    if (!ok_w || !ok_h || W > 2147483647ull || H > 2147483647ull || W * H > 2147483647ull) {
        debug_out() << "Wrong size in rasterize_dxf" << std::endl;
        return false;
    }
    Raster_canvas canvas;
    canvas.init(W, H, x_min * J, x_max * J, y_min * J, y_max * J, z_min * J, z_max * J, ppu);
    canvas.slices.clear();  // only the labels are wanted
    std::vector<Raster_shape> shapes = get_dxf_geometry(doc, layer_names, false, 0, line_width);
    // Every shape carries the numbers of the source shapes it stands for, so that a shape that
    // goes on a duplicate's or a joined segment's behalf takes their numbers along.
    std::vector<std::vector<int>> owners(shapes.size());
    for (size_t i = 0; i < shapes.size(); ++i) owners[i] = {static_cast<int>(i)};
    for (size_t i = 0; i < shapes.size(); ++i) {
        // Shapes count as duplicates when they have equally many points and each distinct point of
        // the first occurs in the second, whatever the order or starting point: A B C A and B C A
        // B match, since both have four points and A, B and C are all found.
        std::vector<V3d> distinct;
        for (const V3d& p : shapes[i].points)
            if (std::find(distinct.begin(), distinct.end(), p) == distinct.end()) distinct.push_back(p);
        // `j` advances only past a shape that stays. After an erase the next shape has moved into
        // position `j` and must be tested there.
        for (size_t j = i + 1; j < shapes.size();) {
            bool dup = shapes[j].points.size() == shapes[i].points.size();
            for (size_t k = 0; dup && k < distinct.size(); ++k)
                dup = std::find(shapes[j].points.begin(), shapes[j].points.end(), distinct[k]) != shapes[j].points.end();
            if (!dup) {
                ++j;
                continue;
            }
            owners[i].insert(owners[i].end(), owners[j].begin(), owners[j].end());
            shapes.erase(shapes.begin() + static_cast<std::ptrdiff_t>(j));
            owners.erase(owners.begin() + static_cast<std::ptrdiff_t>(j));
        }
    }
    // `owners` runs parallel to `shapes`, so the joining needs both to keep the numbers with their
    // shapes.
    if (line_width <= 0) join_loose_segments(shapes, &owners);
    std::vector<std::vector<int>> labels(static_cast<size_t>(W * H));
    for (size_t i = 0; i < shapes.size(); ++i) {
        for_each_shape_pixel(canvas, shapes[i], [&](int64_t c, int64_t r) {
            // A shape may reach over the edge of the window, and its outside pixels have no list
            // to go into.
            if (c < 0 || r < 0 || static_cast<uint64_t>(c) >= W || static_cast<uint64_t>(r) >= H) return;
            std::vector<int>& l = labels[static_cast<size_t>(r) * W + static_cast<size_t>(c)];
            for (int o : owners[i])
                if (l.empty() || l.back() != o) l.push_back(o);
        });
    }
    width = static_cast<int>(W);
    height = static_cast<int>(H);
    label_lists.assign(static_cast<size_t>(W * H), {});
    // The canvas counts rows from the bottom and the result from the top: with H = 3, row 0 takes
    // canvas row 2. Each list is read once, so it can be moved.
    for (uint64_t row = 0; row < H; ++row)
        for (uint64_t col = 0; col < W; ++col)
            label_lists[row * W + col] = std::move(labels[(H - 1 - row) * W + col]);
    return true;
}

bool save_dxf(const std::string& path, const std::string& filename_in, double dpi,
              const std::vector<std::string>& layer_names, std::vector<bool>& raster_in, int width, int height,
              double x_min, double x_max, double y_min, double y_max, double z_min, double z_max, bool inches,
              double scale, double line_width, std::string* reason, std::vector<std::string>* notes) {
    std::set<int> needs_re_vectorization;
    std::vector<std::vector<int>> labels;
    int lw = 0, lh = 0;
    if (!rasterize_dxf_labels(filename_in, dpi, layer_names, labels, lw, lh, x_min, x_max, y_min, y_max, z_min, z_max,
                              inches, scale, line_width)) {
        std::cout << "Error rasterizing dxf in save_dxf" << std::endl;
    } else {
        if (lw != width || lh != height) {
            debug_out() << "Mismatching width in save_dxf" << std::endl;
            return false;
        }
        if (static_cast<int64_t>(width) * height != static_cast<int64_t>(raster_in.size())) {
            debug_out() << "Wrong raster_in size in save_dxf" << std::endl;
            return false;
        }
        if (raster_in.size() != labels.size())
            debug_out() << "Mismatching raster size in save_dxf, expected " << raster_in.size() << ", got "
                        << labels.size() << std::endl;
        const size_t n = std::min(raster_in.size(), labels.size());
        // One cleared pixel is enough to drop each shape that covers it, as the shape would
        // otherwise draw over the place that was erased.
        for (size_t i = 0; i < n; ++i)
            if (!raster_in[i]) needs_re_vectorization.insert(labels[i].begin(), labels[i].end());
        debug_out() << "needs_re_vectorization.size(): " << needs_re_vectorization.size() << std::endl;
        const std::vector<bool> before = raster_in;
        for (size_t i = 0; i < n; ++i)
            for (int l : labels[i])
                if (!needs_re_vectorization.count(l)) {
                    raster_in[i] = false;  // already drawn by a shape that is kept
                    break;
                }
        // Grow the traced remainder by one pixel into the area of the kept shapes, so that the
        // two meet without a seam.
        const std::vector<bool> cleared = raster_in;
        // Pixels outside the image read as clear, so the edge needs no special case. Reading the
        // `cleared` copy, not the mask being changed, holds the growth to one pixel.
        auto at = [&](int64_t c, int64_t r) {
            return c >= 0 && r >= 0 && c < width && r < height && cleared[static_cast<size_t>(r * width + c)];
        };
        for (int64_t r = 0; r < height; ++r)
            for (int64_t c = 0; c < width; ++c) {
                const size_t i = static_cast<size_t>(r * width + c);
                // For a row 1 1 1 1 whose first three pixels lie under a kept shape, `cleared` is
                // 0 0 0 1 and the mask ends as 0 0 1 1. The test of `before` keeps the growth out
                // of pixels that were never set.
                if (before[i] && !cleared[i] && (at(c + 1, r) || at(c - 1, r) || at(c, r - 1) || at(c, r + 1)))
                    raster_in[i] = true;
            }
    }
    const double J = inch_to_units(inches, scale);
    Polygon_list out;
    if (const auto doc = load_dxf_document(filename_in)) {
        std::vector<Raster_shape> kept = get_dxf_geometry(*doc, layer_names, false, 0, line_width);
        // Going from the highest number down leaves the positions of the shapes still to be erased
        // unchanged. The list is neither thinned of duplicates nor joined here, so the numbers in
        // `owners` fit it directly.
        for (auto it = needs_re_vectorization.rbegin(); it != needs_re_vectorization.rend(); ++it)
            if (*it >= 0 && static_cast<size_t>(*it) < kept.size()) kept.erase(kept.begin() + *it);
        for (Raster_shape& s : kept) out.push_back(std::move(s.points));
    } else {
        std::cout << "(1) Could not open filename_in in save_dxf" << std::endl;
    }
    if (width > 0 && height > 0) {
        for (auto& ring : vectorize_layer(raster_in, width, height)) {
            // From pixels to drawing units: the fraction of the image becomes the same fraction of
            // the window. With 100 columns over 0 to 2 inches and J = 1, x = 50 gives 1. y is
            // turned over because rows count downwards.
            for (V3d& p : ring) {
                p.x = p.x / width * (x_max - x_min) * J + x_min * J;
                p.y = (height - p.y - 2) / height * (y_max - y_min) * J + y_min * J;
            }
            out.push_back(std::move(ring));
        }
    }
    std::string name;
    // All shapes go to one DXF layer named after the chosen ones: "A" and "B" give "A_B".
    for (size_t i = 0; i < layer_names.size(); ++i) name += (i ? "_" : "") + layer_names[i];
    if (name.empty()) name = "layer";
    return store_polys_as_dxf(path, {out}, {name}, reason, notes);
}
