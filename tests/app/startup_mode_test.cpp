// Which mode an argument list starts: "--verbose" only switches the developer lines on and never
// counts as the script or project argument.
#include <gtest/gtest.h>

#include <vector>

#include "app/startup.h"

TEST(StartupMode, VerboseSwitchIsNeitherScriptNorProject) {
    struct Case {
        std::vector<const char*> args;
        bool graphical;
        const char* project;
        const char* script;
    };
    const Case cases[] = {
        {{"korvel"}, true, "", ""},
        {{"korvel", "--verbose"}, true, "", ""},
        {{"korvel", "--verbose", "board.korx"}, true, "board.korx", ""},
        {{"korvel", "board.KORX"}, true, "board.KORX", ""},
        {{"korvel", "run.txt"}, false, "", "run.txt"},
        {{"korvel", "--verbose", "run.txt"}, false, "", "run.txt"},
        {{"korvel", "run.txt", "--verbose"}, false, "", "run.txt"},
    };
    for (const Case& c : cases) {
        const Startup_Mode m = choose_startup_mode(static_cast<int>(c.args.size()), c.args.data());
        const std::string shown = c.args.size() > 1 ? c.args[1] : "(none)";
        EXPECT_EQ(m.graphical, c.graphical) << shown;
        EXPECT_EQ(m.project_path, c.project) << shown;
        EXPECT_EQ(m.script_path, c.script) << shown;
    }
}
