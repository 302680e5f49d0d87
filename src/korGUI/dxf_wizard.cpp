#include "korGUI/dxf_wizard.h"

#include <wx/dcmemory.h>
#include <wx/filename.h>

#include <cmath>
#include <thread>

#include "gdal_interface/dxf_reader.h"
#include "korGUI/progress_dialog_with_thread.h"
#include "persistence/preferences.h"

namespace {

// Widths the user had before ticking "treat as fill" / "not a laser cut": they come back when
// the box is cleared again, for the rest of the process.
double remembered_zero_width = 0.1;
double remembered_laser_width = 0.1;

constexpr int kPreviewSize = 512;
constexpr int kInset = 128;

wxString number_text(double v) { return wxString::FromCDouble(v); }

bool positive_number(const wxString& s, double& v) {
    double d = 0;
    if (!s.ToCDouble(&d) && !s.ToDouble(&d)) return false;
    if (!(d > 0) || !std::isfinite(d)) return false;
    v = d;
    return true;
}

// One list of the file's layers under its heading: a row "Layer i: name" with its box per name
// (the same name twice gives two rows), named by its index.
void fill_grid(wxPropertyGrid* grid, const std::vector<std::string>& names, const std::vector<bool>& flags) {
    grid->Clear();
    grid->SetColumnCount(2);
    wxPGProperty* heading = grid->Append(new wxPropertyCategory("DXF Layers"));
    heading->SetCell(1, wxPGCell("Include layer?"));
    for (size_t i = 0; i < names.size(); ++i) {
        auto* p = new wxBoolProperty(wxString::Format("Layer %zu: ", i) + wxString::FromUTF8(names[i]),
                                     wxString::Format("%zu", i), flags[i]);
        grid->AppendIn(heading, p);
        p->SetAttribute(wxPG_BOOL_USE_CHECKBOX, true);
    }
    // The names column as wide as its longest label, the boxes beside it.
    grid->SetSplitterLeft(true);
}

}  // namespace

