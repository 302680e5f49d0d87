/*
 * Compresses and decompresses zlib data behind the standard stream buffer interface, in fixed-size
 * blocks. On the writing side, bytes collect in the put area until it is full, then deflate_input
 * passes them through zlib into the sink; finish() must be called last to push out the remainder
 * and the trailer. On the reading side, underflow() inflates the next block into the get area,
 * calling refill_input() whenever zlib has used up its input. Read failures end the data and leave
 * a message instead of throwing.
 */
#include "persistence/zlib_streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace {
// Must stay within int and uInt, since block lengths are passed to pbump, gbump and zlib's
// counters.
constexpr std::size_t buffer_size = 1 << 16;
}

Deflate_Streambuf::Deflate_Streambuf(std::streambuf& sink) : sink_(sink), in_(buffer_size), out_(buffer_size) {
    if (deflateInit(&z_, Z_DEFAULT_COMPRESSION) != Z_OK) throw std::runtime_error("Could not start the zlib compressor");
    setp(in_.data(), in_.data() + in_.size());
}

// Releases zlib's state only. Without an earlier finish(), bytes still buffered and the trailer
// are not written.
Deflate_Streambuf::~Deflate_Streambuf() { deflateEnd(&z_); }

void Deflate_Streambuf::deflate_input(int flush) {
    z_.next_in = reinterpret_cast<Bytef*>(pbase());
    z_.avail_in = static_cast<uInt>(pptr() - pbase());
    int ret;
    do {
        z_.next_out = reinterpret_cast<Bytef*>(out_.data());
        z_.avail_out = static_cast<uInt>(out_.size());
        ret = deflate(&z_, flush);
        // Z_BUF_ERROR is no failure: when the output exactly filled the buffer, the extra pass may
        // find nothing left to do and ends the loop with have at 0.
        if (ret == Z_STREAM_ERROR) throw std::runtime_error("zlib compression failed");
        const std::streamsize have = static_cast<std::streamsize>(out_.size() - z_.avail_out);
        if (have > 0 && sink_.sputn(out_.data(), have) != have)
            throw std::system_error(errno ? errno : EIO, std::generic_category(), "Could not write the compressed data");
    } while (z_.avail_out == 0 || (flush == Z_FINISH && ret != Z_STREAM_END));
    setp(in_.data(), in_.data() + in_.size());
}

// Called with eof it only empties the put area, which is how xsputn uses it; not_eof() then keeps
// that success distinct from the refusal after finish().
Deflate_Streambuf::int_type Deflate_Streambuf::overflow(int_type ch) {
    if (finished_) return traits_type::eof();
    deflate_input(Z_NO_FLUSH);
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(ch);
        pbump(1);
    }
    return traits_type::not_eof(ch);
}

// With an empty buffer, 100000 bytes go in as 65536, a compression pass, then 34464. The count
// falls short only once the stream is finished.
std::streamsize Deflate_Streambuf::xsputn(const char* s, std::streamsize n) {
    std::streamsize done = 0;
    while (done < n) {
        if (pptr() == epptr() && traits_type::eq_int_type(overflow(traits_type::eof()), traits_type::eof())) break;
        const std::streamsize step = std::min<std::streamsize>(n - done, epptr() - pptr());
        std::memcpy(pptr(), s + done, static_cast<std::size_t>(step));
        pbump(static_cast<int>(step));
        done += step;
    }
    return done;
}

// Flushing the stream above compresses nothing; data moves when the buffer fills or at finish().
int Deflate_Streambuf::sync() { return 0; }

void Deflate_Streambuf::finish() {
    if (finished_) return;
    deflate_input(Z_FINISH);
    finished_ = true;
    // The sink may buffer as well, so a late write failure can first show here.
    if (sink_.pubsync() != 0) throw std::system_error(errno ? errno : EIO, std::generic_category(), "Could not write the compressed data");
}

Inflate_Streambuf::Inflate_Streambuf(std::FILE* file) : file_(file), in_(buffer_size), out_(buffer_size) {
    // 15 + 32: the largest window, with the zlib or gzip header detected automatically.
    started_ = inflateInit2(&z_, 15 + 32) == Z_OK;
    setg(out_.data(), out_.data(), out_.data());
}

Inflate_Streambuf::Inflate_Streambuf(const unsigned char* data, std::size_t size)
    : mem_(data), mem_left_(size), out_(buffer_size) {
    started_ = inflateInit2(&z_, 15 + 32) == Z_OK;
    setg(out_.data(), out_.data(), out_.data());
}

Inflate_Streambuf::~Inflate_Streambuf() {
    if (started_) inflateEnd(&z_);
}

bool Inflate_Streambuf::refill_input() {
    if (file_) {
        // Reads whole blocks, so the file position can end up beyond the end of the compressed
        // stream.
        const std::size_t got = std::fread(in_.data(), 1, in_.size(), file_);
        if (got == 0) {
            if (std::ferror(file_)) damage_ = std::string("Could not read the file: ") + std::strerror(errno ? errno : EIO);
            return false;
        }
        z_.next_in = in_.data();
        z_.avail_in = static_cast<uInt>(got);
        return true;
    }
    if (mem_left_ == 0) return false;
    // zlib counts input in 32-bit units: hand over large buffers in pieces.
    const std::size_t n = std::min<std::size_t>(mem_left_, 1u << 30);
    // The cast only satisfies the type of next_in; inflate reads its input without changing it.
    z_.next_in = const_cast<Bytef*>(mem_);
    z_.avail_in = static_cast<uInt>(n);
    mem_ += n;
    mem_left_ -= n;
    return true;
}

Inflate_Streambuf::int_type Inflate_Streambuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (!started_ || ended_) return traits_type::eof();
    // One pass may use input without yielding output, for instance on a header, so it repeats
    // until there are bytes or an end.
    while (true) {
        if (z_.avail_in == 0 && !refill_input()) {
            if (damage_.empty()) damage_ = "The compressed data ends early";
            ended_ = true;
            return traits_type::eof();
        }
        z_.next_out = reinterpret_cast<Bytef*>(out_.data());
        z_.avail_out = static_cast<uInt>(out_.size());
        const int ret = inflate(&z_, Z_NO_FLUSH);
        const std::size_t have = out_.size() - z_.avail_out;
        if (ret == Z_STREAM_END) ended_ = true;
        else if (ret != Z_OK && ret != Z_BUF_ERROR) {
            damage_ = std::string("The compressed data is damaged (") + (z_.msg ? z_.msg : "zlib error") + ")";
            ended_ = true;
        }
        // Bytes decoded before the end or the damage are still delivered; the next call reports
        // eof through ended_.
        if (have > 0) {
            setg(out_.data(), out_.data(), out_.data() + have);
            return traits_type::to_int_type(*gptr());
        }
        if (ended_) return traits_type::eof();
    }
}

std::streamsize Inflate_Streambuf::xsgetn(char* s, std::streamsize n) {
    std::streamsize done = 0;
    while (done < n) {
        if (gptr() == egptr() && traits_type::eq_int_type(underflow(), traits_type::eof())) break;
        const std::streamsize step = std::min<std::streamsize>(n - done, egptr() - gptr());
        std::memcpy(s + done, gptr(), static_cast<std::size_t>(step));
        gbump(static_cast<int>(step));
        done += step;
    }
    return done;
}

// The checksum follows the last data byte, so a reader that stops at the last byte it needs has
// not reached it. Each step marks the current block as consumed, which makes underflow() inflate
// the next.
void Inflate_Streambuf::drain() {
    while (!traits_type::eq_int_type(underflow(), traits_type::eof())) setg(eback(), egptr(), egptr());
}
