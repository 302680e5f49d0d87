// IO endpoint markers of the view's overlay (see io_markers.h).
#include "korGL/io_markers.h"

#include <imgui/imgui.h>
#include <imgui/imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "cube_overworld.h"
#include "debug_output.h"
#include "floating_random_walk.h"
#include "korGL/korGL.h"
#include "korGL/view_overlays.h"
#include "overworld_manager.h"

// Projects the electrodes' IO endpoints to the window and draws a labelled box for each one in
// front of the eye, of which one at a time can be expanded to edit its pad, make it the main IO or
// drag its point. The overload taking the manager and the view refills the io_sample lists, then
// passes the drawing code a context of pointers and callbacks into the view. The five lists are
// parallel, so one index means the same endpoint in all of them. Which sample is expanded and
// whether a drag runs is kept between frames in expanded_io_sample and io_marker_dragging.
wxDEFINE_EVENT(EVT_IO_EDIT_BEGIN, wxCommandEvent);
wxDEFINE_EVENT(EVT_IO_EDIT_END, wxCommandEvent);

// Pushes overlapping boxes apart pair by pair, along the axis that needs the smaller move. The
// anchors stay put, so a moved box still points at its own endpoint. One push can cause a new
// overlap with a third box, hence the repeated passes; after five, some overlap may remain.
void layout_io_label_boxes(std::vector<Io_Label_Box>& boxes, float, float) {
    constexpr float margin = 2.0f;
    for (int pass = 0; pass < 5; ++pass)
        for (size_t i = 0; i < boxes.size(); ++i)
            for (size_t j = i + 1; j < boxes.size(); ++j) {
                Io_Label_Box& a = boxes[i];
                Io_Label_Box& b = boxes[j];
                const float acx = a.x + a.w / 2, acy = a.y + a.h / 2, bcx = b.x + b.w / 2, bcy = b.y + b.h / 2;
                // Overlap including the margin. Two boxes 60 wide and 30 high with centres 50
                // apart in x and level in y give ox = 12 and oy = 32, so they part sideways.
                const float ox = (a.w + b.w) / 2 + margin - std::fabs(acx - bcx);
                const float oy = (a.h + b.h) / 2 + margin - std::fabs(acy - bcy);
                if (ox <= 0 || oy <= 0) continue;
                if (ox < oy) {
                    // Equal centres take the -1 branch, so even two boxes exactly on top of each
                    // other separate. Each moves 0.51 of the overlap, together slightly more than
                    // all of it, so that rounding does not leave them touching: an overlap of 12
                    // moves each by 6.12.
                    const float s = acx > bcx ? 1.0f : -1.0f;
                    a.x += 0.51f * ox * s;
                    b.x -= 0.51f * ox * s;
                } else {
                    const float s = acy > bcy ? 1.0f : -1.0f;
                    a.y += 0.51f * oy * s;
                    b.y -= 0.51f * oy * s;
                }
            }
}

// The first two ranks have fixed colours; later ones step round the hue circle by the golden
// angle, which keeps neighbouring ranks far apart. Rank 2 has hue 60 and gives {255, 255, 0}; rank
// 3 has hue 197.508, sector 3, and gives {0, 180, 255}.
std::array<unsigned char, 3> io_marker_colour(int rank) {
    if (rank <= 0) return {255, 0, 255};
    if (rank == 1) return {0, 255, 255};
    const double hue = std::fmod((rank - 2) * 137.508 + 60.0, 360.0);
    const double h = hue / 60.0;
    const int sector = static_cast<int>(std::floor(h)) % 6;
    const double f = h - std::floor(h);
    const auto up = static_cast<unsigned char>(static_cast<int>(255 * f));
    const auto down = static_cast<unsigned char>(static_cast<int>(255 * (1 - f)));
    switch (sector) {
        case 0: return {255, up, 0};
        case 1: return {down, 255, 0};
        case 2: return {0, 255, up};
        case 3: return {0, down, 255};
        case 4: return {up, 0, 255};
        default: return {255, 0, down};
    }
}

