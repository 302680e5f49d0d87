/*
 * Converts numbers to and from the text held in the XML files, and checks a file before the cereal
 * archive reads it. Writing goes through std::to_chars, which ignores the locale; parsing goes
 * through the C library's locale-taking functions with one shared "C" locale. A typed get_field
 * fetches an element's text, parses it and stores the value only when nothing was thrown, with
 * parse errors reworded to name the field. For whole files, read_xml_file supplies the text and
 * check_xml_record measures size and depth before it lets RapidXML build a tree, then returns the
 * record's version.
 */
#include "persistence/xml_values.h"
#include "input_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string_view>

#include "persistence/input_limits.h"

#include <cereal/external/rapidxml/rapidxml.hpp>

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <stdexcept>
#include <vector>

namespace {

// Made on the first call and kept for the life of the process, so that every parser shares one
// object. Passing it explicitly leaves the process locale untouched.
locale_t c_locale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

template <class T>
std::string to_text(T v, int precision) {
    // At 17 digits the longest result is 24 characters (sign, digits, point, "e-308"). to_chars
    // writes no terminator, so r.ptr marks the end of the text.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, precision);
    return std::string(buf, r.ptr);
}

template <class T>
std::string integer_text(T v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// strtod/strtof in the C locale with the error behaviour of std::stod/std::stof, except that a
// subnormal result is accepted.
template <class T, class F>
T parse_floating(const std::string& text, const char* name, F convert) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // The C functions set errno only on failure and never clear it, so an old ERANGE would
    // otherwise look like a failure of this conversion.
    errno = 0;
    const T v = convert(begin, &end, c_locale());
    if (end == begin) throw std::invalid_argument(name);
    // Overflow ("1e400" as a double) gives infinity and underflow past the smallest subnormal
    // ("1e-400") gives zero; both are refused here. "1e-310" may also raise ERANGE, but its
    // subnormal result is kept.
    if (errno == ERANGE && std::fpclassify(v) != FP_SUBNORMAL) throw std::out_of_range(name);
    return v;
}

}  // namespace

std::string xml_number_text(double v) { return to_text(v, 17); }
std::string xml_number_text(float v) { return to_text(static_cast<double>(v), 17); }
std::string xml_number_text(int32_t v) { return integer_text(v); }
std::string xml_number_text(uint32_t v) { return integer_text(v); }
std::string xml_number_text(uint64_t v) { return integer_text(v); }

double xml_parse_double(const std::string& text) {
    return parse_floating<double>(text, "stod", [](const char* s, char** e, locale_t l) { return strtod_l(s, e, l); });
}
float xml_parse_float(const std::string& text) {
    return parse_floating<float>(text, "stof", [](const char* s, char** e, locale_t l) { return strtof_l(s, e, l); });
}