DXF_dialog::DXF_dialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                       long style)
    : wxDialog(parent, id, title, pos, size, style) {
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    auto* left = new wxBoxSizer(wxVERTICAL);
    auto* layers_box = new wxStaticBoxSizer(wxVERTICAL, this, "DXF layers");
    layer_grid = new wxPropertyGrid(layers_box->GetStaticBox(), wxID_ANY, wxDefaultPosition, wxSize(260, 200));
    layers_box->Add(layer_grid, 1, wxEXPAND | wxALL, 2);
    auto* layer_buttons = new wxBoxSizer(wxHORIZONTAL);
    select_all_button = new wxButton(layers_box->GetStaticBox(), wxID_ANY, "Select All");
    select_none_button = new wxButton(layers_box->GetStaticBox(), wxID_ANY, "Select None");
    layer_buttons->Add(select_all_button, 0, wxALL, 2);
    layer_buttons->Add(select_none_button, 0, wxALL, 2);
    layers_box->Add(layer_buttons);
    left->Add(layers_box, 1, wxEXPAND | wxALL, 4);

    auto* form = new wxFlexGridSizer(2, 4, 4);
    auto label = [&](const char* text) { form->Add(new wxStaticText(this, wxID_ANY, text), 0, wxALIGN_CENTER_VERTICAL); };
    label("Units");
    wxString units[] = {"inches", "mm"};
    units_choice = new wxComboBox(this, wxID_ANY, "inches", wxDefaultPosition, wxDefaultSize, 2, units, wxCB_READONLY);
    form->Add(units_choice);
    label("Scale factor:");
    scale_text = new wxTextCtrl(this, wxID_ANY, "1");
    form->Add(scale_text);
    label("Combine selected layers:");
    combine_box = new wxCheckBox(this, wxID_ANY, "");
    combine_box->SetToolTip("All selected layers will be combined into a single layer");
    form->Add(combine_box);
    label("Treat zero width as fill:");
    zero_width_fill_box = new wxCheckBox(this, wxID_ANY, "");
    form->Add(zero_width_fill_box);
    label("Width used for zero width:");
    zero_width_text = new wxTextCtrl(this, wxID_ANY, "0");
    form->Add(zero_width_text);
    label("Connect connected lines:");
    connect_box = new wxCheckBox(this, wxID_ANY, "");
    form->Add(connect_box);
    label("Invert polygons in polygons:");
    invert_box = new wxCheckBox(this, wxID_ANY, "");
    form->Add(invert_box);
    label("Treat background as fill:");
    background_box = new wxCheckBox(this, wxID_ANY, "");
    background_box->Enable(false);
    form->Add(background_box);
    label("Remove duplicated polygons:");
    duplicates_box = new wxCheckBox(this, wxID_ANY, "");
    duplicates_box->SetValue(true);
    form->Add(duplicates_box);
    label("Rotate 90 degrees:");
    rotate_box = new wxCheckBox(this, wxID_ANY, "");
    rotate_box->SetToolTip("Rotate the DXF 90 degrees");
    form->Add(rotate_box);
    left->Add(form, 0, wxALL, 4);
    units_note = new wxStaticText(this, wxID_ANY, "");
    left->Add(units_note, 0, wxALL, 4);
    subtract_button = new wxButton(this, wxID_ANY, "Subtract layers");
    left->Add(subtract_button, 0, wxALL, 4);

    auto* middle = new wxBoxSizer(wxVERTICAL);
    negative_sizer = new wxStaticBoxSizer(wxVERTICAL, this, "Negative layers, select layers to subtract");
    negative_grid = new wxPropertyGrid(negative_sizer->GetStaticBox(), wxID_ANY, wxDefaultPosition, wxSize(260, 200));
    negative_sizer->Add(negative_grid, 1, wxEXPAND | wxALL, 2);
    auto* negative_buttons = new wxBoxSizer(wxHORIZONTAL);
    negative_all_button = new wxButton(negative_sizer->GetStaticBox(), wxID_ANY, "Select All");
    negative_none_button = new wxButton(negative_sizer->GetStaticBox(), wxID_ANY, "Select None");
    negative_buttons->Add(negative_all_button, 0, wxALL, 2);
    negative_buttons->Add(negative_none_button, 0, wxALL, 2);
    negative_sizer->Add(negative_buttons);
    no_laser_box = new wxCheckBox(negative_sizer->GetStaticBox(), wxID_ANY, "Do not treat as laser cut/router");
    negative_sizer->Add(no_laser_box, 0, wxALL, 2);
    auto* laser_row = new wxBoxSizer(wxHORIZONTAL);
    laser_row->Add(new wxStaticText(negative_sizer->GetStaticBox(), wxID_ANY, "Width of laser/router:"), 0,
                   wxALIGN_CENTER_VERTICAL | wxALL, 2);
    laser_text = new wxTextCtrl(negative_sizer->GetStaticBox(), wxID_ANY, "0");
    laser_row->Add(laser_text, 0, wxALL, 2);
    negative_sizer->Add(laser_row);
    middle->Add(negative_sizer, 1, wxEXPAND | wxALL, 4);
    // Wrapped to the column's width: on one line the text made the dialog wider than a 1600
    // pixel screen, which put its layer buttons out of reach.
    auto* intro = new wxStaticText(this, wxID_ANY,
                                   "DXF import wizard: choose the DXF layers that form the layer, the units and scale "
                                   "of the drawing and how lines and polygons are read.");
    intro->Wrap(FromDIP(300));
    middle->Add(intro, 0, wxALL, 4);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    ok_button = new wxButton(this, wxID_OK, "OK");
    cancel_button = new wxButton(this, wxID_CANCEL, "Cancel");
    buttons->Add(ok_button, 0, wxALL, 4);
    buttons->Add(cancel_button, 0, wxALL, 4);
    middle->Add(buttons);

    auto* right = new wxBoxSizer(wxVERTICAL);
    right->Add(new wxStaticText(this, wxID_ANY, "Preview:"), 0, wxALL, 4);
    preview_image = new wxGenericStaticBitmap(this, wxID_ANY, wxBitmap(kPreviewSize, kPreviewSize), wxDefaultPosition,
                                              wxSize(kPreviewSize, kPreviewSize));
    right->Add(preview_image, 0, wxALL, 4);
    status_text = new wxStaticText(this, wxID_ANY, "MyLabel");
    right->Add(status_text, 0, wxALL, 4);

    top->Add(left, 0, wxEXPAND);
    top->Add(middle, 0, wxEXPAND);
    top->Add(right, 0, wxEXPAND);
    SetSizerAndFit(top);

    select_all_button->Bind(wxEVT_BUTTON, &DXF_dialog::on_select_all_layers, this);
    select_none_button->Bind(wxEVT_BUTTON, &DXF_dialog::on_select_no_layers, this);
    subtract_button->Bind(wxEVT_BUTTON, &DXF_dialog::on_subtract_layers, this);
    negative_all_button->Bind(wxEVT_BUTTON, &DXF_dialog::on_select_all_negative, this);
    negative_none_button->Bind(wxEVT_BUTTON, &DXF_dialog::on_select_no_negative, this);
    ok_button->Bind(wxEVT_BUTTON, &DXF_dialog::on_ok, this);
}

