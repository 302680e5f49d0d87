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

// These tests work the Device menu and the device profile page through queued dialog answers, then
// compare the window's live profile, its labels and the files on disk. An answer is queued before
// the click that opens its dialog. Whether the profile is active is judged together with the
// presence of its notebook page, since the menu item switches both. Files go into one folder under
// the data home, and environment variables supply the documentation address and the vendor
// resources.
bool device_page_shown(korGUIMainFrame& w) { return w.m_side_notebook->GetPageIndex(w.m_device_profile_page) != wxNOT_FOUND; }

// XDG_DATA_HOME must be set, because a path cannot be built from a null pointer. Creating a folder
// that already exists is no error, so repeated calls are fine, but they share one folder and
// callers need distinct file names.
fs::path work_folder() {
    const fs::path folder = fs::path(std::getenv("XDG_DATA_HOME")) / "devices";
    fs::create_directories(folder);
    return folder;
}

}  // namespace

TEST_F(Main_Window_Test, EnablingTwiceRestoresThePage) {
    korGUIMainFrame& w = start();
    // The starting state is read rather than assumed, so the test holds whether the profile starts
    // on or off.
    const bool before = w.get_device_profile_active();
    ASSERT_EQ(device_page_shown(w), before);
    click_menu(w, {"Device", "Enable/disable device profile"});
    EXPECT_NE(w.get_device_profile_active(), before);
    EXPECT_NE(device_page_shown(w), before);
    click_menu(w, {"Device", "Enable/disable device profile"});
    EXPECT_EQ(w.get_device_profile_active(), before);
    EXPECT_EQ(device_page_shown(w), before);
}

