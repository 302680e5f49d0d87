/*
 * Runs the results exporter on a small two-electrode data set and checks the CSV and XML it
 * produces. In the tests that produce a file, the shared content is built first, a few fields or
 * options are changed, write_results_export writes to a temporary path, and the file is read back
 * for comparison before being removed. One CSV case pins the whole output byte for byte; the
 * others search for fragments, count cells or parse the XML. The failed-open, decimal-text and
 * file-type cases need no output file.
 */
#include "results_export.h"

#include <gtest/gtest.h>

#include <cereal/macros.hpp>
#include <cereal/external/rapidxml/rapidxml.hpp>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace {

// Binary mode keeps line endings untranslated, which the byte-for-byte comparison needs. A file
// that cannot be opened reads as an empty string, so a missing export shows up as a failed text
// check in the caller.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The process id keeps test processes running at the same time from overwriting each other's
// files. Within one process the same name gives the same path, so loops that reuse a name rely on
// removing or overwriting the previous file.
std::string temp_path(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("korvel_export_" + std::to_string(::getpid()) + "_" + name)).string();
}

// Builds one result, used both for an electrode and for its entries in children. Touched values
// are exactly twice the untouched ones, so an exporter that mixed up the two would print visibly
// different numbers: 1e-12 becomes 2e-12.
Simulation_result cell(int64_t index, const std::string& name, double c, double u) {
    Simulation_result r;
    r.index = index;
    r.name = name;
    r.capacitance = c;
    r.uncertainty = u;
    r.capacitance_touched = 2 * c;
    r.uncertainty_touched = 2 * u;
    return r;
}

// The numbers are consistent with each other: for TX1 the parts to infinity and RX, 0.75 and 0.25,
// add up to its self capacitance of 1, and for RX 1.75 and 0.25 add up to 2. The entry for the
// electrode itself repeats the self capacitance. Changing a value here changes the literal text
// expected by several tests.
Export_Content two_electrode_content() {
    Export_Content c;
    Export_Layer top;
    top.name = "Top";
    top.electric = true;
    top.filename = "top.v1.gbr";
    Export_Layer core;
    core.name = "Core";
    // In inches: 0.062 * 25.4 = 1.5748, which the millimetre export prints as 1,574800.
    core.thickness = 0.062;
    core.permittivity = 4.8;
    Export_Layer hidden;
    hidden.placeholder = true;
    // The export lists the layers top first, so this order comes out reversed, and the placeholder
    // gets no row.
    c.layers = {hidden, core, top};  // bottom first
    Export_Sheet sheet;
    Simulation_result a = cell(0, "TX1", 1e-12, 1e-14);
    a.iterations = 1234567;
    a.resistance = 0.5;
    a.resistance_valid = true;
    a.children = {cell(-1, "infinity", 0.75e-12, 1e-14), cell(0, "TX1", 1e-12, 1e-14), cell(1, "RX", 0.25e-12, 1e-15)};
    Simulation_result b = cell(1, "RX", 2e-12, 2e-14);
    b.iterations = 10;
    b.children = {cell(-1, "infinity", 1.75e-12, 1e-14), cell(0, "TX1", 0.25e-12, 1e-15), cell(1, "RX", 2e-12, 2e-14)};
    sheet.results = {a, b};
    c.sheets = {sheet};
    return c;
}

}  // namespace