DXF_dialog::~DXF_dialog() = default;

DXF_wizard::DXF_wizard(wxWindow* parent, const std::string& path, const DXF_settings& initial,
                       const std::vector<std::string>& names, bool allow_split)
    : DXF_dialog(parent), file_path(path), settings(initial), layer_names(names),
      include_layer(names.size(), false), negative_layer(names.size(), false), allow_layer_split(allow_split),
      self_token(std::make_shared<DXF_wizard*>(this)) {
    if (!settings.is_dxf) settings = detect_dxf_settings(path);
    // A drawing that does not say its unit: the user sees both readings of its size and picks.
    const std::string note = initial.is_dxf ? std::string() : dxf_unit_note(path, names);
    units_note->SetLabel(wxString::FromUTF8(note));
    units_note->Show(!note.empty());
    negative_sizer->ShowItems(false);
    refresh_controls(-1);
    Layout();
    Fit();
    preview_timer = new wxTimer(this);
    Bind(wxEVT_TIMER, &DXF_wizard::on_preview_timer, this, preview_timer->GetId());
    for (wxTextCtrl* t : {scale_text, zero_width_text, laser_text}) t->Bind(wxEVT_TEXT, &DXF_wizard::on_value_changed, this);
    units_choice->Bind(wxEVT_COMBOBOX, &DXF_wizard::on_value_changed, this);
    for (wxCheckBox* c : {combine_box, zero_width_fill_box, connect_box, invert_box, background_box, duplicates_box,
                          rotate_box, no_laser_box})
        c->Bind(wxEVT_CHECKBOX, &DXF_wizard::on_check_box, this);
    layer_grid->Bind(wxEVT_PG_CHANGED, &DXF_wizard::on_layer_list_changed, this);
    negative_grid->Bind(wxEVT_PG_CHANGED, &DXF_wizard::on_layer_list_changed, this);
    preview_image->Bind(wxEVT_MOUSEWHEEL, &DXF_wizard::on_preview_wheel, this);
    // A press that follows the last one quickly comes as a double click: it starts a drag too.
    for (const auto& press : {wxEVT_LEFT_DOWN, wxEVT_LEFT_DCLICK})
        preview_image->Bind(press, &DXF_wizard::on_preview_left_down, this);
    preview_image->Bind(wxEVT_LEFT_UP, &DXF_wizard::on_preview_left_up, this);
    preview_image->Bind(wxEVT_MOTION, &DXF_wizard::on_preview_motion, this);
    preview_image->Bind(wxEVT_RIGHT_DOWN, &DXF_wizard::on_preview_right_down, this);
    request_preview();
}

DXF_wizard::~DXF_wizard() {
    // A render still running finds its generation outdated and posts nothing; a result already
    // queued finds the token expired.
    ++*render_generation;
    self_token.reset();
    if (preview_timer) {
        preview_timer->Stop();
        delete preview_timer;
        preview_timer = nullptr;
    }
    if (preview_image && preview_image->HasCapture()) preview_image->ReleaseMouse();
}

std::vector<DXF_settings> DXF_wizard::get_dxf_settings() const {
    return dxf_settings_entries(settings, layer_names, include_layer, negative_layer, combine_layers, allow_layer_split);
}

void DXF_wizard::refresh_controls(int index) {
    fill_grid(layer_grid, layer_names, include_layer);
    if (wxPGProperty* row = layer_grid->GetPropertyByName(wxString::Format("%d", index))) layer_grid->SelectProperty(row);
    fill_grid(negative_grid, layer_names, negative_layer);
    units_choice->SetSelection(settings.units_inches ? 0 : 1);
    scale_text->ChangeValue(number_text(static_cast<double>(settings.scale)));
    combine_box->SetValue(combine_layers || !allow_layer_split);
    combine_box->Enable(allow_layer_split);
    zero_width_fill_box->SetValue(settings.zero_width_line_width == 0);
    zero_width_text->ChangeValue(number_text(settings.zero_width_line_width));
    connect_box->SetValue(settings.connect_lines);
    invert_box->SetValue(settings.invert_polygons_in_polygons);
    background_box->SetValue(settings.background_as_fill);
    background_box->Enable(settings.invert_polygons_in_polygons);
    duplicates_box->SetValue(settings.remove_duplicates);
    rotate_box->SetValue(settings.rotate_90);
    no_laser_box->SetValue(settings.laser_router_width == 0);
    laser_text->ChangeValue(number_text(settings.laser_router_width));
}

