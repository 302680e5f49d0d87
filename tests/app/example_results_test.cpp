// The example's results read as a user reads them: the CSV and the XML that korvel writes for
// examples/button_demo.txt, against the same script's world walked again on many independent
// random streams. Each number of a row must lie where the streams put it, and each error must
// be the spread the streams show: the "w/touch" rows hold changes on touch, whose errors are
// the changes' own (touched and untouched come from the same walks), not the touched totals'.
#include <gtest/gtest.h>
#include <omp.h>

#include <cereal/macros.hpp>
#include <cereal/external/rapidxml/rapidxml.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/manager_script_host.h"
#include "app/script_interpreter.h"
#include "cube_overworld.h"
#include "floating_random_walk.h"
#include "overworld_manager.h"
#include "run_korvel.h"
#include "../result_csv.h"

namespace fs = std::filesystem;

namespace {

// One result line: the label's values in header order ("Resistance", "Self capacitance",
// "Uncertainty", then each coupling name and "Uncertainty"), as text cells.
using Lines = std::map<std::string, std::vector<std::string>>;

// The CSV's table: the header after "Simulation results" and the lines below it.
void read_csv(const std::string& text, std::vector<std::string>& header, Lines& lines) {
    std::istringstream in(text);
    std::string line;
    bool table = false;
    while (std::getline(in, line)) {
        if (line.rfind("Simulation results,", 0) == 0) table = true;
        else if (table && line.rfind("Electrode name,", 0) == 0) header = csv_cells(line);
        else if (table && !header.empty() && !line.empty()) {
            std::vector<std::string> c = csv_cells(line);
            const std::string label = c.front();
            c.erase(c.begin());
            lines[label] = c;
        }
    }
    if (!header.empty()) header.erase(header.begin());
}

// The XML sheet's rows, each a list of cell texts (an empty text for a cell without data).
std::vector<std::vector<std::string>> read_xml_rows(std::string text) {
    std::vector<std::vector<std::string>> rows;
    cereal::rapidxml::xml_document<> doc;
    doc.parse<0>(text.data());
    auto* sheet = doc.first_node("Workbook")->first_node("Worksheet");
    for (auto* r = sheet->first_node("Table")->first_node("Row"); r; r = r->next_sibling("Row")) {
        rows.emplace_back();
        for (auto* c = r->first_node("Cell"); c; c = c->next_sibling("Cell"))
            rows.back().push_back(c->first_node("Data") ? c->first_node("Data")->value() : "");
    }
    return rows;
}

struct Spread {
    double mean = 0.0, sd = 0.0;
};

Spread spread_of(const std::vector<double>& v) {
    Spread s;
    for (double x : v) s.mean += x / v.size();
    for (double x : v) s.sd += (x - s.mean) * (x - s.mean) / (v.size() - 1);
    s.sd = std::sqrt(s.sd);
    return s;
}

}  // namespace

