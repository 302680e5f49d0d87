#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace {

std::string problem_of(const std::string& path, const struct stat& st, std::uint64_t max_bytes) {
    if (S_ISDIR(st.st_mode)) return path + " is a folder, not a file";
    if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
        return path + " has " + std::to_string(st.st_size) + " bytes (limit on the size of an input file: " +
               std::to_string(max_bytes) + " bytes)";
    return {};
}

}  // namespace

std::string input_file_problem(const std::string& path, std::uint64_t max_bytes) {
    if (path.empty()) return "no file name given";
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return path + ": " + std::strerror(errno);
    return problem_of(path, st, max_bytes);
}

std::string input_file_refusal(const std::string& path, std::uint64_t max_bytes) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
    return problem_of(path, st, max_bytes);
}

bool read_input_file(const std::string& path, std::string& bytes, std::string& error, std::uint64_t max_bytes) {
    bytes.clear();
    error = input_file_problem(path, max_bytes);
    if (!error.empty()) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        error = path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    error = problem_of(path, st, max_bytes);
    if (!error.empty()) {
        ::close(fd);
        return false;
    }
    try {
        bytes.reserve(static_cast<size_t>(st.st_size));
        char buffer[65536];
        while (true) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = path + ": " + std::strerror(errno);
                break;
            }
            if (n == 0) break;
            // A file that grows while it is read stays within the bound all the same.
            if (bytes.size() + static_cast<size_t>(n) > max_bytes) {
                error = path + " grew beyond " + std::to_string(max_bytes) +
                        " bytes while it was read (limit on the size of an input file)";
                break;
            }
            bytes.append(buffer, static_cast<size_t>(n));
        }
    } catch (const std::bad_alloc&) {
        error = path + ": not enough memory to read its " + std::to_string(st.st_size) + " bytes";
    }
    ::close(fd);
    if (!error.empty()) {
        bytes.clear();
        return false;
    }
    return true;
}

std::string input_excerpt(const std::string& text, size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "\u2026";
}
