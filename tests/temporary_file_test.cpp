// Private temporary files: where they go, what they hold, who may read them, and the reason
// given when the folder cannot take one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "kill_rounds.h"
#include "temporary_file.h"

namespace {

// An environment variable (TMPDIR unless named) set, or unset, for one scope.
class Tmpdir {
public:
    explicit Tmpdir(const char* value, const char* variable = "TMPDIR") : variable_(variable) {
        if (const char* old = std::getenv(variable)) previous_ = old;
        if (value) ::setenv(variable, value, 1);
        else ::unsetenv(variable);
    }
    ~Tmpdir() {
        if (previous_) ::setenv(variable_, previous_->c_str(), 1);
        else ::unsetenv(variable_);
    }

private:
    const char* variable_;
    std::optional<std::string> previous_;
};

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(TemporaryFile, HoldsTheBytesOnlyForItsOwnerAndGoesAwayWithItsHolder) {
    const std::string own = (std::filesystem::path(::testing::TempDir()) / "korvel_tmpfile_test").string();
    std::filesystem::create_directories(own);
    struct Case {
        const char* tmpdir;
        std::string folder;
    };
    // An empty TMPDIR means the system's folder, as an unset one does, never the root.
    for (const Case& c : {Case{own.c_str(), own}, Case{"", "/tmp"}, Case{nullptr, "/tmp"}}) {
        Tmpdir scope(c.tmpdir);
        const std::string bytes("a\0b\nGerber", 10);
        std::string error, path;
        {
            const Temporary_file file(bytes, error);
            path = file.path;
            ASSERT_FALSE(path.empty()) << error;
            // In a private folder of its own, so that a kill's copy is cleared later.
            EXPECT_EQ(std::filesystem::path(path).parent_path().parent_path(), std::filesystem::path(c.folder));
            EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(path).parent_path() / ".korvel-lock")) << path;
            EXPECT_EQ(std::filesystem::path(path).filename().string().rfind("Korvel", 0), 0u) << path;
            EXPECT_EQ(contents(path), bytes);
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
        }
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path).parent_path())) << path;
    }
    std::filesystem::remove_all(own);
}

// The temporary folder is the first of TMPDIR, TMP and TEMP that names an existing folder, else
// /tmp: a variable naming a folder since removed (or a file) gives way to the next. A folder that
// exists but cannot take a file is named with the reason.
TEST(TemporaryFile, AMissingFolderGivesWayToTheNextAndOneThatCannotTakeOneIsNamed) {
    const std::filesystem::path own = std::filesystem::path(::testing::TempDir()) / "korvel_tmproot_test";
    std::filesystem::remove_all(own);
    std::filesystem::create_directories(own / "tmp");
    std::filesystem::create_directories(own / "temp");
    std::ofstream(own / "file") << "not a folder";
    const std::string missing = (own / "removed").string(), file = (own / "file").string(),
                      tmp = (own / "tmp").string(), temp = (own / "temp").string();
    struct Case {
        const char *tmpdir, *tmp, *temp;
        std::string folder;
    };
    for (const Case& c : {Case{missing.c_str(), tmp.c_str(), temp.c_str(), tmp},
                          Case{missing.c_str(), nullptr, temp.c_str(), temp},
                          Case{file.c_str(), missing.c_str(), temp.c_str(), temp},
                          Case{missing.c_str(), missing.c_str(), missing.c_str(), "/tmp"},
                          Case{"", "", "", "/tmp"}}) {
        Tmpdir a(c.tmpdir), b(c.tmp, "TMP"), d(c.temp, "TEMP");
        std::string error;
        const Temporary_file copy(std::string_view("x"), error);
        ASSERT_FALSE(copy.path.empty()) << error;
        EXPECT_EQ(std::filesystem::path(copy.path).parent_path().parent_path(), std::filesystem::path(c.folder))
            << copy.path;
    }
    {
        // A relative name is made absolute: the converters that get the copies change folder.
        const std::filesystem::path cwd = std::filesystem::current_path();
        std::filesystem::current_path(own);
        Tmpdir a("tmp");
        std::string error;
        const Temporary_file copy(std::string_view("x"), error);
        std::filesystem::current_path(cwd);
        ASSERT_FALSE(copy.path.empty()) << error;
        EXPECT_EQ(std::filesystem::path(copy.path).parent_path().parent_path(), std::filesystem::path(tmp));
    }
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(tmp.c_str(), 0500), 0);
        Tmpdir a(tmp.c_str());
        std::string error;
        EXPECT_EQ(Temporary_file(std::string_view("x"), error).path, "");
        EXPECT_NE(error.find(tmp), std::string::npos) << error;
        EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
        ::chmod(tmp.c_str(), 0700);
    }
    std::filesystem::remove_all(own);
}

