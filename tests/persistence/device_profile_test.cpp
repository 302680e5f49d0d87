#include <gtest/gtest.h>

#include <locale>
#include <sstream>

#include "byte_fixture.h"
#include "persistence/device_profile_archive.h"
#include "persistence/device_profile_file.h"
#include "temp_dir.h"

namespace {

Device_Profile vuvo_profile() {
    Device_Profile p;
    p.device_profile_identifier_string = " Chip <A> & B";
    p.device_profile_url_string = "https://example.org/chip";
    p.device_profile_active = true;
    p.apply_limits_to_mutual_capacitance = true;
    p.max_capacitance = 2.5e-11;
    p.min_detectable_capacitance = 1e-15;
    p.driven_shield_active = true;
    p.uncertainty_display_percent = false;
    p.driven_shield_efficiency = 0.8;
    p.driven_shield_type = 2;
    p.device_specific_options = "VUVO";
    p.VUVO_display_counts = true;
    p.VUVO_filter_level = 6;
    p.VUVO_gain = 1234567;
    p.VUVO_driven_shield_type = 1;
    return p;
}

std::string device_file(const std::string& version, const std::string& fields, const std::string& record = "value0") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<cereal>\n\t<" + record + ">\n\t\t<cereal_class_version>" +
           version + "</cereal_class_version>\n" + fields + "\t</" + record + ">\n</cereal>\n";
}

TEST(Device_Profile_File, StoresTheDefaultProfileInTheDocumentLayout) {
    Temp_Dir dir;
    Device_Profile p;
    p.device_profile_active = true;
    std::string reason;
    ASSERT_TRUE(store_device_profile(p, dir.file("a.device"), reason)) << reason;
    EXPECT_EQ(read_file(dir.file("a.device")),
              device_file("7",
                          "\t\t<device_profile_identifier_string>Unnamed device profile</device_profile_identifier_string>\n"
                          "\t\t<device_profile_url_string>" + std::string(default_device_profile_url) +
                              "</device_profile_url_string>\n"
                          "\t\t<device_profile_active>true</device_profile_active>\n"
                          "\t\t<display_results_as_percentage_of_device_limits>false</display_results_as_percentage_of_device_limits>\n"
                          "\t\t<apply_limits_to_self_capacitance>false</apply_limits_to_self_capacitance>\n"
                          "\t\t<apply_limits_to_mutual_capacitance>false</apply_limits_to_mutual_capacitance>\n"
                          "\t\t<max_capacitance>1e-10</max_capacitance>\n"
                          "\t\t<min_detectable_capacitance>4.9999999999999999e-13</min_detectable_capacitance>\n"
                          "\t\t<driven_shield_active>false</driven_shield_active>\n"
                          "\t\t<driven_shield_efficiency>1</driven_shield_efficiency>\n"
                          "\t\t<display_delta_capacitance_on_touch>true</display_delta_capacitance_on_touch>\n"
                          "\t\t<uncertainty_display_percent>true</uncertainty_display_percent>\n"
                          "\t\t<driven_shield_type>0</driven_shield_type>\n"
                          "\t\t<device_specific_options></device_specific_options>\n") +
                  "\n");
}

struct Comma_Decimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(Device_Profile_File, RoundTripsEveryFieldWhateverTheLocale) {
    Temp_Dir dir;
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new Comma_Decimal));
    const Device_Profile p = vuvo_profile();
    std::string reason;
    const bool stored = store_device_profile(p, dir.file("v.device"), reason);
    Device_Profile back;
    testing::internal::CaptureStdout();
    load_device_profile(back, dir.file("v.device"));
    const std::string out = testing::internal::GetCapturedStdout();
    std::locale::global(previous);

    ASSERT_TRUE(stored) << reason;
    EXPECT_EQ(back, p);
    EXPECT_EQ(out, "Enabling device specific settings\n");
    const std::string text = read_file(dir.file("v.device"));
    EXPECT_NE(text.find("<device_profile_identifier_string xml:space=\"preserve\"> Chip &lt;A&gt; &amp; B<"), std::string::npos);
    EXPECT_NE(text.find("<driven_shield_efficiency>0.80000000000000004<"), std::string::npos);
    EXPECT_NE(text.find("<VUVO_gain>1234567<"), std::string::npos);
}

TEST(Device_Profile_File, DisabledProfileIsNotStoredAndTheFileIsLeftAlone) {
    Temp_Dir dir;
    write_file(dir.file("old.device"), "old contents");
    std::string reason;
    EXPECT_FALSE(store_device_profile(Device_Profile(), dir.file("old.device"), reason));
    EXPECT_EQ(read_file(dir.file("old.device")), "old contents");
    EXPECT_FALSE(store_device_profile(vuvo_profile(), dir.file("missing/x.device"), reason));
    EXPECT_NE(reason.find("No such file or directory"), std::string::npos) << reason;
}

