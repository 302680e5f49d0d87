// Encoding of values and containers in the binary project archive.
//
// Everything goes through cereal's binary archive, so the bytes are cereal's: little-endian
// values at natural width, uint64 counts, a uint32 class version before the first object of each
// versioned class, uint32 shared-pointer ids with the top bit set on first appearance.
//
// What these helpers add on top of cereal:
//  - bools are read as a byte, any non-zero value meaning true (reading a byte straight into a
//    bool is undefined for values other than 0 and 1);
//  - a count read from the file is never trusted: containers grow as their data arrives, so a
//    damaged count ends in the ordinary "Failed to read ..." error instead of a huge allocation;
//  - a shared-pointer id that names data of another type is an error instead of a wrong cast.
//
// Record code calls put(ar, value) and get(ar, value) for every field. A versioned record has
// non-member save/load functions taking the class version plus a CEREAL_CLASS_VERSION, and is
// put/get through cereal, which handles its version.
#pragma once

#include <cereal/archives/binary.hpp>
#include <cereal/cereal.hpp>

#include <bit>
#include <concepts>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "persistence/input_limits.h"
#include "v3d.h"
#include "zeroed_raster.h"

static_assert(std::endian::native == std::endian::little, "the archive format is little-endian");

using Output_Archive = cereal::BinaryOutputArchive;
using Input_Archive = cereal::BinaryInputArchive;

namespace archive_detail {

// Passes reads through to another stream buffer and counts the bytes they took.
class Counting_Streambuf : public std::streambuf {
public:
    explicit Counting_Streambuf(std::streambuf* source) : source_(source) {}
    std::uint64_t count() const { return count_; }

protected:
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        const std::streamsize got = source_->sgetn(s, n);
        if (got > 0) count_ += static_cast<std::uint64_t>(got);
        return got;
    }
    int_type underflow() override { return source_->sgetc(); }
    int_type uflow() override {
        const int_type c = source_->sbumpc();
        if (!traits_type::eq_int_type(c, traits_type::eof())) ++count_;
        return c;
    }

private:
    std::streambuf* source_;
    std::uint64_t count_ = 0;
};

// Built before the archive that reads from it.
struct Counted_Stream {
    explicit Counted_Stream(std::istream& s) : counter(s.rdbuf()), counted(&counter) {}
    Counting_Streambuf counter;
    std::istream counted;
};

}  // namespace archive_detail

// A binary input archive that also keeps its stream, so that long blocks can be read in pieces
// while the error still names the whole block, and that counts the bytes read, so that a list
// whose elements take no bytes is caught. Every project reader uses this type; a plain
// cereal::BinaryInputArchive works too, with errors that name the piece that failed.
class Project_Input_Archive : private archive_detail::Counted_Stream, public cereal::BinaryInputArchive {
public:
    explicit Project_Input_Archive(std::istream& s)
        : archive_detail::Counted_Stream(s), cereal::BinaryInputArchive(counted), stream(counted) {}
    std::istream& stream;
    std::uint64_t consumed() const { return counter.count(); }
};

namespace archive_detail {

[[noreturn]] void throw_empty_elements(std::uint64_t count);

// Watches the elements of one list as they are read: more than a few that take no bytes at all
// can only come from a damaged count (or class version), and would let the loader run without
// reading.
class Element_Guard {
public:
    Element_Guard(Input_Archive& ar, std::uint64_t count)
        : archive_(count > input_limits::project_max_empty_elements ? dynamic_cast<Project_Input_Archive*>(&ar)
                                                                    : nullptr),
          count_(count) {}
    void before() {
        if (archive_) at_ = archive_->consumed();
    }
    void after() {
        if (archive_ && archive_->consumed() == at_ && ++empty_ > input_limits::project_max_empty_elements)
            throw_empty_elements(count_);
    }

private:
    Project_Input_Archive* archive_;
    std::uint64_t count_, at_ = 0, empty_ = 0;
};


// Largest piece a container grows by before the data for it has arrived.
inline constexpr std::size_t growth_step_bytes = std::size_t{1} << 20;

// Reads n bytes that are part of a block of `block_bytes`, `done_before` of which were read
// already. On a short read the error names the whole block.
void read_part(Input_Archive& ar, void* data, std::size_t n, unsigned __int128 block_bytes,
               unsigned __int128 done_before);

[[noreturn]] void throw_short_read(unsigned __int128 requested, unsigned __int128 obtained);

template <class T>
void read_block_vector(Input_Archive& ar, std::vector<T>& v, std::uint64_t count) {
    const unsigned __int128 total = static_cast<unsigned __int128>(count) * sizeof(T);
    if (total <= growth_step_bytes || count <= v.size()) {
        v.resize(static_cast<std::size_t>(count));
        read_part(ar, v.data(), static_cast<std::size_t>(total), total, 0);
        return;
    }
    v.clear();
    const std::size_t step = growth_step_bytes / sizeof(T);
    std::uint64_t have = 0;
    while (have < count) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(step, count - have));
        v.resize(static_cast<std::size_t>(have) + n);
        read_part(ar, v.data() + have, n * sizeof(T), total,
                  static_cast<unsigned __int128>(have) * sizeof(T));
        have += n;
    }
}

