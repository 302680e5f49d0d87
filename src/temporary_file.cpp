#include "temporary_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string write_temporary_file(std::string_view bytes, std::string& error) {
    const char* dir = std::getenv("TMPDIR");
    std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/KorvelXXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        error = "cannot create a temporary file in " + tmpl.substr(0, tmpl.rfind('/')) + ": " + std::strerror(errno);
        return {};
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = "cannot write " + tmpl + ": " + std::strerror(errno);
            ::close(fd);
            std::remove(tmpl.c_str());
            return {};
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) {
        error = "cannot write " + tmpl + ": " + std::strerror(errno);
        std::remove(tmpl.c_str());
        return {};
    }
    return tmpl;
}

std::string write_temporary_file(const std::vector<char>& bytes, std::string& error) {
    return write_temporary_file(std::string_view(bytes.data(), bytes.size()), error);
}

Temporary_file::~Temporary_file() {
    if (!path.empty()) std::remove(path.c_str());
}
