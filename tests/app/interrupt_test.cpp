// SIGINT and SIGTERM end a long simulation cleanly: the job stops, its threads are joined, the
// process ends with 128 + the signal number, and no output file is replaced by a partial one.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "../../fuzz/sample_world.h"
#include "../persistence/temp_dir.h"
#include "persistence/root_archive.h"
#include "run_korvel.h"

extern char** environ;

namespace {

TEST(Interrupt, SignalStopsALongRunCleanly) {
    Temp_Dir dir;
    const std::string project = dir.file("p.korx");
    {
        std::string reason;
        ASSERT_TRUE(save_sample_project(project, reason)) << reason;
    }
    const std::string results = dir.file("results.csv");
    write_file(dir.file("s.txt"), "load " + project +
                                      "\nset_min_error 0\nset_max_simulation_iterations 4000000000\n"
                                      "start_simulation\nstore_results " + results + " 12 0 1 1\n");
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        write_file(results, "old results");
        const std::string log = dir.file("log.txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const std::string exe = std::string(KORVEL_BINARY_DIR) + "/korvel";
        const std::string script = dir.file("s.txt");
        const std::string home = "XDG_DATA_HOME=" + dir.file("home");
        char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(script.c_str()), nullptr};
        char* envp[] = {const_cast<char*>(home.c_str()), const_cast<char*>("OMP_NUM_THREADS=2"), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp), 0);
        posix_spawn_file_actions_destroy(&actions);

        // Wait until the walk is under way.
        const auto start = std::chrono::steady_clock::now();
        while (read_file(log).find("Executing: start_simulation") == std::string::npos &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        kill(pid, sig);

        int status = 0;
        const auto signalled = std::chrono::steady_clock::now();
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() - signalled > std::chrono::seconds(20)) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                FAIL() << "still running 20 s after the signal:\n" << read_file(log);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(WIFEXITED(status)) << read_file(log);
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig) << read_file(log);
        EXPECT_NE(read_file(log).find("Stopped by signal " + std::to_string(sig)), std::string::npos) << read_file(log);
        EXPECT_EQ(read_file(results), "old results");
    }
}

}  // namespace