// Type check for shared pointees read back: the reader's table holds these.
struct Pointee_Base {
    virtual ~Pointee_Base() = default;
};
template <class T>
struct Pointee final : Pointee_Base {
    explicit Pointee(std::shared_ptr<T> p) : ptr(std::move(p)) {}
    std::shared_ptr<T> ptr;
};

}  // namespace archive_detail

// Numbers stored as one block of count × width bytes; bool is a byte of its own.
template <class T>
concept Block_Value = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;

// Every overload is declared here first, so that containers of containers find each other.
inline void put(Output_Archive& ar, bool b);
inline void get(Input_Archive& ar, bool& b);
template <class T> void put(Output_Archive& ar, const std::vector<T>& v);
template <class T> void get(Input_Archive& ar, std::vector<T>& v);
template <Block_Value T> void put(Output_Archive& ar, const Zeroed_Raster<T>& r);
template <Block_Value T> void get(Input_Archive& ar, Zeroed_Raster<T>& r);
template <class T> void put(Output_Archive& ar, const std::shared_ptr<T>& p);
template <class T> void get(Input_Archive& ar, std::shared_ptr<T>& p);
template <class A, class B> void put(Output_Archive& ar, const std::pair<A, B>& p);
template <class A, class B> void get(Input_Archive& ar, std::pair<A, B>& p);

// ---- single values ----

inline void put(Output_Archive& ar, bool b) {
    const std::uint8_t v = b ? 1 : 0;
    ar.saveBinary(&v, 1);
}
inline void get(Input_Archive& ar, bool& b) {
    std::uint8_t v = 0;
    ar.loadBinary(&v, 1);
    b = v != 0;
}

template <Block_Value T>
void put(Output_Archive& ar, const T& v) {
    ar.saveBinary(&v, sizeof(T));
}
template <Block_Value T>
void get(Input_Archive& ar, T& v) {
    ar.loadBinary(&v, sizeof(T));
}

// A stored count: always uint64.
inline void put_count(Output_Archive& ar, std::size_t n) { put(ar, static_cast<std::uint64_t>(n)); }
inline std::uint64_t get_count(Input_Archive& ar) {
    std::uint64_t n = 0;
    get(ar, n);
    return n;
}

void put(Output_Archive& ar, const std::string& s);
void get(Input_Archive& ar, std::string& s);

// ---- 3-vectors: versioned classes of version 0 ----

void save_V3d(Output_Archive& ar, const V3d& v);
void load_V3d(Input_Archive& ar, V3d& v);
void save_V3i(Output_Archive& ar, const V3i& v);
void load_V3i(Input_Archive& ar, V3i& v);
inline void put(Output_Archive& ar, const V3d& v) { save_V3d(ar, v); }
inline void get(Input_Archive& ar, V3d& v) { load_V3d(ar, v); }
inline void put(Output_Archive& ar, const V3i& v) { save_V3i(ar, v); }
inline void get(Input_Archive& ar, V3i& v) { load_V3i(ar, v); }

// Field functions cereal calls for the version handling of the two vector classes.
void save(Output_Archive& ar, const V3d& v, std::uint32_t version);
void load(Input_Archive& ar, V3d& v, std::uint32_t version);
void save(Output_Archive& ar, const V3i& v, std::uint32_t version);
void load(Input_Archive& ar, V3i& v, std::uint32_t version);

// ---- records: versioned classes go through cereal, which writes and reads the version ----

template <class T>
concept Archived_Record = std::is_class_v<T> && requires(Output_Archive& o, const T& t, std::uint32_t v) {
    save(o, t, v);
};

template <Archived_Record T>
void put(Output_Archive& ar, const T& r) {
    ar(r);
}
namespace archive_detail {
// A record read through a wrapper whose load function first checks the stored class version:
// a version newer than this program writes means damaged data (or a file no reader here
// understands), and is refused before any field is read with the wrong layout.
template <class T>
struct Version_Checked {
    T& record;
};
[[noreturn]] void throw_class_version(const char* type, std::uint32_t version, std::uint32_t newest);

// Found by cereal through the wrapper's namespace; the record's own load through its type.
template <class T>
void load(Input_Archive& ar, Version_Checked<T>& c, std::uint32_t version) {
    const std::uint32_t newest = cereal::detail::Version<T>::version;
    if (version > newest) throw_class_version(typeid(T).name(), version, newest);
    load(ar, c.record, version);
}
}  // namespace archive_detail

template <Archived_Record T>
void get(Input_Archive& ar, T& r) {
    ar(archive_detail::Version_Checked<T>{r});
}

