// The layer menu of the project tree (rename, mirror, invert, move, design files, clear, save,
// silkscreen, reverse the layer order, draw) and the results menu (copy the selected rows, toggle
// floating electrodes). Every layer command edits the edited stack-up only; "Apply Changes" takes
// it to the simulation.
#include "korGUI/main_window_layer_menu.h"

#include <wx/busyinfo.h>
#include <wx/clipbrd.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>
#include <wx/textdlg.h>
#include <wx/utils.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "cube_overworld.h"
#include "debug_output.h"
#include "floating_random_walk.h"
#include "gdal_interface/dxf_reader.h"
#include "gdal_interface/layer_export.h"
#include "import/design_files.h"
#include "korGL/korGL.h"
#include "korGUI/dxf_wizard.h"
#include "korGUI/editing_menu.h"
#include "korGUI/gui_resources.h"
#include "korGUI/kor_gui_main_frame.h"
#include "korGUI/layer_refresh.h"
#include "korGUI/progress_dialog_with_thread.h"
#include "persistence/atomic_file.h"
#include "persistence/preferences.h"
#include "world.h"
#include "temporary_file.h"

namespace {

// A whole decimal integer, nothing before or after it.
bool whole_integer(const wxString& text, long& n) {
    if (text.empty()) return false;
    const wxScopedCharBuffer b = text.utf8_str();
    char* end = nullptr;
    errno = 0;
    n = std::strtol(b.data(), &end, 10);
    return end != b.data() && *end == '\0' && errno == 0;
}

wxPGProperty* main_parent(wxPGProperty* p) {
    while (p->GetParent() != nullptr && !p->GetParent()->IsCategory() && !p->GetParent()->IsRoot()) p = p->GetParent();
    return p;
}

void show_message(wxWindow* parent, const wxString& text) {
    wxMessageDialog box(parent, text, "Message", wxOK | wxICON_INFORMATION);
    box.ShowModal();
}

// "Open file" for a design or silkscreen file, then the DXF wizard when the file is a DXF.
// The settings list holds one default record for other files, the wizard's records for a DXF
// (none when the reading or the wizard was cancelled). False when the file dialog was cancelled.
bool choose_design_file(wxWindow* parent, std::string& path, std::vector<DXF_settings>& settings) {
    wxFileDialog open(parent, "Open file", "", "", "All files|*.*", wxFD_OPEN);
    if (open.ShowModal() != wxID_OK) return false;
    path = file_dialog_path(open).utf8_string();
    settings.assign(1, DXF_settings{});
    std::vector<std::string> names;
    const Dxf_file_read read = read_dxf_layer_names(parent, path, names);
    if (read == Dxf_file_read::cancelled) settings.clear();
    if (read == Dxf_file_read::read) {
        DXF_wizard wizard(parent, path, settings.front(), names, false);
        if (wizard.ShowModal() == wxID_OK) settings = wizard.get_dxf_settings();
        else settings.clear();
    }
    return true;
}

std::string replace_all(std::string s, char from, char to) {
    std::replace(s.begin(), s.end(), from, to);
    return s;
}

}  // namespace

std::string menu_client_text(wxMenu* menu) {
    while (menu != nullptr) {
        if (auto* data = dynamic_cast<wxStringClientData*>(menu->GetClientObject())) return data->GetData().utf8_string();
        menu = menu->GetParent();
    }
    return {};
}

std::string selected_results_text(wxPropertyGrid& grid, bool with_touch, bool decimal_comma) {
    std::string text;
    for (wxPGProperty* row : grid.GetSelectedProperties()) {
        std::string value = row->GetValueAsString().utf8_string();
        if (with_touch) value += "\t" + row->GetCell(2).GetText().utf8_string();
        value = decimal_comma ? replace_all(value, '.', ',') : replace_all(value, ',', '.');
        text += row->GetLabel().utf8_string() + "\t" + value + "\n";
    }
    return text;
}

long long batch_rename_start(const std::vector<std::string>& names, const std::string& prefix) {
    long long start = 0;
    for (const std::string& name : names) {
        const size_t at = name.find(prefix);
        if (at == std::string::npos) continue;
        const char* rest = name.c_str() + at + prefix.size();
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(rest, &end, 10);
        if (end == rest || errno == ERANGE || v < INT_MIN || v > INT_MAX) continue;  // no number, or too large
        if (v >= start) start = static_cast<long long>(v) + 1;
    }
    return start;
}

