#include "korGUI/update_check.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <wx/filename.h>
#include <wx/richmsgdlg.h>

#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <random>
#include <sstream>
#include <vector>

#include "korGUI/gui_resources.h"
#include "persistence/preferences.h"

namespace {
const char* const kVersion = "v10.2.2";

bool loopback_http_allowed(const std::string& host) {
    const char* allow = std::getenv("KORVEL_UPDATE_ALLOW_LOOPBACK_HTTP");
    return allow != nullptr && std::string(allow) == "1" && is_loopback_host(host);
}
}  // namespace

bool is_loopback_host(const std::string& host) {
    // The name, then at most a port: anything that could make part of the text a user name, a
    // path or another host (as in "127.0.0.1@elsewhere" or "127.0.0.1.elsewhere") is no match.
    std::string name = host, port;
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        if (close == std::string::npos) return false;
        name = host.substr(0, close + 1);
        port = host.substr(close + 1);
    } else if (const size_t colon = host.find(':'); colon != std::string::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon);
    }
    if (name != "127.0.0.1" && name != "localhost" && name != "[::1]") return false;
    if (port.empty()) return true;
    if (port[0] != ':' || port.size() < 2 || port.size() > 6) return false;
    for (size_t i = 1; i < port.size(); ++i)
        if (port[i] < '0' || port[i] > '9') return false;
    const long number = std::strtol(port.c_str() + 1, nullptr, 10);
    return number >= 1 && number <= 65535;
}

HTTP_post_thread::HTTP_post_thread() : wxThreadHelper(wxTHREAD_JOINABLE) {
    handle = curl_easy_init();
    Bind(wxEVT_THREAD, &HTTP_post_thread::on_thread_event, this);
}

HTTP_post_thread::~HTTP_post_thread() {
    abort();
    if (handle != nullptr) curl_easy_cleanup(handle);
}

void HTTP_post_thread::abort() {
    stop_requested = true;
    wxThread* thread = nullptr;
    {
        wxCriticalSectionLocker lock(m_critSection);
        thread = m_thread;
    }
    if (thread == nullptr) return;
    thread->Wait();
    wxCriticalSectionLocker lock(m_critSection);
    delete m_thread;
    m_thread = nullptr;
}

void HTTP_post_thread::create_thread() {
    abort();
    stop_requested = false;
    if (CreateThread(wxTHREAD_JOINABLE) != wxTHREAD_NO_ERROR) return;
    GetThread()->SetPriority(49);
    if (GetThread()->Run() != wxTHREAD_NO_ERROR) {
        wxCriticalSectionLocker lock(m_critSection);
        delete m_thread;
        m_thread = nullptr;
    }
}

wxThread::ExitCode HTTP_post_thread::Entry() {
    const CURLcode result = curl_easy_perform(handle);
    wxThreadEvent event(wxEVT_THREAD, wxID_ANY);
    event.SetInt(static_cast<int>(result));
    wxQueueEvent(this, event.Clone());
    return nullptr;
}

size_t HTTP_post_thread::receive(char* data, size_t size, size_t count, void* self) {
    auto* me = static_cast<HTTP_post_thread*>(self);
    const size_t bytes = size * count;
    if (me->reply.size() + bytes > max_reply_bytes) return 0;  // too long: abort the transfer
    me->reply.append(data, bytes);
    return bytes;
}

int HTTP_post_thread::transfer_progress(void* self, long long, long long, long long, long long) {
    return static_cast<HTTP_post_thread*>(self)->stop_requested ? 1 : 0;
}

void HTTP_post_thread::on_thread_event(wxThreadEvent& event) {
    wxThread* thread = nullptr;
    {
        wxCriticalSectionLocker lock(m_critSection);
        thread = m_thread;
    }
    if (thread != nullptr) {
        thread->Wait();
        wxCriticalSectionLocker lock(m_critSection);
        delete m_thread;
        m_thread = nullptr;
    }
    on_finished(event.GetInt());
}

