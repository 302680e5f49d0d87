// "Save current view" and "Load previously saved view": one camera of the view kept in
// "saved_view.xml" in the user's data folder, as a cereal XML archive of eight floats.
#include <wx/msgdlg.h>

#include <cereal/archives/xml.hpp>
#include <cereal/cereal.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "debug_output.h"
#include "korGL/korGL.h"
#include "korGUI/kor_gui_main_frame.h"
#include "persistence/atomic_file.h"
#include "persistence/preferences.h"

namespace {

// The stored camera; 17 significant digits bring every float back bit for bit.
struct korGL_view {
    korGL::Camera camera;

    template <class Archive>
    void serialize(Archive& ar, std::uint32_t /*version: every version reads alike*/) {
        ar(cereal::make_nvp("lookFrom.x", camera.look_from[0]), cereal::make_nvp("lookFrom.y", camera.look_from[1]),
           cereal::make_nvp("lookFrom.z", camera.look_from[2]),
           cereal::make_nvp("object_position.x", camera.object_position[0]),
           cereal::make_nvp("object_position.y", camera.object_position[1]),
           cereal::make_nvp("object_position.z", camera.object_position[2]),
           cereal::make_nvp("object_rot_y", camera.object_rot_y), cereal::make_nvp("object_rot_x", camera.object_rot_x));
    }
};

}  // namespace

CEREAL_CLASS_VERSION(korGL_view, 1)

// The path of "saved_view.xml", beside "preferences.xml"; the folder is made when missing.
std::string get_saved_view_path() {
    const std::filesystem::path folder = std::filesystem::path(get_preferences_path()).parent_path();
    std::error_code ignored;
    // The data folder is the user's own: a folder made here is readable by its owner only.
    if (!std::filesystem::exists(folder, ignored) && std::filesystem::create_directories(folder, ignored))
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
    return (folder / "saved_view.xml").string();
}

void korGUIMainFrame::on_save_current_view(wxCommandEvent&) {
    debug_out() << "Save view" << std::endl;
    if (view == nullptr) return;
    const std::string path = get_saved_view_path();
    std::string reason;
    const bool saved = write_file_atomically(
        path,
        [&](std::ostream& out) {
            korGL_view record{view->get_camera()};
            cereal::XMLOutputArchive archive(out);
            archive(record);
        },
        reason);
    if (!saved) std::cout << reason << std::endl;
    view->Refresh(true);
}

void korGUIMainFrame::on_load_saved_view(wxCommandEvent& event) {
    debug_out() << "Load view" << std::endl;
    if (view == nullptr) return;
    const std::string path = get_saved_view_path();
    if (!std::ifstream(path)) on_save_current_view(event);
    std::ifstream in(path);
    if (in) {
        // Read whole before anything is applied: a damaged file changes nothing.
        korGL_view record{view->get_camera()};
        try {
            cereal::XMLInputArchive archive(in);
            archive(record);
            view->set_world_and_view(this, record.camera);
        } catch (const std::exception& e) {
            wxMessageBox("Could not load the saved view from " + wxString::FromUTF8(path.c_str()) + "\n" +
                             wxString::FromUTF8(e.what()),
                         "Message", wxOK, this);
        }
    }
    view->Refresh(true);
}
