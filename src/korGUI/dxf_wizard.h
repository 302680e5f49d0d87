// The DXF import dialog: which DXF layers make up a layer and which are cut out of it, units,
// scale and the interpretation switches, with a live colour preview rendered on worker threads.
#pragma once

#include <wx/wx.h>
#include <wx/generic/statbmpg.h>
#include <wx/propgrid/propgrid.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "dxf_settings.h"
#include "gdal_interface/dxf_preview.h"

// The form: controls and the six button handlers, whose base versions pass the event on.
class DXF_dialog : public wxDialog {
public:
    DXF_dialog(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxEmptyString,
               const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
               long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    ~DXF_dialog() override;

    wxPropertyGrid* layer_grid = nullptr;
    wxButton* select_all_button = nullptr;
    wxButton* select_none_button = nullptr;
    wxComboBox* units_choice = nullptr;
    wxTextCtrl* scale_text = nullptr;
    // Shown when the drawing states no unit: its size in both readings.
    wxStaticText* units_note = nullptr;
    wxCheckBox* combine_box = nullptr;
    wxCheckBox* zero_width_fill_box = nullptr;
    wxTextCtrl* zero_width_text = nullptr;
    wxCheckBox* connect_box = nullptr;
    wxCheckBox* invert_box = nullptr;
    wxCheckBox* background_box = nullptr;
    wxCheckBox* duplicates_box = nullptr;
    wxCheckBox* rotate_box = nullptr;
    wxButton* subtract_button = nullptr;
    wxStaticBoxSizer* negative_sizer = nullptr;
    wxPropertyGrid* negative_grid = nullptr;
    wxButton* negative_all_button = nullptr;
    wxButton* negative_none_button = nullptr;
    wxCheckBox* no_laser_box = nullptr;
    wxTextCtrl* laser_text = nullptr;
    wxButton* ok_button = nullptr;
    wxButton* cancel_button = nullptr;
    // Drawn by the program in a window of its own: the toolkit's native picture has no window of
    // its own and gets no presses, moves or wheel turns, by which the preview pans and zooms.
    wxGenericStaticBitmap* preview_image = nullptr;
    wxStaticText* status_text = nullptr;

protected:
    virtual void on_select_all_layers(wxCommandEvent& e) { e.Skip(); }
    virtual void on_select_no_layers(wxCommandEvent& e) { e.Skip(); }
    virtual void on_subtract_layers(wxCommandEvent& e) { e.Skip(); }
    virtual void on_select_all_negative(wxCommandEvent& e) { e.Skip(); }
    virtual void on_select_no_negative(wxCommandEvent& e) { e.Skip(); }
    virtual void on_ok(wxCommandEvent& e) { e.Skip(); }
};

class DXF_wizard : public DXF_dialog {
public:
    DXF_wizard(wxWindow* parent, const std::string& path, const DXF_settings& settings,
               const std::vector<std::string>& layer_names, bool allow_layer_split);
    ~DXF_wizard() override;

    // One record per stack-up layer the caller creates (see dxf_settings_entries).
    std::vector<DXF_settings> get_dxf_settings() const;
    void refresh_controls(int index);
    void request_preview();

    std::string file_path;
    DXF_settings settings;
    std::vector<std::string> layer_names;
    std::vector<bool> include_layer, negative_layer;
    bool combine_layers = false;
    bool allow_layer_split = false;

    // Preview state (GUI thread only, but for the shared generation counter).
    double view_zoom = 1, view_pan_x = 0, view_pan_y = 0;
    double view_inch_per_pixel = 0, full_inch_per_pixel = 0;
    double rendered_zoom = 1, rendered_pan_x = 0, rendered_pan_y = 0, rendered_inch_per_pixel = -1;
    bool preview_valid = false, render_again = false, dragging_view = false, dragging_overview = false;
    std::atomic<bool> render_running{false};
    wxPoint last_mouse_position{0, 0};
    wxImage preview_bitmap, overview_bitmap;
    std::shared_ptr<std::atomic<uint64_t>> render_generation = std::make_shared<std::atomic<uint64_t>>(0);
    wxTimer* preview_timer = nullptr;
    int renders_applied = 0;  // results shown so far

protected:
    void on_select_all_layers(wxCommandEvent& e) override;
    void on_select_no_layers(wxCommandEvent& e) override;
    void on_subtract_layers(wxCommandEvent& e) override;
    void on_select_all_negative(wxCommandEvent& e) override;
    void on_select_no_negative(wxCommandEvent& e) override;
    void on_ok(wxCommandEvent& e) override;

private:
    void on_value_changed(wxCommandEvent& e);
    void on_check_box(wxCommandEvent& e);
    void on_layer_list_changed(wxPropertyGridEvent& e);
    void on_preview_timer(wxTimerEvent& e);
    void on_preview_wheel(wxMouseEvent& e);
    void on_preview_left_down(wxMouseEvent& e);
    void on_preview_left_up(wxMouseEvent& e);
    void on_preview_motion(wxMouseEvent& e);
    void on_preview_right_down(wxMouseEvent& e);
    void settings_changed();
    void apply_preview_result(const DXF_preview_result& r);
    void show_with_inset(const wxImage& image);
    void set_overview_pan(int x, int y);

    // Lives as long as the dialog: results of renders that end later find it expired.
    std::shared_ptr<DXF_wizard*> self_token;
};

// What became of reading a chosen file as a DXF drawing.
enum class Dxf_file_read { not_dxf, read, cancelled };

// The DXF layer names of the file at `path`, for the DXF wizard. A file that starts like a DXF
// drawing is parsed on a worker thread behind a progress dialog with Cancel ("Reading the DXF
// drawing <name>"), so that the window keeps repainting; the parse is then kept for the steps
// that follow (the wizard's units and preview, bounds, rasterising). Cancel stops the parse and
// gives `cancelled`, without a message: the caller adds nothing. A file that is no DXF, or a
// drawing that does not read, gives `not_dxf` (the design-file readers then say why).
Dxf_file_read read_dxf_layer_names(wxWindow* parent, const std::string& path, std::vector<std::string>& names);
