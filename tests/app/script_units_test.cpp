// The unit commands of a script change the unit at once and write "preferences.xml" once, when
// the script has ended: a script of many unit lines must not write (and flush) the file per line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "../persistence/temp_dir.h"
#include "app/manager_script_host.h"
#include "app/script_interpreter.h"
#include "cube_overworld.h"
#include "persistence/preferences.h"

namespace {

TEST(Script_Units, ThePreferenceIsWrittenOnceWhenTheScriptEnds) {
    Temp_Dir dir;
    const char* old_home = std::getenv("XDG_DATA_HOME");
    const std::string saved_home = old_home ? old_home : "";
    setenv("XDG_DATA_HOME", dir.path.c_str(), 1);
    ensure_preferences_loaded();
    is_inches = true;
    const std::string path = get_preferences_path();
    std::string reason;
    ASSERT_TRUE(write_preferences_to(path, reason)) << reason;
    const std::string before = read_file(path);
    ASSERT_NE(before, "");

    {
        Overworld_manager manager(new Cube_Overworld(World()));
        std::ostringstream out;
        Manager_Script_Host host(manager, out);
        testing::internal::CaptureStdout();
        std::string script;
        for (int i = 0; i < 50; ++i) script += i % 2 ? "set_units_in_inches\n" : "set_units_in_mm\n";
        script += "set_units_in_mm\n";
        const bool ok = run_script(host, script, false);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok);
        EXPECT_FALSE(is_inches);               // in force at once
        EXPECT_EQ(read_file(path), before);    // not written while the script runs
        host.save_changed_preferences();
        EXPECT_NE(read_file(path), before);
        // Read back: the file holds millimetres.
        is_inches = true;
        EXPECT_EQ(read_preferences_from(path), "");
        EXPECT_FALSE(is_inches);
        // Nothing changed since: no second write.
        std::filesystem::remove(path);
        host.save_changed_preferences();
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    is_inches = true;
    if (old_home) setenv("XDG_DATA_HOME", saved_home.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
}

}  // namespace