int32_t xml_parse_int32(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    // Parsed in 64 bits so that the limits below can see an excess: "3000000000" arrives whole and
    // is refused instead of being cut to 32 bits.
    const long long v = strtoll_l(begin, &end, 10, c_locale());
    if (end == begin) throw std::invalid_argument("stoi");
    if (errno == ERANGE || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        throw std::out_of_range("stoi");
    return static_cast<int32_t>(v);
}

uint32_t xml_parse_uint32(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long v = strtoul_l(begin, &end, 10, c_locale());
    if (end == begin) throw std::invalid_argument("stoul");
    // Beyond 32 bits (2^32, or a "-1" that strtoul wraps) is out of range, not its low bits.
    if (errno == ERANGE || v > std::numeric_limits<uint32_t>::max()) throw std::out_of_range("stoul");
    return static_cast<uint32_t>(v);
}

uint64_t xml_parse_uint64(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = strtoull_l(begin, &end, 10, c_locale());
    if (end == begin) throw std::invalid_argument("stoull");
    if (errno == ERANGE) throw std::out_of_range("stoull");
    return static_cast<uint64_t>(v);
}

namespace {
// Asks the archive for a string whatever the field's type, so its own number streams never run.
// The typed get_field functions below start from this text.
std::string read_text(cereal::XMLInputArchive& ar, const char* key) {
    std::string text;
    ar(cereal::make_nvp(key, text));
    return text;
}
}  // namespace

// No text is refused here: "1" or "yes" reads as false, just as "false" does.
void get_field(cereal::XMLInputArchive& ar, const char* key, bool& v) { v = xml_parse_bool(read_text(ar, key)); }
namespace {
// "nan", "inf" and their kin parse as numbers, but no setting of these files can be one.
template <class T>
T finite_or_refused(T v, const char* key, const std::string& text) {
    // Needed besides the range check in parse_floating, because the text "inf" converts without
    // ERANGE and comes back as an ordinary result.
    if (!std::isfinite(v)) throw cereal::Exception(std::string("the value of ") + key + " is not a finite number: " + text);
    return v;
}
}  // namespace

namespace {

// The parsers fail with the name of the conversion ("stod"); a file's reader wants the field and
// the text it could not take.
template <class F>
auto parse_field(const char* key, const std::string& text, F parse) {
    try {
        return parse(text);
    } catch (const std::invalid_argument&) {
        throw cereal::Exception(std::string("the value of ") + key + " is not a number: \"" + input_excerpt(text) + "\"");
    } catch (const std::out_of_range&) {
        throw cereal::Exception(std::string("the value of ") + key + " is out of range: " + input_excerpt(text));
    }
}

}  // namespace

void get_field(cereal::XMLInputArchive& ar, const char* key, double& v) {
    const std::string text = read_text(ar, key);
    // Both checks run before the assignment, so a refused text leaves the caller's value as it
    // was.
    v = finite_or_refused(parse_field(key, text, xml_parse_double), key, text);
}
void get_field(cereal::XMLInputArchive& ar, const char* key, float& v) {
    const std::string text = read_text(ar, key);
    v = finite_or_refused(parse_field(key, text, xml_parse_float), key, text);
}
void get_field(cereal::XMLInputArchive& ar, const char* key, int32_t& v) {
    v = parse_field(key, read_text(ar, key), xml_parse_int32);
}
void get_field(cereal::XMLInputArchive& ar, const char* key, uint64_t& v) {
    v = parse_field(key, read_text(ar, key), xml_parse_uint64);
}

std::string read_xml_file(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw cereal::Exception(std::strerror(errno));
    // A folder would also fail the regular-file test below; testing it first gives the user the
    // more exact message.
    if (S_ISDIR(st.st_mode)) throw cereal::Exception("it is a folder, not a file");
    // Tested before opening, since opening a named pipe could block until some writer appears.
    if (!S_ISREG(st.st_mode)) throw cereal::Exception("it is not a regular file");
    // Compared before the buffer of st_size bytes is allocated, so an oversized file costs no
    // memory.
    if (static_cast<std::uint64_t>(st.st_size) > input_limits::xml_max_bytes)
        throw cereal::Exception("the file has " + std::to_string(st.st_size) + " bytes (limit on XML file size: " +
                                std::to_string(input_limits::xml_max_bytes) + " bytes)");
    std::ifstream in(path, std::ios::binary);
    // A stream need not set errno when it fails to open; the fallback keeps the message from
    // describing error 0, which means success.
    if (!in) throw cereal::Exception(std::strerror(errno ? errno : EACCES));
    std::string content(static_cast<std::size_t>(st.st_size), '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    if (in.bad()) throw cereal::Exception(std::strerror(errno ? errno : EIO));
    // The file may have shrunk since stat: gcount() is what was really read, and the zero bytes
    // beyond it are cut off. Bytes added since then are not read.
    content.resize(static_cast<std::size_t>(in.gcount()));
    return content;
}

// One pass with a counter: an opening tag raises the depth, a closing tag lowers it, and a
// self-closed element is left out. For "<a><b/><c></c></a>", a gives 1, b changes nothing, c gives
// 2, and the result is 2.
std::size_t xml_nesting_depth(const std::string& content) {
    std::size_t depth = 0, deepest = 0;
    const std::size_t n = content.size();
    std::size_t i = 0;
    auto skip_past = [&](const char* end) {
        const std::size_t at = content.find(end, i);
        // A construct that never ends moves i to the end of the text, which stops the outer loop.
        i = at == std::string::npos ? n : at + std::strlen(end);
    };
    while (i < n) {
        if (content[i] != '<') {
            ++i;
            continue;
        }
        // Comments and CDATA sections may contain '<' and '>', so they are matched to their own
        // terminators before the general "<!" case, which stops at the first '>'.
        if (content.compare(i, 4, "<!--") == 0) {
            skip_past("-->");
        } else if (content.compare(i, 9, "<![CDATA[") == 0) {
            skip_past("]]>");
        } else if (i + 1 < n && (content[i + 1] == '?' || content[i + 1] == '!')) {
            skip_past(">");
        } else if (i + 1 < n && content[i + 1] == '/') {
            // The depth is unsigned: a stray closing tag at depth 0 would wrap it to a huge
            // number.
            if (depth > 0) --depth;
            skip_past(">");
        } else {
            // An opening tag: to its '>' outside quoted attribute values; "/>" closes it again.
            char quote = 0;
            std::size_t j = i + 1;
            for (; j < n; ++j) {
                const char c = content[j];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            // A tag cut off by the end of the text (j >= n) counts as opened. Testing j first also
            // keeps a '/' at the very end from being taken for "/>".
            if (j >= n || content[j - 1] != '/') deepest = std::max(deepest, ++depth);
            i = j + 1;
        }
    }
    return deepest;
}

uint32_t check_xml_record(const std::string& content, const char* element_after, uint32_t after_from_version,
                          std::vector<std::string>* ignored) {
    namespace rx = cereal::rapidxml;
    if (content.size() > input_limits::xml_max_bytes)
        throw cereal::Exception("the document has " + std::to_string(content.size()) +
                                " bytes (limit on XML file size: " + std::to_string(input_limits::xml_max_bytes) +
                                " bytes)");
    if (const std::size_t depth = xml_nesting_depth(content); depth > input_limits::xml_max_depth)
        throw cereal::Exception("elements nested " + std::to_string(depth) + " levels deep (limit on XML nesting depth: " +
                                std::to_string(input_limits::xml_max_depth) + ")");
    // RapidXML parses in place: it needs a terminated, writable buffer and puts its own
    // terminators into it. The nodes, and the name views taken below, point into this copy, so it
    // must outlive them.
    std::vector<char> data(content.begin(), content.end());
    data.push_back('\0');
    rx::xml_document<> doc;
    try {
        // Without data nodes, text between elements makes no node, so first_node() and
        // next_sibling() inside the root step over elements. An element's own text is still
        // available through value().
        doc.parse<rx::parse_trim_whitespace | rx::parse_no_data_nodes | rx::parse_declaration_node>(data.data());
    } catch (const rx::parse_error&) {
        throw cereal::Exception("XML Parsing failed - likely due to invalid characters or invalid naming");
    }
    const rx::xml_node<>* root = doc.first_node("cereal");
    if (!root) throw cereal::Exception("Could not detect cereal root node - likely due to empty or invalid input");
    // The XML declaration is a node beside the root too, because of parse_declaration_node; the
    // type test keeps it out of the list.
    if (ignored)
        for (const rx::xml_node<>* e = doc.first_node(); e; e = e->next_sibling())
            if (e != root && e->type() == rx::node_element)
                ignored->push_back("a second root element <" + std::string(e->name(), e->name_size()) + ">");
    const rx::xml_node<>* record = root->first_node();
    if (!record) throw cereal::Exception(xml_missing_element_message);
    // The program writes one record with one element per key; a second record or a repeated
    // key means the file was damaged or edited, and which copy counts would be a guess.
    if (record->next_sibling()) throw cereal::Exception("the file holds more than one record");
    // Sorting brings equal names together, so one look at neighbours finds a repeat. Only the
    // record's direct children are compared, not names deeper down.
    std::vector<std::string_view> names;
    for (const rx::xml_node<>* e = record->first_node(); e; e = e->next_sibling())
        names.emplace_back(e->name(), e->name_size());
    std::sort(names.begin(), names.end());
    if (const auto twice = std::adjacent_find(names.begin(), names.end()); twice != names.end())
        throw cereal::Exception("the element " + std::string(*twice) + " appears more than once");
    const rx::xml_node<>* version = record->first_node("cereal_class_version");
    if (!version) throw cereal::Exception(xml_missing_element_message);
    // The class versions of the records inside are read by the archive, which would keep only
    // the low 32 bits of a larger number: each must be one.
    const std::function<void(const rx::xml_node<>*)> check_versions = [&](const rx::xml_node<>* node) {
        for (const rx::xml_node<>* e = node->first_node(); e; e = e->next_sibling()) {
            // The number is dropped; the call is made for the exception it throws on text that is
            // no 32-bit number.
            if (std::string_view(e->name(), e->name_size()) == "cereal_class_version")
                parse_field("cereal_class_version", e->value(), xml_parse_uint32);
            else if (e->first_node())
                check_versions(e);
        }
    };
    check_versions(record);
    const uint32_t v = parse_field("cereal_class_version", version->value(), xml_parse_uint32);
    // Records older than after_from_version skip this test. An absent element_after is not
    // reported here either; only one that is present as the last element is.
    if (element_after && v >= after_from_version) {
        const rx::xml_node<>* e = record->first_node(element_after);
        if (e && !e->next_sibling()) throw cereal::Exception(xml_missing_element_message);
    }
    return v;
}
