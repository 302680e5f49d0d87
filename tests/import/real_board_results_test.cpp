// A real four-layer board imported as the new-project wizard does it and simulated in script mode
// with a finger on its largest top-side electrode: in the CSV and the XML korvel writes, a value
// of 0 (the untouched lines' coupling to the finger, a change the finger does not make) has 0
// beside it, and nothing is left of rounding between 0 and the row's values.
#include <gtest/gtest.h>

#include <cereal/macros.hpp>
#include <cereal/external/rapidxml/rapidxml.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cube_overworld.h"
#include "electrode_map.h"
#include "import/design_files.h"
#include "import/gerber_raster.h"
#include "import/stackup_generation.h"
#include "persistence/root_archive.h"
#include "../result_csv.h"

namespace fs = std::filesystem;


// Four copper files, a board outline and a plated drill file become a stack-up, which is first run
// in this process only to learn where its electrodes lie and what they are called. That world is
// saved as a project, and the korvel binary runs a generated script on it in a scratch folder. The
// CSV it stores is read into a map of rows by label, checked cell by cell, and then serves as the
// reference for the XML. Each stage needs the one before it, so the order is fixed.
TEST(RealBoardResults, ZerosHaveNoErrorInTheCsvAndTheXml) {
    std::string dir = std::string(KORVEL_SOURCE_DIR) + "/../shared/fixtures/gerber/more-boards/kicad516-esp32poe";
    // The folder is looked for one level further up when the first place lacks it; with neither,
    // the test is skipped, not failed.
    if (!fs::exists(dir)) dir = std::string(KORVEL_SOURCE_DIR) + "/../../shared/fixtures/gerber/more-boards/kicad516-esp32poe";
    if (!fs::exists(dir)) GTEST_SKIP() << "fixture board not found at " << dir;
    const std::string files = dir + "/ESP32-PoE_Rev_L-";
    set_gerber_converter_path(std::string(KORVEL_BINARY_DIR) + "/gerber_converter");
    Wizard_Data wizard;
    // Bottom copper first, top copper last: the search for the top electrode map further down
    // relies on this order.
    for (const char* f : {"B_Cu.gbr", "In2_Cu.gbr", "In1_Cu.gbr", "F_Cu.gbr"}) {
        Wizard_Layer e;
        e.path = files + f;
        bool valid = false, empty = false;
        get_design_file_bounds(e.path, e.x_min, e.x_max, e.y_min, e.y_max, valid, e.invert, DXF_settings{},
                               e.drill_settings, nullptr, nullptr, nullptr, &empty);
        ASSERT_TRUE(valid) << e.path;
        wizard.layers.push_back(e);
    }
    bool valid = false, negative = false;
    Drill_settings border;
    // The outline's bounds go straight into the wizard, replacing any taken from copper, and must
    // be there before the drill call below, which is handed the wizard.
    get_design_file_bounds(files + "Edge_Cuts.gbr", wizard.x_min, wizard.x_max, wizard.y_min, wizard.y_max, valid, negative,
                           DXF_settings{}, border, nullptr, nullptr);
    ASSERT_TRUE(valid);
    wizard.dpi = 100;
    Drill_settings drill;
    drill.drill_file_found = true;
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    get_design_file_bounds(files + "PTH.drl", x0, x1, y0, y1, valid, negative, DXF_settings{}, drill, &wizard, nullptr, nullptr);
    wizard.via_path = files + "PTH.drl";
    wizard.via_drill_settings = drill;
    Cube_Overworld world(generate_stackup_from_wizard(wizard));
    testing::internal::CaptureStdout();
    world.run();
    testing::internal::GetCapturedStdout();
    set_gerber_converter_path("");
    // The top copper's electrode with the most pixels, and the centre of its pixels for the finger.
    const World& a = world.stackup;
    size_t top = 0;
    // No break here: the last layer that has a map wins, which is the uppermost one.
    for (size_t i = 0; i < world.electrode_maps.size(); ++i)
        if (world.electrode_maps[i] != nullptr) top = i;
    const electrode_map& map = *world.electrode_maps[top];
    std::map<int32_t, std::array<double, 3>> sums;
    for (int32_t r = 0; r < map.height; ++r)
        for (int32_t c = 0; c < map.width; ++c) {
            // Maps are stored row by row, so row 2, column 3 of a map 10 wide is index 23.
            const int32_t v = map.values[static_cast<size_t>(r) * static_cast<size_t>(map.width) + static_cast<size_t>(c)];
            // Values from 2 up number the electrodes; lower ones belong to none. Each entry
            // gathers the column sum, the row sum and the pixel count.
            if (v >= 2) sums[v][0] += c, sums[v][1] += r, sums[v][2] += 1;
        }
    ASSERT_FALSE(sums.empty());
    auto largest = sums.begin();
    for (auto it = sums.begin(); it != sums.end(); ++it)
        if (it->second[2] > largest->second[2]) largest = it;
    // Pixel value 2 is solver 0, so a largest electrode drawn with 5 is solvers[3].
    const size_t touched = static_cast<size_t>(largest->first - 2);
    // The script takes the finger's place in the board's own coordinates (the Gerber files').
    const double x_mm = (a.x_min + (largest->second[0] / largest->second[2] + 0.5) / map.width * (a.x_max - a.x_min)) * 25.4;
    // Rows count down from y_max, hence the flip: with height 200, a mean row of 0 gives 199.5/200
    // of the way up. The half puts the point at a pixel's centre, and 25.4 turns inches into
    // millimetres.
    const double y_mm =
        (a.y_min + (map.height - largest->second[1] / largest->second[2] - 0.5) / map.height * (a.y_max - a.y_min)) * 25.4;

    // The process id keeps test processes running side by side out of each other's folder.
    const fs::path work = fs::temp_directory_path() / ("korvel-real-board-results-" + std::to_string(::getpid()));
    fs::create_directories(work / "data");
    std::string why;
    ASSERT_TRUE(save_project_file(world, (work / "board.korx").string(), why)) << why;
    // The second electrode is the next solver, wrapping to 0 after the last. The temporary stream
    // closes at the end of this statement, so the script is complete on disk before korvel starts.
    std::ofstream(work / "run.txt") << "set_units_in_mm\nload board.korx\nset_all_electrodes_disabled\n"
                                    << "set_electrode_enabled \"" << world.solvers[touched].name << "\" 1\n"
                                    << "set_electrode_enabled \"" << world.solvers[(touched + 1) % world.solvers.size()].name << "\" 1\n"
                                    << "set_touch_probe_enabled 1\nset_touch_probe_position " << x_mm << " " << y_mm << " 0\n"
                                    << "set_touch_probe_dimensions 8 10 40\nset_stackup_as_active\n"
                                    << "set_max_simulation_iterations 20000\nstart_simulation\n"
                                    << "store_results r.csv 12 0 1 0\nstore_results_XML r.xml 12 0 0\n";
    // The script names its files without a path, so the command changes into the scratch folder
    // first. XDG_DATA_HOME points there too, away from the user's own data folder.
    const std::string command = "cd '" + work.string() + "' && XDG_DATA_HOME='" + (work / "data").string() + "' '" KORVEL_BINARY_DIR
                                "/korvel' run.txt > out.txt 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << read_text(work / "out.txt");

    // The CSV: every value beside its error, by the header.
    std::istringstream csv(read_text(work / "r.csv"));
    std::vector<std::string> header;
    std::map<std::string, std::vector<std::string>> lines;
    bool table = false;
    for (std::string line; std::getline(csv, line);) {
        // Lines before the results title are ignored, and rows count only once a header has
        // followed it.
        if (line.rfind("Simulation results,", 0) == 0) table = true;
        else if (table && line.rfind("Electrode name,", 0) == 0) header = csv_cells(line);
        else if (!header.empty() && !line.empty()) {
            const std::vector<std::string> c = csv_cells(line);
            // A repeated label would overwrite the earlier row, so the count of 4 below also
            // catches duplicates.
            lines[c.front()] = c;
        }
    }
    ASSERT_EQ(lines.size(), 4u);
    int zeros = 0, changes = 0;
    for (const auto& [label, cells] : lines) {
        double largest_value = 0;
        // Value and error alternate from column 2. The largest value of the row sets the scale for
        // rounding: if it is 5, anything nonzero up to 5e-12 fails.
        for (size_t h = 2; h + 1 < header.size() && h + 1 < cells.size(); h += 2)
            if (header[h + 1] == "Uncertainty") largest_value = std::max(largest_value, std::fabs(std::strtod(cells[h].c_str(), nullptr)));
        for (size_t h = 2; h + 1 < header.size() && h + 1 < cells.size(); h += 2) {
            if (header[h + 1] != "Uncertainty") continue;
            const double value = std::strtod(cells[h].c_str(), nullptr), error = std::strtod(cells[h + 1].c_str(), nullptr);
            if (value == 0.0) {
                ++zeros;
                EXPECT_EQ(error, 0.0) << label << ", " << header[h] << ": an error beside a 0";
            } else {
                EXPECT_GT(std::fabs(value), 1e-12 * largest_value) << label << ", " << header[h] << ": rounding left as a value";
            }
            if (label.rfind("w/touch ", 0) == 0 && value != 0.0) ++changes;
            // Compared as text, so "0.0" or "0e+00" would fail as well.
            if (label.rfind("w/touch ", 0) != 0 && header[h] == "Touch probe") EXPECT_EQ(cells[h + 1], "0") << label;
        }
    }
    // Without a single zero, or a single change under the finger, the checks above would pass
    // while proving nothing.
    EXPECT_GT(zeros, 0);
    EXPECT_GT(changes, 0) << "the finger changed nothing: it is not on the board's copper";

    // The XML holds the same cells.
    std::string xml = read_text(work / "r.xml");
    cereal::rapidxml::xml_document<> doc;
    // rapidxml parses in place: it writes into this string and its nodes point into it, so xml
    // must be modifiable and outlive doc.
    doc.parse<0>(xml.data());
    int rows = 0;
    for (auto* r = doc.first_node("Workbook")->first_node("Worksheet")->first_node("Table")->first_node("Row"); r;
         r = r->next_sibling("Row")) {
        std::vector<std::string> cells;
        // A cell without data still takes its place as an empty text, keeping the columns in step
        // with the CSV.
        for (auto* c = r->first_node("Cell"); c; c = c->next_sibling("Cell"))
            cells.push_back(c->first_node("Data") ? c->first_node("Data")->value() : "");
        // Rows whose first cell is no CSV label, such as headings, are passed over; the final
        // count shows that no result row was lost this way.
        if (cells.empty() || lines.count(cells[0]) == 0) continue;
        ++rows;
        const auto& line = lines.at(cells[0]);
        ASSERT_EQ(cells.size(), line.size()) << cells[0];
        for (size_t k = 1; k < cells.size(); ++k) {
            const double c = std::strtod(line[k].c_str(), nullptr);
            // The tolerance is relative, so it shrinks to nothing for a CSV value of 0 and the XML
            // must then read exactly 0.
            EXPECT_NEAR(std::strtod(cells[k].c_str(), nullptr), c, 1e-5 * std::fabs(c)) << cells[0] << " cell " << k;
        }
    }
    EXPECT_EQ(rows, 4);
    // A failed ASSERT returns before this point, leaving the folder with the script and korvel's
    // output on disk.
    fs::remove_all(work);
}
