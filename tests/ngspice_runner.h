// Runs a netlist exactly as written in ngspice's batch mode (the reference simulator the setup
// script installs) and reads every node voltage from its ASCII raw file.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using Spice_Waveform = std::vector<std::pair<double, double>>;

// The waveform at time t: linear between its points, its first or last value beyond them.
inline double waveform_at(const Spice_Waveform& w, double t) {
    auto it = std::lower_bound(w.begin(), w.end(), t, [](const auto& p, double x) { return p.first < x; });
    if (it == w.begin()) return it->second;
    if (it == w.end()) return w.back().second;
    const auto& [t1, v1] = *it;
    const auto& [t0, v0] = *(it - 1);
    return t1 > t0 ? v0 + (v1 - v0) * (t - t0) / (t1 - t0) : v1;
}

// The largest magnitude a waveform reaches.
inline double waveform_peak(const Spice_Waveform& w) {
    double peak = 0.0;
    for (const auto& [t, v] : w) peak = std::max(peak, std::fabs(v));
    return peak;
}

// Node name (without "v(...)") → (time, voltage); empty when ngspice did not run the netlist.
inline std::map<std::string, Spice_Waveform> run_ngspice(const std::string& netlist, const std::string& tag) {
    const auto dir = std::filesystem::temp_directory_path() / ("korvel_ngspice_" + tag + "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "in.cir") << netlist;
    const std::string command = "cd " + dir.string() + " && SPICE_ASCIIRAWFILE=1 ngspice -b -r out.raw in.cir > log.txt 2>&1";
    const int status = std::system(command.c_str());
    std::map<std::string, Spice_Waveform> result;
    std::ifstream raw(dir / "out.raw");
    std::string line;
    int variables = 0;
    std::vector<std::string> names;
    while (std::getline(raw, line)) {
        if (line.rfind("No. Variables:", 0) == 0) variables = std::stoi(line.substr(14));
        if (line == "Variables:") {
            for (int k = 0; k < variables && std::getline(raw, line); ++k) {
                std::istringstream words(line);
                std::string index, name;
                words >> index >> name;
                if (name.rfind("v(", 0) == 0) name = name.substr(2, name.size() - 3);
                names.push_back(name);
            }
        }
        if (line == "Values:") break;
    }
    std::vector<double> row;
    for (std::string word; raw >> word;) {
        row.push_back(std::stod(word));
        if (static_cast<int>(row.size()) == variables + 1) {  // the point index, then the values
            for (int k = 1; k < variables; ++k) result[names[k]].emplace_back(row[1], row[k + 1]);
            row.clear();
        }
    }
    if (status != 0) result.clear();
    std::filesystem::remove_all(dir);
    return result;
}

// The netlist with its transient card ".tran STEP STOP 0 uic" run to `span` seconds instead of
// STOP (the step kept).
inline std::string ngspice_over_span(const std::string& netlist, double span) {
    const size_t tran = netlist.find(".tran ");
    const size_t stop = netlist.find(' ', tran + 6);
    const size_t stop_end = netlist.find(' ', stop + 1);
    std::ostringstream span_text;
    span_text.precision(17);
    span_text << span;
    return netlist.substr(0, stop + 1) + span_text.str() + netlist.substr(stop_end);
}