// ---- vectors ----

template <Block_Value T>
void put(Output_Archive& ar, const std::vector<T>& v) {
    put_count(ar, v.size());
    ar.saveBinary(v.data(), static_cast<std::streamsize>(v.size() * sizeof(T)));
}
template <Block_Value T>
void get(Input_Archive& ar, std::vector<T>& v) {
    archive_detail::read_block_vector(ar, v, get_count(ar));
}

// A zeroed raster is stored as the vector of its values is.
template <Block_Value T>
void put(Output_Archive& ar, const Zeroed_Raster<T>& r) {
    put_count(ar, r.size());
    ar.saveBinary(r.data(), static_cast<std::streamsize>(r.size() * sizeof(T)));
}
template <Block_Value T>
void get(Input_Archive& ar, Zeroed_Raster<T>& r) {
    std::vector<T> v;
    get(ar, v);
    r = Zeroed_Raster<T>(v.data(), v.size());
}

void put(Output_Archive& ar, const std::vector<bool>& v);
void get(Input_Archive& ar, std::vector<bool>& v);

// Vectors of anything else (records, 3-vectors, strings, vectors): the count, then each
// element in index order. Existing elements are read into; missing ones are appended one at a
// time as their data arrives.
template <class T>
void put(Output_Archive& ar, const std::vector<T>& v) {
    put_count(ar, v.size());
    for (const T& e : v) put(ar, e);
}
template <class T>
void get(Input_Archive& ar, std::vector<T>& v) {
    const std::uint64_t count = get_count(ar);
    if (count < v.size()) v.resize(static_cast<std::size_t>(count));
    archive_detail::Element_Guard guard(ar, count);
    const std::size_t kept = v.size();
    for (std::size_t i = 0; i < kept; ++i) {
        guard.before();
        get(ar, v[i]);
        guard.after();
    }
    for (std::uint64_t i = kept; i < count; ++i) {
        v.emplace_back();
        guard.before();
        get(ar, v.back());
        guard.after();
    }
}

// A vector whose elements are made by `make` rather than default-constructed.
template <class T, class Make>
void get_each(Input_Archive& ar, std::vector<T>& v, Make&& make) {
    const std::uint64_t count = get_count(ar);
    if (count < v.size()) v.erase(v.begin() + static_cast<std::ptrdiff_t>(count), v.end());
    archive_detail::Element_Guard guard(ar, count);
    const std::size_t kept = v.size();
    for (std::size_t i = 0; i < kept; ++i) {
        guard.before();
        get(ar, v[i]);
        guard.after();
    }
    for (std::uint64_t i = kept; i < count; ++i) {
        v.push_back(make());
        guard.before();
        get(ar, v.back());
        guard.after();
    }
}

// ---- pairs: the two values one after the other ----

template <class A, class B>
void put(Output_Archive& ar, const std::pair<A, B>& p) {
    put(ar, p.first);
    put(ar, p.second);
}
template <class A, class B>
void get(Input_Archive& ar, std::pair<A, B>& p) {
    get(ar, p.first);
    get(ar, p.second);
}

// ---- shared pointers ----
// Pointee written once per archive; later pointers to it carry its id alone.

template <class T>
void put(Output_Archive& ar, const std::shared_ptr<T>& p) {
    const std::uint32_t id = ar.registerSharedPointer(std::static_pointer_cast<const void>(p));
    put(ar, id);
    if (id & cereal::detail::msb_32bit) put(ar, *p);
}

template <class T>
void get(Input_Archive& ar, std::shared_ptr<T>& p) {
    std::uint32_t id = 0;
    get(ar, id);
    if (id & cereal::detail::msb_32bit) {
        auto fresh = std::make_shared<T>();
        ar.registerSharedPointer(id, std::make_shared<archive_detail::Pointee<T>>(fresh));
        get(ar, *fresh);
        p = std::move(fresh);
        return;
    }
    if (id == 0) {
        p.reset();
        return;
    }
    // getSharedPointer throws cereal's own error for an id that was never entered.
    const std::shared_ptr<void> entry = ar.getSharedPointer(id);
    auto* holder = dynamic_cast<archive_detail::Pointee<T>*>(static_cast<archive_detail::Pointee_Base*>(entry.get()));
    if (!holder)
        throw cereal::Exception("Error while trying to deserialize a smart pointer. Id " + std::to_string(id) +
                                " refers to data of another type");
    p = holder->ptr;
}

// Several fields in a row.
template <class... T>
void put_all(Output_Archive& ar, const T&... v) {
    (put(ar, v), ...);
}
template <class... T>
void get_all(Input_Archive& ar, T&... v) {
    (get(ar, v), ...);
}

// ---- class-version registrations of the value classes ----
CEREAL_CLASS_VERSION(V3d, 0)
CEREAL_CLASS_VERSION(V3i, 0)
