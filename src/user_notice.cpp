#include "user_notice.h"

#include <iostream>
#include <mutex>

namespace {

std::mutex& notice_lock() {
    static std::mutex m;
    return m;
}

std::function<void(const std::string&)>& notice_sink() {
    static std::function<void(const std::string&)> sink;
    return sink;
}

}  // namespace

void user_notice(const std::string& line) {
    std::lock_guard<std::mutex> lock(notice_lock());
    std::cout << line << std::endl;
    if (notice_sink()) notice_sink()(line);
}

void set_user_notice_sink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> lock(notice_lock());
    notice_sink() = std::move(sink);
}
