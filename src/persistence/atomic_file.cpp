#include "persistence/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <ext/stdio_filebuf.h>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace {

std::string system_error_text(const std::string& what, const std::string& path, int err) {
    return what + " " + path + ": " + std::strerror(err);
}

// A link in a sticky folder that others may write to (/tmp, a shared drop folder) that belongs
// neither to this user nor to the folder's owner may have been planted by anyone: following it
// would write where they chose. The kernel refuses such links to open(); a save refuses them too.
bool planted_link(const struct stat& link, const std::string& folder_path) {
    struct stat folder;
    if (::stat(folder_path.c_str(), &folder) != 0) return false;
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    return shared && link.st_uid != ::geteuid() && link.st_uid != folder.st_uid;
}

// The file a write should really replace, as an absolute path without links: every link on the
// way is followed (so that a link at the target stays and the file it names is replaced), each
// one checked where it stands, whether it is the target itself, a folder of the path or a link
// that another link leads to. A dangling link at the end is replaced itself rather than followed
// to a file it would create. Empty, with `refusal` set, when a link may not be followed.
std::string resolved_target(const std::string& path, std::string& refusal) {
    std::vector<std::string> pending;  // the components still to walk, the next one last
    auto push_components = [&](const std::string& p) {
        std::vector<std::string> parts;
        for (size_t start = 0; start <= p.size();) {
            const size_t slash = std::min(p.find('/', start), p.size());
            if (slash > start) parts.push_back(p.substr(start, slash - start));
            start = slash + 1;
        }
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    };
    std::string resolved;  // "" is the root
    push_components(path);
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return path;
        push_components(cwd);
    }
    int links = 0;
    std::string dangling;  // the last link of the final component, while its chain is unresolved
    while (!pending.empty()) {
        const std::string part = pending.back();
        pending.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            const size_t slash = resolved.rfind('/');
            resolved.erase(slash == std::string::npos ? 0 : slash);
            continue;
        }
        const std::string next = resolved + "/" + part;
        struct stat st;
        if (::lstat(next.c_str(), &st) != 0) {
            // Nothing by that name: the rest is what the write will create (or fail to reach).
            if (!dangling.empty()) return dangling;
            resolved = next;
            while (!pending.empty()) {
                resolved += "/" + pending.back();
                pending.pop_back();
            }
            return resolved;
        }
        if (!S_ISLNK(st.st_mode)) {
            resolved = next;
            continue;
        }
        if (planted_link(st, resolved.empty() ? "/" : resolved)) {
            refusal = links == 0 && pending.empty()
                          ? path + " is a link another user made in a shared folder: it is not followed"
                          : path + " leads through " + next +
                                ", a link another user made in a shared folder: it is not followed";
            return {};
        }
        char target[PATH_MAX];
        const ssize_t n = ::readlink(next.c_str(), target, sizeof target - 1);
        if (n < 0 || ++links > 40) return path;  // the write itself gives the system's reason
        target[n] = '\0';
        if (pending.empty() && dangling.empty()) dangling = next;
        if (target[0] == '/') resolved.clear();
        push_components(target);
    }
    return resolved.empty() ? "/" : resolved;
}

// A replaced file passes on its permissions, never its set-user-id, set-group-id or sticky bits:
// the new file is ours, and those bits on it would hand our rights to whoever runs it.
mode_t new_file_mode(const std::string& target) {
    struct stat st;
    if (stat(target.c_str(), &st) == 0) return st.st_mode & 0777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The private file of a write is "<target>.tmp-korvel-" and six characters. It is held locked by
// its writer from before it has that name until it is renamed, and a kill releases the lock.
constexpr const char* kPrivateMark = ".tmp-korvel-";
constexpr size_t kRandomLength = 6;

// "<target>.tmp-korvel-", which with its random part is a name the file system takes whatever
// the target's length (up to 255 bytes): the target's name is cut where the mark and the random
// part would not fit, at a character's start, so that the private name stays valid UTF-8.
std::string private_prefix(const std::string& target) {
    const std::string::size_type slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    const long longest = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
    const size_t room = (longest > 0 ? static_cast<size_t>(longest) : NAME_MAX) - std::strlen(kPrivateMark) - kRandomLength;
    if (name.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80) --cut;
        name.resize(cut);
    }
    return dir + name + kPrivateMark;
}

// An abandoned private file is left only when a kill lands between its naming and its rename; the
// next write of the same file removes it. Nothing else is touched: the name must carry our mark,
// the file must be a regular file of this user with no other name, unlocked, and older than the
// few seconds a writer that cannot lock before naming (a folder without unnamed files) needs to
// take its lock. It is looked at with lstat first and opened without blocking, so that a pipe, a
// device or a link of that name is passed over and never waits.
void remove_abandoned_temporaries(const std::string& target) {
    constexpr time_t kAbandonedAfter = 2;  // seconds
    const std::string::size_type slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string full_prefix = private_prefix(target);
    const std::string prefix = full_prefix.substr(full_prefix.find_last_of('/') + 1);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    const time_t now = ::time(nullptr);
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() != prefix.size() + kRandomLength || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string file = dir + "/" + name;
        struct stat seen;
        if (::lstat(file.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode) || seen.st_uid != ::getuid() ||
            seen.st_nlink != 1 || now - seen.st_ctime < kAbandonedAfter)
            continue;
        const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        // The name must still be the file looked at: another may have been put in its place.
        if (::fstat(fd, &st) == 0 && st.st_dev == seen.st_dev && st.st_ino == seen.st_ino &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(file.c_str());
        ::close(fd);
    }
    ::closedir(d);
}

