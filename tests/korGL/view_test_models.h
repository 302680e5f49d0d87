// Small closed models for the view tests.
#pragma once

#include <wx/frame.h>
#include <wx/image.h>
#include <wx/sizer.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "korGL/korGL.h"
#include "model.h"
#include "world.h"

namespace view_test_models {

// A closed box of side `size` with its lower face at z = 0, centred on x and y, outward normals,
// its bounding box set and marked prepared. The same triangles are its loaded geometry, so a
// preparation run afterwards (octree and face flags, with `units_inches` set) keeps the box.
inline void make_box(Model& m, double size) {
    const double h = size / 2;
    const V3d c[8] = {{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0}, {-h, -h, size}, {h, -h, size}, {h, h, size}, {-h, h, size}};
    const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                              {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    m.vertices = std::make_shared<std::vector<V3d>>();
    m.face_normals = std::make_shared<std::vector<V3d>>();
    for (const auto& f : faces) {
        for (int k = 0; k < 3; ++k) m.vertices->push_back(c[f[k]]);
        m.face_normals->push_back(V3d::normalized(V3d::cross(c[f[1]] - c[f[0]], c[f[2]] - c[f[0]])));
    }
    m.loaded_vertices = std::make_shared<std::vector<V3d>>(*m.vertices);
    m.loaded_normals = std::make_shared<std::vector<V3d>>(*m.face_normals);
    m.box_min = V3d(-h, -h, 0);
    m.box_max = V3d(h, h, size);
    m.prepared = true;
}

constexpr int board_px = 100;  // 1 x 1 inch at 100 dpi
constexpr double substrate = 0.06;

inline Layer plain_layer(int type, double eps, double thickness, std::vector<uint8_t> px = {}) {
    if (px.empty()) px.assign(board_px * board_px, 0);
    Layer l(type, eps, board_px, board_px, thickness, px, "", type == 0, DXF_settings(), Drill_settings());
    l.source_path = "generated";
    return l;
}

// A substrate and, on it, an electric layer with one pad over columns and rows 10..30.
inline World one_pad_world() {
    World w(0.0, 1.0, 0.0, 1.0, board_px, false);
    std::vector<uint8_t> top(board_px * board_px, 0);
    for (int r = 10; r < 30; ++r)
        for (int c = 10; c < 30; ++c) top[static_cast<size_t>(c + board_px * r)] = 1;
    Layer pcb = plain_layer(0, 4.0, substrate);
    pcb.layer_material = 2;
    w.layers.push_back(pcb);
    w.layers.push_back(plain_layer(1, 1.0, 0.0, top));
    return w;
}

// A frame at (20, 20) whose client area of `width` × `height` is one view; not shown yet.
// The view's next frame as an image; with a name, also written to the test artifacts folder
// (`artifacts` is the build tree's test-artifacts path) so a failing run can be looked at.
inline wxImage view_screenshot(korGL* view, const std::string& artifacts = "", const std::string& name = "") {
    view->take_screenshot = true;
    view->render();
    wxImage image(view->screenshot_width, view->screenshot_height);
    std::copy(view->screenshot_pixels.begin(), view->screenshot_pixels.end(), image.GetData());
    if (!name.empty()) {
        std::filesystem::create_directories(artifacts);
        image.SaveFile(artifacts + name + ".png", wxBITMAP_TYPE_PNG);
    }
    return image;
}

inline korGL* view_in_new_frame(wxFrame*& frame, const char* title, int width, int height) {
    frame = new wxFrame(nullptr, wxID_ANY, title, wxPoint(20, 20));
    auto* view = new korGL(frame);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(view, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->SetClientSize(width, height);
    // The frame stands where the main window would: it receives the view's point notifications
    // last (handlers on the view skip them on) and owns their points.
    for (const auto type : {view_evt_click, view_evt_drag_delta})
        frame->Bind(type, [](wxCommandEvent& e) {
            delete e.GetClientObject();
            e.SetClientObject(nullptr);
        });
    return view;
}

}  // namespace view_test_models
