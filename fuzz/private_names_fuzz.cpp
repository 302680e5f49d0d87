// Target names of the atomic writer: the input is a file name (any bytes but '/' and NUL, up to
// 300 of them) and, in its first byte, what already stands at the target (nothing, a file of
// mode 0600, a link to a file, a dangling link, a folder, a pipe). A name the file system takes
// (up to 255 bytes) is written whole over a file or through a link, a folder or a pipe is
// refused, a name too long is refused, and nothing else is ever left in the folder. A violation
// aborts, which the fuzzer reports.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "input_file.h"
#include "persistence/atomic_file.h"
#include "quiet.h"
#include "rule.h"

namespace {

std::string folder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_standard_streams();
    folder = fuzz_private_folder("private_names");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (folder.empty() || size < 2 || size > 301) return 0;
    std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
    for (char& c : name)
        if (c == '/' || c == '\0') c = '_';
    if (name == "." || name == ".." || name == "linked" || name == "nowhere") return 0;
    namespace fs = std::filesystem;
    const std::string target = folder + "/" + name, linked = folder + "/linked";
    const int kind = data[0] % 6;
    const bool fits = name.size() <= 255;
    std::error_code ec;
    if (fits) {
        switch (kind) {
            case 1: {
                std::string r;
                REQUIRE(write_file_atomically(target, [](std::ostream& os) { os << "old"; }, r));
                REQUIRE(::chmod(target.c_str(), 0600) == 0);
                break;
            }
            case 2: {
                std::string r;
                REQUIRE(write_file_atomically(linked, [](std::ostream& os) { os << "old"; }, r));
                fs::create_symlink("linked", target, ec);
                break;
            }
            case 3: fs::create_symlink("nowhere", target, ec); break;
            case 4: fs::create_directory(target, ec); break;
            case 5: REQUIRE(::mkfifo(target.c_str(), 0600) == 0); break;
            default: break;
        }
    }
    const std::string contents(static_cast<size_t>(data[0]) * 37, 'x');
    std::string reason;
    const bool ok = write_file_atomically(target, [&](std::ostream& os) { os << contents; }, reason);
    REQUIRE(ok == (fits && kind != 4 && kind != 5));
    REQUIRE(ok || !reason.empty());
    if (ok) {
        std::string now;
        const std::string& file = kind == 2 ? linked : target;
        REQUIRE(read_whole_file(file, now) && now == contents);
        struct stat st {};
        REQUIRE(::lstat(target.c_str(), &st) == 0);
        REQUIRE(kind == 2 ? S_ISLNK(st.st_mode) : S_ISREG(st.st_mode));
        if (kind == 1) REQUIRE((st.st_mode & 0777) == 0600);
    }
    // Nothing but what the case made, and the target, is left.
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(folder)) entries += !e.path().empty();
    REQUIRE(entries == (kind == 2 ? 2u : (ok || (fits && kind != 0) ? 1u : 0u)));
    for (const auto& e : fs::directory_iterator(folder)) fs::remove_all(e.path(), ec);
    return 0;
}
