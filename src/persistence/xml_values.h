// Text forms of values in the program's XML files (preferences, device profiles), and the
// field functions that let one save/load function serve the binary and the XML archive.
//
// Numbers are formatted and parsed here, in the C locale, instead of by the XML archive's own
// streams: a user locale with a decimal comma must not change what the files hold.
#pragma once

#include <cereal/archives/xml.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "persistence/archive.h"
#include "written_names.h"

// 17 significant digits, general notation ("1", "0.72000002861022949", "4.9999999999999999e-13").
std::string xml_number_text(double v);
std::string xml_number_text(float v);  // the value widened to double
std::string xml_number_text(int32_t v);
std::string xml_number_text(uint32_t v);
std::string xml_number_text(uint64_t v);
inline std::string xml_bool_text(bool v) { return v ? "true" : "false"; }

// Conversions with the behaviour of the standard string-to-number functions: leading white
// space skipped, the number at the start of the text taken, characters after it ignored;
// std::invalid_argument / std::out_of_range named after the function ("stod", "stof", "stoi",
// "stoul", "stoull"). A result in the subnormal range is accepted.
double xml_parse_double(const std::string& text);
float xml_parse_float(const std::string& text);
int32_t xml_parse_int32(const std::string& text);
uint32_t xml_parse_uint32(const std::string& text);
uint64_t xml_parse_uint64(const std::string& text);
// "true" at the start means true; any other text is false.
inline bool xml_parse_bool(const std::string& text) { return text.rfind("true", 0) == 0; }

// ---- fields: binary archives ignore the key ----

template <class T>
void put_field(Output_Archive& ar, const char*, const T& v) {
    put(ar, v);
}
template <class T>
void get_field(Input_Archive& ar, const char*, T& v) {
    get(ar, v);
}

// ---- fields: XML archives hold one element per key, its text the value ----

// A text is written as a name is in every file (written_names.h): XML 1.0 holds no control
// character but tab and line ends, and only well-formed UTF-8, so a profile named with either
// would be written into a file no XML reader takes. (A NUL would also end the archive's copy.)
// Files of earlier versions that hold such bytes are still read as they are.
inline void put_field(cereal::XMLOutputArchive& ar, const char* key, const std::string& v) {
    ar(cereal::make_nvp(key, name_as_written(v)));
}
inline void put_field(cereal::XMLOutputArchive& ar, const char* key, bool v) {
    put_field(ar, key, xml_bool_text(v));
}
template <class T>
    requires std::is_arithmetic_v<T> && (!std::is_same_v<T, bool>)
void put_field(cereal::XMLOutputArchive& ar, const char* key, const T& v) {
    put_field(ar, key, xml_number_text(v));
}

inline void get_field(cereal::XMLInputArchive& ar, const char* key, std::string& v) {
    ar(cereal::make_nvp(key, v));
}
void get_field(cereal::XMLInputArchive& ar, const char* key, bool& v);
void get_field(cereal::XMLInputArchive& ar, const char* key, double& v);
void get_field(cereal::XMLInputArchive& ar, const char* key, float& v);
void get_field(cereal::XMLInputArchive& ar, const char* key, int32_t& v);
void get_field(cereal::XMLInputArchive& ar, const char* key, uint64_t& v);

// Parses `content` (refused beyond the size and nesting limits of input_limits.h) as one of the
// program's XML documents and returns the version of the record
// that is the first element of the root "cereal", after checking what the archive would
// otherwise trip over: malformed XML, a missing root, a root without a record, a record without
// "cereal_class_version". `element_after` names an element of the record that, in records of
// version `after_from_version` or later, must have a following element (the target of an
// unnamed read), or is null. Throws cereal::Exception with the archive's own messages.
// Elements beside the root, which the archive never looks at, are named in `ignored` when given.
uint32_t check_xml_record(const std::string& content, const char* element_after = nullptr,
                          uint32_t after_from_version = 0, std::vector<std::string>* ignored = nullptr);

// Reads one of the program's XML files whole, after checking that it is a regular file within
// the size limit. Throws cereal::Exception naming the reason (a folder, too large, unreadable).
std::string read_xml_file(const std::string& path);

// The deepest nesting of elements in `content`, counted without recursion (the XML parser
// recurses per level, so a deep document is measured before it is parsed).
std::size_t xml_nesting_depth(const std::string& content);

// The message for a required element that is missing.
inline constexpr const char* xml_missing_element_message = "XML Parsing failed - provided NVP not found";

// Runs `read` and turns the archive's missing-element errors into the one message above.
template <class F>
void with_xml_errors(F&& read) {
    try {
        read();
    } catch (const cereal::Exception& e) {
        if (std::string(e.what()).rfind("XML Parsing failed - provided NVP", 0) == 0)
            throw cereal::Exception(xml_missing_element_message);
        throw;
    }
}
