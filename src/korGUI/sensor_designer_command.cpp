// "Open Sensor Designer" and the view's sensor items "Modify sensor" and "Delete sensor": a
// designed sensor goes into a layer editor's placement template, a placed one is edited or
// removed wherever it was stamped.
#include <algorithm>

#include "korGL/korGL.h"
#include "korGUI/kor_gui_main_frame.h"
#include "korGUI/main_window_commands.h"
#include "korGUI/sensor_designer_dialog.h"
#include "world.h"

namespace {

// The layer and stroke index of the sensor with this ordinal (1 first), or false.
bool find_sensor(World& world, int ordinal, size_t& layer, size_t& stroke) {
    if (ordinal < 1) return false;
    int n = 0;
    for (size_t l = 0; l < world.layers.size(); ++l) {
        const std::vector<Stroke>& strokes = world.layers[l].editor.strokes;
        for (size_t s = 0; s < strokes.size(); ++s)
            if (strokes[s].kind == static_cast<int32_t>(Stroke_kind::pattern_placement) &&
                strokes[s].box.sensor_parameters.is_sensor && ++n == ordinal) {
                layer = l;
                stroke = s;
                return true;
            }
    }
    return false;
}

// The pattern members of a box that the designer writes; placement and handle state stay.
void copy_design(const Resize_Box& from, Resize_Box& to) {
    to.sensor_parameters = from.sensor_parameters;
    to.clearance = from.clearance;
    to.half_size = from.half_size;
    to.polygons = from.polygons;
    to.preview = from.preview;
    to.preview_width = from.preview_width;
    to.preview_height = from.preview_height;
}

// Draws the layer's strokes again on the layer as its source gave it and writes the result into
// the layer's raster, which already carries the strokes as they were drawn.
void redraw_strokes(const World& world, Layer& layer) {
    Editor& editor = layer.editor;
    const bool base_fits = editor.base.width == static_cast<uint64_t>(std::max(layer.width, 0)) &&
                           editor.base.height == static_cast<uint64_t>(std::max(layer.height, 0)) &&
                           editor.base.bits.size() == layer.pixels.size();
    editor.set_bitmap(base_fits ? Bitmap(editor.base) : make_editor_bitmap(world, layer));
    editor.apply_to_layer(world, layer);
}

}  // namespace

void korGUIMainFrame::on_open_sensor_designer(wxCommandEvent&) {
    World& edited = get_modified_stackup();
    std::vector<std::string> names;
    std::vector<int> indices;
    // A sensor is copper: only the layers that conduct are offered, not the dielectrics.
    for (int i = 0; i < edited.get_number_of_layers(); ++i)
        if (!edited.layers[static_cast<size_t>(i)].hidden && !insulating(edited.layers[static_cast<size_t>(i)])) {
            names.push_back(edited.layers[static_cast<size_t>(i)].name);
            indices.push_back(i);
        }
    SensorDesigner designer(this, names, edited.dpi);
    if (designer.ShowModal() != wxID_OK) return;
    if (stackup_changed) {
        wxCommandEvent apply(wxEVT_MENU);
        apply.SetString("keep_view");
        on_apply_changes(apply);
    }
    const int chosen = designer.chosen_layer;
    if (chosen < 0 || static_cast<size_t>(chosen) >= indices.size()) return;
    const int layer = indices[static_cast<size_t>(chosen)];
    World& now = get_modified_stackup();
    if (layer < 0 || layer >= now.get_number_of_layers() || view == nullptr) return;
    set_draw_on_layer_mode(true, layer);
    Resize_Box& pending = now.layers[static_cast<size_t>(layer)].editor.template_box;
    copy_design(designer.box, pending);
    view->edit_tool = 9;
    view->pattern_preview_changed = true;
}

void korGUIMainFrame::modify_sensor(int ordinal) {
    World& edited = get_modified_stackup();
    size_t l = 0, s = 0;
    if (!find_sensor(edited, ordinal, l, s)) return;
    SensorDesigner designer(this, edited.layers[l].editor.strokes[s].box, edited.dpi);
    if (designer.ShowModal() != wxID_OK) return;
    Layer& layer = edited.layers[l];
    std::vector<Stroke>& strokes = layer.editor.strokes;
    copy_design(designer.box, strokes[s].box);
    if (s + 1 < strokes.size() && strokes[s + 1].kind == static_cast<int32_t>(Stroke_kind::pattern_stamp))
        copy_design(designer.box, strokes[s + 1].box);
    redraw_strokes(edited, layer);
    // The layer changed: "Apply Changes" must not take it for a rebuild without changes.
    set_stackup_changed(true);
    wxQueueEvent(this, new wxCommandEvent(apply_changes_event, 0));
}

void korGUIMainFrame::delete_sensor(int ordinal) {
    World& edited = get_modified_stackup();
    size_t l = 0, s = 0;
    if (!find_sensor(edited, ordinal, l, s)) return;
    Editor& editor = edited.layers[l].editor;
    const auto erase = [&editor](size_t index) {
        editor.strokes.erase(editor.strokes.begin() + static_cast<std::ptrdiff_t>(index));
        // Strokes in force before the removed one stay in force.
        if (static_cast<int64_t>(index) < editor.applied_count) --editor.applied_count;
    };
    erase(s);
    if (s < editor.strokes.size() && editor.strokes[s].kind == static_cast<int32_t>(Stroke_kind::pattern_stamp)) erase(s);
    redraw_strokes(edited, edited.layers[l]);
    set_stackup_changed(true);
    wxQueueEvent(this, new wxCommandEvent(apply_changes_event, 0));
}