void DXF_wizard::settings_changed() {
    preview_valid = false;
    overview_bitmap = wxImage();
    request_preview();
}

void DXF_wizard::on_select_all_layers(wxCommandEvent&) {
    include_layer.assign(layer_names.size(), true);
    refresh_controls(-1);
    request_preview();
}
void DXF_wizard::on_select_no_layers(wxCommandEvent&) {
    include_layer.assign(layer_names.size(), false);
    refresh_controls(-1);
    request_preview();
}
void DXF_wizard::on_select_all_negative(wxCommandEvent&) {
    negative_layer.assign(layer_names.size(), true);
    refresh_controls(-1);
    request_preview();
}
void DXF_wizard::on_select_no_negative(wxCommandEvent&) {
    negative_layer.assign(layer_names.size(), false);
    refresh_controls(-1);
    request_preview();
}
void DXF_wizard::on_subtract_layers(wxCommandEvent&) {
    negative_sizer->ShowItems(true);
    Layout();
    Fit();
    refresh_controls(-1);
}
void DXF_wizard::on_ok(wxCommandEvent&) { EndModal(wxID_OK); }

void DXF_wizard::on_value_changed(wxCommandEvent&) {
    double v = 0;
    if (positive_number(scale_text->GetValue(), v)) settings.scale = static_cast<float>(v);
    if (positive_number(zero_width_text->GetValue(), v)) settings.zero_width_line_width = v;
    if (positive_number(laser_text->GetValue(), v)) settings.laser_router_width = v;
    settings.units_inches = units_choice->GetSelection() == 0;
    settings_changed();
}

void DXF_wizard::on_check_box(wxCommandEvent& e) {
    wxObject* src = e.GetEventObject();
    if (src == combine_box) {
        combine_layers = combine_box->GetValue();
    } else if (src == zero_width_fill_box) {
        if (zero_width_fill_box->GetValue()) {
            if (settings.zero_width_line_width > 0) remembered_zero_width = settings.zero_width_line_width;
            settings.zero_width_line_width = 0;
        } else {
            settings.zero_width_line_width = remembered_zero_width;
        }
        zero_width_text->ChangeValue(number_text(settings.zero_width_line_width));
    } else if (src == no_laser_box) {
        if (no_laser_box->GetValue()) {
            if (settings.laser_router_width > 0) remembered_laser_width = settings.laser_router_width;
            settings.laser_router_width = 0;
        } else {
            settings.laser_router_width = remembered_laser_width;
        }
        laser_text->ChangeValue(number_text(settings.laser_router_width));
    } else if (src == connect_box) {
        settings.connect_lines = connect_box->GetValue();
    } else if (src == invert_box) {
        settings.invert_polygons_in_polygons = invert_box->GetValue();
        background_box->Enable(settings.invert_polygons_in_polygons);
    } else if (src == background_box) {
        settings.background_as_fill = background_box->GetValue();
    } else if (src == duplicates_box) {
        settings.remove_duplicates = duplicates_box->GetValue();
    } else if (src == rotate_box) {
        settings.rotate_90 = rotate_box->GetValue();
    }
    settings_changed();
}

void DXF_wizard::on_layer_list_changed(wxPropertyGridEvent& e) {
    wxPGProperty* p = e.GetProperty();
    if (!p) return;
    unsigned long index = 0;
    if (p->GetName().ToULong(&index) && index < layer_names.size()) {
        const bool value = p->GetValue().GetBool();
        if (e.GetEventObject() == negative_grid) negative_layer[index] = value;
        else include_layer[index] = value;
    }
    settings_changed();
}

// ---------------------------------------------------------------- preview

