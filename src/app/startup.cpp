#include "app/startup.h"

#include <signal.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/manager_script_host.h"
#include "app/script_interpreter.h"
#include "cube_overworld.h"
#include "debug_output.h"
#include "overworld_manager.h"
#include "persistence/preferences.h"
#include "temporary_file.h"
#include "world.h"

Startup_Mode choose_startup_mode(int argc, const char* const* argv) {
    Startup_Mode mode;
    // "--verbose" is a switch, never a script or a project: the first other argument decides.
    int first = 1;
    while (first < argc && argv[first] != nullptr && std::strcmp(argv[first], "--verbose") == 0) ++first;
    if (first >= argc || argv[first] == nullptr) return mode;
    const std::string arg = argv[first];
    std::string lower = arg;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const size_t dot = lower.rfind('.');
    const std::string extension = dot == std::string::npos ? lower : lower.substr(dot + 1);
    if (extension == "korx") {
        mode.project_path = arg;
    } else {
        mode.graphical = false;
        mode.script_path = arg;
    }
    return mode;
}

void set_process_priority(bool high) {
    // Linux keeps a nice value per thread: every thread that exists now gets it, and threads
    // started later inherit it from their creator.
    const int nice_value = high ? -5 : 5;
    DIR* tasks = opendir("/proc/self/task");
    bool reported = false;
    auto apply = [&](pid_t tid) {
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice_value) != 0 && !reported) {
            std::cout << "MSG:" << std::strerror(errno) << std::endl;
            reported = true;
        }
    };
    if (tasks == nullptr) {
        apply(static_cast<pid_t>(syscall(SYS_gettid)));
        return;
    }
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        apply(static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10)));
    }
    closedir(tasks);
}

int run_graphical_program(int argc, char** argv) {
    // The program beside this one, never one found through PATH.
    std::string self(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    std::string program = "korvel-gui";
    const size_t slash = n > 0 ? self.rfind('/', static_cast<size_t>(n)) : std::string::npos;
    if (slash != std::string::npos) {
        program = self.substr(0, slash) + "/korvel-gui";
        std::vector<char*> args(argv, argv + argc);
        args.push_back(nullptr);
        std::cout.flush();
        ::execv(program.c_str(), args.data());
    } else {
        errno = ENOENT;
    }
    std::cerr << "The graphical mode could not be started: " << program << ": " << std::strerror(errno) << "\n"
              << "Run a script instead:\n    korvel <script.txt>" << std::endl;
    return 2;
}

namespace {

// A script is a few hundred lines of commands; even one generated for a large sweep stays
// far below this. Anything larger is no script, and reading it whole would only take memory.
constexpr std::uint64_t script_max_bytes = std::uint64_t{8} << 20;

struct Fd_Closer {
    int fd;
    ~Fd_Closer() {
        if (fd >= 0) ::close(fd);
    }
};

enum class Script_Read { ok, cannot_open, refused };

// Reads the script at `path` into `text`. A regular file or a pipe (a script handed over by
// another program) is read, up to the bound; a folder, a device or a socket is refused.
Script_Read read_script_file(const std::string& path, std::string& text, std::string& reason) {
    const std::string bound = std::to_string(script_max_bytes >> 20) + " MB";
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        reason = std::strerror(errno);
        return Script_Read::cannot_open;
    }
    if (S_ISDIR(st.st_mode)) {
        reason = "it is a folder, not a script file";
        return Script_Read::refused;
    }
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        reason = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "it is a device, not a script file"
                                                            : "it is not a regular file or a pipe";
        return Script_Read::refused;
    }
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > script_max_bytes) {
        reason = "the file has " + std::to_string(st.st_size) + " bytes; a script may have at most " + bound;
        return Script_Read::refused;
    }
    const Fd_Closer file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        reason = std::strerror(errno);
        return Script_Read::cannot_open;
    }
    // Read up to one byte past the bound: a pipe or a growing file has no size to check first.
    text.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            reason = std::strerror(errno);
            return Script_Read::cannot_open;
        }
        if (got == 0) return Script_Read::ok;
        text.append(buffer, static_cast<size_t>(got));
        if (text.size() > script_max_bytes) {
            text.clear();
            reason = "it holds more than " + bound + "; a script may have at most " + bound;
            return Script_Read::refused;
        }
    }
}

}  // namespace

int korvel_main(int argc, const char* const* argv, Graphical_Mode_Entry graphical) {
    // "--verbose" anywhere switches the developer lines on; the other arguments keep their order.
    std::vector<const char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && argv[i] != nullptr && std::strcmp(argv[i], "--verbose") == 0) {
            set_verbose_output(true);
            continue;
        }
        arguments.push_back(argv[i]);
    }
    argc = static_cast<int>(arguments.size());
    argv = arguments.data();
    // Past a file-size limit a write should fail with "File too large" and be reported like a
    // full disk; the default action of SIGXFSZ would end the program without a word.
    signal(SIGXFSZ, SIG_IGN);
    std::cout << "v10.2.2" << " 2" << std::endl;

    std::unique_ptr<Cube_Overworld> world;
    {
        World default_world;
        world = std::make_unique<Cube_Overworld>(default_world);
    }
    load_preferences_file();
    set_process_priority(use_high_priority_CPU_preference);
    // What operations cut off by a kill left in the temporary folder goes now.
    remove_abandoned_temporary_folders();

    const Startup_Mode mode = choose_startup_mode(argc, argv);
    if (mode.graphical && graphical != nullptr) {
        std::cout.flush();
        return graphical(world.release(), mode.project_path, argc, argv);
    }
    if (mode.graphical) {
        std::cerr << "The graphical mode is not built in this version of Korvel; run a script instead:\n"
                  << "    korvel <script.txt>" << std::endl;
        return 2;
    }

    // The manager owns the world from here on; it is destroyed (its analyser thread joined)
    // before start-up returns.
    Overworld_manager manager(world.release());
    Manager_Script_Host host(manager, std::cout);
    std::string text, reason;
    switch (read_script_file(mode.script_path, text, reason)) {
    case Script_Read::ok:
        break;
    case Script_Read::cannot_open:
        // Most often a mistyped name: show how a script is given, then what went wrong.
        run_script(host, std::string(), true);
        std::cout.flush();
        std::cerr << "Could not open the script " << mode.script_path << ": " << reason << std::endl;
        return 1;
    case Script_Read::refused:
        std::cerr << "Could not run the script " << mode.script_path << ": " << reason << std::endl;
        return 1;
    }
    // SIGINT and SIGTERM stop the running job at its next check, its threads are joined and
    // the script ends there; writes already under way finish whole (files are replaced only
    // when complete). A second signal ends the process at once.
    struct sigaction stop{};
    stop.sa_handler = [](int signal) { console_stop_signal.store(signal, std::memory_order_relaxed); };
    stop.sa_flags = SA_RESETHAND;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    const bool ok = run_script(host, text, false);
    // A unit chosen before a stop or an error stays chosen, as every earlier command's effect does.
    host.save_changed_preferences();
    std::cout.flush();
    if (const int signal = console_stop_signal.load(std::memory_order_relaxed)) return 128 + signal;
    return ok ? 0 : 1;
}