TEST(Device_Profile_File, ReadsOlderNewerAndReorderedFiles) {
    const Device_Profile before = vuvo_profile();
    const std::string v0_fields =
        "<apply_limits_to_self_capacitance>true</apply_limits_to_self_capacitance>"
        "<device_profile_active>1</device_profile_active>"
        "<display_results_as_percentage_of_device_limits>trueish</display_results_as_percentage_of_device_limits>"
        "<max_capacitance> 3e-12 </max_capacitance><min_detectable_capacitance>4e-14</min_detectable_capacitance>"
        "<driven_shield_active>false</driven_shield_active><driven_shield_efficiency>1.5</driven_shield_efficiency>";
    Temp_Dir dir;

    // Version 2: the identifier, address, later flags and vendor block stay; the option name empties.
    write_file(dir.file("v2.device"),
               device_file("2", v0_fields + "<apply_limits_to_mutual_capacitance>false</apply_limits_to_mutual_capacitance>"));
    Device_Profile p = before;
    load_device_profile(p, dir.file("v2.device"));
    Device_Profile expected = before;
    expected.device_profile_active = false;  // "1" is not "true"
    expected.display_results_as_percentage_of_device_limits = true;
    expected.apply_limits_to_self_capacitance = true;
    expected.apply_limits_to_mutual_capacitance = false;
    expected.max_capacitance = 3e-12;
    expected.min_detectable_capacitance = 4e-14;
    expected.driven_shield_active = false;
    expected.driven_shield_efficiency = 1.5;
    expected.device_specific_options = "";
    EXPECT_EQ(p, expected);

    // Version 8 under another record name, unknown elements, lower-case vendor name: read as 7,
    // no vendor keys wanted.
    write_file(dir.file("v8.device"),
               device_file("8",
                           "<future>1</future><device_specific_options>vuvo</device_specific_options>" + v0_fields +
                               "<apply_limits_to_mutual_capacitance>true</apply_limits_to_mutual_capacitance>"
                               "<device_profile_identifier_string>n</device_profile_identifier_string>"
                               "<device_profile_url_string>u</device_profile_url_string>"
                               "<display_delta_capacitance_on_touch>false</display_delta_capacitance_on_touch>"
                               "<uncertainty_display_percent>true</uncertainty_display_percent>"
                               "<driven_shield_type>1</driven_shield_type>",
                           "profile"));
    p = before;
    testing::internal::CaptureStdout();
    load_device_profile(p, dir.file("v8.device"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    expected.apply_limits_to_mutual_capacitance = true;
    expected.device_profile_identifier_string = "n";
    expected.device_profile_url_string = "u";
    expected.display_delta_capacitance_on_touch = false;
    expected.uncertainty_display_percent = true;
    expected.driven_shield_type = 1;
    expected.device_specific_options = "vuvo";
    EXPECT_EQ(p, expected);

    // Version 8 with the vendor block reads it as version 7 does.
    Device_Profile stored = before;
    stored.device_profile_identifier_string = "eight";
    std::string reason;
    ASSERT_TRUE(store_device_profile(stored, dir.file("v7.device"), reason)) << reason;
    std::string v7 = read_file(dir.file("v7.device"));
    const auto at = v7.find("<cereal_class_version>7<");
    ASSERT_NE(at, std::string::npos);
    v7[at + std::string("<cereal_class_version>").size()] = '8';
    write_file(dir.file("v8.device"), v7);
    p = Device_Profile();
    testing::internal::CaptureStdout();
    load_device_profile(p, dir.file("v8.device"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Enabling device specific settings\n");
    EXPECT_EQ(p, stored);
}

std::string repeated(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(Device_Profile_File, DamagedFilesFailAndLeaveTheProfileUnchanged) {
    Temp_Dir dir;
    const Device_Profile before = vuvo_profile();
    Device_Profile good = before;
    good.device_profile_identifier_string = "stored";
    std::string reason;
    ASSERT_TRUE(store_device_profile(good, dir.file("good.device"), reason));
    const std::string text = read_file(dir.file("good.device"));
    auto without = [&](const std::string& key) {
        const auto a = text.find("\t\t<" + key + ">");
        const auto b = text.find('\n', a);
        return text.substr(0, a) + text.substr(b + 1);
    };
    auto with_value = [&](const std::string& key, const std::string& value) {
        const auto a = text.find("<" + key + ">") + key.size() + 2;
        return text.substr(0, a) + value + text.substr(text.find("</" + key + ">"));
    };
    const struct {
        std::string content;  // empty name: the file does not exist
        std::string message;
    } cases[] = {
        {"-", "No such file or directory"},
        {"", "Could not detect cereal root node - likely due to empty or invalid input"},
        {"<cereal><value0>", "XML Parsing failed - likely due to invalid characters or invalid naming"},
        {"<cereal></cereal>", "XML Parsing failed - provided NVP not found"},
        {without("max_capacitance"), "XML Parsing failed - provided NVP not found"},
        {without("VUVO_gain"), "XML Parsing failed - provided NVP not found"},
        {without("cereal_class_version"), "XML Parsing failed - provided NVP not found"},
        {with_value("driven_shield_efficiency", "x.8"), "the value of driven_shield_efficiency is not a number: \"x.8\""},
        {with_value("min_detectable_capacitance", "1e-999"),
         "the value of min_detectable_capacitance is out of range: 1e-999"},
        {with_value("VUVO_filter_level", "-"), "the value of VUVO_filter_level is not a number: \"-\""},
        {with_value("cereal_class_version", "seven"), "the value of cereal_class_version is not a number: \"seven\""},
        {with_value("max_capacitance", "nan"), "the value of max_capacitance is not a finite number: nan"},
        {with_value("min_detectable_capacitance", "-inf"),
         "the value of min_detectable_capacitance is not a finite number: -inf"},
        {with_value("max_capacitance", "-1e-12"),
         "a negative capacitance limit (max_capacitance -9.9999999999999998e-13, min_detectable_capacitance "},
        {with_value("cereal_class_version", "9"), "device profile version 9 is unknown (this program reads versions up to 8)"},
        {"<cereal>" + repeated("<a>", 100000) + "</cereal>",
         "elements nested 100001 levels deep (limit on XML nesting depth: 64)"},
        {text + std::string(5 << 20, ' '), "the file has "},
        {"/", "it is a folder, not a file"},
    };
    for (const auto& c : cases) {
        const std::string path = c.content == "-" ? dir.file("missing.device")
                                 : c.content == "/" ? dir.path.string()
                                                    : dir.file("bad.device");
        if (c.content != "-" && c.content != "/") write_file(path, c.content);
        Device_Profile p = before;
        std::string message = "no error";
        testing::internal::CaptureStdout();
        try {
            load_device_profile(p, path);
        } catch (const std::exception& e) {
            message = e.what();
        }
        // A refused profile enables nothing, even when its vendor fields were read.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.message;
        // The message, or its start where it goes on with values.
        const bool prefix = c.message.back() == ' ';
        EXPECT_EQ(prefix ? message.substr(0, c.message.size()) : message, c.message) << c.content.substr(0, 300);
        EXPECT_EQ(p, before);
    }
}

TEST(Device_Profile_Archive, BinaryRecordHasTheFieldWidthsAndVersionGates) {
    std::ostringstream os;
    {
        Output_Archive ar(os);
        put(ar, Device_Profile());
        put(ar, vuvo_profile());
    }
    const std::string url = default_device_profile_url;
    const std::string first = u32(7) + str("Unnamed device profile") + str(url) + hex("00 00 00 00") + f64(1e-10) +
                              f64(5e-13) + u8(0) + f64(1.0) + u8(1) + u8(1) + u64(0) + str("");
    ASSERT_EQ(first.size(), 4 + 85 + url.size());
    const Device_Profile v = vuvo_profile();
    const std::string second = str(v.device_profile_identifier_string) + str(v.device_profile_url_string) +
                               hex("01 00 00 01") + f64(2.5e-11) + f64(1e-15) + u8(1) + f64(0.8) + u8(1) + u8(0) +
                               u64(2) + str("VUVO") + u8(1) + u64(6) + u64(1234567) + u64(1);
    EXPECT_EQ(os.str(), first + second);

    // Version 0 layout, hand-built: only the oldest fields, the rest as the profile held them.
    const std::string v0 = u32(0) + hex("02 00 01") + f64(7e-11) + f64(2e-13) + u8(1) + f64(0.5);
    std::istringstream is(v0);
    Project_Input_Archive in(is);
    Device_Profile p = vuvo_profile();
    get(in, p);
    Device_Profile expected = vuvo_profile();
    expected.device_profile_active = true;
    expected.display_results_as_percentage_of_device_limits = false;
    expected.apply_limits_to_self_capacitance = true;
    expected.max_capacitance = 7e-11;
    expected.min_detectable_capacitance = 2e-13;
    expected.driven_shield_active = true;
    expected.driven_shield_efficiency = 0.5;
    expected.device_specific_options = "";
    EXPECT_EQ(p, expected);
}

}  // namespace