std::string installation_id() {
    const std::string preferences = get_preferences_path();
    if (preferences.empty()) return "";
    const std::string path = wxFileName(wxString::FromUTF8(preferences)).GetPath().utf8_string() + "/installation_id";
    {
        std::ifstream in(path);
        std::string id;
        if (in >> id && id.size() == 32) return id;
    }
    std::random_device random;
    std::ostringstream id;
    for (int i = 0; i < 4; ++i) id << std::hex << std::setw(8) << std::setfill('0') << random();
    const mode_t old_mask = umask(077);
    std::ofstream(path) << id.str() << "\n";
    umask(old_mask);
    return id.str();
}

void Check_For_Updates::start(bool quiet_) {
    quiet = quiet_;
    finished = false;
    request_sent = false;
    reply.clear();
    const std::string host = setting_address("KORVEL_UPDATE_HOST").utf8_string();
    if (host.empty() || handle == nullptr) {
        finished = true;  // no update service configured: nothing is sent
        return;
    }
    const bool http = loopback_http_allowed(host);
    url = (http ? "http://" : "https://") + host + "/update.php";
    const std::string id = installation_id();
    char* escaped_id = curl_easy_escape(handle, id.c_str(), 0);
    char* escaped_version = curl_easy_escape(handle, kVersion, 0);
    post_body = std::string("hash=") + (escaped_id ? escaped_id : "") + "&version=" + (escaped_version ? escaped_version : "");
    curl_free(escaped_id);
    curl_free(escaped_version);
    load_preferences_file();

    const std::string login = setting_address("KORVEL_UPDATE_LOGIN").utf8_string();
    const char* protocols = http ? "http,https" : "https";
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 5L);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols);
    // Plain HTTP goes to the loopback host alone: a redirect leaves it only over HTTPS.
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "Mozilla/5.0 (Windows NT 6.1; WOW64; rv:47.0) Gecko/20100101 Firefox/47.0");
    if (!login.empty()) {
        curl_easy_setopt(handle, CURLOPT_USERPWD, login.c_str());
        curl_easy_setopt(handle, CURLOPT_HTTPAUTH, CURLAUTH_BASIC | CURLAUTH_DIGEST);
    }
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(post_body.size()));
    curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, post_body.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HTTP_post_thread::receive);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, static_cast<HTTP_post_thread*>(this));
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &HTTP_post_thread::transfer_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, static_cast<HTTP_post_thread*>(this));
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    request_sent = true;
    create_thread();
}

std::string Check_For_Updates::find_version(const std::string& reply) {
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin <= reply.size()) {
        const size_t end = reply.find('\n', begin);
        if (end == std::string::npos) {
            if (begin < reply.size()) lines.push_back(reply.substr(begin));
            break;
        }
        lines.push_back(reply.substr(begin, end - begin));
        begin = end + 1;
    }
    std::string found;
    for (size_t i = 0; i + 2 < lines.size(); ++i)
        if (lines[i] == "KorvelVersionStringBegin" && lines[i + 2] == "KorvelVersionStringEnd") found = lines[i + 1];
    if (found.size() > 32) return "";
    for (const char c : found)
        if (c < 0x20 || c > 0x7e) return "";
    return found;
}

void Check_For_Updates::on_finished(int) {
    finished = true;
    found_version = find_version(reply);
    if (found_version.empty() || found_version == kVersion || found_version == do_not_show_popup_for_version || quiet)
        return;
    const wxString page = setting_address("KORVEL_DOWNLOAD_PAGE");
    wxRichMessageDialog box(nullptr,
                            "A newer version of Korvel is available, to download Korvel " +
                                wxString::FromUTF8(found_version) + " please go to " + page + ".",
                            "Update available", wxOK | wxICON_INFORMATION);
    box.ShowCheckBox("Don't show this message again until a newer version is available", false);
    box.ShowModal();
    if (box.IsCheckBoxChecked()) do_not_show_popup_for_version = found_version;
    save_preferences_file();
}
