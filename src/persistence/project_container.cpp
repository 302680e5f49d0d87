#include "persistence/project_container.h"
#include "debug_output.h"

#include <cstdio>
#include <iostream>
#include <istream>
#include <locale>
#include <memory>
#include <sstream>

#include "input_file.h"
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
    if (!accepted) return false;
    if (current) {
        int format = 0;
        is >> format;
        is.clear();
        debug_out() << format << std::endl;
        if (format > project_format_number) {
            error_text = newer_project_message;
            return false;
        }
    }
    try {
        Project_Input_Archive ar(is);
        read_root(ar);
    } catch (const cereal::Exception& e) {
        if (inflater && !inflater->damaged().empty())
            throw cereal::Exception(std::string(e.what()) + ". " + inflater->damaged());
        throw;
    }
    if (inflater) {
        // The checksum of the compressed stream (zlib's Adler-32, gzip's CRC-32 and length) is
        // only checked once the stream's end is reached: a project whose archive was read
        // without error may still hold altered bytes, and must not be taken as whole.
        inflater->drain();
        if (!inflater->damaged().empty()) throw cereal::Exception(inflater->damaged());
    }
    return true;
}

bool read_from(Inflate_Streambuf& inflater, const std::function<void(Input_Archive&)>& read_root,
               std::string& error_text) {
    if (!inflater.started()) return false;
    std::istream is(&inflater);
    return read_payload(is, &inflater, read_root, error_text);
}

}  // namespace

bool read_project_file(const std::string& path, const std::function<void(Input_Archive&)>& read_root,
                       std::string& error_text) {
    // A FIFO would block the open, a device would be inflated without end.
    if (const std::string why = input_file_refusal(path); !why.empty()) {
        error_text = why;
        return false;
    }
    std::unique_ptr<std::FILE, File_Closer> file(std::fopen(path.c_str(), "rb"));
    if (!file) return false;
    Inflate_Streambuf inflater(file.get());
    return read_from(inflater, read_root, error_text);
}

bool read_project_memory(const void* data, std::size_t size, const std::function<void(Input_Archive&)>& read_root,
                         std::string& error_text) {
    if (!data && size) return false;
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
