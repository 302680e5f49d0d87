// Private temporary files for bytes that a converter or reader wants as a path: "Korvel..." in
// $TMPDIR (else /tmp), created by mkstemp so only the user can read them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A new file holding the bytes: its path, or empty with the reason in `error`.
std::string write_temporary_file(std::string_view bytes, std::string& error);
std::string write_temporary_file(const std::vector<char>& bytes, std::string& error);

// Removes its file when it goes out of scope.
struct Temporary_file {
    std::string path;

    Temporary_file() = default;
    explicit Temporary_file(std::string p) : path(std::move(p)) {}
    ~Temporary_file();
    Temporary_file(const Temporary_file&) = delete;
    Temporary_file& operator=(const Temporary_file&) = delete;
};