void korGUIMainFrame::on_layer_menu_item(wxCommandEvent& event) {
    if (run_editing_menu_item(*this, event)) return;
    const int id = event.GetId();
    auto* menu = dynamic_cast<wxMenu*>(event.GetEventObject());

    // The results menu: rows of the results grid.
    wxPropertyGrid* results = m_results_prop_grid_manager->GetGrid();
    if (id == 2014) {
        debug_out() << "save_to_clipboard" << std::endl;
        const std::string text =
            selected_results_text(*results, get_active_stackup().finger_probe.enabled, use_comma_decimal_separator);
        debug_out() << text;
        if (wxTheClipboard->Open()) {
            wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text.c_str())));
            wxTheClipboard->Close();
            wxTheClipboard->Flush();
        }
        return;
    }
    if (id == 2016) {
        std::vector<long> chosen;
        for (wxPGProperty* row : results->GetSelectedProperties()) {
            long i = 0;
            if (whole_integer(row->GetName(), i)) chosen.push_back(i);
        }
        toggle_floating_electrodes(chosen);
        return;
    }

    // The layer menu: the layer's group in the tree names the layer index.
    World& world = get_modified_stackup();
    wxPGProperty* clicked = m_stackup_prop_grid->GetPropertyByName(wxString::FromUTF8(menu_client_text(menu).c_str()));
    long index = -1;
    if (clicked == nullptr || !whole_integer(main_parent(clicked)->GetName(), index) || index < 0 ||
        index >= world.get_number_of_layers())
        return;
    const int32_t n = static_cast<int32_t>(index);
    Layer& layer = world.layers[static_cast<size_t>(n)];

    auto common_end = [this]() {
        set_stackup_changed(true);
        build_project_tree();
        get_modified_stackup().stackup_changed = stackup_changed;
    };

    switch (id) {
        case 2013: {
            wxTextEntryDialog ask(this, "New name for layer", "Rename layer", wxString::FromUTF8(layer.name.c_str()),
                                  wxOK | wxCANCEL | wxCENTRE);
            if (ask.ShowModal() == wxID_OK) layer.name = ask.GetValue().utf8_string();
            common_end();
            return;
        }
        case 2001:  // around the x-axis: the rows change places
            layer.mirror_y_pixels();
            layer.mirror_x = !layer.mirror_x;
            layer.editor.set_bitmap(make_editor_bitmap(world, layer));
            if (layer.mirror_x) {
                layer.mirror_extent_y_min = world.y_min;
                layer.mirror_extent_y_max = world.y_max;
            }
            common_end();
            return;
        case 2002:  // around the y-axis: each row is reversed
            layer.mirror_x_pixels();
            layer.mirror_y = !layer.mirror_y;
            layer.editor.set_bitmap(make_editor_bitmap(world, layer));
            if (layer.mirror_y) {
                layer.mirror_extent_x_min = world.x_min;
                layer.mirror_extent_x_max = world.x_max;
            }
            common_end();
            return;
        case 2005: {
            // The layer is made again with the new flag, as a refresh makes it: a negative plane
            // is metal only within its files' drawing, never over the whole board; a layer of
            // editor strokes alone is the board window, metal when inverted, with the strokes on
            // it. A layer none of whose files can be read has only its raster, flipped whole.
            layer.inverted = !layer.inverted;
            bool read_again = false;
            std::vector<std::string> unreadable;
            try {
                run_with_please_wait(this, "Extracting data from Gerber", [&] {
                    read_again = refresh_layer_from_design_files(
                        world, layer, [&](const std::string& path, const std::string&) { unreadable.push_back(path); });
                });
            } catch (const std::exception& e) {
                std::cerr << "Rasterizing layer \"" << layer.name << "\": " << e.what() << std::endl;
            }
            if (!read_again)
                layer.invert();
            else if (!unreadable.empty())  // read from its other files, as a refresh reads it: say which were not
                show_message(this, wxString::FromUTF8(unreadable_design_files_text(unreadable).c_str()));
            common_end();
            return;
        }
        case 2003:
            layer.editor = Editor();
            layer.clear();
            common_end();
            return;
        case 2026:
        case 2029: {
            std::string path;
            std::vector<DXF_settings> settings;
            if (choose_design_file(this, path, settings) && settings.size() == 1) {
                std::vector<uint8_t> raster;
                int32_t width = 0, height = 0;
                // A further file is read in its own number format, settled for it alone.
                Drill_settings drill = id == 2026 ? layer.drill_settings : Drill_settings{};
                const double dpi = world.dpi;
                if (id == 2026) world.dpi = 600.0;  // a silkscreen is kept at 600 pixels per inch
                bool ok = false;
                try {
                    run_with_please_wait(this, "Extracting data from Gerber", [&] {
                        ok = rasterize_design_file(path, world, raster, width, height, settings.front(), drill,
                                                   layer.x_offset, layer.y_offset, layer.mirror_x, layer.mirror_y,
                                                   layer.mirror_extent_x_min, layer.mirror_extent_x_max,
                                                   layer.mirror_extent_y_min, layer.mirror_extent_y_max);
                    });
                } catch (const std::exception& e) {
                    std::cerr << "Rasterizing " << path << ": " << e.what() << std::endl;
                }
                world.dpi = dpi;
                if (id == 2026) {
                    if (ok) {
                        layer.silkscreen.assign(raster.size(), false);
                        for (size_t k = 0; k < raster.size(); ++k) layer.silkscreen[k] = raster[k] != 0;
                        layer.silkscreen_width = width;
                        layer.silkscreen_height = height;
                    } else {
                        show_message(this, "The selected file could not be used as a silkscreen.\n"
                                           "Are you sure it is a Gerber or Drill file?");
                    }
                } else if (ok) {
                    layer.add_source_file(path, &drill);
                    world.layers_need_rasterizing = true;
                } else {
                    show_message(this, "The selected file could not be used as a design file.\n"
                                       "Are you sure it is a DXF, Gerber or Drill file?");
                }
            }
            common_end();
            return;
        }
        case 2027:
            layer.silkscreen.clear();
            layer.silkscreen_width = 0;
            layer.silkscreen_height = 0;
            common_end();
            return;
        case 2007: {
            bool export_raster = true;
            if (!layer.source_bytes.empty()) {
                const bool edited = layer.editor.applied_count != 0;
                wxMessageDialog ask(this,
                                    edited ? "This layer has been edited within Korvel\nWould you like to also export the "
                                             "changes?\nSelect No to save the original file"
                                           : "Would you like to re-encode the file, for example to save a DXF as a Gerber "
                                             "or the other way around?\nSelect No to save the original file",
                                    edited ? "Save with changes?" : "Save in other format?",
                                    wxYES_NO | wxICON_QUESTION);
                export_raster = ask.ShowModal() == wxID_YES;
            }
            wxFileDialog save(this, "Save Layer Contents As", "", "",
                              export_raster ? "Gerber files (*.gbr)|*.gbr|PNG files (*.png)|*.png" : "*.*",
                              wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
            if (save.ShowModal() != wxID_OK) break;
            const std::string path = file_dialog_path(save).utf8_string();
            std::string reason;
            if (!export_raster) {
                const auto write = [&](std::ostream& out) {
                    out.write(layer.source_bytes.data(), static_cast<std::streamsize>(layer.source_bytes.size()));
                };
                if (!write_file_atomically(path, write, reason))
                    show_message(this, write_failure_message(wxString::FromUTF8(path.c_str()), reason));
                break;
            }
            Export_result result;
            {
                wxBusyCursor busy;
                // The format follows the chosen filter, whatever the name's extension says.
                result = save.GetFilterIndex() == 0
                             ? export_layer_as_gerber(layer, path, default_gerber_converter_path(), &world)
                             : save_layer_as_png(layer, path);
            }
            if (!result.ok)
                show_message(this, wxString::FromUTF8(("Could not write " + path + "\n" + result.message).c_str()));
            break;
        }
        case 2041: {
            std::string error;
            const Temporary_file copy(layer.source_bytes, error);
            const std::string& temp = copy.path;
            if (temp.empty()) {
                std::cerr << error << std::endl;
                common_end();
                return;
            }
            double x_min = 0, x_max = 0, y_min = 0, y_max = 0;
            bool valid = false;
            // The file's polarity would come back through `negative`; the user's invert flag stays
            // as it is, so the raster and the flag keep agreeing.
            bool negative = layer.inverted;
            Drill_settings drill = layer.drill_settings;
            try {
                run_with_please_wait(this, "Extracting size from Gerber", [&] {
                    get_design_file_bounds(temp, x_min, x_max, y_min, y_max, valid, negative, layer.dxf_settings, drill,
                                           nullptr, &world);
                });
            } catch (const std::exception& e) {
                std::cerr << "Measuring the layer's design: " << e.what() << std::endl;
                valid = false;
            }
            if (valid) {
                layer.x_offset = x_min - world.x_min;
                layer.y_offset = y_min - world.y_min;
                debug_out() << "xmin: " << x_min << " ymin: " << y_min << " x_offset: " << layer.x_offset
                            << " y_offset: " << layer.y_offset << std::endl;
                world.layers_need_rasterizing = true;
            }
            common_end();
            return;
        }
        case 2042:
            std::reverse(world.layers.begin(), world.layers.end());
            build_project_tree();
            common_end();
            return;
        default:
            return;
    }
    get_modified_stackup().stackup_changed = stackup_changed;
}