TEST(ResultsExport, CsvWithDecimalCommaByteForByte) {
    const std::string path = temp_path("comma.csv");
    Export_Options o;
    // Multiplies farads for display, so 1e-12 is printed as 1, while the units row shows the
    // inverse, 1e-12.
    o.capacitance_scale = 1e12;
    o.in_inches = false;
    // With a comma as decimal mark the cell separator becomes a semicolon, and the sep= line at
    // the top of the file announces it.
    o.period_decimal = false;
    write_results_export(path, two_electrode_content(), o);
    const std::string expected =
        "sep=;\n"
        "Korvel CSV schema version; 2; \n"
        "\n"
        "\n"
        "Capacitance units; 1e-12; F; \n"
        "Distance unit; mm; \n"
        "PCB stackup; \n"
        "Layer name; layer_type; filename; thickness; permittivity; mirror_x; mirror_y; invert_layer; \n"
        "Top; electric; top.v1.gbr; 0,000000; 0; false; false; false; \n"
        "Core; dielectric; ; 1,574800; 4,800000; false; false; false; \n"
        "\n"  // the row opened after the last layer stays empty
        "Simulation results; \n"
        "Electrode name; Resistance; Self capacitance; Uncertainty; infinity; Uncertainty; TX1; Uncertainty; RX; "
        "Uncertainty;  Simulation iterations; \n"
        "TX1; 0,5; 1; 0,01; 0,75; 0,01; 1; 0,01; 0,25; 0,001; 1234567; \n"
        "RX; ; 2; 0,02; 1,75; 0,01; 0,25; 0,001; 2; 0,02; 10;";  // RX's resistance was not extracted
    EXPECT_EQ(read_file(path), expected);
    std::filesystem::remove(path);
}

TEST(ResultsExport, TouchRowsCarryTheWalkCountAndBoardInfoCanBeLeftOut) {
    const std::string path = temp_path("touch.csv");
    Export_Content c = two_electrode_content();
    c.touch_probe_enabled = true;
    // With RX gone, the touched TX1 line is the last of the file, where no space or newline
    // follows the final separator. The RX column remains because it comes from the children of
    // TX1.
    c.sheets[0].results.pop_back();
    Export_Options o;
    o.capacitance_scale = 1e12;
    o.include_board_info = false;
    o.include_resistance = false;
    o.include_uncertainties = false;
    write_results_export(path, c, o);
    const std::string text = read_file(path);
    // Without board information the results title follows the units row directly, with no distance
    // unit or stackup rows between them.
    EXPECT_NE(text.find("Capacitance units, 1e-12, F, \nSimulation results, \n"), std::string::npos);
    // Untouched and touched lines both end with the walk count, under its header cell.
    EXPECT_NE(text.find("\nTX1, 1, 0.75, 1, 0.25, 1234567, \nw/touch TX1, 2, 1.5, 2, 0.5, 1234567,"), std::string::npos);
}

TEST(ResultsExport, XmlWorkbookParsesWithOneWorksheetPerSimulation) {
    const std::string path = temp_path("book.xml");
    Export_Content c = two_electrode_content();
    // Copied before the edits below, so only the second sheet gets the special name and the NaN.
    c.sheets.push_back(c.sheets[0]);
    for (auto& s : c.sheets) {
        s.parametric = true;
        s.parameter_values = {{"Layer 1 thickness", 0.1}};
    }
    // These characters must be escaped in XML. The parser decodes them again, so the row is found
    // further down by its plain name.
    c.sheets[1].results[0].name = "A&B<1>";
    c.sheets[1].results[0].capacitance = std::numeric_limits<double>::quiet_NaN();
    Export_Options o;
    o.capacitance_scale = 1e12;
    o.as_xml = true;
    write_results_export(path, c, o);
    std::string text = read_file(path);
    // The closing tag is 11 characters long, so nothing, not even a newline, may follow it. This
    // check comes before parsing because the parser alters the buffer.
    EXPECT_EQ(text.substr(text.size() - 11), "</Workbook>");

    cereal::rapidxml::xml_document<> doc;
    // Parses in place: rapidxml writes terminators and decoded entities into text, and the nodes
    // point into it. The string must therefore stay alive and unchanged while doc is in use.
    doc.parse<0>(text.data());
    auto* book = doc.first_node("Workbook");
    ASSERT_NE(book, nullptr);
    std::vector<std::string> names;
    for (auto* ws = book->first_node("Worksheet"); ws; ws = ws->next_sibling("Worksheet"))
        names.push_back(ws->first_attribute("ss:Name")->value());
    EXPECT_EQ(names, (std::vector<std::string>{"Simulation 0", "Simulation 1"}));

    // Collect the second sheet's cells as (type, text) per row.
    auto* sheet2 = book->first_node("Worksheet")->next_sibling("Worksheet");
    std::vector<std::vector<std::pair<std::string, std::string>>> rows;
    for (auto* r = sheet2->first_node("Table")->first_node("Row"); r; r = r->next_sibling("Row")) {
        rows.emplace_back();
        for (auto* cl = r->first_node("Cell"); cl; cl = cl->next_sibling("Cell")) {
            auto* d = cl->first_node("Data");
            // An empty pair keeps the column positions intact, so r[2] is still the self
            // capacitance when the resistance in r[1] has no value.
            if (d == nullptr) rows.back().emplace_back("", "");  // a cell without a value
            else rows.back().emplace_back(d->first_attribute("ss:Type")->value(), d->value());
        }
    }
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0][0].second, "Parametric simulation no");
    // Parametric simulations are numbered from zero, as in the worksheet names, so the second
    // sheet holds 1.
    EXPECT_EQ(rows[0][1], std::make_pair(std::string("Number"), std::string("1")));
    EXPECT_EQ(rows[1][0].second, "Layer 1 thickness");
    // Without this flag the test would pass even if the renamed row never appeared, since the
    // checks inside the loop would simply not run.
    bool found = false;
    for (const auto& r : rows) {
        if (!r.empty() && r[0].second == "A&B<1>") {
            found = true;
            EXPECT_EQ(r[2], std::make_pair(std::string("Error"), std::string("#NUM!")));
        }
        // A resistance not extracted holds no number: its cell is there, without data.
        if (!r.empty() && r[0].second == "RX") {
            ASSERT_GE(r.size(), 3u);
            EXPECT_EQ(r[1], std::make_pair(std::string(), std::string()));
            EXPECT_EQ(r[2].first, "Number");
        }
    }
    EXPECT_TRUE(found);
    std::filesystem::remove(path);
}

