// Exports and saves that hit a file-size limit (or a full disk) fail with a message naming the
// file and the reason, and the file they were to replace stays as it was: the program is not
// ended by SIGXFSZ, and no partial file takes the old one's place.
#include <gtest/gtest.h>

#include <filesystem>

#include "../../fuzz/sample_world.h"
#include "../persistence/temp_dir.h"
#include "persistence/root_archive.h"
#include "run_korvel.h"

namespace {

TEST(File_Size_Limit, FailedExportOrSaveKeepsThePreviousFileAndSaysWhy) {
    Temp_Dir dir;
    const std::string project = dir.file("p.korx");
    {
        std::string reason;
        ASSERT_TRUE(save_sample_project(project, reason)) << reason;
    }
    const std::string previous_project = read_file(project);
    struct Case {
        const char* what;
        std::string file, command, message;
    } cases[] = {
        {"CSV export", dir.file("r.csv"), "store_results " + dir.file("r.csv") + " 12 0 1 1",
         "Could not write " + dir.file("r.csv") + ": File too large"},
        {"XML export", dir.file("r.xml"), "store_results_XML " + dir.file("r.xml") + " 12 0 1",
         "Could not write " + dir.file("r.xml") + ": File too large"},
        {"project save", dir.file("q.korx"), "save " + dir.file("q.korx"),
         "Could not save " + dir.file("q.korx") + ": Could not write " + dir.file("q.korx") + ": File too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string previous = "previous contents of " + c.file;
        write_file(c.file, previous);
        write_file(dir.file("s.txt"), "load " + project + "\n" + c.command + "\n");
        // The limit (in 1 KiB blocks) lets the files above be opened but no byte be added.
        const Korvel_Run r = run_korvel(dir.path.string(), dir.file("s.txt"), "ulimit -f 0; ");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Error on line 2"), std::string::npos) << r.out;
        EXPECT_EQ(read_file(c.file), previous);
        EXPECT_EQ(read_file(project), previous_project);
    }
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

}  // namespace
