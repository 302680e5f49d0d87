#include "console_job.h"

#include <iomanip>
#include <map>
#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>

namespace {

// While a job runs, its thread (and the walker threads under it) write their lines to the same
// console as the percentage the polling thread rewrites every few milliseconds. Character by
// character the two interleave, and under load a percentage lands inside a line ("Resistance
// simulation time: \r   50%   BTN1: 12ms"). This buffer stands in for the console's own for the
// job's duration: each thread gathers what it writes until a line ends or it flushes, and hands
// the piece to the console whole, so the percentage falls only between pieces.
class Whole_Piece_Buffer final : public std::streambuf {
public:
    explicit Whole_Piece_Buffer(std::streambuf* console) : console(console) {}
    // What a thread left unfinished (no line end, no flush) still reaches the console.
    ~Whole_Piece_Buffer() override {
        if (!console) return;
        for (auto& [thread, piece] : pieces)
            if (!piece.empty()) console->sputn(piece.data(), static_cast<std::streamsize>(piece.size()));
        console->pubsync();
    }
    Whole_Piece_Buffer(const Whole_Piece_Buffer&) = delete;
    Whole_Piece_Buffer& operator=(const Whole_Piece_Buffer&) = delete;

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        add(&ch, 1);
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        add(s, n);
        return n;
    }
    int sync() override {
        std::lock_guard<std::mutex> g(lock);
        hand_over(pieces[std::this_thread::get_id()]);
        return console->pubsync();
    }

private:
    // Console lines are few (none come from inside the walks), so one lock per write costs nothing.
    void add(const char* s, std::streamsize n) {
        std::lock_guard<std::mutex> g(lock);
        std::string& piece = pieces[std::this_thread::get_id()];
        piece.append(s, static_cast<size_t>(n));
        if (std::char_traits<char>::find(s, static_cast<size_t>(n), '\n') != nullptr) hand_over(piece);
    }
    void hand_over(std::string& piece) {
        if (piece.empty()) return;
        console->sputn(piece.data(), static_cast<std::streamsize>(piece.size()));
        piece.clear();
    }

    std::streambuf* console;
    std::mutex lock;
    std::map<std::thread::id, std::string> pieces;
};

// Puts the buffer in front of the stream's own for its lifetime, then restores the stream. A
// stream without a buffer (the window's runs hand one in that discards) is left as it is.
class Whole_Pieces {
public:
    explicit Whole_Pieces(std::ostream& out) : out(out), console(out.rdbuf()), buffer(console) {
        if (console) out.rdbuf(&buffer);
    }
    ~Whole_Pieces() {
        if (console) out.rdbuf(console);
    }
    Whole_Pieces(const Whole_Pieces&) = delete;
    Whole_Pieces& operator=(const Whole_Pieces&) = delete;

private:
    std::ostream& out;
    std::streambuf* console;
    Whole_Piece_Buffer buffer;
};

void write_percentage(std::ostream& out, double percent) {
    std::ostringstream line;
    line << "\r" << std::setw(10) << percent << "%          ";
    out << line.str();
}

}  // namespace

void run_console_job(Threadable_Object& job, std::ostream& out) {
    struct Final_Line {
        std::ostream& out;
        ~Final_Line() {
            write_percentage(out, 100);
            out << std::endl;
        }
    };
    Final_Line final_line{out};
    {
        Whole_Pieces whole(out);
        run_job_on_console_thread(job, [&out](Threadable_Object& j, int max) {
            if (j.done.load(std::memory_order_relaxed)) return;
            // Computed in single precision like the progress bar of the window.
            const float percent = max > 0 ? static_cast<float>(j.progress.load(std::memory_order_relaxed)) * 100.0f /
                                                static_cast<float>(max)
                                          : 0.0f;
            write_percentage(out, static_cast<double>(percent));
            out.flush();
        });
    }
}