void DXF_wizard::show_with_inset(const wxImage& image) {
    wxBitmap bmp(image);
    if (full_inch_per_pixel > 0) {
        wxMemoryDC dc(bmp);
        if (overview_bitmap.IsOk()) {
            dc.DrawBitmap(wxBitmap(overview_bitmap), kPreviewSize - kInset, 0);
        } else {
            dc.SetBrush(*wxBLACK_BRUSH);
            dc.SetPen(*wxWHITE_PEN);
            dc.DrawRectangle(kPreviewSize - kInset, 0, kInset, kInset);
        }
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        dc.SetPen(wxPen(*wxRED, 2));
        const double side = 128 * view_zoom;
        dc.DrawRectangle(static_cast<int>(std::lround(view_pan_x / full_inch_per_pixel * 0.25 + 448 - 64 * view_zoom)),
                         static_cast<int>(std::lround(64 - view_pan_y / full_inch_per_pixel * 0.25 - 64 * view_zoom)),
                         static_cast<int>(std::lround(side)), static_cast<int>(std::lround(side)));
        dc.SetPen(*wxWHITE_PEN);
        dc.DrawLine(kPreviewSize - kInset, 0, kPreviewSize - kInset, kInset);
        dc.DrawLine(kPreviewSize - kInset, kInset, kPreviewSize, kInset);
        dc.SelectObject(wxNullBitmap);
    }
    preview_image->SetBitmap(bmp);
}

void DXF_wizard::request_preview() {
    if (preview_valid && rendered_inch_per_pixel > 0 && preview_bitmap.IsOk()) {
        // The old render, stretched to the new view, until the new one arrives.
        const double r = view_zoom / rendered_zoom;
        const double a = (r - 1) * 256;
        const int s = std::max(1, static_cast<int>(std::lround(512 * r)));
        const int sx = static_cast<int>(std::lround((view_pan_x - rendered_pan_x) / rendered_inch_per_pixel - a));
        const int sy = static_cast<int>(std::lround((rendered_pan_y - view_pan_y) / rendered_inch_per_pixel - a));
        wxImage part(s, s);
        part.SetRGB(wxRect(0, 0, s, s), 0, 0, 0);
        part.Paste(preview_bitmap, -sx, -sy);
        show_with_inset(part.Scale(kPreviewSize, kPreviewSize));
    } else {
        status_text->SetLabel("Rendering preview, please wait...");
    }
    preview_timer->StartOnce(200);
}

void DXF_wizard::on_preview_timer(wxTimerEvent&) {
    if (render_running) {
        render_again = true;
        return;
    }
    render_running = true;
    render_again = false;
    DXF_preview_job job;
    job.entries = get_dxf_settings();
    job.path = file_path;
    job.zoom = view_zoom;
    job.pan_x = view_pan_x;
    job.pan_y = view_pan_y;
    ensure_preferences_loaded();
    job.millimetres = !is_inches;
    job.generation = ++*render_generation;
    std::weak_ptr<DXF_wizard*> token = self_token;
    std::shared_ptr<std::atomic<uint64_t>> counter = render_generation;
    std::thread([job = std::move(job), token, counter] {
        std::optional<DXF_preview_result> r = render_dxf_preview(job, *counter);
        if (!r || !wxTheApp) return;
        wxTheApp->CallAfter([token, result = std::move(*r)] {
            if (std::shared_ptr<DXF_wizard*> alive = token.lock()) (*alive)->apply_preview_result(result);
        });
    }).detach();
}

void DXF_wizard::apply_preview_result(const DXF_preview_result& r) {
    render_running = false;
    if (r.generation == render_generation->load()) {
        view_inch_per_pixel = r.view_inch_per_pixel;
        full_inch_per_pixel = r.full_inch_per_pixel;
        status_text->SetLabel(wxString::FromUTF8(r.text));
        wxImage image(r.width, r.height);
        std::copy(r.pixels.begin(), r.pixels.end(), image.GetData());
        if (r.zoom == 1 && r.pan_x == 0 && r.pan_y == 0)
            overview_bitmap = image.Scale(kInset, kInset, wxIMAGE_QUALITY_BICUBIC);
        else if (!overview_bitmap.IsOk())
            overview_bitmap = image.Scale(kInset, kInset, wxIMAGE_QUALITY_NEAREST);
        preview_bitmap = image;
        rendered_zoom = r.zoom;
        rendered_pan_x = r.pan_x;
        rendered_pan_y = r.pan_y;
        rendered_inch_per_pixel = r.view_inch_per_pixel;
        preview_valid = true;
        show_with_inset(image);
        ++renders_applied;
        Layout();
    }
    if (render_again) preview_timer->StartOnce(10);
}

