// Private temporary files for bytes that a converter or reader wants as a path: "Korvel..." in
// $TMPDIR (else /tmp), created by mkstemp so only the user can read them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A new file holding the bytes: its path, or empty with the reason in `error`.
std::string write_temporary_file(std::string_view bytes, std::string& error);
std::string write_temporary_file(const std::vector<char>& bytes, std::string& error);

// The bytes as a new file "Korvel..." in `folder` (a Temporary_folder's path).
std::string write_temporary_file_in(const std::string& folder, std::string_view bytes, std::string& error);

// A private folder "Korvel..." in $TMPDIR (else /tmp) for the files of one operation, removed with
// everything in it when this goes out of scope. It holds a lock for as long as its process lives,
// so that a folder whose process was killed can be told from one in use and removed later.
class Temporary_folder {
public:
    Temporary_folder();  // path empty, with the reason in error, when it cannot be made
    ~Temporary_folder();
    Temporary_folder(const Temporary_folder&) = delete;
    Temporary_folder& operator=(const Temporary_folder&) = delete;
    std::string path, error;

private:
    int lock_fd_ = -1;
};

// Removes this user's temporary folders in $TMPDIR (else /tmp) that no live process holds: what
// operations cut off by a kill left behind. Run at start-up and whenever a folder is made.
void remove_abandoned_temporary_folders();

// Removes its file when it goes out of scope.
struct Temporary_file {
    std::string path;

    Temporary_file() = default;
    explicit Temporary_file(std::string p) : path(std::move(p)) {}
    ~Temporary_file();
    Temporary_file(const Temporary_file&) = delete;
    Temporary_file& operator=(const Temporary_file&) = delete;
};
