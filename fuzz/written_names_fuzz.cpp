// Names as the writers put them into their files: the input is a list of names (split at 0xff),
// given to the probes of a circuit (the element names are the program's own), the rows and layers of a result table and the
// layers of a DXF drawing. Whatever the names hold, no byte of theirs may start or end a line:
// every netlist line starts with a card the exporter writes, every table row and XML line is
// one the writer made, and the drawing has the same lines as with plain names. A violation
// aborts, which the fuzzer reports.
#include <cstddef>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "circuit.h"
#include "gdal_interface/dxf_writer.h"
#include "input_file.h"
#include "persistence/atomic_file.h"
#include "quiet.h"
#include "rule.h"
#include "results_export.h"
#include "written_names.h"

namespace {

std::string folder;

size_t lines(const std::string& s) {
    size_t n = 0;
    for (char c : s) n += c == '\n' || c == '\r';
    return n;
}

bool has_control(const std::string& s) {
    for (unsigned char c : s)
        if ((c < 0x20 && c != '\n') || c == 0x7f) return true;
    return false;
}

std::string netlist(const std::vector<std::string>& names) {
    Circuit c;
    int32_t node = 0;
    for (const std::string& name : names) {
        c.add_component(4, node, -1, 3.3);  // a supply
        c.add_component(1, node, node + 1, 1e3);
        Voltage_Probe p;
        p.name = name;
        p.from = node + 1;
        p.to = -1;
        c.probes.push_back(p);
        node += 2;
    }
    return export_spice_netlist(c);
}

std::string table(const std::vector<std::string>& names, bool xml) {
    Export_Content content;
    content.touch_probe_enabled = true;
    Export_Sheet sheet;
    for (const std::string& name : names) {
        Simulation_result r;
        r.name = name;
        Simulation_result child;
        child.name = name;
        r.children.push_back(child);
        sheet.results.push_back(r);
        Export_Layer layer;
        layer.name = name;
        layer.filename = name;
        content.layers.push_back(layer);
        content.touch_probe_parameters.emplace_back(name, "1.0");
    }
    content.sheets.push_back(sheet);
    Export_Options o;
    o.as_xml = xml;
    // The whole export, as the command writes it.
    const std::string path = folder + "/table";
    write_results_export(path, content, o);
    std::string bytes;
    read_whole_file(path, bytes);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_standard_streams();
    folder = fuzz_private_folder("written_names");
    if (folder.empty()) folder = fuzz_input_path("written_names", ".d");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::vector<std::string> names(1), plain;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xff) names.emplace_back();
        else names.back().push_back(static_cast<char>(data[i]));
    }
    if (names.size() > 16) names.resize(16);
    // Plain names that are equal where the written names are (a drawing lists a layer once, its
    // layer names are equal whatever their case, and GDAL writes the characters a DXF layer name
    // may not hold as "_").
    const auto as_layer = [](const std::string& name) {
        std::string n = name_as_written(name);
        for (char& c : n)
            c = std::strchr("\"'*/:;<=>?\\|", c) ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return n;
    };
    for (size_t i = 0; i < names.size(); ++i) {
        size_t first = 0;
        while (as_layer(names[first]) != as_layer(names[i])) ++first;
        std::string p;  // "0" is the layer every drawing has, as a layer of no name
        if (!as_layer(names[i]).empty() && as_layer(names[i]) != "0") p = "n" + std::to_string(first);
        plain.push_back(p);
    }

    for (const std::string& n : names) {
        const std::string w = name_as_written(n);
        REQUIRE(!has_control(w) && w.find('\n') == std::string::npos && w.size() <= n.size());
        REQUIRE(name_as_shown(n).find('\n') == std::string::npos);
    }
    // The netlist: every line a card of the exporter's, as many as with plain names.
    const std::string spice = netlist(names);
    REQUIRE(!has_control(spice) && lines(spice) == lines(netlist(plain)));
    std::istringstream cards(spice);
    for (std::string line; std::getline(cards, line);)
        REQUIRE(!line.empty() && (line[0] == '*' || line[0] == '.' || line[0] == 'R' || line[0] == 'V'));
    // The tables: as many lines as with plain names.
    for (bool xml : {false, true}) {
        const std::string t = table(names, xml);
        REQUIRE(!has_control(t) && lines(t) == lines(table(plain, xml)));
    }
    // The drawing: its layer names are values of one line each. GDAL recodes a name that is not
    // ASCII to the drawing's code page, where different names may become one layer: then the
    // drawing has at most the lines of one with all its names apart.
    Polygon_list square = {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}};
    std::vector<Polygon_list> layers(names.size(), square);
    bool ascii = true;
    for (const std::string& n : names)
        for (unsigned char c : n) ascii = ascii && c < 0x80;
    std::vector<std::string> apart;
    for (size_t i = 0; i < names.size(); ++i) apart.push_back("n" + std::to_string(i));
    std::string bytes, plain_bytes;
    if (store_polys_as_dxf(folder + "/named.dxf", layers, names) &&
        store_polys_as_dxf(folder + "/plain.dxf", layers, ascii ? plain : apart)) {
        read_whole_file(folder + "/named.dxf", bytes);
        read_whole_file(folder + "/plain.dxf", plain_bytes);
        REQUIRE(ascii ? lines(bytes) == lines(plain_bytes) : lines(bytes) <= lines(plain_bytes));
    }
    return 0;
}
