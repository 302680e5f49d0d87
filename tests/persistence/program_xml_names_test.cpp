// The program's own XML files (a stored device profile, the preferences) with names holding
// every control character and bytes that are no UTF-8, set where the window sets them: each file
// is read back by the program's loader and by outside XML parsers (Python's, and libxml2's
// xmllint where installed), and each text is what a UTF-8 decoder makes of the name with every
// character XML does not hold, and every stretch it cannot decode, written as "_". A file
// written by an earlier version with such bytes as they were still loads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "persistence/device_profile_file.h"
#include "persistence/preferences.h"
#include "temp_dir.h"
#include "written_names.h"
#include "../command_output.h"

namespace {

std::string hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) out += {digits[c >> 4], digits[c & 15]};
    return out;
}


bool installed(const char* program) { return std::system(("command -v " + std::string(program) + " > /dev/null 2>&1").c_str()) == 0; }

// Python's expat parses each file as XML 1.0 (without namespaces: the preferences' keys hold
// "::") and prints, for each element asked for, the hex of its text; then the hex of the name as
// a UTF-8 decoder gives it, each stretch it cannot decode and each character outside XML's (and
// U+2028, U+2029, the C1 controls) made "_".
const char* const read_back_script =
    "import codecs, sys, xml.parsers.expat\n"
    "codecs.register_error('underscore', lambda e: ('_', e.end))\n"
    "def xml_char(c):\n"
    "    o = ord(c)\n"
    "    return o >= 0x20 and not (0x7f <= o <= 0x9f) and o not in (0x2028, 0x2029, 0xfffe, 0xffff)\n"
    "def texts(path):\n"
    "    found, open_tags = {}, []\n"
    "    p = xml.parsers.expat.ParserCreate()\n"
    "    p.StartElementHandler = lambda tag, attributes: open_tags.append(tag)\n"
    "    p.EndElementHandler = lambda tag: open_tags.pop()\n"
    "    def text(data):\n"
    "        found.setdefault(open_tags[-1], []).append(data)\n"
    "    p.CharacterDataHandler = text\n"
    "    p.Parse(open(path, 'rb').read(), True)\n"
    "    return found\n"
    "name = bytes.fromhex(sys.argv[1]).decode('utf-8', 'underscore')\n"
    "expected = ''.join(c if xml_char(c) else '_' for c in name)\n"
    "for path, tag in zip(sys.argv[2::2], sys.argv[3::2]):\n"
    "    print(''.join(texts(path).get(tag, [])).encode('utf-8').hex())\n"
    "print(expected.encode('utf-8').hex())\n";

struct Name_case {
    const char* what;
    std::string name;
};

std::vector<Name_case> name_cases() {
    std::string c0;
    for (int c = 1; c < 0x20; ++c) c0.push_back(static_cast<char>(c));
    return {
        {"every C0 control and DEL", "P" + c0 + "\x7f" + "Q"},
        {"NUL inside", std::string("before\0after", 12)},
        {"C1 controls and the line and paragraph separators", "a\xc2\x80\xc2\x85\xc2\x9f" "b\xe2\x80\xa8\xe2\x80\xa9" "c"},
        {"line breaks as typed", "line 1\r\nline 2\nline 3\r"},
        {"a stray continuation and a cut lead byte", "x\x85y\xe2\x82z\xc3"},
        {"overlong forms and bytes no UTF-8 holds", "o\xc0\xaf\xe0\x80\xaf\xf0\x80\x80\xaf" "f\xf5\xfe\xff"},
        {"a surrogate and beyond U+10FFFF", "s\xed\xa0\x80\xed\xbf\xbf" "t\xf4\x90\x80\x80"},
        {"U+FFFE and U+FFFF", "n\xef\xbf\xbe\xef\xbf\xbf"},
        {"valid text around them", "D\xc3\xa9v \xe2\x9c\x93 \xf0\x9d\x84\x9e\xef\xbf\xbd<&>\"'\x01 end"},
        {"plain", "Chip X2 rev. 3"},
    };
}

class Program_XML_Names : public ::testing::Test {
protected:
    void SetUp() override { saved_version = do_not_show_popup_for_version; }
    void TearDown() override { do_not_show_popup_for_version = saved_version; }
    std::string saved_version;
    Temp_Dir dir;
};

}  // namespace

