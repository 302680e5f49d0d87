// A raster of one value per pixel that starts at zero without being written. A board-sized
// raster of which one conductor touches a few pages takes its memory from the system as zero
// pages, so that a page costs only once it is written (a page only read is the system's shared
// zero page): a build costs by the conductor's pixels, not by the board's area. Its size is fixed
// when it is made; a pixel not written reads as zero.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>

template <class T>
class Zeroed_Raster {
    static_assert(std::is_trivially_copyable_v<T>, "a zeroed raster holds plain values");

public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    Zeroed_Raster() = default;
    explicit Zeroed_Raster(size_t n) : data_(take(n)), size_(n) {}
    Zeroed_Raster(std::initializer_list<T> values) : Zeroed_Raster(values.size()) {
        std::copy(values.begin(), values.end(), data_);
    }
    // n pixels at t.
    Zeroed_Raster(size_t n, T t) : Zeroed_Raster(n) {
        if (t != T{}) std::fill_n(data_, n, t);
    }
    // The n values from `from`; as a copy does, it writes only the pages that hold a nonzero value.
    Zeroed_Raster(const T* from, size_t n) : Zeroed_Raster(n) { copy_written(from, data_, n * sizeof(T)); }
    Zeroed_Raster(const Zeroed_Raster& o) : Zeroed_Raster(o.data_, o.size_) {}
    // The values of a raster of another type of the same size, bit for bit.
    template <class U>
        requires(sizeof(U) == sizeof(T) && !std::is_same_v<U, T>)
    explicit Zeroed_Raster(const Zeroed_Raster<U>& o) : Zeroed_Raster(o.size()) {
        copy_written(o.data(), data_, size_ * sizeof(T));
    }
    Zeroed_Raster(Zeroed_Raster&& o) noexcept : data_(o.data_), size_(o.size_) { o.data_ = nullptr, o.size_ = 0; }
    Zeroed_Raster& operator=(Zeroed_Raster o) noexcept {
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
        return *this;
    }
    ~Zeroed_Raster() { give(data_, size_); }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    bool operator==(const Zeroed_Raster& o) const {
        return size_ == o.size_ && (size_ == 0 || std::memcmp(data_, o.data_, size_ * sizeof(T)) == 0);
    }

private:
    static constexpr size_t kPage = 4096;
    // Below this a raster comes from the heap (zeroed there); above it from the system's pages.
    static constexpr size_t kMapped = 16 * kPage;
    static constexpr unsigned char kZeros[kPage] = {};

    static void copy_written(const void* source, void* target, size_t bytes) {
        const auto* from = static_cast<const unsigned char*>(source);
        auto* to = static_cast<unsigned char*>(target);
        for (size_t at = 0; at < bytes; at += kPage) {
            const size_t n = std::min(kPage, bytes - at);
            if (std::memcmp(from + at, kZeros, n) != 0) std::memcpy(to + at, from + at, n);
        }
    }
    static T* take(size_t n) {
        if (n == 0) return nullptr;
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        const size_t bytes = n * sizeof(T);
        void* p = bytes < kMapped ? std::calloc(n, sizeof(T))
                                  : mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == nullptr || p == MAP_FAILED) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    static void give(T* p, size_t n) {
        if (p == nullptr) return;
        if (n * sizeof(T) < kMapped) std::free(p);
        else munmap(p, n * sizeof(T));
    }

    T* data_ = nullptr;
    size_t size_ = 0;
};