// Divides by clip[3], so the caller must first drop points where it is not positive. With clip
// (0.5, 0.5, 0, 1) and an 800 by 600 view at the origin the result is (600, 150).
std::array<float, 2> io_anchor_of(const std::array<float, 4>& clip, float vx, float vy, float vw, float vh) {
    // Clip-space y points up, the window's y down.
    return {vx + (clip[0] / clip[3] + 1) / 2 * vw, vy + (1 - clip[1] / clip[3]) / 2 * vh};
}

namespace {

// Numbers the boxes within a frame and restarts at 0 in each one. ImGui keeps a window's state by
// its name, so the names must repeat from frame to frame.
int box_serial = 0;

// Returning 0 lets ImGui accept the typed character and 1 discards it. UserData is the edited text
// itself, which is how a second decimal point is refused. A minus sign is refused too.
int decimal_filter(ImGuiInputTextCallbackData* data) {
    const ImWchar c = data->EventChar;
    if (c >= '0' && c <= '9') return 0;
    if (c == '.') {
        const std::string text(data->UserData != nullptr ? static_cast<const char*>(data->UserData) : "");
        return text.find('.') == std::string::npos ? 0 : 1;
    }
    return 1;
}

}  // namespace

// Returns 0 for no action, 1 for a click on the header and 2 for the main IO button. Edits to the
// pad come back through cover_pad and pad_size instead, so the caller has to compare them with
// their earlier values. A null pad_size leaves the size field out.
int draw_io_endpoint_box(ImVec2 anchor, ImVec2 top_left, ImVec2 size, const std::string& label, ImU32 colour,
                         bool expanded, bool& cover_pad, float* pad_size, bool opaque, bool make_main_io,
                         bool blocked) {
    int result = 0;
    const std::string id = "##io_marker_" + std::to_string(box_serial++);
    ImGui::SetNextWindowPos(top_left);
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 8));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin(id.c_str(), nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing);
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The pointer to the anchor lies outside the window's rectangle and would be cut off by the
    // window's own clipping.
    list->PushClipRectFullScreen();
    const ImVec2 bottom_right(top_left.x + size.x, top_left.y + size.y);
    list->AddRectFilled(top_left, bottom_right, IM_COL32(30, 30, 30, opaque ? 240 : 180), 4.0f);
    list->AddRect(top_left, bottom_right, colour, 4.0f, 0, 2.0f);
    // The pointer from the box down to the marked point.
    const ImVec2 left(anchor.x - 7, bottom_right.y), right(anchor.x + 7, bottom_right.y);
    // The layout can push a box down to or past its anchor; it then has no pointer.
    if (anchor.y > bottom_right.y) {
        list->AddTriangleFilled(anchor, right, left, IM_COL32(30, 30, 30, opaque ? 240 : 180));
        list->AddLine(left, anchor, colour);
        list->AddLine(right, anchor, colour);
    }
    list->AddText(ImVec2(top_left.x + 8, top_left.y + 8), IM_COL32(255, 255, 255, 255), label.c_str());
    list->PopClipRect();
    const ImVec2 text = ImGui::CalcTextSize(label.c_str());
    // A blocked box is still painted but gets no widgets, so a click meant for the expanded box
    // over it cannot trigger its header.
    if (!blocked) {
        // The header: the label's line across the box.
        ImGui::SetCursorScreenPos(top_left);
        if (ImGui::InvisibleButton("header", ImVec2(size.x, text.y + 16))) result = 1;
        log_overlay_item("IO header " + label);
        if (expanded) {
            ImGui::SetCursorScreenPos(ImVec2(top_left.x + 8, top_left.y + text.y + 20));
            ImGui::Checkbox("Cover pad", &cover_pad);
            log_overlay_item("Cover pad");
            if (cover_pad && pad_size != nullptr) {
                // The text and the value it was made from are shared by all boxes, which works
                // because one box at most is expanded. Another endpoint's different radius makes
                // the text be written anew.
                static char buffer[16];
                static float shown = -1;
                if (!ImGui::IsItemActive() && shown != *pad_size) {
                    std::snprintf(buffer, sizeof buffer, "%.1f", *pad_size);
                    shown = *pad_size;
                }
                ImGui::TextUnformatted("Max size(mm):");
                ImGui::SameLine();
                ImGui::SetNextItemWidth(60);
                if (ImGui::InputText("##max size", buffer, sizeof buffer, ImGuiInputTextFlags_CallbackCharFilter, decimal_filter,
                                     buffer)) {
                    const float v = static_cast<float>(std::atof(buffer));
                    *pad_size = v < 0 ? 0.0f : v;
                    // Recording the typed value as already shown stops the next frame from
                    // reformatting the text: typing "2." gives 2 and stays "2." rather than
                    // turning into "2.0" during the edit.
                    shown = *pad_size;
                }
                log_overlay_item("Max size(mm):");
            }
            if (make_main_io) {
                if (ImGui::Button("Make main IO")) result = 2;
                log_overlay_item("Make main IO");
            }
        }
    }
    ImGui::End();
    ImGui::PopStyleVar(2);
    return result;
}

