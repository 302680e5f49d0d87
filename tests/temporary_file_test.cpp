// Private temporary files: where they go, what they hold, who may read them, and the reason
// given when the folder cannot take one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "temporary_file.h"

namespace {

// TMPDIR set (or unset) for one scope.
class Tmpdir {
public:
    explicit Tmpdir(const char* value) {
        if (const char* old = std::getenv("TMPDIR")) previous_ = old;
        if (value) ::setenv("TMPDIR", value, 1);
        else ::unsetenv("TMPDIR");
    }
    ~Tmpdir() {
        if (previous_) ::setenv("TMPDIR", previous_->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }

private:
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
            const Temporary_file file(write_temporary_file(bytes, error));
            path = file.path;
            ASSERT_FALSE(path.empty()) << error;
            EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(c.folder));
            EXPECT_EQ(std::filesystem::path(path).filename().string().rfind("Korvel", 0), 0u) << path;
            EXPECT_EQ(contents(path), bytes);
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
        }
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    }
    std::filesystem::remove_all(own);
}

TEST(TemporaryFile, AFolderThatCannotTakeOneIsNamedWithTheReason) {
    Tmpdir scope("/nonexistent/korvel");
    std::string error;
    EXPECT_EQ(write_temporary_file(std::string("x"), error), "");
    EXPECT_NE(error.find("/nonexistent/korvel"), std::string::npos) << error;
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}
