/*
 * Writes and reads strings, bool vectors and 3D vectors in the binary archives, and builds the
 * exceptions for damaged or truncated data. Strings and bool vectors are stored as a count
 * followed by raw bytes; the vectors are stored as their components in order. Each put or save has
 * a get or load that must consume exactly the same bytes, so the two sides can only change
 * together.
 */
#include "persistence/archive.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>

namespace archive_detail {

namespace {

// std::to_string has no overload for 128-bit integers. Digits come out lowest first and are
// inserted at the front: 305 grows as "5", "05", "305". Zero needs its own case because the loop
// would leave the text empty.
std::string decimal(unsigned __int128 v) {
    if (v == 0) return "0";
    std::string s;
    while (v != 0) {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    return s;
}

}  // namespace

void throw_short_read(unsigned __int128 requested, unsigned __int128 obtained) {
    throw cereal::Exception("Failed to read " + decimal(requested) + " bytes from input stream! Read " +
                            decimal(obtained));
}

void throw_empty_elements(std::uint64_t count) {
    throw cereal::Exception("Damaged data: a list of " + decimal(count) + " elements, more than " +
                            decimal(input_limits::project_max_empty_elements) +
                            " of which occupy no bytes (limit on empty list elements)");
}

void throw_class_version(const char* type, std::uint32_t version, std::uint32_t newest) {
    int status = 0;
    // The demangled name is allocated with malloc, so it is copied into `name` and then freed. If
    // demangling fails, the raw type name is used, and free accepts the null pointer.
    char* readable = abi::__cxa_demangle(type, nullptr, nullptr, &status);
    const std::string name = status == 0 && readable ? readable : type;
    std::free(readable);
    throw cereal::Exception("Damaged data: class version " + std::to_string(version) + " of " + name +
                            " is out of range (newest known: " + std::to_string(newest) + ")");
}

// Reads one piece of a larger block. For a project archive, a short read is reported against the
// whole block: with block_bytes 300, done_before 200 and 50 bytes obtained, the message says 300
// requested and 250 read.
void read_part(Input_Archive& ar, void* data, std::size_t n, unsigned __int128 block_bytes,
               unsigned __int128 done_before) {
    if (auto* pa = dynamic_cast<Project_Input_Archive*>(&ar)) {
        const std::streamsize got = pa->stream.rdbuf()->sgetn(static_cast<char*>(data), static_cast<std::streamsize>(n));
        if (got != static_cast<std::streamsize>(n))
            throw_short_read(block_bytes, done_before + static_cast<unsigned __int128>(std::max<std::streamsize>(got, 0)));
        return;
    }
    ar.loadBinary(data, static_cast<std::streamsize>(n));
}

}  // namespace archive_detail

void put(Output_Archive& ar, const std::string& s) {
    put_count(ar, s.size());
    ar.saveBinary(s.data(), static_cast<std::streamsize>(s.size()));
}

void get(Input_Archive& ar, std::string& s) {
    const std::uint64_t count = get_count(ar);
    const unsigned __int128 total = count;
    if (count <= archive_detail::growth_step_bytes) {
        s.resize(static_cast<std::size_t>(count));
        archive_detail::read_part(ar, s.data(), s.size(), total, 0);
        return;
    }
    // A long string grows one step at a time, each step being read before the next is allocated. A
    // damaged, huge count therefore fails at the end of the data instead of first demanding all
    // that memory.
    s.clear();
    while (s.size() < count) {
        const std::size_t have = s.size();
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(archive_detail::growth_step_bytes, count - have));
        s.resize(have + n);
        archive_detail::read_part(ar, s.data() + have, n, total, have);
    }
}

void put(Output_Archive& ar, const std::vector<bool>& v) {
    put_count(ar, v.size());
    // std::vector<bool> offers no contiguous storage to write from, so each element is widened to
    // one byte.
    std::vector<std::uint8_t> bytes(v.begin(), v.end());
    ar.saveBinary(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void get(Input_Archive& ar, std::vector<bool>& v) {
    std::vector<std::uint8_t> bytes;
    archive_detail::read_block_vector(ar, bytes, get_count(ar));
    v.assign(bytes.size(), false);
    // Any non-zero byte counts as true.
    for (std::size_t i = 0; i < bytes.size(); ++i) v[i] = bytes[i] != 0;
}

// The order x, y, z is the stored layout, and load must follow it.
void save(Output_Archive& ar, const V3d& v, std::uint32_t) {
    put(ar, v.x);
    put(ar, v.y);
    put(ar, v.z);
}
void load(Input_Archive& ar, V3d& v, std::uint32_t) {
    get(ar, v.x);
    get(ar, v.y);
    get(ar, v.z);
}
void save(Output_Archive& ar, const V3i& v, std::uint32_t) {
    put(ar, v.x);
    put(ar, v.y);
    put(ar, v.z);
}
void load(Input_Archive& ar, V3i& v, std::uint32_t) {
    get(ar, v.x);
    get(ar, v.y);
    get(ar, v.z);
}

void save_V3d(Output_Archive& ar, const V3d& v) { ar(v); }
// Loading goes through Version_Checked while saving passes the vector directly; V3i follows the
// same pattern.
void load_V3d(Input_Archive& ar, V3d& v) { ar(archive_detail::Version_Checked<V3d>{v}); }
void save_V3i(Output_Archive& ar, const V3i& v) { ar(v); }
void load_V3i(Input_Archive& ar, V3i& v) { ar(archive_detail::Version_Checked<V3i>{v}); }
