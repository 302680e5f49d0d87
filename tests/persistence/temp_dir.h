// A fresh folder per test, removed afterwards.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

class Temp_Dir {
public:
    Temp_Dir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "korvel-test-XXXXXX").string();
        // mkdtemp overwrites the X's in place, so it needs a writable string; path copies the
        // result before tmpl goes away.
        path = mkdtemp(tmpl.data());
    }
    ~Temp_Dir() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
    std::filesystem::path path;
};

// Binary mode keeps the bytes unchanged. A file that cannot be opened reads as an empty string.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::string& path, const std::string& content) {
    // The temporary stream closes at the end of this statement, so its buffer is flushed before
    // returning.
    std::ofstream(path, std::ios::binary) << content;
}

// A Unix socket bound at `path` (its descriptor), -1 when it cannot be made there.
inline int bound_socket(const std::string& path) {
    const int sd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that exactly fills sun_path is refused too, as strcpy also writes a terminating null.
    if (sd < 0 || path.size() >= sizeof address.sun_path) return -1;
    std::strcpy(address.sun_path, path.c_str());
    return bind(sd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? sd : -1;
}