// The page links to documentation only where there is some: the profile's own address, else the
// configured user guide; a profile with neither names no address.
TEST_F(Main_Window_Test, DocumentationLinkShowsOnlyAnAddressThatIsSet) {
    korGUIMainFrame& w = start();
    click_menu(w, {"Device", "Enable/disable device profile"});
    ASSERT_TRUE(w.get_device_profile_active());
    // The documentation button must be visible on screen before it is clicked, which requires its
    // page to be the selected one.
    w.m_side_notebook->SetSelection(w.m_side_notebook->GetPageIndex(w.m_device_profile_page));
    settle();
    struct Case {
        const char* guide;  // KORVEL_DOCUMENTATION_URL, null for unset
        const char* typed;  // typed into "Input URL", null for the profile's default
        const char* shown;  // the link's text, empty for no link
    };
    // The second row types the profile's default address and still gets the guide, so the default
    // does not count as an address of the profile's own. In the third row the typed address wins
    // over the same guide.
    const Case cases[] = {
        {nullptr, nullptr, ""},
        {"https://docs.example.net/guide", nullptr, "https://docs.example.net/guide"},
        {"https://docs.example.net/guide", "https://example.org/chip", "https://example.org/chip"},
        {nullptr, "", ""},
    };
    // One window serves all the cases, so each sets or clears the variable and enters an address
    // again; otherwise the previous case would leak in. The window is already running by then, so
    // the guide has to be looked up after start-up.
    for (const Case& c : cases) {
        if (c.guide != nullptr) setenv("KORVEL_DOCUMENTATION_URL", c.guide, 1);
        else unsetenv("KORVEL_DOCUMENTATION_URL");
        Dialog_Answer address{"Input URL", "", wxID_OK};
        const std::string typed = c.typed != nullptr ? c.typed : default_device_profile_url;
        address.act = [typed](wxDialog& d) { dynamic_cast<wxTextEntryDialog&>(d).SetValue(wxString::FromUTF8(typed)); };
        dialogs.expect(address);
        ASSERT_TRUE(w.m_device_documentation_button->IsShownOnScreen() && w.m_device_documentation_button->IsEnabled());
        click(*w.m_device_documentation_button);
        const std::string shown = c.shown;
        EXPECT_EQ(w.m_device_documentation_link->IsShown(), !shown.empty()) << typed;
        if (!shown.empty()) {
            EXPECT_EQ(text_of(w.m_device_documentation_link->GetLabel()), shown);
            EXPECT_EQ(text_of(w.m_device_documentation_link->GetURL()), shown);
        }
    }
    unsetenv("KORVEL_DOCUMENTATION_URL");
    screenshot(w, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/device_profile_page.png");
}

TEST_F(Main_Window_Test, StoreThenLoadGivesTheProfileBackAndADamagedFileChangesNothing) {
    korGUIMainFrame& w = start();
    click_menu(w, {"Device", "Enable/disable device profile"});
    ASSERT_TRUE(w.get_device_profile_active());
    // Name and address through their buttons; a cancelled edit keeps the old name.
    Dialog_Answer name{"Input Text", "", wxID_OK};
    name.act = [](wxDialog& d) { dynamic_cast<wxTextEntryDialog&>(d).SetValue("Controller X"); };
    dialogs.expect(name);
    bring_up_page_of(*w.m_device_identifier_button);
    click(*w.m_device_identifier_button);
    Dialog_Answer cancelled{"Input Text", "", wxID_CANCEL};
    dialogs.expect(cancelled);
    click(*w.m_device_identifier_button);
    Dialog_Answer address{"Input URL", "", wxID_OK};
    address.act = [](wxDialog& d) { dynamic_cast<wxTextEntryDialog&>(d).SetValue("https://example.org/x"); };
    dialogs.expect(address);
    click(*w.m_device_documentation_button);
    // This is a reference to the window's own profile, so the assignments below change it
    // directly, without a dialog.
    Device_Profile& profile = w.get_device_profile();
    EXPECT_EQ(profile.device_profile_identifier_string, "Controller X");
    EXPECT_EQ(text_of(w.m_device_identifier_label->GetLabel()), "Controller X");
    profile.max_capacitance = 4.5e-11;
    profile.min_detectable_capacitance = 2.5e-13;
    // A copy is needed here: a reference would follow the later edits and make the comparison
    // after loading meaningless.
    const Device_Profile stored = profile;

    // A bare name gets ".device".
    const std::string bare = (work_folder() / "controller").string();
    std::string wildcard;
    Dialog_Answer save{"Save Device Profile As", "", wxID_OK, std::nullopt, bare};
    // The filter can only be read while the file dialog exists, so it is copied out here and
    // checked after the menu command returns.
    save.act = [&wildcard](wxDialog& d) { wildcard = text_of(dynamic_cast<wxFileDialog&>(d).GetWildcard()); };
    dialogs.expect(save);
    click_menu(w, {"Device", "Store..."});
    EXPECT_EQ(wildcard, "Device Profile (*.device)|*.device");
    const std::string file = bare + ".device";
    ASSERT_TRUE(fs::exists(file));

    // The live profile is moved away from the stored one, so a load that did nothing could not
    // pass the comparison.
    profile.device_profile_identifier_string = "changed";
    profile.device_profile_url_string = "https://example.org/changed";
    profile.max_capacitance = 1e-9;
    dialogs.expect({"Choose a device profile to open", "", wxID_OK, std::nullopt, file});
    click_menu(w, {"Device", "Load", "Load from file..."});
    EXPECT_EQ(w.get_device_profile(), stored);
    EXPECT_EQ(text_of(w.m_device_identifier_label->GetLabel()), "Controller X");

    // A damaged file: a message naming it, the profile as it was.
    const std::string damaged = (work_folder() / "damaged.device").string();
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // load. The XML breaks off inside the name, after "half"; the comparison below fails if that
    // fragment reaches the live profile.
    std::ofstream(damaged) << "<?xml version=\"1.0\"?><cereal><value0><device_profile_identifier_string>half";
    dialogs.expect({"Unable to load device profile", "Could not load the device profile " + damaged + "\n", wxID_OK});
    dialogs.expect({"Choose a device profile to open", "", wxID_OK, std::nullopt, damaged});
    click_menu(w, {"Device", "Load", "Load from file..."});
    EXPECT_EQ(w.get_device_profile(), stored);

    // A disabled profile is not stored, and the user is told so.
    click_menu(w, {"Device", "Enable/disable device profile"});
    const std::string other = (work_folder() / "disabled").string();
    dialogs.expect({"Save Device Profile As", "", wxID_OK, std::nullopt, other});
    // The message names the path with ".device" already added, although the answer gave a bare
    // name and no file is written.
    dialogs.expect({"Unable to store device profile", "Could not store the device profile in " + other + ".device", wxID_OK});
    click_menu(w, {"Device", "Store..."});
    EXPECT_FALSE(fs::exists(other + ".device"));
}

TEST_F(Main_Window_Test, AVendorItemLoadsItsFile) {
    // A resources folder with one vendor profile, written by the program's own writer.
    const fs::path resources = work_folder() / "resources";
    // The folders and the file name become the menu path: Vendor/Acme/T1000.device is reached as
    // Vendor, Acme, T1000.
    fs::create_directories(resources / "Vendor" / "Acme");
    Device_Profile vendor;
    // The profile is stored as active; the test never clicks the enable item, yet expects the
    // device page after the load.
    vendor.device_profile_active = true;
    vendor.device_profile_identifier_string = "Acme T1000";
    vendor.max_capacitance = 3.3e-11;
    std::string reason;
    ASSERT_TRUE(store_device_profile(vendor, (resources / "Vendor" / "Acme" / "T1000.device").string(), reason)) << reason;
    // The file and the variable are both in place before start(), so the window finds the vendor
    // folder from the beginning.
    setenv("KORVEL_RESOURCES_DIR", resources.c_str(), 1);
    korGUIMainFrame& w = start();
    click_menu(w, {"Device", "Load", "Vendor", "Acme", "T1000"});
    EXPECT_EQ(w.get_device_profile().device_profile_identifier_string, "Acme T1000");
    // The comparison is exact, so the number must survive the trip through the file without
    // rounding.
    EXPECT_EQ(w.get_device_profile().max_capacitance, 3.3e-11);
    EXPECT_TRUE(device_page_shown(w));
}
