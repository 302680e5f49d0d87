// The Device menu: switching the profile, storing and loading ".device" files, vendor profiles.
#include <wx/textdlg.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "gui_harness.h"
#include "persistence/device_profile_file.h"

using namespace gui_test;
namespace fs = std::filesystem;

namespace {

bool device_page_shown(korGUIMainFrame& w) { return w.m_side_notebook->GetPageIndex(w.m_device_profile_page) != wxNOT_FOUND; }

fs::path work_folder() {
    const fs::path folder = fs::path(std::getenv("XDG_DATA_HOME")) / "devices";
    fs::create_directories(folder);
    return folder;
}

}  // namespace

TEST_F(Main_Window_Test, EnablingTwiceRestoresThePage) {
    korGUIMainFrame& w = start();
    const bool before = w.get_device_profile_active();
    ASSERT_EQ(device_page_shown(w), before);
    click_menu(w, {"Device", "Enable/disable device profile"});
    EXPECT_NE(w.get_device_profile_active(), before);
    EXPECT_NE(device_page_shown(w), before);
    click_menu(w, {"Device", "Enable/disable device profile"});
    EXPECT_EQ(w.get_device_profile_active(), before);
    EXPECT_EQ(device_page_shown(w), before);
}

TEST_F(Main_Window_Test, StoreThenLoadGivesTheProfileBackAndADamagedFileChangesNothing) {
    korGUIMainFrame& w = start();
    click_menu(w, {"Device", "Enable/disable device profile"});
    ASSERT_TRUE(w.get_device_profile_active());
    // Name and address through their buttons; a cancelled edit keeps the old name.
    Dialog_Answer name{"Input Text", "", wxID_OK};
    name.act = [](wxDialog& d) { dynamic_cast<wxTextEntryDialog&>(d).SetValue("Controller X"); };
    dialogs.expect(name);
    click(*w.m_device_identifier_button);
    Dialog_Answer cancelled{"Input Text", "", wxID_CANCEL};
    dialogs.expect(cancelled);
    click(*w.m_device_identifier_button);
    Dialog_Answer address{"Input URL", "", wxID_OK};
    address.act = [](wxDialog& d) { dynamic_cast<wxTextEntryDialog&>(d).SetValue("https://example.org/x"); };
    dialogs.expect(address);
    click(*w.m_device_documentation_button);
    Device_Profile& profile = w.get_device_profile();
    EXPECT_EQ(profile.device_profile_identifier_string, "Controller X");
    EXPECT_EQ(text_of(w.m_device_identifier_label->GetLabel()), "Controller X");
    profile.max_capacitance = 4.5e-11;
    profile.min_detectable_capacitance = 2.5e-13;
    const Device_Profile stored = profile;

    // A bare name gets ".device".
    const std::string bare = (work_folder() / "controller").string();
    std::string wildcard;
    Dialog_Answer save{"Save Device Profile As _?", "", wxID_OK, std::nullopt, bare};
    save.act = [&wildcard](wxDialog& d) { wildcard = text_of(dynamic_cast<wxFileDialog&>(d).GetWildcard()); };
    dialogs.expect(save);
    click_menu(w, {"Device", "Store..."});
    EXPECT_EQ(wildcard, "Device Profile (*.device)|*.device");
    const std::string file = bare + ".device";
    ASSERT_TRUE(fs::exists(file));

    profile.device_profile_identifier_string = "changed";
    profile.device_profile_url_string = "https://example.org/changed";
    profile.max_capacitance = 1e-9;
    dialogs.expect({"Choose a device profile to open", "", wxID_OK, std::nullopt, file});
    click_menu(w, {"Device", "Load", "Load from file..."});
    EXPECT_EQ(w.get_device_profile(), stored);
    EXPECT_EQ(text_of(w.m_device_identifier_label->GetLabel()), "Controller X");

    // A damaged file: a message naming it, the profile as it was.
    const std::string damaged = (work_folder() / "damaged.device").string();
    std::ofstream(damaged) << "<?xml version=\"1.0\"?><cereal><value0><device_profile_identifier_string>half";
    dialogs.expect({"Unable to load device profile", "Could not load the device profile " + damaged + "\n", wxID_OK});
    dialogs.expect({"Choose a device profile to open", "", wxID_OK, std::nullopt, damaged});
    click_menu(w, {"Device", "Load", "Load from file..."});
    EXPECT_EQ(w.get_device_profile(), stored);

    // A disabled profile is not stored, and the user is told so.
    click_menu(w, {"Device", "Enable/disable device profile"});
    const std::string other = (work_folder() / "disabled").string();
    dialogs.expect({"Save Device Profile As _?", "", wxID_OK, std::nullopt, other});
    dialogs.expect({"Unable to store device profile", "Could not store the device profile in " + other + ".device", wxID_OK});
    click_menu(w, {"Device", "Store..."});
    EXPECT_FALSE(fs::exists(other + ".device"));
}

TEST_F(Main_Window_Test, AVendorItemLoadsItsFile) {
    // A resources folder with one vendor profile, written by the program's own writer.
    const fs::path resources = work_folder() / "resources";
    fs::create_directories(resources / "Vendor" / "Acme");
    Device_Profile vendor;
    vendor.device_profile_active = true;
    vendor.device_profile_identifier_string = "Acme T1000";
    vendor.max_capacitance = 3.3e-11;
    std::string reason;
    ASSERT_TRUE(store_device_profile(vendor, (resources / "Vendor" / "Acme" / "T1000.device").string(), reason)) << reason;
    setenv("KORVEL_RESOURCES_DIR", resources.c_str(), 1);
    korGUIMainFrame& w = start();
    click_menu(w, {"Device", "Load", "Vendor", "Acme", "T1000"});
    EXPECT_EQ(w.get_device_profile().device_profile_identifier_string, "Acme T1000");
    EXPECT_EQ(w.get_device_profile().max_capacitance, 3.3e-11);
    EXPECT_TRUE(device_page_shown(w));
}
