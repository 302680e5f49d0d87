// The script file and the projects a script loads, through the whole program: what cannot be
// read as a script is refused with its reason before any line runs, and a load that fails ends
// the script before a later save can write the project held until then over a file.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../persistence/temp_dir.h"
#include "persistence/project_container.h"
#include "run_korvel.h"

namespace {

const std::string help_title = "##################### Help for Korvel command line options #####################";

TEST(Script_File, WhatIsNoScriptIsRefusedWithItsReasonAndAPipeRuns) {
    Temp_Dir dir;
    const std::string missing = dir.file("no-such-script.txt");
    const std::string unreadable = dir.file("unreadable.txt");
    write_file(unreadable, "save " + dir.file("never.korx") + "\n");
    ::chmod(unreadable.c_str(), 0);
    const bool can_read_anything = ::access(unreadable.c_str(), R_OK) == 0;  // run as root
    // 1 GiB that takes no space: a sparse file.
    const std::string huge = dir.file("huge.txt");
    write_file(huge, "");
    ASSERT_EQ(::truncate(huge.c_str(), std::int64_t{1} << 30), 0);
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string piped_project = dir.file("piped.korx");

    const struct {
        const char* what;
        std::string script, setup;
        int status;
        std::string message;  // in the output
        bool help;            // the help text is shown as well
    } cases[] = {
        {"missing", missing, "", 1, "Could not open the script " + missing + ": No such file or directory\n", true},
        {"unreadable", unreadable, "", 1, "Could not open the script " + unreadable + ": Permission denied\n", true},
        {"folder", dir.path.string(), "", 1,
         "Could not run the script " + dir.path.string() + ": it is a folder, not a script file\n", false},
        {"endless device", "/dev/zero", "", 1, "Could not run the script /dev/zero: it is a device, not a script file\n",
         false},
        {"1 GiB file", huge, "", 1,
         "Could not run the script " + huge + ": the file has 1073741824 bytes; a script may have at most 8 MB\n", false},
        // The pipe that ends first: the endless writer must not still be there for another run.
        {"script through a pipe", fifo, "(printf 'save " + piped_project + "\\n' > '" + fifo + "' &) ; ", 0,
         "Executing: save " + piped_project + "\n", false},
        {"endless pipe", fifo, "(yes '# a comment' > '" + fifo + "' 2>/dev/null &) ; ", 1,
         "Could not run the script " + fifo + ": it holds more than 8 MB; a script may have at most 8 MB\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "unreadable" && can_read_anything) continue;
        const Korvel_Run r = run_korvel(dir.file("home"), c.script, c.setup);
        EXPECT_EQ(r.status, c.status) << r.out.substr(0, 2000);
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out.substr(0, 2000);
        EXPECT_EQ(r.out.find(help_title) != std::string::npos, c.help) << r.out.substr(0, 2000);
        if (c.status != 0) {
            EXPECT_EQ(r.out.find("Executing:"), std::string::npos);
        }
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(piped_project));
    EXPECT_FALSE(std::filesystem::exists(dir.file("never.korx")));
}

std::string zlib_compressed(const std::string& payload) {
    uLongf size = compressBound(payload.size());
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(payload.data()),
             payload.size());
    packed.resize(size);
    return packed;
}

TEST(Script_File, FailedLoadEndsTheScriptAndTheLaterSaveNeverRuns) {
    Temp_Dir dir;
    const std::string project = dir.file("p.korx");
    {
        std::string reason;
        ASSERT_TRUE(save_sample_project(project, reason)) << reason;
    }
    const std::string before = read_file(project);
    const struct {
        const char* what;
        std::string content;  // "-": no such file
        std::string reason;
    } cases[] = {
        {"missing", "-", "No such file or directory"},
        {"empty", "", empty_project_message},
        {"foreign", "this is no project, only text", not_a_project_message},
        {"compressed, not a project", zlib_compressed("Some_Other_Program_1 and its data"), not_a_project_message},
        {"newer project", zlib_compressed("Korvel_Project_Ver_" + std::to_string(project_format_number + 1) + "\n"),
         newer_project_message},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bad = dir.file("bad.korx");
        std::filesystem::remove(bad);
        if (c.content != "-") write_file(bad, c.content);
        // The edit and the save would otherwise write the default world over the project.
        write_file(dir.file("s.txt"), "load " + bad + "\nset_min_error 1e-15\nsave " + project + "\n");
        const Korvel_Run r = run_korvel(dir.file("home"), dir.file("s.txt"));
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("Could not open " + bad + ": " + c.reason + "\nError on line 1\n"), std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("Executing: save"), std::string::npos) << r.out;
        EXPECT_EQ(read_file(project), before);
    }
}

}  // namespace
