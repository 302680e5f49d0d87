// The start picture: while the edited stack-up is still (nearly) empty - at most two layers and
// no 3D model - the view shows a picture of the program with three link buttons
// along its bottom edge (tutorial, user guide, home page). It lies behind the view's other
// windows, so that they stay usable.
#include <GL/glew.h>

#include <imgui.h>
#include <wx/image.h>
#include <wx/log.h>

#include <iostream>

#include "korGL/korGL.h"
#include "korGL/view_overlays.h"
#include "korGUI/gui_resources.h"
#include "overworld_manager.h"
#include "world.h"

namespace {

constexpr int picture_width = 800, picture_height = 600;

struct Start_Picture {
    unsigned texture = 0;
    bool tried = false;
    bool seen_once = false;
    int last_button = -1;
};
Start_Picture start;

// The picture as an RGBA8 texture, made on first use; 0 when the file cannot be read.
unsigned start_texture() {
    if (start.tried) return start.texture;
    start.tried = true;
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
    const wxString path = resources_folder() + "/start_picture.png";
    wxImage image;
    {
        wxLogNull quiet;
        image.LoadFile(path, wxBITMAP_TYPE_PNG);
    }
    if (!image.IsOk() || image.GetWidth() != picture_width || image.GetHeight() != picture_height) {
        std::cerr << "Cannot read the start picture " << path.utf8_string() << "\n";
        return 0;
    }
    std::vector<unsigned char> rgba(static_cast<size_t>(picture_width * picture_height * 4));
    const unsigned char* rgb = image.GetData();
    const unsigned char* alpha = image.HasAlpha() ? image.GetAlpha() : nullptr;
    for (size_t i = 0; i < static_cast<size_t>(picture_width * picture_height); ++i) {
        rgba[4 * i] = rgb[3 * i];
        rgba[4 * i + 1] = rgb[3 * i + 1];
        rgba[4 * i + 2] = rgb[3 * i + 2];
        rgba[4 * i + 3] = alpha != nullptr ? alpha[i] : 255;
    }
    glGenTextures(1, &start.texture);
    glBindTexture(GL_TEXTURE_2D, start.texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, picture_width, picture_height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return start.texture;
}

void draw_start_picture(korGL& view) {
    // "Nearly empty": at most two layers (the view of a layer once stood for three objects, so
    // this was "six layer objects"; ours are made per region) and no 3D model.
    // Not under the crosstalk analyser, which fills the view and takes its clicks.
    if (view.world == nullptr || !view.show_modified_stackup || view.crosstalk_covers_view()) return;
    const World& edited = view.world->get_modified_stackup();
    if (edited.get_number_of_layers() > 2 || !edited.world_models.empty()) return;
    // The first such frame only notes it: a project being loaded passes through an empty one.
    if (!start.seen_once) {
        start.seen_once = true;
        return;
    }
    const unsigned texture = start_texture();
    if (texture == 0) return;
    const float w = static_cast<float>(view.get_view_width()), h = static_cast<float>(view.get_view_height());
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(w, h));
    ImGui::Begin("startbackground", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus);
    const ImVec2 o(static_cast<float>(static_cast<int>((w - picture_width) / 2)), static_cast<float>(static_cast<int>((h - picture_height) / 2)));
    ImGui::SetCursorPos(o);
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture)), ImVec2(picture_width, picture_height));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetWindowPos();
    const char* title = "Korvel";
    const char* hint = "Open a project or add layers to begin";
    ImGui::SetWindowFontScale(2.0f);
    const ImVec2 title_size = ImGui::CalcTextSize(title);
    dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(origin.x + o.x + (picture_width - title_size.x) / 2, origin.y + o.y + 52),
                IM_COL32(30, 60, 100, 255), title);
    ImGui::SetWindowFontScale(1.0f);
    const ImVec2 hint_size = ImGui::CalcTextSize(hint);
    dl->AddText(ImVec2(origin.x + o.x + (picture_width - hint_size.x) / 2, origin.y + o.y + 92), IM_COL32(30, 60, 100, 255), hint);

    struct Link {
        const char* id;
        const char* label;
        const char* setting;
        float x, width;
    };
    static const Link links[3] = {{"tutorial_button", "Tutorial", "KORVEL_TUTORIAL_URL", 300, 80},
                                  {"userguide_button", "User guide", "KORVEL_DOCUMENTATION_URL", 430, 100},
                                  {"korvel_button", "Korvel home", "KORVEL_WEB_SITE", 560, 112}};
    for (int i = 0; i < 3; ++i) {
        const Link& l = links[i];
        ImGui::SetCursorPos(ImVec2(o.x + l.x, o.y + 574));
        const bool pressed = ImGui::InvisibleButton(l.id, ImVec2(l.width, 24));
        log_overlay_item(l.id);
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        const ImVec2 ts = ImGui::CalcTextSize(l.label);
        dl->AddText(ImVec2((a.x + b.x - ts.x) / 2, (a.y + b.y - ts.y) / 2), IM_COL32(255, 255, 255, 255), l.label);
        if (!pressed) continue;
        // A second press of the button that opened its page last only forgets it.
        if (start.last_button == i) {
            start.last_button = -1;
            continue;
        }
        start.last_button = i;
        const wxString address = setting_address(l.setting);
        if (address.empty()) continue;
        wxCommandEvent event(view_evt_open_web_page);
        event.SetString(address);
        view.post_to_self(event);
    }
    ImGui::End();
}

}  // namespace

void register_start_picture() { korGL::register_overlay_window("Start picture", 5, draw_start_picture); }
