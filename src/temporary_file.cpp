#include "temporary_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

namespace {

// The first of $TMPDIR, $TMP and $TEMP that names an existing folder, else the system's: a
// variable left pointing at a folder since removed does not stop every private copy. Absolute,
// as the converters, which change folder, are given paths in it.
std::string temporary_root() {
    for (const char* variable : {"TMPDIR", "TMP", "TEMP"}) {
        const char* dir = std::getenv(variable);
        struct stat st {};
        if (!dir || !*dir || ::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(dir, ec);
        if (!ec) return absolute.string();
    }
    return P_tmpdir;
}

// The lock file inside a temporary folder: held by the folder's process while it lives.
constexpr const char* kLockName = "/.korvel-lock";

// Seconds after which a folder that was never locked counts as abandoned: its maker locks it a
// moment after making it.
constexpr time_t kAbandonedAfter = 2;

// Removes an abandoned folder, its lock file last: a converter that outlived the killed operation
// (a child of a converter script) may still write into the folder, and a removal cut short by a
// file it adds then leaves a folder that still shows itself abandoned to the next clean-up.
void remove_abandoned(const std::string& folder, const std::string& lock) {
    std::error_code ec;
    std::vector<std::filesystem::path> entries;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().string() != lock) entries.push_back(e.path());
    for (const auto& e : entries) std::filesystem::remove_all(e, ec);
    if (!lock.empty()) std::remove(lock.c_str());
    ::rmdir(folder.c_str());
}

}  // namespace

std::string write_temporary_file_in(const std::string& folder, std::string_view bytes, std::string& error) {
    std::string tmpl = folder + "/KorvelXXXXXX";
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

Temporary_folder::Temporary_folder() {
    remove_abandoned_temporary_folders();
    std::string tmpl = temporary_root() + "/KorvelXXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
        error = "cannot create a temporary folder in " + temporary_root() + ": " + std::strerror(errno);
        return;
    }
    // Locked under another name first: a folder whose lock file can be taken is abandoned.
    const std::string unlocked = tmpl + kLockName + "-new";
    lock_fd_ = ::open(unlocked.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd_ < 0 || ::flock(lock_fd_, LOCK_EX) != 0 || ::rename(unlocked.c_str(), (tmpl + kLockName).c_str()) != 0) {
        error = "cannot create a temporary folder in " + temporary_root() + ": " + std::strerror(errno);
        std::error_code ec;
        std::filesystem::remove_all(tmpl, ec);
        return;
    }
    path = tmpl;
}

Temporary_folder::~Temporary_folder() {
    if (!path.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

void remove_abandoned_temporary_folders() {
    const std::string root = temporary_root();
    DIR* d = ::opendir(root.c_str());
    if (!d) return;
    std::vector<std::pair<std::string, std::string>> abandoned;  // each folder and its lock file
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() != 12 || name.compare(0, 6, "Korvel") != 0) continue;
        const std::string folder = root + "/" + name;
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
        // The lock file is looked at before it is opened, and opened without blocking: a pipe or
        // a device of that name (which only marks a folder as not ours) never holds the clean-up
        // up. A folder killed while it was being made has its lock under the name it is made
        // with, or none yet; one whose removal was cut short may have lost its lock to it. A
        // folder without a lock is removed once it has been left alone long enough that no
        // process can still be about to lock it.
        std::string lock = folder + kLockName;
        struct stat ls {};
        if (::lstat(lock.c_str(), &ls) != 0 && errno == ENOENT) {
            lock += "-new";
            if (::lstat(lock.c_str(), &ls) != 0) {
                if (errno == ENOENT && ::time(nullptr) - st.st_ctime >= kAbandonedAfter) abandoned.push_back({folder, ""});
                continue;
            }
        }
        const bool being_made = lock.back() == 'w';
        if (!S_ISREG(ls.st_mode) || ls.st_uid != ::getuid()) continue;
        if (being_made && ::time(nullptr) - ls.st_ctime < kAbandonedAfter) continue;
        const int fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat fs {};
        if (::fstat(fd, &fs) == 0 && fs.st_dev == ls.st_dev && fs.st_ino == ls.st_ino &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            abandoned.push_back({folder, lock});
        ::close(fd);
    }
    ::closedir(d);
    for (const auto& [folder, lock] : abandoned) remove_abandoned(folder, lock);
}

Temporary_file::Temporary_file(std::string_view bytes, std::string& error)
    : folder_(std::make_unique<Temporary_folder>()) {
    if (folder_->path.empty()) {
        error = folder_->error;
        folder_.reset();
        return;
    }
    path = write_temporary_file_in(folder_->path, bytes, error);
    if (path.empty()) folder_.reset();
}

Temporary_file::~Temporary_file() {
    if (!path.empty()) std::remove(path.c_str());
}

Temporary_file::Temporary_file(Temporary_file&& other) noexcept
    : path(std::move(other.path)), folder_(std::move(other.folder_)) {
    other.path.clear();
}

Temporary_file& Temporary_file::operator=(Temporary_file&& other) noexcept {
    if (this != &other) {
        if (!path.empty()) std::remove(path.c_str());
        folder_.reset();
        path = std::move(other.path);
        folder_ = std::move(other.folder_);
        other.path.clear();
    }
    return *this;
}

namespace {

std::mutex& shown_mutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, std::string>& shown_names() {
    static std::map<std::string, std::string> names;
    return names;
}

}  // namespace

Shown_as::Shown_as(std::string copy, std::string shown) : copy_(std::move(copy)) {
    if (copy_.empty()) return;
    const std::lock_guard<std::mutex> lock(shown_mutex());
    shown_names()[copy_] = std::move(shown);
}

Shown_as::~Shown_as() {
    if (copy_.empty()) return;
    const std::lock_guard<std::mutex> lock(shown_mutex());
    shown_names().erase(copy_);
}

std::string shown_name(const std::string& path) {
    const std::lock_guard<std::mutex> lock(shown_mutex());
    const auto it = shown_names().find(path);
    return it == shown_names().end() ? path : it->second;
}

std::string with_shown_names(std::string text) {
    const std::lock_guard<std::mutex> lock(shown_mutex());
    for (const auto& [copy, shown] : shown_names())
        for (size_t at = text.find(copy); at != std::string::npos; at = text.find(copy, at + shown.size()))
            text.replace(at, copy.size(), shown);
    return text;
}
