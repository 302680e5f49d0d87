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
#include <ext/stdio_filebuf.h>
#include <fstream>
#include <sstream>
#include <system_error>

namespace {

std::string system_error_text(const std::string& what, const std::string& path, int err) {
    return what + " " + path + ": " + std::strerror(err);
}

// The file a write should really replace: a symbolic link is followed, so that the link stays.
// A dangling link is replaced itself rather than followed to a file it would create.
std::string resolved_target(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char buf[PATH_MAX];
        if (realpath(path.c_str(), buf)) return buf;
    }
    return path;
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

// A write killed before its rename leaves its temporary file behind. The next write of the
// same file removes every such file that no live writer holds locked, so that at most the one
// of the last interrupted write is ever left over.
void remove_abandoned_temporaries(const std::string& target) {
    const std::string::size_type slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string prefix = (slash == std::string::npos ? target : target.substr(slash + 1)) + ".tmp-";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string file = dir + "/" + name;
        const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(file.c_str());
        ::close(fd);
    }
    ::closedir(d);
}

}  // namespace

bool write_file_atomically(const std::string& path, const std::function<void(std::ostream&)>& produce,
                           std::string& reason) {
    if (path.empty()) {
        reason = "No file name given";
        return false;
    }
    const std::string target = resolved_target(path);
    // Renaming over a pipe, socket, device or folder would silently swap it for a plain file
    // (or fail only at the very end): such a target is refused before anything is written.
    struct stat existing;
    if (stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        reason = path + " is not a regular file";
        return false;
    }
    remove_abandoned_temporaries(target);
    std::string temp = target + ".tmp-XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        reason = system_error_text("Could not create a file beside", target, errno);
        return false;
    }
    // Held until the file is closed (or the process ends, however it ends): a temporary file
    // nobody holds is the remains of a write that was cut off.
    // A second descriptor keeps the lock past the stream's close, until the rename is done.
    ::flock(fd, LOCK_EX);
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
    if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
        reason = system_error_text("Could not replace", target, errno);
        ok = false;
    }
    if (!ok) ::unlink(temp.c_str());
    if (lock_fd >= 0) ::close(lock_fd);
    if (!ok) return false;
    // Make the rename itself durable.
    const std::string::size_type slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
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
