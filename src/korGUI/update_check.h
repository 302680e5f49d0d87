// The once-per-run question to the update service whether a newer version exists. The transfer
// runs on a worker thread; the reply is read on the GUI thread.
//
// Host, download page and login are settings (environment or the user-only settings file of the
// data folder), never part of the program: without a host nothing is sent. Only HTTPS is spoken,
// for redirects too, with the peer's certificate and host name verified; a reply over 64 KiB
// aborts the transfer; a version text that is not 1 to 32 printable ASCII characters is ignored.
// Closing the window aborts a transfer still running; start-up never waits for it.
#pragma once

#include <wx/event.h>
#include <wx/thread.h>

#include <atomic>
#include <string>

typedef void CURL;

// Whether an update host setting names this machine itself: exactly "127.0.0.1", "localhost" or
// "[::1]", each with an optional port (":" and 1 to 65535). Only such a host may be asked over
// plain HTTP, and only when KORVEL_UPDATE_ALLOW_LOOPBACK_HTTP is "1" (for tests).
bool is_loopback_host(const std::string& host);

// Posts one form to a URL on a worker thread and hands the result back on the GUI thread.
class HTTP_post_thread : public wxThreadHelper, public wxEvtHandler {
public:
    HTTP_post_thread();
    ~HTTP_post_thread() override;

    // Asks a running transfer to stop and waits for its thread.
    void abort();

    static constexpr size_t max_reply_bytes = 64 * 1024;

protected:
    wxThread::ExitCode Entry() override;
    virtual void on_finished(int result) = 0;
    void create_thread();

    std::string url;
    std::string post_body;
    std::string reply;
    CURL* handle = nullptr;
    char error_text[256] = {};
    std::atomic<bool> stop_requested{false};

    static size_t receive(char* data, size_t size, size_t count, void* self);
    static int transfer_progress(void* self, long long, long long, long long, long long);

private:
    void on_thread_event(wxThreadEvent& event);
};

class Check_For_Updates : public HTTP_post_thread {
public:
    Check_For_Updates() = default;
    // quiet: read the reply but show nothing (the program was started with a project).
    void start(bool quiet);

    // The newest version named in a reply: the middle line of the last run of the lines
    // "KorvelVersionStringBegin", version, "KorvelVersionStringEnd"; empty when there is none
    // or it is not 1 to 32 printable ASCII characters.
    static std::string find_version(const std::string& reply);

    bool quiet = true;
    // Set once the reply has been evaluated (or no request was made).
    bool finished = false;
    bool request_sent = false;
    std::string found_version;

protected:
    void on_finished(int result) override;
};

// The random identifier of this installation, kept in the user's data folder.
std::string installation_id();