// Touched values that are changes on touch say so, in both forms, in a row a reader meets before
// the rows; touched values that are totals carry no such row. The rows keep their layout.
TEST(ResultsExport, ChangesOnTouchAreNamedBeforeTheRows) {
    for (const bool xml : {false, true})
        for (const bool changes : {false, true}) {
            const std::string path = temp_path(xml ? "changes.xml" : "changes.csv");
            Export_Content c = two_electrode_content();
            c.touch_probe_enabled = true;
            c.touched_values_are_changes = changes;
            Export_Options o;
            o.as_xml = xml;
            write_results_export(path, c, o);
            const std::string text = read_file(path);
            const size_t note = text.find("touched minus untouched capacitance and the uncertainty of that change");
            const size_t header = text.find("Electrode name");
            const size_t touched_row = text.find("w/touch TX1");
            ASSERT_NE(header, std::string::npos);
            ASSERT_NE(touched_row, std::string::npos);
            // Checks both directions: the note must be present for changes and absent for totals.
            EXPECT_EQ(note != std::string::npos, changes) << "xml " << xml;
            if (changes) {
                EXPECT_LT(note, header) << "xml " << xml;
            }
            if (!xml && changes) {
                // Finds the start of the note's row. If the note were on the first line, rfind
                // would give npos and line + 1 would wrap to 0, which is still the right start.
                const size_t line = text.rfind('\n', note);
                EXPECT_EQ(text.substr(line + 1, 16), "Touched values, ") << "the note is one row of two cells";
                // No separator inside the note: a reader splitting at "," sees two cells.
                const std::string row = text.substr(line + 1, text.find('\n', note) - line - 1);
                // Two cells give two separators because a separator also closes the last cell.
                EXPECT_EQ(std::count(row.begin(), row.end(), ','), 2) << row;
            }
            std::filesystem::remove(path);
        }
}

TEST(ResultsExport, UnwritableFileIsAnErrorNamingIt) {
    Export_Options o;
    try {
        write_results_export("/nonexistent-dir/out.csv", two_electrode_content(), o);
        // Reached only when the write returns without throwing.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent-dir/out.csv"), std::string::npos);
    }
}