// A private folder goes with its holder; one whose process was killed is removed by the next
// cleanup, one whose process still lives is not.
TEST(TemporaryFolder, GoesWithItsHolderAndOnlyAbandonedOnesAreRemovedLater) {
    const std::string own = (std::filesystem::path(::testing::TempDir()) / "korvel_tmpfolder_test").string();
    std::filesystem::remove_all(own);
    std::filesystem::create_directories(own);
    Tmpdir scope(own.c_str());
    std::string kept;
    {
        const Temporary_folder folder;
        ASSERT_FALSE(folder.path.empty()) << folder.error;
        kept = folder.path;
        std::string error;
        const std::string file = write_temporary_file_in(folder.path, "bytes", error);
        ASSERT_FALSE(file.empty()) << error;
        EXPECT_EQ(std::filesystem::path(file).parent_path(), std::filesystem::path(folder.path));
        EXPECT_EQ(contents(file), "bytes");
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
    // Two children make a folder each, one after the other: the second is killed, the first
    // lives on until told. (Made the other way round, the living child's new folder would
    // already clear the killed one's.)
    int ready[2], hold[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(hold), 0);
    pid_t children[2];
    char c = 0;
    for (int k = 0; k < 2; ++k) {
        children[k] = fork();
        ASSERT_GE(children[k], 0);
        if (children[k] == 0) {
            const Temporary_folder folder;
            std::string error;
            write_temporary_file_in(folder.path, "left", error);
            char c = 1;
            (void)!::write(ready[1], &c, 1);
            if (k == 1) ::raise(SIGKILL);
            (void)!::read(hold[0], &c, 1);
            _exit(0);
        }
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
    }
    waitpid(children[1], nullptr, 0);
    auto folders = [&] {
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(own)) n += e.is_directory();
        return n;
    };
    EXPECT_EQ(folders(), 2u);
    remove_abandoned_temporary_folders();
    EXPECT_EQ(folders(), 1u);  // the living child's
    (void)!::write(hold[1], &c, 1);
    waitpid(children[0], nullptr, 0);
    remove_abandoned_temporary_folders();  // that child ended by _exit, its folder left
    EXPECT_EQ(folders(), 0u);
    for (int fd : {ready[0], ready[1], hold[0], hold[1]}) ::close(fd);
    std::filesystem::remove_all(own);
}

// A killed operation's converter may outlive it and add a file to its folder while a later
// clean-up removes it, cutting the removal short after the lock went: such a folder, its lock gone
// and something left in it, is removed once it has been left alone, beside a live one kept.
TEST(TemporaryFolder, AFolderWhoseRemovalWasCutShortGoesLater) {
    const std::string own = (std::filesystem::path(::testing::TempDir()) / "korvel_tmpfolder_cut_test").string();
    std::filesystem::remove_all(own);
    std::filesystem::create_directories(own);
    Tmpdir scope(own.c_str());
    std::string stale = own + "/KorvelXXXXXX";
    ASSERT_NE(::mkdtemp(stale.data()), nullptr);
    std::ofstream(stale + "/export.gbr") << "G04 written after the clean-up began*";
    const Temporary_folder live;
    ASSERT_FALSE(live.path.empty()) << live.error;
    // Tries 10 ms apart, as many as clear_abandoned makes.
    for (int tries = 0; tries < 500 && std::filesystem::exists(stale); ++tries) {
        remove_abandoned_temporary_folders();
        usleep(10000);
    }
    EXPECT_FALSE(std::filesystem::exists(stale)) << folder_listing(own);
    EXPECT_TRUE(std::filesystem::exists(live.path + "/.korvel-lock"));
    std::filesystem::remove_all(own);
}
