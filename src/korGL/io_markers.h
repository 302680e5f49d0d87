// IO endpoint markers: a labelled box above every IO sample of an electrode, drawn in the view's
// overlay. One sample at a time can be expanded; its box then offers "Cover pad", "Max size(mm):"
// and "Make main IO", and a circle at its point starts a drag of the IO endpoint.
//
// The five sample lists below describe the samples (entry i of each list belongs to sample i);
// the view fills them every frame from the electrodes' IO endpoints. Empty lists draw nothing.
#pragma once

#include <imgui/imgui.h>
#include <wx/event.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class Cube_Overworld;
class Floating_Random_Walk;
class Overworld_manager;
class korGL;

// Posted to the view when a drag of an IO endpoint begins and when it ends.
wxDECLARE_EVENT(EVT_IO_EDIT_BEGIN, wxCommandEvent);
wxDECLARE_EVENT(EVT_IO_EDIT_END, wxCommandEvent);

inline std::vector<std::array<float, 4>> io_sample_clip_positions;  // clip-space x, y, z, w
inline std::vector<std::string> io_sample_labels;
inline std::vector<bool> io_sample_flags;             // the box offers "Make main IO"
inline std::vector<uint64_t> io_sample_electrodes;    // solver index of the sample's electrode
inline std::vector<uint64_t> io_sample_sub_indices;   // index in that electrode's IO lists

inline int expanded_io_sample = -1;      // -1: none
inline bool io_marker_dragging = false;  // a press on the expanded sample's circle is held

// One marker box of a frame: the point it marks and the box's top-left corner and size.
struct Io_Label_Box {
    int sample = 0;
    float anchor_x = 0, anchor_y = 0;
    float x = 0, y = 0;
    float w = 0, h = 0;
};

// Pushes overlapping boxes apart (five passes over all pairs, each box widened by 2 px a side):
// along the axis of the smaller overlap, box i moves by 0.51 x overlap away from box j and box j
// by the same towards the other side.
void layout_io_label_boxes(std::vector<Io_Label_Box>& boxes, float viewport_width, float viewport_height);

// The colour of an electrode's markers by the order in which electrodes first appear: magenta,
// cyan, then hues 60 + 137.508 (r - 2) degrees at full saturation and value.
std::array<unsigned char, 3> io_marker_colour(int rank);

// Window position of a clip-space point in a viewport (ImGui's y grows downwards).
std::array<float, 2> io_anchor_of(const std::array<float, 4>& clip, float vx, float vy, float vw, float vh);

// One marker box. Returns 0, 1 when the header was clicked, 2 when "Make main IO" was.
int draw_io_endpoint_box(ImVec2 anchor, ImVec2 top_left, ImVec2 size, const std::string& label, ImU32 colour,
                         bool expanded, bool& cover_pad, float* pad_size, bool opaque, bool make_main_io,
                         bool blocked);

// What the markers read and write of the view.
struct Io_Marker_Context {
    bool show_modified_stackup = false;
    const std::vector<bool>* electrode_greyed = nullptr;
    bool* io_endpoint_mode = nullptr;
    bool* modal_mode = nullptr;
    int* endpoint_choice = nullptr;
    int* only_electrode = nullptr;
    bool* endpoint_click_active = nullptr;
    // The solver of an electrode (null when there is none).
    std::function<Floating_Random_Walk*(uint64_t)> solver;
    // Queues a notification to the view (EVT_IO_EDIT_BEGIN or EVT_IO_EDIT_END).
    std::function<void(wxEventType)> post;
};

// Fills the sample lists with the IO endpoints of every electrode of the applied world (entry 0
// of an electrode is its main IO), at their clip positions under `mvp` (column-major 4x4).
void fill_io_samples_from_endpoints(const Cube_Overworld& world, const float* mvp);

void draw_io_endpoint_markers(const Io_Marker_Context& view);
// The view's frame calls this right after starting the overlay frame.
void draw_io_endpoint_markers(Overworld_manager& manager, korGL& view);
