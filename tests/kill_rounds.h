// Kills at random moments of a piece of work: the work runs in a forked child (its standard
// output to /dev/null), which is killed after a random wait shorter than `span_us`, until `kills`
// kills have landed while it ran (at most 20 rounds per kill). `after(round)` looks at what the
// kill left; a fatal failure in it ends the rounds. Gives the kills that landed.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>

template <class Work, class After>
int kill_at_random_moments(int kills, std::mt19937& rng, long span_us, Work work, After after) {
    int killed = 0;
    for (int round = 0; round < 20 * kills && killed < kills; ++round) {
        const pid_t child = fork();
        if (child < 0) {
            ADD_FAILURE() << "fork failed";
            break;
        }
        if (child == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            _exit(work() ? 0 : 1);
        }
        usleep(static_cast<useconds_t>(rng() % static_cast<unsigned long>(span_us > 0 ? span_us : 1)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        killed += WIFSIGNALED(status);
        after(round);
        if (::testing::Test::HasFatalFailure()) break;
    }
    return killed;
}

// What a temporary folder holds: all its entries, and those that are no folder (a copy lying
// loose instead of in a private folder of its own).
inline size_t folder_entries(const std::string& folder) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) n += !e.path().empty();
    return n;
}
inline size_t loose_entries(const std::string& folder) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) n += !e.is_directory();
    return n;
}

// What a temporary folder holds, one entry a line with what each folder in it holds, for the
// message of a check that finds something left.
inline std::string folder_listing(const std::string& folder) {
    std::string text;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        text += e.path().filename().string() + ":";
        std::error_code ec;
        if (e.is_directory())
            for (const auto& inner : std::filesystem::directory_iterator(e.path(), ec))
                text += " " + inner.path().filename().string();
        text += "\n";
    }
    return text;
}

// Calls remove_abandoned_temporary_folders until the folder is empty or the count of tries
// (10 ms apart) runs out: the last folders go once their converters have ended.
template <class Remove>
void clear_abandoned(const std::string& folder, Remove remove) {
    for (int tries = 0; tries < 500 && folder_entries(folder) > 0; ++tries) {
        remove();
        if (folder_entries(folder) > 0) usleep(10000);
    }
}
