#include "written_names.h"

#include <cstdio>

namespace {

// The length of the UTF-8 character that starts `s` at `i`, 0 when the bytes there are none:
// a stray continuation byte, a lead byte without its continuations, an overlong form, a
// surrogate or a code point beyond U+10FFFF. Each such stretch (the maximal subpart, as the
// Unicode standard counts replacements) is one byte here and one more for every continuation
// that still fit.
size_t utf8_length(std::string_view s, size_t i, size_t& invalid) {
    const auto byte = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    const unsigned char c = byte(i);
    invalid = 1;
    if (c < 0x80) return 1;
    size_t n = 0;
    unsigned lo = 0x80, hi = 0xbf;  // the range of the second byte
    if (c >= 0xc2 && c <= 0xdf) n = 2;
    else if (c >= 0xe0 && c <= 0xef) n = 3, lo = c == 0xe0 ? 0xa0 : 0x80, hi = c == 0xed ? 0x9f : 0xbf;
    else if (c >= 0xf0 && c <= 0xf4) n = 4, lo = c == 0xf0 ? 0x90 : 0x80, hi = c == 0xf4 ? 0x8f : 0xbf;
    else return 0;
    for (size_t k = 1; k < n; ++k) {
        const unsigned b = byte(i + k);
        if (b < (k == 1 ? lo : 0x80u) || b > (k == 1 ? hi : 0xbfu)) return 0;
        invalid = k + 1;
    }
    return n;
}

// The length of what starts `s` at `i`, and whether a written name may hold it: not a control
// character (a C0 byte, DEL, a C1 control, U+2028, U+2029), not U+FFFE or U+FFFF (no
// characters of XML), not bytes that are no UTF-8 character.
size_t next_length(std::string_view s, size_t i, bool& written) {
    size_t invalid = 1;
    const size_t n = utf8_length(s, i, invalid);
    written = false;
    if (n == 0) return invalid;
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    if (n == 1) written = c >= 0x20 && c != 0x7f;
    else if (n == 2) written = !(c == 0xc2 && byte(i + 1) <= 0x9f);  // U+0080 .. U+009F
    else if (n == 3) written = !(c == 0xe2 && byte(i + 1) == 0x80 && (byte(i + 2) == 0xa8 || byte(i + 2) == 0xa9)) &&
                               !(c == 0xef && byte(i + 1) == 0xbf && byte(i + 2) >= 0xbe);
    else written = true;
    return n;
}

}  // namespace

std::string name_as_written(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        bool written = false;
        const size_t n = next_length(name, i, written);
        if (written) out.append(name, i, n);
        else out.push_back('_');
        i += n;
    }
    return out;
}

std::string name_as_shown(std::string_view name) {
    std::string out;
    for (size_t i = 0; i < name.size();) {
        bool written = false;
        const size_t n = next_length(name, i, written);
        if (written) {
            out.append(name, i, n);
            i += n;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(name[i]);
        char buf[16];
        size_t invalid = 1;
        if (utf8_length(name, i, invalid) == 0) {
            // Bytes that are no character, each as its value.
            for (size_t k = 0; k < n; ++k) {
                std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(name[i + k]));
                out += buf;
            }
        } else if (n == 1) {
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
                                         : ((c & 0x0fu) << 12) | ((static_cast<unsigned char>(name[i + 1]) & 0x3fu) << 6) |
                                               (static_cast<unsigned char>(name[i + 2]) & 0x3fu);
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
                         "\": a name in a file holds no line break or other control character, and only UTF-8 text");
    return written;
}
