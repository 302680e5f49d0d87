#include "persistence/project_container.h"
#include "debug_output.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <istream>
#include <limits>
#include <locale>
#include <memory>
#include <sstream>

#include "persistence/atomic_file.h"
#include "persistence/zlib_streams.h"

static_assert(sizeof(project_magic) == 20 && sizeof(project_magic_older) == 20);

bool write_project_file(const std::string& path, const std::function<void(Output_Archive&)>& write_root,
                        std::string& reason) {
    return write_file_atomically(
        path,
        [&](std::ostream& file) {
            Deflate_Streambuf deflater(*file.rdbuf());
            std::ostream os(&deflater);
            write_project_payload(os, write_root);
            deflater.finish();
        },
        reason);
}

namespace {

struct File_Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The two numbers of the archive's short-read message ("Failed to read R bytes from input
// stream! Read G"): R requested, G obtained.
bool short_read_numbers(const std::string& message, unsigned __int128& requested, unsigned __int128& obtained) {
    static const std::string head = "Failed to read ", middle = " bytes from input stream! Read ";
    if (message.rfind(head, 0) != 0) return false;
    const size_t split = message.find(middle, head.size());
    if (split == std::string::npos) return false;
    auto number = [](const std::string& text, unsigned __int128& v) {
        if (text.empty() || text.size() > 38) return false;
        v = 0;
        for (char c : text) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + static_cast<unsigned>(c - '0');
        }
        return true;
    };
    return number(message.substr(head.size(), split - head.size()), requested) &&
           number(message.substr(split + middle.size()), obtained);
}

std::string decimal(unsigned __int128 v) {
    std::string s;
    do {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    return s;
}

// Reads the header and the archive from the decompressed bytes. `inflater` is null for a
// payload handed over already decompressed.
bool read_payload(std::istream& is, Inflate_Streambuf* inflater, const std::function<void(Input_Archive&)>& read_root,
                  std::string& error_text) {
    is.imbue(std::locale::classic());

    // Every character must match one of the two magics at its place; only the current one
    // carries a format number.
    bool accepted = true, current = true;
    for (int n = 0; n < 19; ++n) {
        const std::istream::int_type c = is.get();
        if (c != project_magic[n] && c != project_magic_older[n]) accepted = false;
        if (c != project_magic[n]) current = false;
    }
    if (!accepted) {
        error_text = not_a_project_message;
        return false;
    }
    std::uint64_t header_bytes = 19;
    if (current) {
        // The format number: its digits, as the writer puts them (an overflowing number reads
        // as the largest, a newer one).
        int format = 0;
        std::istream::int_type c;
        while ((c = is.peek()) != std::char_traits<char>::eof() && c >= '0' && c <= '9') {
            is.get();
            ++header_bytes;
            const int digit = c - '0';
            format = format > (std::numeric_limits<int>::max() - digit) / 10 ? std::numeric_limits<int>::max()
                                                                             : format * 10 + digit;
        }
        is.clear();
        debug_out() << format << std::endl;
        if (format > project_format_number) {
            error_text = newer_project_message;
            return false;
        }
    }
    Project_Input_Archive ar(is);
    try {
        read_root(ar);
    } catch (const cereal::Exception& e) {
        std::string message = e.what();
        // The data ran out inside a value or a block: say how far the project got and how far
        // the value needed it to go, in the file's decompressed bytes.
        unsigned __int128 requested = 0, obtained = 0;
        const bool at_end = std::char_traits<char>::eq_int_type(ar.stream.rdbuf()->sgetc(), std::char_traits<char>::eof());
        const unsigned __int128 read = header_bytes + ar.consumed();
        if (at_end && short_read_numbers(message, requested, obtained) && obtained <= read && obtained < requested)
            message = "Damaged data: the project ends after " + decimal(read) + " of " +
                      decimal(read - obtained + requested) + " bytes";
        if (inflater && !inflater->damaged().empty()) message += ". " + inflater->damaged();
        throw cereal::Exception(message);
    }
    // The project must end where its data ends: bytes past its end mean that the archive was
    // read with wrong counts or versions (a run of zeros reads as an empty project), not that
    // the project is whole.
    std::uint64_t extra = 0;
    {
        char sink[4096];
        std::streamsize got;
        while ((got = is.rdbuf()->sgetn(sink, sizeof sink)) > 0) extra += static_cast<std::uint64_t>(got);
    }
    if (inflater && !inflater->damaged().empty()) {
        // The checksum of the compressed stream (zlib's Adler-32, gzip's CRC-32 and length) is
        // only checked once the stream's end is reached: a project whose archive was read
        // without error may still hold altered bytes, and must not be taken as whole.
        throw cereal::Exception(inflater->damaged());
    }
    if (extra > 0)
        throw cereal::Exception("Damaged data: " + std::to_string(extra) + " bytes after the end of the project");
    return true;
}

bool read_from(Inflate_Streambuf& inflater, const std::function<void(Input_Archive&)>& read_root,
               std::string& error_text) {
    if (!inflater.started()) {
        error_text = "The decompression could not be started";
        return false;
    }
    std::istream is(&inflater);
    return read_payload(is, &inflater, read_root, error_text);
}

}  // namespace

bool read_project_file(const std::string& path, const std::function<void(Input_Archive&)>& read_root,
                       std::string& error_text) {
    // A folder opens and then reads as nothing, and a pipe or a device could block or never
    // end: only regular files are read, and a file that cannot be opened says why.
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        error_text = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error_text = "It is a folder, not a project file";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error_text = "It is not a regular file";
        return false;
    }
    if (st.st_size == 0) {
        error_text = empty_project_message;
        return false;
    }
    std::unique_ptr<std::FILE, File_Closer> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error_text = std::strerror(errno);
        return false;
    }
    Inflate_Streambuf inflater(file.get());
    return read_from(inflater, read_root, error_text);
}

bool read_project_memory(const void* data, std::size_t size, const std::function<void(Input_Archive&)>& read_root,
                         std::string& error_text) {
    if (!data && size) return false;
    if (size == 0) {
        error_text = empty_project_message;
        return false;
    }
    Inflate_Streambuf inflater(static_cast<const unsigned char*>(data), size);
    return read_from(inflater, read_root, error_text);
}

bool read_project_payload(const void* data, std::size_t size, const std::function<void(Input_Archive&)>& read_root,
                          std::string& error_text) {
    if (!data && size) return false;
    std::string bytes(static_cast<const char*>(data), size);
    std::istringstream is(std::move(bytes));
    return read_payload(is, nullptr, read_root, error_text);
}

void write_project_payload(std::ostream& os, const std::function<void(Output_Archive&)>& write_root) {
    os.imbue(std::locale::classic());
    os << project_magic << project_format_number;
    Output_Archive ar(os);
    write_root(ar);
}