// Draws one frame of markers and handles their input in the same pass. The labels are laid out at
// their collapsed size first, then the expanded box is grown, so expanding one does not shift the
// others.
void draw_io_endpoint_markers(const Io_Marker_Context& view) {
    box_serial = 0;
    const size_t n = io_sample_clip_positions.size();
    // Another window holding the mouse hides the markers; the markers' own boxes do not.
    const ImGuiWindow* hovered = GImGui->HoveredWindow;
    const bool own = hovered != nullptr && std::string(hovered->Name).rfind("##io_marker_", 0) == 0;
    if (view.show_modified_stackup || (ImGui::GetIO().WantCaptureMouse && !own) || io_sample_labels.size() != n) return;
    // The other lists index the solvers: a short one would read past its end.
    if (io_sample_flags.size() != n || io_sample_electrodes.size() != n || io_sample_sub_indices.size() != n) return;
    // With nothing expanded no marker can be dragged, so a flag left over from an earlier
    // expansion is dropped here.
    if (expanded_io_sample == -1) io_marker_dragging = false;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    std::vector<Io_Label_Box> boxes;
    for (size_t i = 0; i < n; ++i) {
        const auto& c = io_sample_clip_positions[i];
        // Such a point is not in front of the eye and has no valid projection. Skipping it makes
        // positions in boxes differ from sample indices, which is why each box carries its sample.
        if (!(c[3] > 0)) continue;
        const auto a = io_anchor_of(c, viewport->Pos.x, viewport->Pos.y, viewport->Size.x, viewport->Size.y);
        const ImVec2 t = ImGui::CalcTextSize(io_sample_labels[i].c_str());
        Io_Label_Box b;
        b.sample = static_cast<int>(i);
        b.anchor_x = a[0];
        b.anchor_y = a[1];
        // The box starts centred over the anchor with its bottom edge 20 px above it. A 56 by 14
        // text at anchor (400, 300) gives a 100 by 30 box at (350, 250).
        b.w = t.x + 44;
        b.h = t.y + 16;
        b.x = a[0] - b.w / 2;
        b.y = a[1] - b.h - 20;
        boxes.push_back(b);
    }
    layout_io_label_boxes(boxes, viewport->Size.x, viewport->Size.y);
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    bool hovered_expanded = false;
    const auto expanded_it = std::find_if(boxes.begin(), boxes.end(), [](const Io_Label_Box& b) { return b.sample == expanded_io_sample; });
    if (expanded_it != boxes.end()) {
        // Puts the expanded box last, so it is handled after the others, which keep their order.
        // The next line relies on this to find it with back().
        std::stable_partition(boxes.begin(), boxes.end(), [](const Io_Label_Box& b) { return b.sample != expanded_io_sample; });
        const Io_Label_Box& e = boxes.back();
        const ImVec2 t = ImGui::CalcTextSize(io_sample_labels[static_cast<size_t>(e.sample)].c_str());
        // The expanded box as drawn: raised by 72 px and at least 140 px wide.
        const float w = std::max(140.0f, t.x + 44), h = t.y + 88, top = e.y - 72;
        // This rectangle must match the size and position given to the expanded box in the loop
        // below. While the mouse is inside it, the collapsed boxes are drawn blocked.
        hovered_expanded = mouse.x >= e.x && mouse.x < e.x + w && mouse.y >= top && mouse.y < top + h;
    }
    std::vector<uint64_t> ranks;
    // Ranks electrodes by first appearance, so all endpoints of one electrode share a colour:
    // electrodes 4, 4, 7 get ranks 0, 0, 1.
    auto rank_of = [&](uint64_t electrode) {
        const auto it = std::find(ranks.begin(), ranks.end(), electrode);
        if (it != ranks.end()) return static_cast<int>(it - ranks.begin());
        ranks.push_back(electrode);
        return static_cast<int>(ranks.size() - 1);
    };
    // Ranking the whole list beforehand keeps the colours independent of which samples are visible
    // and of the drawing order, which changes on expansion.
    for (uint64_t e : io_sample_electrodes) rank_of(e);
    Floating_Random_Walk* expanded_solver = nullptr;
    size_t expanded_sub = 0;
    bool cover_pad = false;
    if (expanded_io_sample >= 0 && static_cast<size_t>(expanded_io_sample) < n && view.solver) {
        expanded_solver = view.solver(io_sample_electrodes[static_cast<size_t>(expanded_io_sample)]);
        expanded_sub = io_sample_sub_indices[static_cast<size_t>(expanded_io_sample)];
        // The checkbox state is not stored anywhere: it is read each frame from whether the
        // endpoint's pad has pixels.
        if (expanded_solver != nullptr && expanded_sub < expanded_solver->io_pads.size())
            cover_pad = !expanded_solver->io_pads[expanded_sub].pixels.empty();
    }
    const bool left_down = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    for (const Io_Label_Box& b : boxes) {
        const size_t i = static_cast<size_t>(b.sample);
        const bool expanded = b.sample == expanded_io_sample;
        const uint64_t electrode = io_sample_electrodes[i];
        const auto rgb = io_marker_colour(rank_of(electrode));
        const ImU32 colour = IM_COL32(rgb[0], rgb[1], rgb[2], 255);
        const ImVec2 anchor(b.anchor_x, b.anchor_y);
        ImVec2 top_left(b.x, b.y), size(b.w, b.h);
        bool opaque = false;
        if (!expanded) {
            // The view's electrode entries are offset by 2, so electrode 0 is entry 2. The same
            // offset is used for only_electrode below.
            const size_t bit = static_cast<size_t>(electrode) + 2;
            opaque = view.electrode_greyed != nullptr && bit < view.electrode_greyed->size() && (*view.electrode_greyed)[bit];
            // Collapsed boxes disappear during a drag. The expanded box comes last, so on the
            // frame of the press they have already been drawn.
            if (io_marker_dragging) continue;
        } else {
            const ImVec2 t = ImGui::CalcTextSize(io_sample_labels[i].c_str());
            // The box grows upwards: 72 px higher and 72 px taller than when collapsed, so its
            // bottom edge and the pointer's base stay at the same height.
            top_left.y -= 72;
            size = ImVec2(std::max(140.0f, t.x + 44), t.y + 88);
            opaque = true;
            const float dx = mouse.x - anchor.x, dy = mouse.y - anchor.y;
            // Within 9 px of the anchor, the radius of the circle drawn there; comparing squares
            // avoids the root.
            const bool near = dx * dx + dy * dy < 81;
            ImDrawList* fg = ImGui::GetForegroundDrawList();
            // A press on the circle starts the drag. The view's modes and the chosen endpoint are
            // set before the begin event is posted, so its handler finds them in place.
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && near && !io_marker_dragging) {
                io_marker_dragging = true;
                if (view.io_endpoint_mode) *view.io_endpoint_mode = true;
                if (view.modal_mode) *view.modal_mode = true;
                if (view.endpoint_choice) *view.endpoint_choice = static_cast<int>(io_sample_sub_indices[i]);
                if (view.only_electrode) *view.only_electrode = static_cast<int>(electrode) + 2;
                debug_out() << "raw_idx " << electrode << " l.index " << i << " Brimsel_IO_samples_rw_index_sub_index "
                            << io_sample_sub_indices[i] << std::endl;
                if (view.post) view.post(EVT_IO_EDIT_BEGIN);
            }
            if (io_marker_dragging && left_down) {
                if (view.endpoint_click_active) *view.endpoint_click_active = true;
                fg->AddCircle(anchor, 9, colour, 32, 3.0f);
            } else {
                // The button has gone up since the drag began. This runs once per drag, because
                // the flag is cleared just below, and it has to come before that clearing. The
                // endpoint and electrode chosen at the press are left as they are.
                if (io_marker_dragging && !left_down) {
                    if (view.io_endpoint_mode) *view.io_endpoint_mode = false;
                    if (view.modal_mode) *view.modal_mode = false;
                    if (view.endpoint_click_active) *view.endpoint_click_active = false;
                    if (view.post) view.post(EVT_IO_EDIT_END);
                }
                if (!left_down) io_marker_dragging = false;
                fg->AddCircleFilled(anchor, 9, IM_COL32(rgb[0], rgb[1], rgb[2], near ? 178 : 128), 32);
                fg->AddCircle(anchor, 9, IM_COL32(255, 255, 255, 200), 32, 1.5f);
            }
            if (io_marker_dragging) {
                // Zeroing the delta each frame makes the next one count from the current mouse
                // position instead of from the press.
                if (ImGui::GetMouseDragDelta(ImGuiMouseButton_Left).x != 0 || ImGui::GetMouseDragDelta(ImGuiMouseButton_Left).y != 0)
                    ImGui::ResetMouseDragDelta(ImGuiMouseButton_Left);
                ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
                // The expanded box itself is hidden while its point is dragged; just the ring
                // remains.
                continue;
            }
            if (near) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
        }
        const bool had_cover = cover_pad;
        float* pad = nullptr;
        float pad_before = 0;
        if (expanded && expanded_solver != nullptr && expanded_sub < expanded_solver->io_pad_radii.size()) {
            // Points straight into the solver, so the size field changes the radius in place. The
            // value before the call is kept to notice that.
            pad = &expanded_solver->io_pad_radii[expanded_sub];
            pad_before = *pad;
        }
        bool cover = expanded ? cover_pad : false;
        const int clicked = draw_io_endpoint_box(anchor, top_left, size, io_sample_labels[i], colour, expanded, cover, pad, opaque,
                                                 io_sample_flags[i], !expanded && hovered_expanded);
        if (clicked == 1) {
            // A header click toggles its box. Boxes later in this loop already see the new value,
            // so a previously expanded one is drawn collapsed in this same frame.
            expanded_io_sample = expanded ? -1 : b.sample;
        } else if (clicked == 2 && expanded_io_sample >= 0) {
            // The expanded endpoint becomes the electrode's main IO (entry 0) in every list.
            if (expanded_solver != nullptr) {
                // The three lists are matched by position, so the same two entries must trade
                // places in each: for sub-index 2, entries 0 and 2. A list too short for the index
                // is left alone.
                auto swap_first = [&](auto& list) {
                    if (expanded_sub < list.size() && !list.empty()) std::swap(list[0], list[expanded_sub]);
                };
                swap_first(expanded_solver->io_endpoints);
                swap_first(expanded_solver->io_pads);
                swap_first(expanded_solver->io_pad_radii);
            }
            // After the swap the sample lists still describe the old order, so the box is
            // collapsed and the frame's drawing ends before they are used again.
            expanded_io_sample = -1;
            return;
        } else if (expanded && expanded_solver != nullptr && (cover != had_cover || (pad != nullptr && *pad != pad_before))) {
            cover_pad = cover;
            debug_out() << "expandedNodeIndex " << expanded_io_sample << " cover_pad " << (cover ? 1 : 0) << std::endl;
            debug_out() << "rw name " << expanded_solver->name << " idx " << expanded_sub << std::endl;
            if (cover) {
                // Reached both when the box is ticked and when the size changes while it is
                // ticked.
                expanded_solver->build_wire_path(static_cast<int32_t>(expanded_sub));
            } else if (expanded_sub < expanded_solver->io_pads.size()) {
                // An empty pixel list is what makes the checkbox read as unticked in the next
                // frame.
                expanded_solver->io_pads[expanded_sub].pixels.clear();
                expanded_solver->io_pads[expanded_sub].outline.clear();
            }
        }
    }
}

