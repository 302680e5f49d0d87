// zlib compression as standard stream buffers, so that the archive streams straight through
// the compressor in one pass and the whole file is never held in memory.
#pragma once

#include <zlib.h>

#include <cstdio>
#include <streambuf>
#include <string>
#include <vector>

// Writes a zlib stream (RFC 1950, default level) into another stream buffer. finish() writes
// the trailer and throws std::runtime_error when any write failed.
class Deflate_Streambuf : public std::streambuf {
public:
    explicit Deflate_Streambuf(std::streambuf& sink);
    ~Deflate_Streambuf() override;
    Deflate_Streambuf(const Deflate_Streambuf&) = delete;
    Deflate_Streambuf& operator=(const Deflate_Streambuf&) = delete;
    void finish();

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    void deflate_input(int flush);
    std::streambuf& sink_;
    z_stream z_{};
    std::vector<char> in_, out_;
    bool finished_ = false;
};

// Reads a zlib or a gzip stream (told apart by their first bytes) from a file or a memory
// buffer. Damaged or missing data reads as the end of the stream; damaged() then says why.
class Inflate_Streambuf : public std::streambuf {
public:
    explicit Inflate_Streambuf(std::FILE* file);                    // not owned
    Inflate_Streambuf(const unsigned char* data, std::size_t size);  // not owned
    ~Inflate_Streambuf() override;
    Inflate_Streambuf(const Inflate_Streambuf&) = delete;
    Inflate_Streambuf& operator=(const Inflate_Streambuf&) = delete;
    bool started() const { return started_; }
    // Empty while the data decompressed cleanly (the end of the data included).
    const std::string& damaged() const { return damage_; }
    // Decompresses and drops whatever is left, so that the stream's checksum is checked;
    // damaged() then tells whether it matched.
    void drain();

protected:
    int_type underflow() override;
    std::streamsize xsgetn(char* s, std::streamsize n) override;

private:
    bool refill_input();
    std::FILE* file_ = nullptr;
    const unsigned char* mem_ = nullptr;
    std::size_t mem_left_ = 0;
    z_stream z_{};
    bool started_ = false, ended_ = false;
    std::string damage_;
    std::vector<unsigned char> in_;
    std::vector<char> out_;
};
