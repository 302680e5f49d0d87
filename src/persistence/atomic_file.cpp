#include "persistence/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <fstream>
#include <sstream>

namespace {

std::string system_error_text(const std::string& what, const std::string& path, int err) {
    return what + " " + path + ": " + std::strerror(err);
}

// The file a write should really replace: a symbolic link is followed, so that the link stays.
std::string resolved_target(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char buf[PATH_MAX];
        if (realpath(path.c_str(), buf)) return buf;
    }
    return path;
}

mode_t new_file_mode(const std::string& target) {
    struct stat st;
    if (stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

bool write_file_atomically(const std::string& path, const std::function<void(std::ostream&)>& produce,
                           std::string& reason) {
    if (path.empty()) {
        reason = "No file name given";
        return false;
    }
    const std::string target = resolved_target(path);
    std::string temp = target + ".tmp-XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        reason = system_error_text("Could not create a file beside", target, errno);
        return false;
    }
    bool ok = false;
    {
        __gnu_cxx::stdio_filebuf<char> buf(fd, std::ios::out | std::ios::binary, 1 << 16);
        std::ostream os(&buf);
        try {
            produce(os);
            os.flush();
            if (!os) {
                reason = system_error_text("Could not write", temp, errno ? errno : EIO);
            } else if (fchmod(fd, new_file_mode(target)) != 0 || fsync(fd) != 0) {
                reason = system_error_text("Could not write", temp, errno);
            } else {
                ok = true;
            }
        } catch (const std::exception& e) {
            reason = e.what();
        } catch (...) {
            reason = "Unknown error while writing " + target;
        }
        // The filebuf closes the descriptor; a failed close loses data already handed over.
        if (buf.close() == nullptr && ok) {
            reason = system_error_text("Could not write", temp, errno ? errno : EIO);
            ok = false;
        }
    }
    if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
        reason = system_error_text("Could not replace", target, errno);
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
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
