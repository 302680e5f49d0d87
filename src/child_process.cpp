#include "child_process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

pid_t start_child(const std::vector<std::string>& args, const Child_options& options, std::string& error) {
    error.clear();
    if (args.empty()) {
        error = "no program given";
        return -1;
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const rlim_t limit = options.address_space ? static_cast<rlim_t>(options.address_space) : RLIM_INFINITY;
    const rlimit address_space{limit, limit};
    const int null_fd = options.stdin_null ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
    // A program that cannot be started is told apart from one that ran and failed: the child
    // reports a failed exec through a pipe that a successful one closes.
    int exec_report[2];
    if (::pipe2(exec_report, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        if (null_fd >= 0) ::close(null_fd);
        return -1;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        error = std::strerror(errno);
        ::close(exec_report[0]);
        ::close(exec_report[1]);
        if (null_fd >= 0) ::close(null_fd);
        return -1;
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec: this process may have threads.
        ::close(exec_report[0]);
        int err = 0;
        // A converter never outlives us: killed or crashed, we could not read its reply nor
        // remove what it writes. The signal follows the thread that forks, which waits for the
        // child; a parent gone before the request took effect is seen through getppid.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) _exit(127);
        if (options.own_process_group) ::setpgid(0, 0);
        if (options.address_space) ::setrlimit(RLIMIT_AS, &address_space);
        if (null_fd >= 0 && ::dup2(null_fd, 0) < 0) err = errno;
        if (!err && options.stdout_fd >= 0 && ::dup2(options.stdout_fd, 1) < 0) err = errno;
        if (!err && options.stderr_fd >= 0 && ::dup2(options.stderr_fd, 2) < 0) err = errno;
        if (!err && !options.folder.empty() && ::chdir(options.folder.c_str()) != 0) err = errno;
        if (!err) {
            ::execve(argv[0], argv.data(), environ);
            err = errno;
        }
        [[maybe_unused]] const ssize_t n = ::write(exec_report[1], &err, sizeof err);
        _exit(127);
    }
    ::close(exec_report[1]);
    if (null_fd >= 0) ::close(null_fd);
    // Also from here, so that the group exists before a kill could be sent to it.
    if (options.own_process_group) ::setpgid(pid, pid);
    int exec_error = 0;
    ssize_t got;
    while ((got = ::read(exec_report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
    }
    ::close(exec_report[0]);
    if (got > 0) {
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        error = args[0] + ": " + std::strerror(exec_error);
        return -1;
    }
    return pid;
}

std::string describe_child_status(int wait_status, std::uint64_t address_space) {
    if (WIFEXITED(wait_status)) return "exit code " + std::to_string(WEXITSTATUS(wait_status));
    if (WIFSIGNALED(wait_status)) {
        const int sig = WTERMSIG(wait_status);
        std::string text = "crashed (signal " + std::to_string(sig);
        if (const char* name = ::strsignal(sig)) text += ", " + std::string(name);
        text += ")";
        if (address_space)
            text += "; it runs under an address-space limit of " + describe_bytes(address_space) +
                    ", which a file that needs more memory meets";
        return text;
    }
    return "ended abnormally";
}