TEST_F(Program_XML_Names, EveryWriterOfTheProgramsOwnXmlWritesWhatEveryReaderReadsBack) {
    if (!installed("python3")) GTEST_SKIP() << "python3 not installed";
    const bool lint = installed("xmllint");
    if (!lint) std::cout << "xmllint (libxml2-utils) not installed: Python's parser alone reads the files" << std::endl;
    const std::string script = dir.file("read_back.py");
    write_file(script, read_back_script);
    for (const Name_case& c : name_cases()) {
        SCOPED_TRACE(c.what);
        const std::string written = name_as_written(c.name);
        // The device page's edits: the identifier and the documentation address as typed, and a
        // vendor option name as a project may hold it; then "Store device profile".
        Device_Profile profile;
        profile.device_profile_active = true;
        profile.device_profile_identifier_string = c.name;
        profile.device_profile_url_string = "https://example.org/" + c.name;
        profile.device_specific_options = c.name;
        const std::string device = dir.file("profile.device");
        std::string reason;
        ASSERT_TRUE(store_device_profile(profile, device, reason)) << reason;
        // The preferences' one text (the silenced update's version).
        do_not_show_popup_for_version = c.name;
        const std::string preferences = dir.file("preferences.xml");
        ASSERT_TRUE(write_preferences_to(preferences, reason)) << reason;

        // Our own loaders.
        Device_Profile loaded;
        ASSERT_NO_THROW(load_device_profile(loaded, device));
        EXPECT_EQ(loaded.device_profile_identifier_string, written);
        EXPECT_EQ(loaded.device_profile_url_string, "https://example.org/" + written);
        EXPECT_EQ(loaded.device_specific_options, written);
        do_not_show_popup_for_version = "something else";
        ASSERT_NO_THROW(read_preferences_from(preferences));
        EXPECT_EQ(do_not_show_popup_for_version, written);

        // Outside readers.
        bool ok = false;
        const std::string out =
            output_of("python3 " + script + " " + hex(c.name) + " " + device + " device_profile_identifier_string " +
                          device + " device_profile_url_string " + device + " device_specific_options " +
                          preferences + " do_not_show_popup_for_version",
                      ok);
        ASSERT_TRUE(ok) << out;
        const std::string expected = hex(written);
        EXPECT_EQ(out, expected + "\n" + hex("https://example.org/" + written) + "\n" + expected + "\n" + expected +
                           "\n" + expected + "\n");
        if (lint)
            for (const std::string& f : {device, preferences}) {
                // Well-formed XML 1.0: status 0 (the preferences' "::" keys draw namespace warnings).
                const std::string lint_out = output_of("xmllint --noout " + f + " 2>&1", ok);
                EXPECT_TRUE(ok && lint_out.find("parser error") == std::string::npos) << f << ": " << lint_out;
            }
    }
}

// Files stored by earlier versions hold such names as they were: they still load (the name as
// stored, but for the NUL, which no earlier file could hold), and the next store writes them in
// the form every reader takes.
TEST_F(Program_XML_Names, FilesStoredWithRawNamesStillLoad) {
    for (const Name_case& c : name_cases()) {
        SCOPED_TRACE(c.what);
        if (c.name.find('\0') != std::string::npos) continue;
        std::string escaped;
        for (char ch : c.name) escaped += ch == '<' ? "&lt;" : ch == '&' ? "&amp;" : ch == '>' ? "&gt;" : std::string(1, ch);
        const std::string old_file =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<cereal>\n\t<value0>\n\t\t<cereal_class_version>7"
            "</cereal_class_version>\n\t\t<device_profile_identifier_string>" + escaped +
            "</device_profile_identifier_string>\n\t\t<device_profile_url_string>u</device_profile_url_string>\n"
            "\t\t<device_profile_active>true</device_profile_active>\n"
            "\t\t<display_results_as_percentage_of_device_limits>false</display_results_as_percentage_of_device_limits>\n"
            "\t\t<apply_limits_to_self_capacitance>false</apply_limits_to_self_capacitance>\n"
            "\t\t<apply_limits_to_mutual_capacitance>false</apply_limits_to_mutual_capacitance>\n"
            "\t\t<max_capacitance>0</max_capacitance>\n\t\t<min_detectable_capacitance>0</min_detectable_capacitance>\n"
            "\t\t<driven_shield_active>false</driven_shield_active>\n"
            "\t\t<driven_shield_efficiency>1</driven_shield_efficiency>\n"
            "\t\t<display_delta_capacitance_on_touch>false</display_delta_capacitance_on_touch>\n"
            "\t\t<uncertainty_display_percent>false</uncertainty_display_percent>\n"
            "\t\t<driven_shield_type>0</driven_shield_type>\n\t\t<device_specific_options></device_specific_options>\n"
            "\t</value0>\n</cereal>\n";
        Device_Profile loaded;
        ASSERT_NO_THROW(load_device_profile_text(loaded, old_file));
        // The archive trims white space at a text's ends, as it always did.
        const std::string stored = c.name;
        const size_t first = stored.find_first_not_of(" \t\r\n"), last = stored.find_last_not_of(" \t\r\n");
        EXPECT_EQ(loaded.device_profile_identifier_string, stored.substr(first, last - first + 1));
        std::string reason;
        ASSERT_TRUE(store_device_profile(loaded, dir.file("again.device"), reason)) << reason;
        Device_Profile again;
        ASSERT_NO_THROW(load_device_profile(again, dir.file("again.device")));
        EXPECT_EQ(again.device_profile_identifier_string, name_as_written(loaded.device_profile_identifier_string));
    }
}