// Rebuilds the five lists together, with one push to each per endpoint, which keeps their sizes
// equal as the drawing code requires. mvp is a column-major 4 by 4 matrix.
void fill_io_samples_from_endpoints(const Cube_Overworld& world, const float* mvp) {
    io_sample_clip_positions.clear();
    io_sample_labels.clear();
    io_sample_flags.clear();
    io_sample_electrodes.clear();
    io_sample_sub_indices.clear();
    const World& applied = world.stackup;
    for (size_t e = 0; e < world.solvers.size(); ++e) {
        const Floating_Random_Walk& s = world.solvers[e];
        for (size_t k = 0; k < s.io_endpoints.size(); ++k) {
            // x from the board's left edge, y in board coordinates, z the layer: on the layer's top.
            const V3d& p = s.io_endpoints[k].position;
            // The layer is truncated and clamped to the existing ones: with 4 layers, 7 becomes 3.
            // Without layers it becomes 0 and the height below falls back to 0.
            const int layer = std::clamp(static_cast<int>(p.z), 0, std::max(applied.get_number_of_layers() - 1, 0));
            const float v[4] = {static_cast<float>(p.x), static_cast<float>(applied.y_max - p.y),
                                static_cast<float>(applied.layers.empty() ? 0.0 : applied.get_top_layer_position(layer)), 1.0f};
            // Must start at zero, since the products are summed into it; row r, column c of the
            // matrix is mvp[c * 4 + r].
            std::array<float, 4> clip{};
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) clip[static_cast<size_t>(r)] += mvp[c * 4 + r] * v[c];
            io_sample_clip_positions.push_back(clip);
            // Entry 0 is the electrode's main IO (its input); the others may take its place.
            io_sample_labels.push_back(s.name + (k == 0 ? " input" : " output " + std::to_string(k)));
            // Marks the endpoints that are offered the main IO button; entry 0 already is the main
            // one.
            io_sample_flags.push_back(k > 0);
            io_sample_electrodes.push_back(e);
            io_sample_sub_indices.push_back(k);
        }
    }
}

