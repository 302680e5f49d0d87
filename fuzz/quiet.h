// The readers print progress and messages on the standard streams; a harness runs them
// millions of times, so it sends those streams nowhere.
#pragma once

#include <iostream>
#include <ostream>
#include <streambuf>

class Null_Buffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

inline void silence_standard_streams() {
    static Null_Buffer sink;
    std::cout.rdbuf(&sink);
    std::cerr.rdbuf(&sink);
}
