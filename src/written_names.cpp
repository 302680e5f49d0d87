#include "written_names.h"

#include <cstdio>

namespace {

// The length of the control character that starts `s` at `i`, 0 when there is none there.
size_t control_length(std::string_view s, size_t i) {
    const auto byte = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    const unsigned char c = byte(i);
    if (c < 0x20 || c == 0x7f) return 1;
    if (c == 0xc2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9f) return 2;  // U+0080 .. U+009F
    if (c == 0xe2 && byte(i + 1) == 0x80 && (byte(i + 2) == 0xa8 || byte(i + 2) == 0xa9)) return 3;  // U+2028, U+2029
    return 0;
}

}  // namespace

std::string name_as_written(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const size_t n = control_length(name, i);
        if (n == 0) {
            out.push_back(name[i++]);
        } else {
            out.push_back('_');
            i += n;
        }
    }
    return out;
}

std::string name_as_shown(std::string_view name) {
    std::string out;
    for (size_t i = 0; i < name.size();) {
        const size_t n = control_length(name, i);
        if (n == 0) {
            out.push_back(name[i++]);
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(name[i]);
        char buf[16];
        if (n == 1) {
            switch (c) {
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\0': out += "\\0"; break;
                default:
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
            }
        } else {
            const unsigned code = n == 2 ? static_cast<unsigned char>(name[i + 1])
                                         : 0x2000u + static_cast<unsigned char>(name[i + 2]) - 0x80u;
            std::snprintf(buf, sizeof buf, "\\u%04x", code);
            out += buf;
        }
        i += n;
    }
    return out;
}

std::string Written_names::operator()(std::string_view name) {
    std::string written = name_as_written(name);
    if (written != name && changed_.emplace(name).second)
        notes_.push_back("The name \"" + name_as_shown(name) + "\" is written as \"" + written +
                         "\": a name in a file holds no line break or other control character");
    return written;
}
