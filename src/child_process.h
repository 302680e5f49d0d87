// Starting the converter programs (Gerber, STEP) as child processes: no shell, an address-space
// limit, and a report of how a run ended that names the reason.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "memory_limit_text.h"

struct Child_options {
    std::uint64_t address_space = 0;  // bytes; 0: no limit of our own
    bool own_process_group = false;   // so that what it starts can be ended with it
    int stdout_fd = -1, stderr_fd = -1;  // -1: inherited
    bool stdin_null = false;
    std::string folder;               // working folder; empty: ours
};

// Starts args[0] with the arguments. The child is sent SIGTERM when the thread that started it
// ends (the whole process killed included), so that it never runs on without us. The pid, or -1 with `error` set (why it could not be
// started: a program that is missing or not executable is told apart from one that ran).
pid_t start_child(const std::vector<std::string>& args, const Child_options& options, std::string& error);

// How a child that was waited for ended, for a message: "exit code N" or "crashed (signal N,
// Segmentation fault)"; `address_space` (when not 0) is named with a signal, since a converter
// that meets its limit may die of it rather than report it.
std::string describe_child_status(int wait_status, std::uint64_t address_space);
