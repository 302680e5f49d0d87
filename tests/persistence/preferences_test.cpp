#include "persistence/preferences.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "temp_dir.h"

namespace {

const std::string data_dir = KORVEL_TEST_DATA_DIR "/persistence/";
namespace v = view_preferences;

class Preferences_File : public testing::Test {
protected:
    void SetUp() override {
        default_text = read_file(data_dir + "preferences_v9_default.xml");
        reset();
    }
    void TearDown() override { reset(); }
    // Every value back to the program's defaults, as the default file holds them.
    void reset() {
        read_preferences_from(data_dir + "preferences_v9_default.xml");
        v::is_3D = true;
    }
    std::string written() {
        std::string reason;
        EXPECT_TRUE(write_preferences_to(dir.file("out.xml"), reason)) << reason;
        return read_file(dir.file("out.xml"));
    }
    std::string read_error(const std::string& content) {
        write_file(dir.file("in.xml"), content);
        try {
            read_preferences_from(dir.file("in.xml"));
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    }
    static std::string replaced(std::string s, const std::string& from, const std::string& to) {
        const auto at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    }
    Temp_Dir dir;
    std::string default_text;
};

TEST_F(Preferences_File, FirstStartCreatesTheFolderAndWritesTheDefaults) {
    const std::string home = dir.file("data/deeper");
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    EXPECT_EQ(get_preferences_path(), home + "/Korvel/preferences.xml");
    load_preferences_file();
    EXPECT_EQ(read_file(home + "/Korvel/preferences.xml"), default_text);
    EXPECT_EQ(written(), default_text);

    const char* old_home = std::getenv("HOME");
    const std::string saved_home = old_home ? old_home : "";
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    setenv("HOME", dir.file("home").c_str(), 1);
    EXPECT_EQ(get_preferences_path(), dir.file("home") + "/.local/share/Korvel/preferences.xml");
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", saved_home.c_str(), 1);
}

TEST_F(Preferences_File, RoundTripKeepsEveryValueButAlwaysStartsIn3D) {
    is_inches = false;
    show_dpi_warning = false;
    show_startup_preferences = false;
    use_high_priority_CPU_preference = true;
    do_not_show_popup_for_version = " 10.3 ";  // a tab, a control character, would be written "_"
    use_comma_decimal_separator = true;
    threads_to_use_while_simulating = 12;
    show_examples_folder_first_run = false;
    v::background_color = {0.1f, 0.2f, 0.3f, 0.4f};
    v::pcb_col = {1e-40f, 0, 0, 1};
    v::blend_func_no = -7;
    v::is_3D = false;
    v::show_water_droplets = false;
    const std::string text = written();
    EXPECT_NE(text.find("<korGL::is_3D>false</korGL::is_3D>"), std::string::npos);
    EXPECT_NE(text.find("<korGL::show_water_droplets>false</korGL::show_water_droplets>\n\t\t<value0>true</value0>"),
              std::string::npos);
    EXPECT_NE(text.find("<do_not_show_popup_for_version xml:space=\"preserve\"> 10.3 <"), std::string::npos);

    reset();
    read_preferences_from(dir.file("out.xml"));
    EXPECT_TRUE(v::is_3D);
    v::is_3D = false;
    EXPECT_EQ(written(), text);
}

TEST_F(Preferences_File, OlderVersionsKeepWhatTheyDoNotHold) {
    use_comma_decimal_separator = true;
    threads_to_use_while_simulating = 3;
    show_examples_folder_first_run = false;
    v::pcb_col = {1, 1, 1, 1};
    v::layer_dielectric_1_color = {0.5f, 0.5f, 0.5f, 0.5f};
    read_preferences_from(data_dir + "preferences_v4_edited.xml");

    EXPECT_FALSE(is_inches);
    EXPECT_EQ(v::background_color, (RGBA_Color{1, 0.25f, 1, 1}));
    EXPECT_EQ(v::pcb_outline_color.a, 1e-40f);  // below the smallest normal float: accepted
    EXPECT_EQ(v::blend_func_no, -3);
    EXPECT_FALSE(show_dpi_warning);
    EXPECT_TRUE(show_startup_preferences);  // files of version 5 and older show the dialog once
    EXPECT_TRUE(v::is_3D);
    EXPECT_TRUE(use_high_priority_CPU_preference);
    EXPECT_EQ(do_not_show_popup_for_version, " 10.3 ");
    EXPECT_FALSE(v::show_water_droplets);  // "1" is not "true"
    EXPECT_TRUE(use_comma_decimal_separator);
    EXPECT_EQ(threads_to_use_while_simulating, 3);
    EXPECT_FALSE(show_examples_folder_first_run);
    EXPECT_EQ(v::pcb_col, (RGBA_Color{1, 1, 1, 1}));
    EXPECT_EQ(v::layer_dielectric_1_color, (RGBA_Color{0.5f, 0.5f, 0.5f, 0.5f}));
}

TEST_F(Preferences_File, StartupFlagAndTheUnnamedElementFollowTheVersion) {
    const std::string off = replaced(default_text, "<show_startup_preferences>true", "<show_startup_preferences>false");
    const struct {
        std::string version;
        std::string after_droplets;  // the element that stands where the comma flag is read
        bool startup, comma;
    } cases[] = {
        {"6", "<value0>true</value0>", false, true},
        {"12", "<other_name>true</other_name>", false, true},
        {"5", "<value0>true</value0>", true, false},
    };
    for (const auto& c : cases) {
        reset();
        std::string text = replaced(off, "<cereal_class_version>9<", "<cereal_class_version>" + c.version + "<");
        text = replaced(text, "<value0>false</value0>", c.after_droplets);
        ASSERT_EQ(read_error(text), "no error") << c.version;
        EXPECT_EQ(show_startup_preferences, c.startup) << c.version;
        EXPECT_EQ(use_comma_decimal_separator, c.comma) << c.version;
    }
}

TEST_F(Preferences_File, DamagedFileFailsWithoutChangingAnyValue) {
    const std::string no_threads = replaced(
        default_text, "\t\t<threads_to_use_while_simulating>0</threads_to_use_while_simulating>\n", "");
    // Nothing after the droplets flag: the unnamed read has no element to take.
    std::string droplets_last = replaced(default_text, "\t\t<value0>false</value0>\n", "");
    droplets_last = replaced(droplets_last, "\t\t<korGL::show_water_droplets>true</korGL::show_water_droplets>\n", "");
    droplets_last = replaced(droplets_last, "\t</value0>",
                             "\t\t<korGL::show_water_droplets>true</korGL::show_water_droplets>\n\t</value0>");
    const struct {
        std::string content, message;
    } cases[] = {
        {"", "Could not detect cereal root node - likely due to empty or invalid input"},
        {"<cereal><value0>", "XML Parsing failed - likely due to invalid characters or invalid naming"},
        {"<cereal/>", "XML Parsing failed - provided NVP not found"},
        {no_threads, "XML Parsing failed - provided NVP not found"},
        {droplets_last, "XML Parsing failed - provided NVP not found"},
        {replaced(default_text, "<korGL::blend_func_no>1<", "<korGL::blend_func_no>x<"),
         "the value of korGL::blend_func_no is not a number: \"x\""},
        {replaced(default_text, "<korGL::pcb_col.a>0.25<", "<korGL::pcb_col.a>1e39<"),
         "the value of korGL::pcb_col.a is out of range: 1e39"},
        // Class versions beyond 32 bits, of the record and of one inside it, are not their low bits.
        {replaced(default_text, "<cereal_class_version>9<", "<cereal_class_version>4294967296<"),
         "the value of cereal_class_version is out of range: 4294967296"},
        {replaced(default_text, "<unit>\n\t\t\t<cereal_class_version>0<", "<unit>\n\t\t\t<cereal_class_version>4294967296<"),
         "the value of cereal_class_version is out of range: 4294967296"},
        {replaced(default_text, "<cereal_class_version>9<", "<cereal_class_version>-1<"),
         "the value of cereal_class_version is out of range: -1"},
        // A long number is named by its start.
        {replaced(default_text, "<korGL::blend_func_no>1<", "<korGL::blend_func_no>x" + std::string(100000, '9') + "<"),
         "the value of korGL::blend_func_no is not a number: \"x999999999999999999999999999999999999999\u2026\""},
    };
    is_inches = false;
    v::background_color = {0, 0, 0, 0};
    const std::string before = written();
    for (const auto& c : cases) {
        EXPECT_EQ(read_error(c.content), c.message);
        EXPECT_EQ(written(), before) << c.message;
    }
}

TEST_F(Preferences_File, StartUpReportsADamagedFileInOneLineAndCarriesOn) {
    setenv("XDG_DATA_HOME", dir.path.c_str(), 1);
    const std::string path = get_preferences_path();
    write_file(path, "");
    testing::internal::CaptureStdout();
    load_preferences_file();
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(out, "MSG: Could not read the preferences file " + path +
                       ": Could not detect cereal root node - likely due to empty or invalid input; keeping the "
                       "current settings\n");
    EXPECT_EQ(read_file(path), "");  // a damaged file is left for the user to look at
    EXPECT_EQ(written(), default_text);
}

// A readable file with parts the program cannot use is read, those parts keep what they had,
// and start-up names them in one line.
TEST_F(Preferences_File, WhatIsIgnoredIsNamedInOneLine) {
    const std::string newer = replaced(default_text, "<cereal_class_version>9<", "<cereal_class_version>12<");
    const struct {
        std::string content, ignored;
    } cases[] = {
        {default_text, ""},
        {newer, "the settings of version 12 that this program does not know (it reads versions up to 9)"},
        {replaced(replaced(default_text, "<unit>\n\t\t\t<cereal_class_version>0<", "<unit>\n\t\t\t<cereal_class_version>2<"),
                  "<dpi_warning>\n\t\t\t<cereal_class_version>0<", "<dpi_warning>\n\t\t\t<cereal_class_version>7<"),
         "the <unit> settings of version 2 that this program does not know (it reads versions up to 0); "
         "the <dpi_warning> settings of version 7 that this program does not know (it reads versions up to 0)"},
        {default_text + "<cereal><value0/></cereal>\n", "a second root element <cereal>"},
        {replaced(default_text, "<threads_to_use_while_simulating>0<", "<threads_to_use_while_simulating>-3<"),
         "threads_to_use_while_simulating -3 (0 to 1024)"},
        {replaced(replaced(default_text, "<korGL::background_color.g>", "<korGL::background_color.g>-"),
                  "<korGL::pcb_col.a>0.25<", "<korGL::pcb_col.a>2<"),
         "korGL::background_color (.g -1, 0 to 1); korGL::pcb_col (.a 2, 0 to 1)"},
    };
    setenv("XDG_DATA_HOME", dir.path.c_str(), 1);
    const std::string path = get_preferences_path();
    for (const auto& c : cases) {
        write_file(path, c.content);
        testing::internal::CaptureStdout();
        load_preferences_file();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, c.ignored.empty() ? "" : "MSG: The preferences file " + path + " was read; ignored: " + c.ignored + "\n");
        // The ignored values kept the defaults the file was read over.
        EXPECT_EQ(written(), default_text) << c.ignored;
    }
    unsetenv("XDG_DATA_HOME");
}

}  // namespace
