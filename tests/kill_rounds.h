// Kills at random moments of a piece of work: the work runs in a forked child (its standard
// output to /dev/null), which is killed after a random wait shorter than `span_us`, until `kills`
// kills have landed while it ran (at most 20 rounds per kill). `after(round)` looks at what the
// kill left; a fatal failure in it ends the rounds. Gives the kills that landed.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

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