std::string random_suffix() {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kRandomLength];
    if (::getentropy(bytes, sizeof bytes) != 0)
        for (auto& b : bytes) b = static_cast<unsigned char>(std::rand());
    std::string s;
    for (unsigned char b : bytes) s.push_back(letters[b % (sizeof letters - 1)]);
    return s;
}

// A locked private file for the new contents of `target`. Where the folder allows it the file
// has no name while it is written (a kill leaves nothing); `named` tells whether it has one yet.
struct Private_file {
    int fd = -1;
    std::string path;  // its name, once it has one
    bool named = false;
};

Private_file open_private_file(const std::string& target, const std::string& dir, int& err) {
    Private_file f;
    if (::access("/proc/self/fd", X_OK) == 0) {
        f.fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (f.fd >= 0) {
            ::flock(f.fd, LOCK_EX);
            return f;
        }
    }
    // No unnamed files here: a named one, locked at once.
    f.path = private_prefix(target) + "XXXXXX";
    f.fd = mkostemp(f.path.data(), O_CLOEXEC);
    if (f.fd < 0) {
        err = errno;
        return f;
    }
    ::flock(f.fd, LOCK_EX);
    f.named = true;
    return f;
}

// Gives an unnamed private file its private name (it is locked already), so that it can be
// renamed over the target.
bool name_private_file(Private_file& f, const std::string& target, int& err) {
    if (f.named) return true;
    const std::string proc = "/proc/self/fd/" + std::to_string(f.fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = private_prefix(target) + random_suffix();
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            f.path = name;
            f.named = true;
            return true;
        }
        if (errno != EEXIST) break;
    }
    err = errno;
    return false;
}

}  // namespace

bool write_file_atomically(const std::string& path, const std::function<void(std::ostream&)>& produce,
                           std::string& reason) {
    if (path.empty()) {
        reason = "No file name given";
        return false;
    }
    const std::string target = resolved_target(path, reason);
    if (target.empty()) return false;
    // Renaming over a pipe, socket, device or folder would silently swap it for a plain file
    // (or fail only at the very end): such a target is refused before anything is written.
    struct stat existing;
    if (stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        reason = path + " is not a regular file";
        return false;
    }
    remove_abandoned_temporaries(target);
    const std::string::size_type slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    int err = 0;
    Private_file temp = open_private_file(target, dir, err);
    const int fd = temp.fd;
    if (fd < 0) {
        reason = system_error_text("Could not create a file beside", target, err);
        return false;
    }
    // Held until the file is renamed (or the process ends, however it ends): a private file
    // nobody holds is the remains of a write that was cut off. A second descriptor keeps the lock
    // past the stream's close, and lets the unnamed file be given its name.
    const int lock_fd = ::dup(fd);
    bool ok = false;
    {
        __gnu_cxx::stdio_filebuf<char> buf(fd, std::ios::out | std::ios::binary, 1 << 16);
        std::ostream os(&buf);
        try {
            produce(os);
            os.flush();
            if (!os) {
                reason = system_error_text("Could not write", path, errno ? errno : EIO);
            } else if (fchmod(fd, new_file_mode(target)) != 0 || fsync(fd) != 0) {
                reason = system_error_text("Could not write", path, errno);
            } else {
                ok = true;
            }
        } catch (const std::system_error& e) {
            // A write that failed below a layer of the contents (the compressor): the file and
            // the system's reason, as for any other failed write.
            reason = system_error_text("Could not write", path, e.code().value());
        } catch (const std::exception& e) {
            reason = e.what();
        } catch (...) {
            reason = "Unknown error while writing " + target;
        }
        // The filebuf closes the descriptor; a failed close loses data already handed over.
        if (buf.close() == nullptr && ok) {
            reason = system_error_text("Could not write", path, errno ? errno : EIO);
            ok = false;
        }
    }
    if (ok && lock_fd >= 0) {
        temp.fd = lock_fd;
        if (!name_private_file(temp, target, err)) {
            reason = system_error_text("Could not create a file beside", target, err);
            ok = false;
        }
    } else if (ok) {
        ok = temp.named;  // without a second descriptor an unnamed file cannot be named
        if (!ok) reason = system_error_text("Could not write", path, EMFILE);
    }
    if (ok && std::rename(temp.path.c_str(), target.c_str()) != 0) {
        reason = system_error_text("Could not replace", target, errno);
        ok = false;
    }
    if (!ok && temp.named) ::unlink(temp.path.c_str());
    if (lock_fd >= 0) ::close(lock_fd);
    if (!ok) return false;
    // Make the rename itself durable.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool read_whole_file(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return false;
    content = ss.str();
    return true;
}
