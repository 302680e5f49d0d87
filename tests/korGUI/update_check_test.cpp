// The update check against a loopback HTTP server run by the test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "gui_harness.h"
#include "korGUI/update_check.h"
#include "persistence/preferences.h"

using namespace gui_test;

namespace {

// Answers one POST on 127.0.0.1 with a fixed body and keeps the request it got.
class Loopback_Server {
public:
    explicit Loopback_Server(std::string reply_body) : body(std::move(reply_body)) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener, 4);
        socklen_t length = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        worker = std::thread([this] { serve(); });
    }
    ~Loopback_Server() {
        stop = true;
        worker.join();
        close(listener);
    }
    int port = 0;
    std::string request;
    std::atomic<bool> served{false};

private:
    void serve() {
        pollfd p{listener, POLLIN, 0};
        while (!stop) {
            if (poll(&p, 1, 50) <= 0) continue;
            const int client = accept(listener, nullptr, nullptr);
            if (client < 0) continue;
            std::string got;
            char buffer[4096];
            for (;;) {
                const size_t header_end = got.find("\r\n\r\n");
                if (header_end != std::string::npos) {
                    const size_t at = got.find("Content-Length: ");
                    const size_t length = at == std::string::npos ? 0 : std::stoul(got.substr(at + 16));
                    if (got.size() >= header_end + 4 + length) break;
                }
                pollfd c{client, POLLIN, 0};
                if (poll(&c, 1, 500) <= 0) break;  // a client that says nothing readable (TLS) is let go
                const ssize_t n = recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                got.append(buffer, static_cast<size_t>(n));
            }
            request = got;
            const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            size_t sent = 0;
            while (sent < response.size()) {
                const ssize_t n = send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            close(client);
            served = true;
        }
    }
    std::string body;
    int listener = -1;
    std::atomic<bool> stop{false};
    std::thread worker;
};

struct Update_Case {
    const char* name;
    std::string reply;
    bool quiet;
    bool shows;
    bool allow_loopback_http = true;  // the test-only setting; without it only HTTPS is spoken
};

void PrintTo(const Update_Case& c, std::ostream* os) { *os << c.name; }

std::string markers(const std::string& version, const char* line_end = "\n") {
    return std::string("<html>\n") + "KorvelVersionStringBegin" + line_end + version + line_end +
           "KorvelVersionStringEnd" + line_end + "</html>\n";
}

class Update_Check_Test : public Main_Window_Test, public ::testing::WithParamInterface<Update_Case> {};

}  // namespace

TEST_P(Update_Check_Test, ReplyDecidesTheMessage) {
    const Update_Case& c = GetParam();
    korGUIMainFrame& w = start();
    // No host configured (the default): the start-up check sent nothing.
    ASSERT_NE(w.update_check, nullptr);
    EXPECT_TRUE(w.update_check->finished);
    EXPECT_FALSE(w.update_check->request_sent);

    Loopback_Server server(c.reply);
    setenv("KORVEL_UPDATE_HOST", ("127.0.0.1:" + std::to_string(server.port)).c_str(), 1);
    setenv("KORVEL_UPDATE_ALLOW_LOOPBACK_HTTP", c.allow_loopback_http ? "1" : "0", 1);
    setenv("KORVEL_DOWNLOAD_PAGE", "downloads.example.org/korvel", 1);
    if (c.shows)
        dialogs.expect({"Update available",
                        "A newer version of Korvel is available, to download Korvel v10.3.0 please go to "
                        "downloads.example.org/korvel.",
                        wxID_OK, true});
    w.update_check->start(c.quiet);
    ASSERT_TRUE(pump_until([&] { return w.update_check->finished; }, std::chrono::seconds(8)));
    if (!c.allow_loopback_http) {
        // The request went out as TLS, which the plain server cannot read: no form in clear text.
        EXPECT_EQ(server.request.find("POST /update.php"), std::string::npos);
        return;
    }
    EXPECT_TRUE(server.served);
    EXPECT_NE(server.request.find("POST /update.php "), std::string::npos);
    const std::string id = installation_id();
    EXPECT_EQ(id.size(), 32u);
    EXPECT_NE(server.request.find("hash=" + id + "&version=v10.2.2"), std::string::npos) << server.request;
    if (c.shows) {
        EXPECT_EQ(dialogs.seen.back().check_text, "Don't show this message again until a newer version is available");
        // Ticked: the version is skipped from now on.
        read_preferences_from(get_preferences_path());
        EXPECT_EQ(do_not_show_popup_for_version, "v10.3.0");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, Update_Check_Test,
    ::testing::Values(Update_Case{"NewerVersion", markers("v10.3.0"), false, true},
                      Update_Case{"SameVersion", markers("v10.2.2"), false, false},
                      Update_Case{"CarriageReturns", markers("v10.3.0", "\r\n"), false, false},
                      Update_Case{"QuietStart", markers("v10.3.0"), true, false},
                      Update_Case{"OverlongVersion", markers(std::string(33, 'v')), false, false},
                      Update_Case{"ReplyOver64KiB", std::string(70000, 'x') + markers("v10.3.0"), false, false},
                      Update_Case{"PlainHttpOnlyForTests", markers("v10.3.0"), false, false, false}),
    [](const ::testing::TestParamInfo<Update_Case>& info) { return std::string(info.param.name); });

TEST(Update_Reply, LastMarkerRunWins) {
    EXPECT_EQ(Check_For_Updates::find_version(markers("v10.2.5") + markers("v10.2.6")), "v10.2.6");
    EXPECT_EQ(Check_For_Updates::find_version("KorvelVersionStringBegin\n\nKorvelVersionStringEnd"), "");
    EXPECT_EQ(Check_For_Updates::find_version("KorvelVersionStringBegin\nv9.0.0\nKorvelVersionStringEnd"), "v9.0.0");
    EXPECT_EQ(Check_For_Updates::find_version(markers("v1\x01")), "");
}

// Plain HTTP is allowed for this machine alone: the host setting must be exactly a loopback
// name with at most a port, so that no text can send the form to another host in clear.
TEST(Update_Check_Host, OnlyExactLoopbackNamesAreLoopback) {
    struct Case {
        const char* host;
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1", true},          {"127.0.0.1:8080", true},        {"localhost", true},
        {"localhost:1", true},        {"[::1]", true},                 {"[::1]:65535", true},
        {"127.0.0.1@evil.example", false}, {"127.0.0.1.evil.example", false}, {"127.0.0.1:80@evil.example", false},
        {"127.0.0.1/evil", false},    {"127.0.0.1?x", false},          {"127.0.0.1#x", false},
        {"127.0.0.1:", false},        {"127.0.0.1:0", false},          {"127.0.0.1:65536", false},
        {"127.0.0.1:8080x", false},   {"localhost.evil.example", false}, {"[::1]evil", false},
        {"[::1", false},              {"evil.example", false},         {"", false},
        {"127.0.0.2", false},         {" 127.0.0.1", false},           {"127.0.0.1:+80", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
}
