// The main window's side of the view's edit modes: entering and leaving droplet editing, draw on
// layer, move layer and the two endpoint modes; the droplet edits; the endpoint picking of the
// resistance and IO modes, clearing endpoint lists and setting them at an electrode's edges.
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <memory>

#include "cube_overworld.h"
#include "floating_random_walk.h"
#include "korGL/io_markers.h"
#include "korGL/korGL.h"
#include "korGUI/ibis_file_request.h"
#include "korGUI/kor_gui_main_frame.h"
#include "korGUI/progress_dialog_with_thread.h"
#include "korGUI/layer_refresh.h"
#include "resistance.h"
#include "world.h"

namespace {

// Process-wide mode state (GUI thread only).
int move_layer_index = -1;
// Holds the index of the layer being drawn on, or -1 while the mode is off. The rest of the code
// tests it with >= 0, so it also serves as the mode's on flag.
int draw_layer_index = -1;
// Taken only when droplet editing goes from off to on. A second entry would otherwise save the
// forced true in place of the user's setting.
bool saved_show_water_droplets = true;
bool droplet_mode_on = false;
// True from the first click event of a press until reset_drag_state runs on the release. Events in
// between redraw one line instead of adding new ones.
bool endpoint_drag_active = false;
// The start is kept as u, measured from the board's left edge, and as a board y that has already
// been turned upwards (y_max - v).
float endpoint_drag_start[2] = {0, 0};
// Length of the chosen end point list when the drag began. Cutting the list back to it removes
// this drag's points and keeps those of earlier drags.
uint64_t endpoint_drag_base_count = 0;

// What a layer mode found when it was entered, so that a leave that drops the mode's work can
// give it back.
struct Layer_Mode_Entry {
    // Compared with the layer's present editor to find out whether strokes are pending, and copied
    // back when they are dropped.
    Editor editor;
    std::vector<uint8_t> pixels;
    int32_t width = 0, height = 0;
    bool stackup_changed = false;  // the window's flag before the mode marked it
};
// Filled on entry to draw on layer, and emptied again when the strokes are dropped.
Layer_Mode_Entry draw_entry;
bool move_entry_stackup_changed = false;
// The leave in progress drops the strokes or the offset of the layer modes instead of applying.
bool leave_drops_changes = false;
// Guards against a second leave starting inside the first, since applying or asking can run a
// dialog that dispatches further events.
bool leaving_modes = false;

// Endpoint position of pixel (col, row) of a map W x H on layer `layer` of world A.
// The board position of pixel (col, row) of a layer: on the board's raster, where the extraction
// reads it back on every layer whatever the size of the layer's own raster (w x h, taken when the
// board has no resolution).
V3d endpoint_position(const World& a, int64_t col, int64_t row, int32_t w, int32_t h, size_t layer) {
    // x is measured from the board's left edge without adding x_min, while y is an absolute board
    // coordinate, and z carries the layer index. With a board 100 wide, y from 0 to 50 and a
    // raster of 1000 x 500, pixel (250, 100) gives x = 25 and y = 40.
    const auto [board_w, board_h] = board_raster_size(a.x_min, a.x_max, a.y_min, a.y_max, a.dpi);
    if (board_w > 0 && board_h > 0) w = board_w, h = board_h;
    return V3d((a.x_max - a.x_min) * static_cast<double>(col) / w,
               a.y_max - (a.y_max - a.y_min) * static_cast<double>(row) / h, static_cast<double>(layer));
}

// The view keeps its end points as plain arrays, apart from the solver's V3d lists. Whoever
// changes a solver list has to convert it and hand it over again, or the view goes on drawing the
// old points.
std::vector<std::array<double, 3>> to_view(const std::vector<V3d>& list) {
    std::vector<std::array<double, 3>> out;
    out.reserve(list.size());
    for (const V3d& p : list) out.push_back({p.x, p.y, p.z});
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Entering and leaving

void korGUIMainFrame::bind_leave_for_layer_modes(bool on) {
    // Each Bind needs its own Unbind, because wxWidgets adds a further entry when the same handler
    // is bound twice. An Unbind that finds no entry has no effect, so a mode that is not on can be
    // switched off too.
    if (on) {
        Bind(wxEVT_LEFT_DOWN, &korGUIMainFrame::leave_edit_modes, this);
        // The flag is set on entry, before there is any stroke or move. Callers must therefore
        // store the previous flag before they call this, or a dropped edit could not restore it.
        set_stackup_changed(true);
    } else {
        Unbind(wxEVT_LEFT_DOWN, &korGUIMainFrame::leave_edit_modes, this);
    }
}

// Unlike the layer variant this leaves the stack-up flag alone: end points belong to the solvers,
// and droplet editing sets the flag itself.
void korGUIMainFrame::bind_leave_for_endpoint_modes(bool on) {
    if (on) Bind(wxEVT_LEFT_DOWN, &korGUIMainFrame::leave_edit_modes, this);
    else Unbind(wxEVT_LEFT_DOWN, &korGUIMainFrame::leave_edit_modes, this);
}

namespace {
// Switches off all the modes without asking which one is on. The layer modes apply or drop work
// only if their own index was >= 0, so for an inactive mode the call merely resets the window and
// view state.
void leave_every_edit_mode(korGUIMainFrame& w) {
    w.set_droplet_edit_mode(false);
    w.set_draw_on_layer_mode(false, -1);
    w.set_move_layer_mode(false, -1);
    w.set_resistance_endpoint_mode(false, -1);
    w.set_io_endpoint_mode(false, -1);
}
}  // namespace

// Skip lets the click go on to its normal processing after the modes have been left.
void korGUIMainFrame::leave_edit_modes(wxMouseEvent& event) {
    leave_edit_modes_applying();
    event.Skip();
}

void korGUIMainFrame::leave_edit_modes_applying() {
    // A nested call returns at once, so the strokes or the offset are not applied a second time
    // while the first leave is still running.
    if (leaving_modes) return;
    leaving_modes = true;
    leave_every_edit_mode(*this);
    leaving_modes = false;
}

// The two indices are needed beside edit_mode_active because the move layer mode does not set that
// flag.
bool korGUIMainFrame::any_edit_mode_on() const {
    return edit_mode_active || droplet_mode_on || draw_layer_index >= 0 || move_layer_index >= 0;
}

// Returns false only when the user cancels, in which case the modes stay as they are and the
// caller should not go on. Droplets and end points raise no question, since their edits are
// written to the stack-up or the solver as they are made.
bool korGUIMainFrame::leave_edit_modes_asking(const wxString& before_what) {
    if (!any_edit_mode_on() || leaving_modes) return true;
    World& edited = get_modified_stackup();
    const auto layer_name = [&](int k) {
        return k >= 0 && k < edited.get_number_of_layers() ? wxString::FromUTF8(edited.layers[static_cast<size_t>(k)].name) : wxString();
    };
    wxString pending;
    if (draw_layer_index >= 0 && draw_layer_index < edited.get_number_of_layers()) {
        const Editor& now = edited.layers[static_cast<size_t>(draw_layer_index)].editor;
        // The copy in draw_entry was taken after the editor had been prepared, so a difference in
        // the count or in the working bits comes from work done inside the mode.
        if (now.applied_count != draw_entry.editor.applied_count || now.working.bits != draw_entry.editor.working.bits)
            pending = "The strokes drawn on layer \"" + layer_name(draw_layer_index) + "\" are not applied yet.";
    }
    if (move_layer_index >= 0 && view != nullptr && (view->move_layer_offset[0] != 0 || view->move_layer_offset[1] != 0))
        pending = "The move of layer \"" + layer_name(move_layer_index) + "\" is not applied yet.";
    // With nothing pending this stays false, so the modes are left by the dropping path. That
    // skips a needless apply and gives the stack-up flag back its value from before the mode.
    bool apply = false;
    if (!pending.empty()) {
        wxMessageDialog ask(this, pending + "\n\nApply the changes before " + before_what + "?\n(No drops them.)", "Pending layer changes",
                            wxYES_NO | wxCANCEL | wxICON_QUESTION);
        const int answer = ask.ShowModal();
        // Nothing has been touched up to here, so cancelling leaves the mode and its unapplied
        // work intact.
        if (answer == wxID_CANCEL) return false;
        apply = answer == wxID_YES;
    }
    leaving_modes = true;
    leave_drops_changes = !apply;
    leave_every_edit_mode(*this);
    // Reset straight away, because leave_edit_modes_applying relies on finding it false. Left
    // true, the next ordinary leave would throw its changes away.
    leave_drops_changes = false;
    leaving_modes = false;
    return true;
}

// Switching a mode on disables the side notebook, so a press on it is recognised here by its
// screen rectangle. The result is true once a leave has been queued, and false when the press has
// nothing to do with a mode.
bool korGUIMainFrame::on_press_over_window(const wxPoint& screen) {
    if (!any_edit_mode_on() || leaving_modes || !m_side_notebook->IsShownOnScreen()) return false;
    if (!m_side_notebook->GetScreenRect().Contains(screen)) return false;
    // Leaving may apply the stack-up behind a progress dialog: not inside GTK's event dispatch.
    CallAfter([this] { leave_edit_modes_applying(); });
    return true;
}

// Escape is consumed only while a mode is on. Other keys, and Escape outside a mode, are passed on
// with Skip. The result of the question is not needed: after a cancel the mode simply stays on.
void korGUIMainFrame::on_char_hook(wxKeyEvent& event) {
    if (event.GetKeyCode() != WXK_ESCAPE || !any_edit_mode_on() || leaving_modes) {
        event.Skip();
        return;
    }
    leave_edit_modes_asking("leaving the editor");
}

void korGUIMainFrame::set_droplet_edit_mode(bool on) {
    edit_mode_active = on;
    m_side_notebook->Enable(!on);
    bind_leave_for_endpoint_modes(on);
    // Clicks, drags and removals write straight into the modified stack-up's droplet list, so the
    // stack-up counts as changed from the moment of entry.
    if (on) set_stackup_changed(true);
    m_droplet_toolbar->Show(on);
    // Showing or hiding the toolbar does not move its neighbours by itself; the panel has to be
    // laid out again.
    m_view_panel->Layout();
    if (view != nullptr) {
        view->droplet_edit_mode = on;
        view->modal_mode = on;
    }
    if (on) {
        edit_mode_kind = droplets;
        if (!droplet_mode_on && view != nullptr) saved_show_water_droplets = view->show_probe_and_droplets;
        if (view != nullptr) view->show_probe_and_droplets = true;
        droplet_mode_on = true;
    } else if (droplet_mode_on) {
        // Only a droplet editing that was on gives its saved visibility back.
        if (view != nullptr) view->show_probe_and_droplets = saved_show_water_droplets;
        droplet_mode_on = false;
    }
}

// Entering fits the layer's raster to the board, prepares its editor, hands that to the view and
// keeps a copy for a later drop. Leaving, with layer -1, acts on draw_layer_index instead and
// either restores the copy or writes the strokes to the raster and applies the stack-up.
void korGUIMainFrame::set_draw_on_layer_mode(bool on, int layer) {
    World& edited = get_modified_stackup();
    const bool valid = layer >= 0 && layer < edited.get_number_of_layers();
    if (valid) {
        // Fitting may rasterise the layer's design files again through the Gerber converter.
        std::string problem;
        Layer& fitted = edited.layers[static_cast<size_t>(layer)];
        // Only a fit that reads design files again goes through the please-wait dialog; the other
        // case runs directly.
        if (fit_reads_design_files(edited, fitted))
            run_with_please_wait(this, "Extracting data from Gerber", [&] { problem = fit_layer_to_board(edited, fitted); });
        else
            problem = fit_layer_to_board(edited, fitted);
        // A failed fit is reported, but the mode is still entered with the raster the layer has at
        // that point.
        if (!problem.empty()) {
            wxMessageDialog box(this, wxString::FromUTF8(problem), "Unable to open file", wxOK);
            box.ShowModal();
        }
    }
    const bool entering = on && draw_layer_index < 0;
    // Must come before bind_leave_for_layer_modes, which sets the flag to true.
    if (entering) draw_entry.stackup_changed = stackup_changed;
    edit_mode_active = on;
    m_side_notebook->Enable(!on);
    bind_leave_for_layer_modes(on);
    if (view != nullptr) {
        Editor* editor = nullptr;
        if (valid && on) {
            Layer& l = edited.layers[static_cast<size_t>(layer)];
            const Bitmap b = make_editor_bitmap(edited, l);
            // A layer opened for the first time gets a new editor filled from its raster. One
            // without applied strokes has its bitmap refreshed, as the raster may have changed
            // meanwhile. An editor with applied strokes keeps its own state, which a refresh would
            // overwrite.
            if (l.editor.never_opened) {
                l.editor = Editor();
                l.editor.set_bitmap(b);
                l.editor.never_opened = false;
            } else if (l.editor.applied_count == 0) {
                l.editor.set_bitmap(b);
            }
            editor = &l.editor;
        }
        // On leaving, editor is null here, so the view is told to stop before the layer's editor
        // is restored or applied further down.
        view->set_layer_edit_mode(on, layer, editor);
    }
    if (on) edit_mode_kind = draw_on_layer;
    // Copied only after the fit and set_bitmap. An earlier copy would make that preparation look
    // like strokes in leave_edit_modes_asking.
    if (entering && valid) {
        const Layer& l = edited.layers[static_cast<size_t>(layer)];
        draw_entry.editor = l.editor;
        draw_entry.pixels = l.pixels;
        draw_entry.width = l.width;
        draw_entry.height = l.height;
    }
    if (!on && draw_layer_index >= 0 && leave_drops_changes) {
        // The layer and its editor go back to what the mode found; nothing is applied.
        if (draw_layer_index < edited.get_number_of_layers()) {
            Layer& l = edited.layers[static_cast<size_t>(draw_layer_index)];
            l.editor = draw_entry.editor;
            l.pixels = draw_entry.pixels;
            l.width = draw_entry.width;
            l.height = draw_entry.height;
        }
        draw_layer_index = layer;
        // Undoes the mark made on entry. If the stack-up had other unapplied edits before the
        // mode, the stored flag is true and stays so.
        set_stackup_changed(draw_entry.stackup_changed);
        // Releases the copies of the pixels and of the editor, which can be large.
        draw_entry = Layer_Mode_Entry();
        return;
    }
    if (!on && draw_layer_index >= 0) {
        // The strokes reach the layer's raster here; the world is built from the rasters.
        if (draw_layer_index < edited.get_number_of_layers()) {
            Layer& l = edited.layers[static_cast<size_t>(draw_layer_index)];
            l.editor.apply_to_layer(edited, l);
        }
        // The index is reset before applying, so code that runs during the apply already sees the
        // mode as off.
        draw_layer_index = layer;
        wxCommandEvent apply;
        on_apply_changes(apply);
        return;
    }
    draw_layer_index = layer;
}

void korGUIMainFrame::set_move_layer_mode(bool on, int layer) {
    // The offset is read before the view is told to change mode, so the values used below do not
    // depend on what that call does with them.
    const double dx = view != nullptr ? view->move_layer_offset[0] : 0.0;
    const double dy = view != nullptr ? view->move_layer_offset[1] : 0.0;
    // Stored before bind_leave_for_layer_modes marks the stack-up as changed, and only on the
    // first entry.
    if (on && move_layer_index < 0) move_entry_stackup_changed = stackup_changed;
    m_side_notebook->Enable(!on);
    bind_leave_for_layer_modes(on);
    if (view != nullptr) view->set_move_layer_mode(on, layer);
    if (on) edit_mode_kind = move_layer;
    // Keeps the layer that was being moved, since on leaving the parameter is -1 and the index is
    // overwritten before the apply.
    const int k = move_layer_index;
    move_layer_index = layer;
    if (!on && k >= 0 && leave_drops_changes) {
        // The offset so far exists only in the view and the layer was not touched, so restoring
        // the flag is all that dropping needs.
        set_stackup_changed(move_entry_stackup_changed);
        return;
    }
    if (!on && k >= 0) {
        World& edited = get_modified_stackup();
        if (k < edited.get_number_of_layers()) {
            Layer& l = edited.layers[static_cast<size_t>(k)];
            // The offset is stored in the layer's own directions, so each sign depends on the
            // mirroring. A view offset of (2, 3) changes an unmirrored layer by -2 in x and +3 in
            // y; with both mirrors set the changes are +2 and -3.
            l.x_offset += l.mirror_y ? dx : -dx;
            l.y_offset += l.mirror_x ? -dy : dy;
        }
        // Only the offsets changed here, not the pixels, so the flag has to be set before the
        // apply that builds on the rasters.
        edited.layers_need_rasterizing = true;
        wxCommandEvent apply;
        on_apply_changes(apply);
    }
}

namespace {

// Shared by both endpoint modes, for entering and leaving. The window and view part runs in both
// directions; the choice of the electrode and its lists only on entry.
void enter_endpoint_mode(korGUIMainFrame& w, bool on, int electrode, bool resistance) {
    w.edit_mode_active = on;
    w.m_side_notebook->Enable(!on);
    w.bind_leave_for_endpoint_modes(on);
    Cube_Overworld* world = w.get_overworld();
    const size_t count = world != nullptr ? world->solvers.size() : 0;
    if (w.view != nullptr) {
        if (resistance) w.view->set_resistance_endpoint_mode(on, electrode);
        else w.view->set_io_endpoint_mode(on, electrode);
        // Earlier greying is cleared first, then every solver but the chosen one is greyed. On
        // leaving, on is false and the same loop ungreys them. The colours are updated last so
        // that they pick up the result.
        w.view->clear_electrode_greyed();
        for (size_t i = 0; i < count; ++i)
            if (static_cast<int>(i) != electrode) w.view->set_electrode_greyed(static_cast<int>(i), on);
        w.view->set_electrode_greyed(electrode, false);
        w.view->update_electrode_colors();
        w.view->endpoint_click_active = on;
    }
    // edit_mode_kind and chosen_electrode keep their last values after leaving. Code that must act
    // only inside a mode therefore has to check edit_mode_active as well.
    if (!on) return;
    w.edit_mode_kind = resistance ? korGUIMainFrame::resistance_endpoints : korGUIMainFrame::io_endpoints;
    w.chosen_electrode = electrode;
    // Its row of the electrode list is the selected one, whichever was before.
    wxPropertyGrid& list = *w.m_settings_prop_grid;
    // The electrode's row can go by either of two names, so the plain number is tried when the
    // queue heading is not found.
    wxPGProperty* row = list.GetPropertyByName(wxString::Format("queue_heading.%d", electrode));
    if (row == nullptr) row = list.GetPropertyByName(wxString::Format("%d", electrode));
    if (row != nullptr) list.SelectProperty(row, false);
    if (electrode >= 0 && static_cast<size_t>(electrode) < count) {
        Floating_Random_Walk& s = world->solvers[static_cast<size_t>(electrode)];
        // The result is dropped on entry already, because the clicks that follow change the end
        // points without resetting it themselves.
        s.resistance.computed = false;
        if (w.view != nullptr) {
            w.view->endpoint_starts = to_view(s.resistance_end_points_1);
            w.view->endpoint_ends = to_view(s.resistance_end_points_2);
        }
    }
}

}  // namespace

void korGUIMainFrame::set_resistance_endpoint_mode(bool on, int electrode) { enter_endpoint_mode(*this, on, electrode, true); }

void korGUIMainFrame::set_io_endpoint_mode(bool on, int electrode) { enter_endpoint_mode(*this, on, electrode, false); }

// ---------------------------------------------------------------------------------------------
// Inside a mode

void korGUIMainFrame::on_edit_mode_click(int number, float u, float v) {
    if (edit_mode_kind == droplets) {
        // Numbers from 2 upwards refer to existing droplets, as in move_droplet and
        // remove_droplet, so a droplet is added only for number 1.
        if (number != 1) return;
        World& w = get_modified_stackup();
        // u runs from the left edge and v downwards from the top edge. With x_min = 10 and y_max =
        // 50, a click at (5, 8) becomes the board position (15, 42).
        const float x = static_cast<float>(u + w.x_min), y = static_cast<float>(w.y_max - v);
        w.droplet_layer.positions.push_back(V3d(x, y, 0));
        return;
    }
    if (edit_mode_kind != resistance_endpoints && edit_mode_kind != io_endpoints) return;
    Cube_Overworld* world = get_overworld();
    if (world == nullptr || chosen_electrode < 0 || static_cast<size_t>(chosen_electrode) >= world->solvers.size()) return;
    const World& a = world->stackup;
    Floating_Random_Walk& e = world->solvers[static_cast<size_t>(chosen_electrode)];
    // The electrode maps store the solver index plus 2, so electrode 0 appears in them as 2.
    const int32_t n = chosen_electrode + 2;
    // In the resistance mode 0 selects the start list and 1 the end list. In the IO mode it is the
    // index of the port to place.
    const int k = view != nullptr ? view->endpoint_choice : 0;
    const bool resistance = edit_mode_kind == resistance_endpoints;
    const size_t ports_before = e.io_endpoints.size();
    const float yb = static_cast<float>(a.y_max - v);

    if (!endpoint_drag_active) {
        endpoint_drag_active = true;
        endpoint_drag_start[0] = u;
        endpoint_drag_start[1] = yb;
        if (k == 0) endpoint_drag_base_count = e.resistance_end_points_1.size();
        else if (k == 1) endpoint_drag_base_count = e.resistance_end_points_2.size();
    } else if (resistance && (k == 0 || k == 1)) {
        // Every event of a drag draws the line again from the drag's start.
        (k == 0 ? e.resistance_end_points_1 : e.resistance_end_points_2).resize(endpoint_drag_base_count, V3d());
    }

    // The reference grid: the widest electrode map, the first on a tie.
    const electrode_map* ref = nullptr;
    // This map's size is only a fallback for a board raster without a size, but with no map at all
    // there is nothing to hit and the click ends here.
    for (const auto& m : world->electrode_maps)
        if (m != nullptr && (ref == nullptr || m->width > ref->width)) ref = m.get();
    if (ref == nullptr) return;
    // A click names the pixel of the board's raster under it, the same on every layer.
    const auto [board_w, board_h] = board_raster_size(a.x_min, a.x_max, a.y_min, a.y_max, a.dpi);
    const float wr = static_cast<float>(board_w > 0 ? board_w : ref->width);
    const double hr = board_h > 0 ? board_h : ref->height;
    // Converts a position to a pixel, the inverse of endpoint_position. On a board 100 wide with
    // 1000 columns, u = 25.05 gives 250.5 and so column 250. Truncation goes towards zero, so a
    // point less than one pixel outside the left or top edge still counts as the edge pixel.
    const auto cell = [&](float cu, float cy, int64_t& col, int64_t& row) {
        col = static_cast<int64_t>(std::trunc(static_cast<double>(cu * wr) / (a.x_max - a.x_min)));
        row = static_cast<int64_t>(std::trunc((a.y_max - cy) * hr / (a.y_max - a.y_min)));
    };
    int64_t col = 0, row = 0;
    cell(u, yb, col, row);
    std::vector<std::pair<int64_t, int64_t>> cells;
    if (!resistance) {
        // A port is a single point, so only the pixel under the pointer counts and the start of
        // the drag is ignored.
        cells.push_back({col, row});
    } else {
        int64_t scol = 0, srow = 0;
        cell(endpoint_drag_start[0], endpoint_drag_start[1], scol, srow);
        const int64_t dx = std::abs(col - scol), dy = std::abs(row - srow);
        // The line advances one pixel at a time along the longer axis, which leaves no gaps
        // however steep it is.
        const bool rows_major = dy > dx;
        // (major, minor) of both ends, the one with the smaller major first.
        int64_t a0 = rows_major ? srow : scol, b0 = rows_major ? scol : srow;
        int64_t a1 = rows_major ? row : col, b1 = rows_major ? col : row;
        // The loop below counts upwards, so the ends are swapped as pairs when the drag ran the
        // other way.
        if (a1 < a0) {
            std::swap(a0, a1);
            std::swap(b0, b1);
        }
        const int64_t major = a1 - a0, minor = std::abs(b1 - b0);
        const int64_t step = b1 > b0 ? 1 : -1;
        // Integer steps with an error term: each pixel subtracts the minor distance, and a
        // negative error moves one step sideways and adds the major distance back. From (0, 0) to
        // (4, 2) this gives (0, 0), (1, 0), (2, 1), (3, 1), (4, 2). A click without movement has
        // both distances 0 and gives one pixel.
        float err = 0.5f * static_cast<float>(major);
        int64_t m = b0;
        for (int64_t i = a0; i <= a1; ++i) {
            cells.push_back(rows_major ? std::make_pair(m, i) : std::make_pair(i, m));
            err -= static_cast<float>(minor);
            if (err < 0) {
                m += step;
                err += static_cast<float>(major);
            }
        }
    }
    for (const auto& [c, r] : cells) {
        if (c < 0 || r < 0) continue;
        // Every layer is tested, so one pixel can add an end point on each layer where the
        // electrode lies. A port has a single slot, so there the last matching layer stays.
        for (size_t i = 0; i < world->electrode_maps.size(); ++i) {
            const electrode_map* map = world->electrode_maps[i].get();
            if (map == nullptr || c >= map->width || r >= map->height) continue;
            const size_t at = static_cast<size_t>(r) * static_cast<size_t>(map->width) + static_cast<size_t>(c);
            // Pixels of other electrodes or of empty board are passed over, so a line dragged
            // across a gap leaves points only on the chosen electrode.
            if (at >= map->values.size() || map->values[at] != n || view == nullptr) continue;
            const V3d p = endpoint_position(a, c, r, map->width, map->height, i);
            unsaved_changes = true;  // the project stores the electrode's end points and IO ports
            if (resistance) {
                if (k == 0) e.resistance_end_points_1.push_back(p);
                else if (k == 1) e.resistance_end_points_2.push_back(p);
            } else if (k >= 0) {
                // The ports and their radii are parallel lists and grow together. Placing port 1
                // on an electrode without ports makes both two long, with a default entry in slot
                // 0 and a radius of 5 for each new slot.
                if (e.io_endpoints.size() < static_cast<size_t>(k) + 1) {
                    e.io_endpoints.resize(static_cast<size_t>(k) + 1);
                    e.io_pad_radii.resize(static_cast<size_t>(k) + 1, 5.0f);
                }
                e.io_endpoints[static_cast<size_t>(k)] = IO_Endpoint{p, c, r};
            }
        }
    }
    if (view != nullptr) {
        // The view draws its own copies, so both lists are handed over again even if only one has
        // changed.
        view->endpoint_starts = to_view(e.resistance_end_points_1);
        view->endpoint_ends = to_view(e.resistance_end_points_2);
        // The input placed on an electrode without ports: the next click adds its output.
        if (!resistance && k == 0 && ports_before == 0 && !e.io_endpoints.empty()) view->endpoint_choice = 1;
    }
}

void korGUIMainFrame::move_droplet(int number, float dx, float dy) {
    if (edit_mode_kind != droplets) return;
    auto& list = get_modified_stackup().droplet_layer.positions;
    // Droplet numbers start at 2, so number 2 is the first entry. Smaller numbers do not name a
    // droplet and are ignored.
    const int i = number - 2;
    if (i < 0 || static_cast<size_t>(i) >= list.size()) return;
    // The view's y runs downwards and the board's upwards, so a drag of (0, 3) lowers the
    // droplet's y by 3.
    list[static_cast<size_t>(i)] = list[static_cast<size_t>(i)] + V3d(dx, -dy, 0);
}

void korGUIMainFrame::remove_droplet(int number) {
    if (edit_mode_kind != droplets) return;
    auto& list = get_modified_stackup().droplet_layer.positions;
    const int i = number - 2;
    if (i < 0 || static_cast<size_t>(i) >= list.size()) return;
    // The droplets behind the removed one move up, so their numbers drop by one and a number
    // remembered from before may name another droplet.
    list.erase(list.begin() + i);
}

// Ends the line being drawn but keeps its points. The next click takes a new start and a new base
// count.
void korGUIMainFrame::reset_drag_state() { endpoint_drag_active = false; }

void korGUIMainFrame::on_clear_endpoint_1(wxCommandEvent&) {
    Cube_Overworld* world = get_overworld();
    if (world == nullptr || chosen_electrode < 0 || static_cast<size_t>(chosen_electrode) >= world->solvers.size()) return;
    Floating_Random_Walk& e = world->solvers[static_cast<size_t>(chosen_electrode)];
    // Clearing a list that is already empty does not mark the project as unsaved.
    if (!e.resistance_end_points_1.empty()) unsaved_changes = true;
    e.resistance_end_points_1.clear();
    if (view != nullptr) {
        view->endpoint_starts = to_view(e.resistance_end_points_1);
        view->endpoint_ends = to_view(e.resistance_end_points_2);
    }
}

void korGUIMainFrame::on_clear_endpoint_2(wxCommandEvent&) {
    Cube_Overworld* world = get_overworld();
    if (world == nullptr || chosen_electrode < 0 || static_cast<size_t>(chosen_electrode) >= world->solvers.size()) return;
    Floating_Random_Walk& e = world->solvers[static_cast<size_t>(chosen_electrode)];
    if (!e.resistance_end_points_2.empty()) unsaved_changes = true;
    e.resistance_end_points_2.clear();
    if (view != nullptr) {
        view->endpoint_starts = to_view(e.resistance_end_points_1);
        view->endpoint_ends = to_view(e.resistance_end_points_2);
    }
}

// Collects the electrode's outermost pixel on each side, per row and per column over all layers,
// and then picks the start and end lists by the event's integer. Both lists are replaced,
// including points placed by hand.
void korGUIMainFrame::on_set_endpoints_at_edges(wxCommandEvent& event) {
    Cube_Overworld* world = get_overworld();
    if (world == nullptr) return;
    // The electrode menu names its electrode in the extra value; the endpoint window acts on the
    // mode's electrode (the menu is out of reach while a mode is on).
    const int electrode = edit_mode_active && chosen_electrode >= 0 ? chosen_electrode : static_cast<int>(event.GetExtraLong());
    if (electrode < 0 || static_cast<size_t>(electrode) >= world->solvers.size()) return;
    const int32_t n = electrode + 2;
    const World& a = world->stackup;
    // Indexed by row or column. The maxima start at -1 and the minima at the largest int32, values
    // no pixel can have, which mark rows and columns without the electrode.
    std::vector<int64_t> row_max, row_min, col_max, col_min;
    std::vector<V3d> right, left, bottom, top;
    for (size_t i = 0; i < world->electrode_maps.size(); ++i) {
        const electrode_map* map = world->electrode_maps[i].get();
        if (map == nullptr || map->width <= 0 || map->height <= 0) continue;
        // Layers can differ in raster size, so the lists grow to the largest one met; resize keeps
        // what earlier layers have entered.
        if (row_max.size() < static_cast<size_t>(map->height)) {
            row_max.resize(static_cast<size_t>(map->height), -1);
            row_min.resize(static_cast<size_t>(map->height), std::numeric_limits<int32_t>::max());
            right.resize(static_cast<size_t>(map->height));
            left.resize(static_cast<size_t>(map->height));
        }
        if (col_max.size() < static_cast<size_t>(map->width)) {
            col_max.resize(static_cast<size_t>(map->width), -1);
            col_min.resize(static_cast<size_t>(map->width), std::numeric_limits<int32_t>::max());
            bottom.resize(static_cast<size_t>(map->width));
            top.resize(static_cast<size_t>(map->width));
        }
        for (int32_t r = 0; r < map->height; ++r)
            for (int32_t c = 0; c < map->width; ++c) {
                const size_t at = static_cast<size_t>(r) * static_cast<size_t>(map->width) + static_cast<size_t>(c);
                if (at >= map->values.size() || map->values[at] != n) continue;
                const V3d p = endpoint_position(a, c, r, map->width, map->height, i);
                // The comparisons are strict, so when several layers reach the same column the
                // first of them keeps the point and each row yields one point per side.
                if (row_max[r] < c) row_max[r] = c, right[r] = p;
                if (row_min[r] > c) row_min[r] = c, left[r] = p;
                // Rows count downwards from the top, so the largest row is the bottom edge.
                if (col_max[c] < r) col_max[c] = r, bottom[c] = p;
                if (col_min[c] > r) col_min[c] = r, top[c] = p;
            }
    }
    // The value passed as none must be the one its list was filled with, or empty rows would come
    // through as points at a default position.
    const auto collect = [](const std::vector<int64_t>& mark, int64_t none, const std::vector<V3d>& at) {
        std::vector<V3d> out;
        for (size_t i = 0; i < mark.size(); ++i)
            if (mark[i] != none) out.push_back(at[i]);
        return out;
    };
    const std::vector<V3d> R = collect(row_max, -1, right), L = collect(row_min, std::numeric_limits<int32_t>::max(), left),
                           B = collect(col_max, -1, bottom), T = collect(col_min, std::numeric_limits<int32_t>::max(), top);
    // The entries lying at the extreme coordinate of a list.
    const auto extreme = [](const std::vector<V3d>& list, bool use_x, bool largest) {
        std::vector<V3d> out;
        if (list.empty()) return out;
        double best = use_x ? list[0].x : list[0].y;
        for (const V3d& p : list) best = largest ? std::max(best, use_x ? p.x : p.y) : std::min(best, use_x ? p.x : p.y);
        // Exact comparison of doubles works here because best was taken from the list itself, so
        // at least one entry always matches.
        for (const V3d& p : list)
            if ((use_x ? p.x : p.y) == best) out.push_back(p);
        return out;
    };
    Floating_Random_Walk& s = world->solvers[static_cast<size_t>(electrode)];
    switch (event.GetInt()) {
        // From left to right, with one point for each row. If an electrode covers columns 2 to 5
        // in row 0 and 0 to 5 in row 1, the starts are (2, 0) and (0, 1), and the ends are (5, 0)
        // and (5, 1).
        case 6:
            s.resistance_end_points_1 = L;
            s.resistance_end_points_2 = R;
            break;
        // As case 6, but only the points at the very edge remain. In the same example the start
        // list is reduced to (0, 1), while both end points stay.
        case 2:
            s.resistance_end_points_1 = extreme(L, true, false);
            s.resistance_end_points_2 = extreme(R, true, true);
            break;
        case 4:
            s.resistance_end_points_1 = T;
            s.resistance_end_points_2 = B;
            break;
        // The top to bottom counterpart of case 2. Board y grows upwards, so the top has the
        // largest y and the bottom the smallest.
        case 0:
            s.resistance_end_points_1 = extreme(T, false, true);
            s.resistance_end_points_2 = extreme(B, false, false);
            break;
        case 8:
            s.resistance_end_points_1.clear();
            s.resistance_end_points_2.clear();
            break;
        // An unknown code returns before the project is marked unsaved or the resistance result is
        // dropped.
        default: return;
    }
    unsaved_changes = true;
    s.resistance.computed = false;
    // The view shows the lists of chosen_electrode, so a change made to another electrode from the
    // menu must not replace them.
    if (view != nullptr && electrode == chosen_electrode) {
        view->endpoint_starts = to_view(s.resistance_end_points_1);
        view->endpoint_ends = to_view(s.resistance_end_points_2);
    }
}

// ---------------------------------------------------------------------------------------------
// Routing of the view's notifications while a mode is on

void korGUIMainFrame::bind_edit_mode_handlers() {
    // wxWidgets tries handlers bound later first. For the click, drag and release handlers below
    // to come before ordinary ones on this window, this has to run after those are bound.
    Bind(view_evt_clear_endpoint_1, &korGUIMainFrame::on_clear_endpoint_1, this);
    Bind(view_evt_clear_endpoint_2, &korGUIMainFrame::on_clear_endpoint_2, this);
    Bind(view_evt_endpoints_at_edges, &korGUIMainFrame::on_set_endpoints_at_edges, this);
    Bind(EVT_IO_EDIT_BEGIN, &korGUIMainFrame::on_io_endpoint_pick_start, this);
    Bind(EVT_IO_EDIT_END, &korGUIMainFrame::on_io_endpoint_pick_end, this);
    Bind(EVT_OPEN_IBIS_FILE, &korGUIMainFrame::on_open_ibis_file, this);
    // "Done" in the view's endpoint window.
    Bind(view_evt_endpoints_done, [this](wxCommandEvent&) { leave_edit_modes_applying(); });
    Bind(EVT_PASSIVE_COMPONENTS_CHANGED, &korGUIMainFrame::on_passive_components_changed, this);
    Bind(EVT_CROSSTALK_CIRCUIT_EDITED, [this](wxCommandEvent&) { unsaved_changes = true; });
    // Outside a mode the notifications keep their ordinary meaning (the event goes on).
    Bind(view_evt_click, [this](wxCommandEvent& event) {
        auto* data = dynamic_cast<View_Point_Data*>(event.GetClientObject());
        if (!edit_mode_active || data == nullptr) return event.Skip();
        // Handled here, so the point is ours to free (the pick handler that frees it is skipped).
        const std::unique_ptr<wxClientData> owned(event.GetClientObject());
        // The event would otherwise still carry a pointer to the point that owned frees at the end
        // of the handler.
        event.SetClientObject(nullptr);
        on_edit_mode_click(event.GetInt(), data->p[0], data->p[1]);
        // The point placed (a port, an end point, a droplet) shows in the frame asked for here.
        if (view != nullptr) view->Refresh(false);
    });
    Bind(view_evt_drag_delta, [this](wxCommandEvent& event) {
        auto* data = dynamic_cast<View_Point_Data*>(event.GetClientObject());
        if (!edit_mode_active || data == nullptr) return event.Skip();
        const std::unique_ptr<wxClientData> owned(event.GetClientObject());
        event.SetClientObject(nullptr);
        // Without a view the number is 0, which move_droplet ignores. In the endpoint modes it
        // returns early as well, so there the drag is consumed without effect.
        move_droplet(view != nullptr ? view->picked_kind : 0, data->p[0], data->p[1]);
        if (view != nullptr) view->Refresh(false);
    });
    Bind(view_evt_left_released, [this](wxCommandEvent& event) {
        if (!edit_mode_active) return event.Skip();
        // No Skip here: inside a mode the release only ends the current line.
        reset_drag_state();
    });
    Bind(view_evt_right_click, [this](wxCommandEvent& event) {
        if (!edit_mode_active) return event.Skip();
        // Has an effect only in droplet editing, which remove_droplet checks itself. In the other
        // modes with edit_mode_active set, the right click is consumed and nothing is removed.
        remove_droplet(event.GetInt());
        if (view != nullptr) view->Refresh(false);
    });
}

void korGUIMainFrame::on_edit_droplet_positions(wxCommandEvent&) { set_droplet_edit_mode(true); }

// Leaves only droplet editing and asks nothing, since the droplets are already in the modified
// stack-up; they take effect with the next apply.
void korGUIMainFrame::on_exit_droplet_edit_mode(wxCommandEvent&) { set_droplet_edit_mode(false); }