void DXF_wizard::on_preview_wheel(wxMouseEvent& e) {
    if (!(view_inch_per_pixel > 0)) return;
    const bool in = e.GetWheelRotation() > 0;
    const double factor = in ? 0.85 : 1.15, shift = in ? 0.15 : -0.15;
    const double zoom = factor * view_zoom;
    if (zoom < 0.0002 || zoom > 20) return;
    view_zoom = zoom;
    view_pan_x += (e.GetX() - 256) * view_inch_per_pixel * shift;
    view_pan_y += (256 - e.GetY()) * view_inch_per_pixel * shift;
    request_preview();
}

void DXF_wizard::set_overview_pan(int x, int y) {
    view_pan_x = ((x - 384) * 4 - 256) * full_inch_per_pixel;
    view_pan_y = (256 - 4 * y) * full_inch_per_pixel;
}

void DXF_wizard::on_preview_left_down(wxMouseEvent& e) {
    const int x = e.GetX(), y = e.GetY();
    if (x >= 384 && x <= 512 && y >= 0 && y <= 128 && full_inch_per_pixel > 0) {
        dragging_overview = true;
        if (!preview_image->HasCapture()) preview_image->CaptureMouse();
        set_overview_pan(x, y);
        request_preview();
    } else {
        dragging_view = true;
        last_mouse_position = e.GetPosition();
        if (!preview_image->HasCapture()) preview_image->CaptureMouse();
    }
}

void DXF_wizard::on_preview_left_up(wxMouseEvent&) {
    if (preview_image->HasCapture()) preview_image->ReleaseMouse();
    dragging_view = dragging_overview = false;
}

void DXF_wizard::on_preview_motion(wxMouseEvent& e) {
    if (dragging_overview) {
        set_overview_pan(std::clamp(e.GetX(), 384, 512), std::clamp(e.GetY(), 0, 128));
        request_preview();
    } else if (dragging_view && e.ButtonIsDown(wxMOUSE_BTN_ANY) && view_inch_per_pixel > 0) {
        const wxPoint d = e.GetPosition() - last_mouse_position;
        last_mouse_position = e.GetPosition();
        view_pan_x -= d.x * view_inch_per_pixel;
        view_pan_y += d.y * view_inch_per_pixel;
        request_preview();
    }
}

void DXF_wizard::on_preview_right_down(wxMouseEvent&) {
    view_zoom = 1;
    view_pan_x = view_pan_y = 0;
    request_preview();
}

namespace {

// The parse of one drawing as a job of the progress dialog, whose Cancel (the job's done flag)
// stops it.
class Dxf_read_job : public Threadable_Object, public Progress_On_Demand {
public:
    static constexpr int kSteps = 1000;
    explicit Dxf_read_job(const std::string& p) : path(p) { watch.cancel = &done; }
    int run() override {
        if (load_dxf_document(path, nullptr, &watch)) read = get_dxf_layer_names(path, names);
        done = true;
        return -1;
    }
    int get_progress_max() override { return kSteps; }
    int current_progress() const override {
        const uint64_t total = watch.total.load(std::memory_order_relaxed);
        if (total == 0) return 0;
        return static_cast<int>(watch.done.load(std::memory_order_relaxed) * kSteps / total);
    }

    const std::string path;
    Dxf_read_watch watch;
    bool read = false;
    std::vector<std::string> names;
};

}  // namespace

Dxf_file_read read_dxf_layer_names(wxWindow* parent, const std::string& path, std::vector<std::string>& names) {
    names.clear();
    if (!looks_like_dxf_file(path)) return Dxf_file_read::not_dxf;
    Dxf_read_job job(path);
    const wxString name = wxFileName(wxString::FromUTF8(path)).GetFullName();
    {
        Progress_Dialog_With_Thread dialog(&job, "Reading DXF", "Reading DXF drawing",
                                           "Reading the DXF drawing " + name, Dxf_read_job::kSteps, parent,
                                           wxPD_CAN_ABORT | wxPD_APP_MODAL | wxPD_AUTO_HIDE);
        dialog.ShowModal();
        if (dialog.WasCancelled() || job.watch.cancelled) return Dxf_file_read::cancelled;
        // Without a worker thread the drawing is still read, here.
        if (dialog.start_failed) job.run();
        if (dialog.job_exception) return Dxf_file_read::not_dxf;
    }
    if (!job.read) return Dxf_file_read::not_dxf;
    names = std::move(job.names);
    return Dxf_file_read::read;
}