TEST(ResultsExport, DecimalTextFollowsTheChosenMark) {
    // Six decimals are printed whatever the mark, so 1.5748 is padded with two zeros.
    EXPECT_EQ(format_decimal_text(1.5748, false), "1,574800");
    EXPECT_EQ(format_decimal_text(1.5748, true), "1.574800");
}

TEST(ResultsExport, EveryResultLineHasAsManyCellsAsTheHeader) {
    // With the touch probe on (two lines per electrode) and off, with and without uncertainties.
    for (const bool touch : {false, true})
        for (const bool uncertainties : {false, true}) {
            const std::string path = temp_path("cells.csv");
            Export_Content c = two_electrode_content();
            c.touch_probe_enabled = touch;
            Export_Options o;
            o.include_uncertainties = uncertainties;
            write_results_export(path, c, o);
            std::istringstream text(read_file(path));
            std::string line;
            size_t header = 0, rows = 0;
            // Counting commas counts cells, since each cell ends with one. This holds because the
            // default options write a period as decimal mark and the electrode names contain no
            // comma.
            auto cells = [](const std::string& l) { return static_cast<size_t>(std::count(l.begin(), l.end(), ',')); };
            while (std::getline(text, line)) {
                if (line.rfind("Electrode name,", 0) == 0) {
                    header = cells(line);
                    continue;
                }
                // Skips everything above the header, where rows have other widths, as well as
                // blank lines.
                if (header == 0 || line.empty()) continue;
                ++rows;
                EXPECT_EQ(cells(line), header) << "touch " << touch << " uncertainties " << uncertainties << ": " << line;
            }
            // Two electrodes give two lines, or four with the touch probe. The count also keeps
            // the test from passing when no result line was found.
            EXPECT_EQ(rows, touch ? 4u : 2u);
            std::filesystem::remove(path);
        }
}

TEST(ResultsExport, TheTypedExtensionDecidesTheFileType) {
    // Filters: 0 XML Spreadsheet, 1 CSV with period, 2 CSV with comma.
    struct Case {
        const char* typed;
        int filter;
        // Decides the mark only when a typed .csv meets the XML filter, which implies none. Under
        // a CSV filter the filter's own mark wins: filter 1 with this set to true still gives a
        // period.
        bool comma_preference;
        const char* path;
        bool xml;
        bool period;
    };
    // The extension is matched without regard to case and the typed spelling is kept. An unknown
    // one counts as part of the name, so results.txt under filter 1 becomes results.txt.csv.
    const Case cases[] = {
        {"/d/results.csv", 0, false, "/d/results.csv", false, true},  // typed .csv under the XML filter
        {"/d/results.csv", 0, true, "/d/results.csv", false, false},
        {"/d/results.CSV", 2, false, "/d/results.CSV", false, false},
        {"/d/results.csv", 1, true, "/d/results.csv", false, true},
        {"/d/results.xml", 1, false, "/d/results.xml", true, true},  // typed .xml under a CSV filter
        {"/d/results.Xml", 2, false, "/d/results.Xml", true, true},
        {"/d/results", 1, false, "/d/results.csv", false, true},  // no extension: the filter's
        {"/d/results", 2, false, "/d/results.csv", false, false},
        {"/d/results", 0, false, "/d/results.xml", true, true},
        {"/d/run.2/results", 1, false, "/d/run.2/results.csv", false, true},  // a dot in a folder
        {"/d/.csv", 1, false, "/d/.csv.csv", false, true},                    // a hidden name
        {"/d/results.txt", 1, false, "/d/results.txt.csv", false, true},
    };
    for (const Case& c : cases) {
        const Export_File_Choice got = export_file_choice(c.typed, c.filter, c.comma_preference);
        EXPECT_EQ(got.path, c.path) << c.typed << " filter " << c.filter;
        EXPECT_EQ(got.as_xml, c.xml) << c.typed << " filter " << c.filter;
        // The decimal mark is compared for CSV only, so the period value in the XML rows has no
        // effect.
        if (!c.xml) {
            EXPECT_EQ(got.period_decimal, c.period) << c.typed << " filter " << c.filter;
        }
    }
}
