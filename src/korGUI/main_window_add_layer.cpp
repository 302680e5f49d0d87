// The add-layer popup's choices: a new dielectric (with a hidden electric layer to keep the
// alternation) or an electric layer brought into use. A choice that would break the
// alternation of dielectric and electric layers is undone whole.
#include <wx/clntdata.h>
#include <wx/menu.h>

#include <cstdlib>

#include "korGUI/kor_gui_main_frame.h"
#include "korGUI/main_window_commands.h"
#include "world.h"

int korGUIMainFrame::layer_to_select = -1;

namespace {

bool electric(const Layer& l) { return l.type != 0; }

Layer new_layer(int32_t type, double permittivity, double thickness) {
    // Electric layers carry the same flag as the ones World::add_layer makes.
    Layer l(type, permittivity, 1, 1, thickness, std::vector<uint8_t>(1, 0), "", true, DXF_settings{}, Drill_settings{});
    return l;
}

}  // namespace

void korGUIMainFrame::on_add_layer_menu_item(wxCommandEvent& event) {
    auto* menu = dynamic_cast<wxMenu*>(event.GetEventObject());
    auto* data = menu != nullptr ? dynamic_cast<wxStringClientData*>(menu->GetClientObject()) : nullptr;
    if (data == nullptr) return;
    long chosen = 0;
    if (!data->GetData().ToLong(&chosen)) return;
    std::vector<Layer>& layers = get_modified_stackup().layers;
    const long n = static_cast<long>(layers.size());
    if (chosen < 0 || chosen >= n) return;
    const size_t s = static_cast<size_t>(chosen);
    const std::vector<Layer> backup = layers;
    const int id = event.GetId();

    if (id == 9991) {
        if (chosen + 1 < n && electric(layers[s + 1]) && layers[s + 1].hidden) {
            layers[s + 1].hidden = false;
            layer_to_select = static_cast<int>(s + 1);
        }
    } else if (id == 9993) {
        if (chosen > 0 && electric(layers[s - 1]) && layers[s - 1].hidden) {
            layers[s - 1].hidden = false;
            layer_to_select = static_cast<int>(s - 1);
        }
    } else if (id == 9990 || id == 9992) {
        const Layer* templ = nullptr;
        if (electric(layers[s])) {
            for (const Layer& l : layers)
                if (insulating(l)) {
                    templ = &l;
                    break;
                }
        } else {
            templ = &layers[s];
        }
        const double thickness = templ != nullptr ? templ->thickness : 0.1;
        const double permittivity = templ != nullptr ? templ->permittivity : 1.0;
        const bool above = id == 9990;
        long b = 0, e = 0;
        if (insulating(layers[s])) {
            b = above ? chosen + 1 : chosen;
            e = chosen + 1;
        } else if (electric(layers[s])) {
            b = above ? chosen + 1 : chosen;
            e = above ? chosen + 2 : chosen;
        } else {  // next to a joining dielectric the pair goes outside its thick electric layer
            b = above ? chosen + 2 : chosen - 1;
            e = above ? chosen + 3 : chosen - 1;
        }
        // A joining dielectric at an end of the list leaves no place outside: refused.
        if (b < 0 || b > n) return;
        layers.insert(layers.begin() + b, new_layer(0, permittivity, thickness));
        if (e < 0 || e > n + 1) {
            layers = backup;
            return;
        }
        Layer hidden = new_layer(1, permittivity, 0.0);
        hidden.hidden = true;
        layers.insert(layers.begin() + e, std::move(hidden));
        layer_to_select = static_cast<int>(b >= e ? b + 1 : b);
    }

    for (size_t i = 0; i + 1 < layers.size(); ++i)
        if (electric(layers[i]) == electric(layers[i + 1])) {
            layers = backup;
            layer_to_select = static_cast<int>(i);
            return;
        }
    if (layers.size() == 1 && electric(layers[0])) {
        layers = backup;
        layer_to_select = static_cast<int>(s);
    }
}
