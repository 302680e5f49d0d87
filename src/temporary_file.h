// Private temporary files for bytes that a converter or reader wants as a path: "Korvel..." in a
// locked private folder "Korvel..." in the temporary folder (the first of $TMPDIR, $TMP and $TEMP
// that names an existing folder, else /tmp), created by mkstemp so only the user can read them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The bytes as a new file "Korvel..." in `folder` (a Temporary_folder's path).
std::string write_temporary_file_in(const std::string& folder, std::string_view bytes, std::string& error);

// A private folder "Korvel..." in the temporary folder for the files of one operation, removed with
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

// Removes this user's temporary folders in the temporary folder that no live process holds: what
// operations cut off by a kill left behind. Run at start-up and whenever a folder is made.
void remove_abandoned_temporary_folders();

// A private copy of some bytes that a converter or reader wants as a path. The file lies in a
// locked private folder of its own (a `Temporary_folder`), so that a copy left by a kill is
// removed by the next clean-up. Both go when this goes out of scope. A path given as it is
// (the second constructor) is only removed.
class Temporary_file {
public:
    Temporary_file() = default;
    explicit Temporary_file(std::string p) : path(std::move(p)) {}
    // The bytes in a new private folder; path empty, with the reason in `error`, on failure.
    Temporary_file(std::string_view bytes, std::string& error);
    Temporary_file(const std::vector<char>& bytes, std::string& error)
        : Temporary_file(std::string_view(bytes.data(), bytes.size()), error) {}
    ~Temporary_file();
    Temporary_file(Temporary_file&& other) noexcept;
    Temporary_file& operator=(Temporary_file&& other) noexcept;
    Temporary_file(const Temporary_file&) = delete;
    Temporary_file& operator=(const Temporary_file&) = delete;

    std::string path;

private:
    std::unique_ptr<Temporary_folder> folder_;
};

// What the user reads for a private copy: while one of these lives, messages that would name the
// copy's path name what it stands for (a layer and its design file) instead.
class Shown_as {
public:
    Shown_as(std::string copy, std::string shown);
    ~Shown_as();
    Shown_as(const Shown_as&) = delete;
    Shown_as& operator=(const Shown_as&) = delete;

private:
    std::string copy_;
};
// The name the user knows `path` by: what a live Shown_as gives it, else the path itself.
std::string shown_name(const std::string& path);
// `text` with every mention of a shown copy's path replaced by its shown name.
std::string with_shown_names(std::string text);