// Without an overworld the sample lists are not refilled and keep their last contents.
void draw_io_endpoint_markers(Overworld_manager& manager, korGL& view) {
    // The samples are the IO endpoints the electrodes hold now, where this frame shows them.
    if (const Cube_Overworld* world = manager.get_overworld()) {
        std::array<float, 16> P{}, VM{};
        view.frame_matrices(view.get_view_width(), view.get_view_height(), P, VM);
        std::array<float, 16> mvp{};
        // Column-major product P * VM, so a point goes through VM first and then P.
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                for (int k = 0; k < 4; ++k) mvp[static_cast<size_t>(c * 4 + r)] += P[static_cast<size_t>(k * 4 + r)] * VM[static_cast<size_t>(c * 4 + k)];
        fill_io_samples_from_endpoints(*world, mvp.data());
    }
    Io_Marker_Context c;
    c.show_modified_stackup = view.show_modified_stackup;
    // These pointers let a drag write its modes straight into the view. The context refers to the
    // view and the manager and is used just for the call below.
    c.electrode_greyed = &view.electrode_greyed;
    c.io_endpoint_mode = &view.io_endpoint_mode;
    c.modal_mode = &view.modal_mode;
    c.endpoint_choice = &view.endpoint_choice;
    c.only_electrode = &view.only_electrode;
    c.endpoint_click_active = &view.endpoint_click_active;
    c.solver = [&manager](uint64_t e) { return manager.get_electrode_solver(static_cast<size_t>(e)); };
    c.post = [&view](wxEventType type) {
        wxCommandEvent event(type, 0);
        view.post_to_self(event);
    };
    draw_io_endpoint_markers(c);
}