TEST(ExampleResults, RowsHoldWhatTheStreamsMeasureAndSayThatTouchedRowsAreChanges) {
    const fs::path work = fs::temp_directory_path() / ("korvel-example-results-" + std::to_string(::getpid()));
    fs::create_directories(work / "data");
    const fs::path project = work / "button_demo.korx";
    ASSERT_EQ(std::system(("'" KORVEL_BINARY_DIR "/korvel_make_example' '" + project.string() + "' > /dev/null").c_str()), 0);
    const std::string script = read_text(fs::path(KORVEL_TEST_DATA_DIR) / ".." / ".." / "examples" / "button_demo.txt");
    ASSERT_NE(script.find("load button_demo.korx"), std::string::npos);
    fs::copy_file(fs::path(KORVEL_TEST_DATA_DIR) / ".." / ".." / "examples" / "button_demo.txt", work / "run.txt");
    const std::string command = "cd '" + work.string() + "' && XDG_DATA_HOME='" + (work / "data").string() + "' '" KORVEL_BINARY_DIR
                                "/korvel' run.txt > out.txt 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << read_text(work / "out.txt");

    std::vector<std::string> header;
    Lines csv;
    const std::string csv_text = read_text(work / "button_demo_results.csv");
    read_csv(csv_text, header, csv);
    ASSERT_FALSE(header.empty());
    ASSERT_EQ(csv.count("w/touch BTN1"), 1u);
    // Read before the rows: the touched rows are changes.
    const size_t note = csv_text.find("Touched values, change on touch");
    ASSERT_NE(note, std::string::npos);
    EXPECT_LT(note, csv_text.find("Simulation results,"));

    // The XML holds the same numbers (six digits) and the same note.
    const auto rows = read_xml_rows(read_text(work / "button_demo_results.xml"));
    bool xml_note = false;
    for (const auto& r : rows) {
        if (!r.empty() && r[0] == "Touched values") xml_note = true;
        if (r.empty() || csv.count(r[0]) == 0) continue;
        const auto& c = csv[r[0]];
        ASSERT_EQ(r.size(), c.size() + 1) << r[0];
        for (size_t k = 0; k < c.size(); ++k)
            EXPECT_NEAR(std::strtod(r[k + 1].c_str(), nullptr), std::strtod(c[k].c_str(), nullptr),
                        1e-5 * std::abs(std::strtod(c[k].c_str(), nullptr)))
                << r[0] << " cell " << k;
    }
    EXPECT_TRUE(xml_note);

    // A zero has no error: the untouched world holds no finger, so the untouched line's coupling
    // to it is 0 with 0 beside it (not the touched coupling's error), in both files; and so is
    // every other value written as 0.
    int zeros = 0;
    for (const auto& [label, cells] : csv)
        for (size_t h = 1; h + 1 < header.size() && h + 1 < cells.size(); h += 2) {
            if (header[h + 1] != "Uncertainty") continue;
            if (label.rfind("w/touch ", 0) != 0 && header[h] == "Touch probe") {
                EXPECT_EQ(cells[h], "0") << label;
                EXPECT_EQ(cells[h + 1], "0") << label << ": the error beside the absent coupling to the finger";
            }
            if (std::strtod(cells[h].c_str(), nullptr) == 0.0) {
                ++zeros;
                EXPECT_EQ(std::strtod(cells[h + 1].c_str(), nullptr), 0.0) << label << " " << header[h];
            }
        }
    EXPECT_GE(zeros, 2);

    // The same script's world, walked again on independent streams with the script's budget.
    std::string setup;
    {
        std::istringstream in(script);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("store_results", 0) == 0 || line.rfind("save", 0) == 0) continue;
            if (line.rfind("load ", 0) == 0) line = "load \"" + project.string() + "\"";
            setup += line + "\n";
        }
    }
    ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    Overworld_manager manager(new Cube_Overworld());
    std::ostringstream quiet;
    Manager_Script_Host host(manager, quiet);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(run_script(host, setup, false));
    testing::internal::GetCapturedStdout();
    manager.set_uncertainty_display_percent(false);
    Cube_Overworld& world = *manager.get_overworld();
    constexpr int K = 24;
    std::map<std::string, std::vector<double>> streams;  // "<label>|<header column>" -> values
    omp_set_num_threads(std::clamp(omp_get_num_procs() / 2, 1, 4));
    testing::internal::CaptureStdout();
    for (int k = 1; k <= K; ++k) {
        for (auto& s : world.solvers) {
            if (!s.enabled) continue;
            s.clear_statistics();
            s.stream_offset = 1000 + static_cast<uint64_t>(k);
            s.done = false;
            s.run();
        }
        manager.clear_cached_results();
        for (const Simulation_result& r : manager.get_results(false)) {
            if (r.index < 0) continue;
            for (const bool touched : {false, true}) {
                const std::string label = (touched ? "w/touch " : "") + r.name;
                streams[label + "|Self capacitance"].push_back((touched ? r.capacitance_touched : r.capacitance) * 1e12);
                for (const Simulation_result& e : r.children)
                    streams[label + "|" + e.name].push_back((touched ? e.capacitance_touched : e.capacitance) * 1e12);
            }
        }
    }
    testing::internal::GetCapturedStdout();
    omp_set_num_threads(omp_get_num_procs());

    // Every value with its error: the value within four errors of the streams' mean (its own
    // error and the mean's), the error the streams' spread within what 24 streams can tell:
    // the spread of 24 values lies within 0.57-1.47 of the true one at 99.9 % (chi-square with
    // 23 degrees of freedom), and the file's error is known to a few per cent; the same 24
    // streams serve every cell, so their luck moves all the ratios together. A touched total's
    // error written beside a change (1.65 and 4 times the spread here) is caught by the
    // error-bar table's chi-square bands.
    int checked = 0;
    for (const auto& [label, cells] : csv) {
        for (size_t h = 1; h + 1 < header.size() && h + 1 < cells.size(); h += 2) {
            if (header[h + 1] != "Uncertainty" || header[h] == "Touch probe") continue;
            const auto found = streams.find(label + "|" + header[h]);
            ASSERT_NE(found, streams.end()) << label << " " << header[h];
            const double value = std::strtod(cells[h].c_str(), nullptr), error = std::strtod(cells[h + 1].c_str(), nullptr);
            const Spread s = spread_of(found->second);
            std::printf("%s, %s: %.5g +- %.3g pF in the file; streams %.5g, spread %.3g (ratio %.2f)\n", label.c_str(),
                        header[h].c_str(), value, error, s.mean, s.sd, error / s.sd);
            if (s.sd < 1e-4) continue;  // nothing the walks see
            EXPECT_LT(std::abs(value - s.mean), 4 * std::hypot(error, s.sd / std::sqrt(double(K)))) << label << " " << header[h];
            EXPECT_GT(error, 0.6 * s.sd) << label << " " << header[h];
            EXPECT_LT(error, 1.8 * s.sd) << label << " " << header[h];
            ++checked;
        }
    }
    EXPECT_GE(checked, 16);
    fs::remove_all(work);
}
