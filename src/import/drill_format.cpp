#include "import/drill_format.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

// A decimal 32-bit integer, leading white space and a sign allowed, reading up to the first
// non-digit; false when there is no number or it overflows.
bool read_int32(const std::string& text, long& value) {
    if (text.empty()) return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || v > INT_MAX || v < INT_MIN) return false;
    value = v;
    return true;
}

}  // namespace

bool parse_drill_coordinate(const std::string& text, const Drill_settings& drill, double& value) {
    if (text.empty()) return false;
    std::string digits = text;
    bool negative = false;
    if (digits[0] == '-') {
        negative = true;
        digits.erase(0, 1);
    }
    const long n = static_cast<long>(digits.size());
    const long d = drill.decimals;
    if (d >= n) return false;
    if (d < 0) return false;
    std::string integer_part, fraction_part;
    if (drill.zero_suppression == 2) {
        integer_part = digits.substr(0, static_cast<size_t>(d));
        fraction_part = digits.substr(static_cast<size_t>(d));
    } else if (drill.zero_suppression == 0 || drill.zero_suppression == 1) {
        integer_part = digits.substr(0, static_cast<size_t>(n - d));
        fraction_part = digits.substr(static_cast<size_t>(n - d));
    } else {
        return false;
    }
    long ip = 0, fp = 0;
    if (!read_int32(integer_part, ip) || !read_int32(fraction_part, fp)) return false;
    double v = static_cast<double>(ip);
    double scale = 1.0;
    for (size_t i = 0; i < fraction_part.size(); ++i) scale *= 10.0;
    v += static_cast<double>(fp) / scale;
    if (negative) v = -v;
    if (!drill.in_inches) v /= 25.4;
    value = v;
    return true;
}
