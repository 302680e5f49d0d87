// Start-up with a damaged, hostile or missing "preferences.xml": the program runs the script
// with the defaults, reports the file once on a "MSG:" line, and leaves the file as it was
// until it writes new preferences, which first move the old file aside.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../persistence/temp_dir.h"
#include "run_korvel.h"

namespace {

std::string default_preferences(const Temp_Dir& dir) {
    // A run without a file writes the defaults.
    const std::string home = (dir.path / "fresh").string();
    write_file(dir.file("noop.txt"), "# nothing\n");
    run_korvel(home, dir.file("noop.txt"));
    return read_file(home + "/Korvel/preferences.xml");
}

std::string repeated(const std::string& s, int n) {
    std::string out;
    out.reserve(s.size() * n);
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(Damaged_Preferences, StartUpKeepsTheDefaultsReportsOnceAndLeavesTheFile) {
    Temp_Dir dir;
    const std::string good = default_preferences(dir);
    ASSERT_NE(good.find("<korGL::pcb_col.a>"), std::string::npos) << good;
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        const size_t at = s.find(from);
        return at == std::string::npos ? s : s.replace(at, from.size(), to);
    };
    const std::string last = "\t\t<korGL::pcb_col.a>0.25</korGL::pcb_col.a>\n";
    std::string binary(3000, '\0');
    for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 7919) & 0xff);
    const struct {
        const char* what;
        std::string content;  // "<folder>": a folder in the file's place; "<huge>": 1 GB sparse file
    } cases[] = {
        {"deeply nested", "<?xml version=\"1.0\"?>\n<cereal>" + repeated("<a>", 100000) + "</cereal>"},
        {"truncated", good.substr(0, good.size() / 2)},
        {"binary", binary},
        {"empty", ""},
        {"duplicated last element", replaced(last, last + last)},
        {"duplicated record", replaced("</cereal>", good.substr(good.find("<value0>")))},
        {"missing element", replaced("\t\t<korGL::blend_func_no>1</korGL::blend_func_no>\n", "")},
        {"wrong type", replaced("<korGL::blend_func_no>1<", "<korGL::blend_func_no>blue<")},
        {"NaN", replaced("<korGL::pcb_col.a>0.25<", "<korGL::pcb_col.a>nan<")},
        {"huge number", replaced("<korGL::blend_func_no>1<", "<korGL::blend_func_no>99999999999999999999<")},
        {"huge float", replaced("<korGL::pcb_col.a>0.25<", "<korGL::pcb_col.a>1e999<")},
        {"folder in its place", "<folder>"},
        {"enormous", "<huge>"},
    };
    write_file(dir.file("script.txt"), "set_min_error 1e-15\nset_max_simulation_iterations 100\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string home = (dir.path / "home").string();
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home + "/Korvel");
        const std::string path = home + "/Korvel/preferences.xml";
        if (c.content == "<folder>") {
            std::filesystem::create_directory(path);
        } else if (c.content == "<huge>") {
            write_file(path, good);
            ASSERT_EQ(truncate(path.c_str(), off_t{1} << 30), 0);
        } else {
            write_file(path, c.content);
        }
        const Korvel_Run r = run_korvel(home, dir.file("script.txt"));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(count(r.out, "MSG: Could not read the preferences file " + path + ": "), 1) << r.out;
        EXPECT_EQ(count(r.out, "MSG:"), 1) << r.out;
        if (c.content == "<folder>") {
            EXPECT_TRUE(std::filesystem::is_directory(path));
        } else if (c.content == "<huge>") {
            EXPECT_EQ(std::filesystem::file_size(path), uintmax_t{1} << 30);
        } else {
            EXPECT_EQ(read_file(path), c.content);
        }
    }
}

TEST(Damaged_Preferences, NewPreferencesMoveTheDamagedFileAside) {
    Temp_Dir dir;
    const std::string home = dir.path.string();
    std::filesystem::create_directories(home + "/Korvel");
    const std::string path = home + "/Korvel/preferences.xml";
    write_file(path, "<cereal><value0>damaged");
    write_file(dir.file("script.txt"), "set_units_in_mm\n");
    const Korvel_Run r = run_korvel(home, dir.file("script.txt"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(path + ".damaged"), "<cereal><value0>damaged");
    EXPECT_NE(read_file(path).find("<is_inches>false</is_inches>"), std::string::npos) << read_file(path);
    // The next start reads the new file without a word.
    const Korvel_Run again = run_korvel(home, dir.file("script.txt"));
    EXPECT_EQ(count(again.out, "MSG:"), 0) << again.out;
}

}  // namespace
