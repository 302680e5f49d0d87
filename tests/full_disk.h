// Runs a write as it goes on a full disk: in a child process whose file-size limit (64 KiB)
// fails writes the way a full disk does, with EFBIG ("File too large") instead of ENOSPC.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// The write's answer in the child: true when it said what the caller wanted (failed with the
// expected reason); false also when the child did not end normally.
inline bool answer_on_a_full_disk(const std::function<bool()>& write) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 << 10, 64 << 10};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(write() ? 3 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 3;
}
