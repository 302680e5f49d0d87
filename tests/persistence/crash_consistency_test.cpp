// A save cut off at any moment (SIGKILL) leaves the previous project whole and at most one
// stray temporary file, which the next save removes; saves racing for one file leave one
// complete project; a full disk fails the save and keeps the old file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>

#include "../../fuzz/sample_world.h"
#include "../full_disk.h"
#include "persistence/root_archive.h"
#include "temp_dir.h"

namespace {

// Many layers at a high resolution with noisy rasters: a save that takes a while.
std::unique_ptr<Cube_Overworld> large_world() {
    World w = fuzz_sample_stackup();
    const int32_t n = 300;
    w.x_max = w.x_min + n / w.dpi;  // the board the rasters cover
    w.y_max = w.y_min + n / w.dpi;
    std::mt19937 rng(7);
    std::vector<uint8_t> px(static_cast<size_t>(n) * n);
    w.layers.clear();
    for (int k = 0; k < 8; ++k) {
        for (auto& p : px) p = static_cast<uint8_t>(rng() & 1);
        w.layers.emplace_back(k % 2, 3.0, n, n, k % 2 ? 0.0 : 0.01, px, "generated", false, DXF_settings(),
                              Drill_settings());
    }
    return std::make_unique<Cube_Overworld>(w);
}

int stray_temporaries(const Temp_Dir& dir) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        if (e.path().filename().string().rfind("p.korx.tmp-", 0) == 0) ++n;
    return n;
}

bool quiet_save(const Cube_Overworld& w, const std::string& path, std::string& reason) {
    testing::internal::CaptureStdout();
    const bool ok = save_project_file(w, path, reason);
    testing::internal::GetCapturedStdout();
    return ok;
}

std::unique_ptr<Cube_Overworld> quiet_load(const std::string& path) {
    std::string error_text;
    testing::internal::CaptureStdout();
    std::unique_ptr<Cube_Overworld> w;
    try {
        w = load_project_file(path, error_text);
    } catch (const std::exception&) {
    }
    testing::internal::GetCapturedStdout();
    return w;
}

class Crash_Consistency : public testing::Test {
protected:
    static void SetUpTestSuite() {
        testing::internal::CaptureStdout();
        world = large_world().release();
        testing::internal::GetCapturedStdout();
    }
    static void TearDownTestSuite() { delete world; }
    static Cube_Overworld* world;
};
Cube_Overworld* Crash_Consistency::world = nullptr;

TEST_F(Crash_Consistency, KilledSavesNeverHarmThePreviousProject) {
    Temp_Dir dir;
    const std::string path = dir.file("p.korx");
    std::string reason;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(quiet_save(*world, path, reason)) << reason;
    const auto save_time = std::chrono::steady_clock::now() - t0;
    const std::string original = read_file(path);

    // The same world is saved each time, so whatever survives must equal the original bytes.
    // A forked save can run faster or slower than the first one (warm caches, a busy machine),
    // so the kill window shrinks whenever a save finished before its kill, until enough kills
    // have landed inside saves.
    std::mt19937 rng(11);
    auto span = std::chrono::duration_cast<std::chrono::microseconds>(save_time).count() * 5 / 4 + 1000;
    int killed_while_saving = 0;
    for (int round = 0; round < 400 && killed_while_saving < 40; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string r;
            _exit(save_project_file(*world, path, r) ? 0 : 1);
        }
        usleep(static_cast<useconds_t>(rng() % span));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFSIGNALED(status))
            ++killed_while_saving;
        else
            span = std::max<decltype(span)>(span * 3 / 4, 200);
        ASSERT_EQ(read_file(path), original) << "round " << round;
        ASSERT_LE(stray_temporaries(dir), 1) << "round " << round;
    }
    EXPECT_GE(killed_while_saving, 40);  // kills hit saves in progress
    ASSERT_TRUE(quiet_load(path));
    ASSERT_TRUE(quiet_save(*world, path, reason)) << reason;
    EXPECT_EQ(stray_temporaries(dir), 0);
}

TEST_F(Crash_Consistency, RacingSavesLeaveOneCompleteProject) {
    Temp_Dir dir;
    const std::string path = dir.file("p.korx");
    for (int round = 0; round < 3; ++round) {
        pid_t children[2];
        for (int k = 0; k < 2; ++k) {
            children[k] = fork();
            ASSERT_GE(children[k], 0);
            if (children[k] == 0) {
                world->min_error = k + 1;
                std::string r;
                _exit(save_project_file(*world, path, r) ? 0 : 1);
            }
        }
        for (pid_t c : children) waitpid(c, nullptr, 0);
        const auto back = quiet_load(path);
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->min_error == 1 || back->min_error == 2) << back->min_error;
        EXPECT_EQ(stray_temporaries(dir), 0);
    }
}

TEST_F(Crash_Consistency, FullDiskFailsTheSaveAndKeepsTheOldFile) {
    Temp_Dir dir;
    const std::string path = dir.file("p.korx");
    write_file(path, "previous project");
    EXPECT_TRUE(answer_on_a_full_disk([&] {
        std::string r;
        const bool saved = save_project_file(*world, path, r);
        return !saved && r.find("File too large") != std::string::npos;
    }));
    EXPECT_EQ(read_file(path), "previous project");
    EXPECT_EQ(stray_temporaries(dir), 0);
}

}  // namespace
