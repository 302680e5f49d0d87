// Names are data, never lines: an electrode's name, a probe's label, a layer's name or a file
// path holding line breaks or other control characters goes into every written file without
// them, and the writer says which names it changed. The files are read back by outside
// readers: ngspice runs the netlist, Python's csv module and its XML parser read the tables.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "circuit.h"
#include "crosstalk.h"
#include "crosstalk_board_circuit.h"
#include "ngspice_runner.h"
#include "results_export.h"
#include "written_names.h"

namespace {

namespace fs = std::filesystem;

// Every C0 byte (NUL included), DEL, and in UTF-8 a C1 control and the line and paragraph
// separators.
std::string every_control_character() {
    std::string s;
    for (int c = 0; c < 0x20; ++c) s.push_back(static_cast<char>(c));
    return s + "\x7f\xc2\x85\xe2\x80\xa8\xe2\x80\xa9";
}

struct Folder {
    Folder() {
        std::string tmpl = (fs::temp_directory_path() / "korvel-names-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~Folder() { fs::remove_all(path); }
    std::string file(const std::string& name) const { return (fs::path(path) / name).string(); }
    std::string path;
};

// What a program prints, and whether it ended with status 0.
std::string output_of(const std::string& command, bool& ok) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) {
        ok = false;
        return out;
    }
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ok = ::pclose(p) == 0;
    return out;
}

}  // namespace

TEST(WrittenNames, EveryControlCharacterBecomesAnUnderscoreAndIsShownByItsEscape) {
    for (int c = 0; c < 256; ++c) {
        const std::string byte(1, static_cast<char>(c));
        const bool control = c < 0x20 || c == 0x7f;
        EXPECT_EQ(name_as_written("a" + byte + "b"), control ? "a_b" : "a" + byte + "b") << c;
    }
    const struct {
        std::string name, written, shown;
    } cases[] = {
        {std::string("VIC\n.control\r\n\0end", 18), "VIC_.control___end", "VIC\\n.control\\r\\n\\0end"},
        {"\t\x1b[31m\x7f", "__[31m_", "\\t\\x1b[31m\\x7f"},
        {"nel\xc2\x85 ls\xe2\x80\xa8 ps\xe2\x80\xa9", "nel_ ls_ ps_", "nel\\u0085 ls\\u2028 ps\\u2029"},
        // Printable neighbours stay: a no-break space, a letter, a left-to-right embedding, a
        // lone continuation byte.
        {"\xc2\xa0\xc3\xa4\xe2\x80\xaa\x85", "\xc2\xa0\xc3\xa4\xe2\x80\xaa\x85", "\xc2\xa0\xc3\xa4\xe2\x80\xaa\x85"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(name_as_written(c.name), c.written) << c.shown;
        EXPECT_EQ(name_as_shown(c.name), c.shown);
    }
    Written_names names;
    EXPECT_EQ(names("plain"), "plain");
    EXPECT_EQ(names("a\nb"), "a_b");
    EXPECT_EQ(names("a\nb"), "a_b");
    EXPECT_EQ(names("a\rb"), "a_b");
    ASSERT_EQ(names.notes().size(), 2u);  // once per name, only the changed ones
    EXPECT_EQ(names.notes()[0],
              "The name \"a\\nb\" is written as \"a_b\": a name in a file holds no line break or other control character");
}

// The result tables with control characters in every kind of name they hold (electrodes, their
// coupling columns, layers, file paths, probe parameters), as CSV of both separators and as XML:
// Python reads as many rows as with plain names, each name whole in its own cell, and parses the
// XML (where these characters are not even allowed).
TEST(WrittenNames, ResultTablesHoldEachNameInItsCellAsOutsideReadersReadThem) {
    if (std::system("command -v python3 > /dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not installed";
    const std::vector<std::string> names = {"TX\n1", "RX" + every_control_character(), "ok"};
    auto content = [](const std::vector<std::string>& n) {
        Export_Content c;
        c.touch_probe_enabled = true;
        Export_Sheet sheet;
        for (size_t i = 0; i < n.size(); ++i) {
            Simulation_result r;
            r.index = static_cast<int64_t>(i);
            r.name = n[i];
            r.capacitance = 1e-12 * double(i + 1);
            for (size_t j = 0; j < n.size(); ++j) {
                Simulation_result e;
                e.index = static_cast<int64_t>(j);
                e.name = n[j];
                r.children.push_back(e);
            }
            sheet.results.push_back(r);
            Export_Layer l;
            l.name = n[i];
            l.filename = "/boards/" + n[i] + ".gbr";
            c.layers.push_back(l);
            c.touch_probe_parameters.emplace_back(n[i], "1.5");
        }
        c.sheets.push_back(sheet);
        return c;
    };
    std::vector<std::string> plain, written;
    for (size_t i = 0; i < names.size(); ++i) {
        plain.push_back("name" + std::to_string(i));
        written.push_back(name_as_written(names[i]));
    }
    Folder dir;
    const std::string read_csv = dir.file("read_csv.py"), read_xml = dir.file("read_xml.py");
    // Rows of cells (blanks around a cell stripped), cells apart by \x1f, rows by line ends.
    std::ofstream(read_csv) << "import csv, sys\n"
                               "text = open(sys.argv[1], encoding='utf-8', newline='').read()\n"
                               "first, rest = text.split('\\n', 1)\n"
                               "for row in csv.reader(rest.split('\\n'), delimiter=first[4]):\n"
                               "    print('\\x1f'.join(c.strip() for c in row))\n";
    std::ofstream(read_xml) << "import sys, xml.dom.minidom\n"
                               "doc = xml.dom.minidom.parse(sys.argv[1])\n"
                               "for row in doc.getElementsByTagName('Row'):\n"
                               "    print('\\x1f'.join(''.join(t.data for t in d.childNodes) "
                               "for d in row.getElementsByTagName('Data')))\n";
    for (const int form : {0, 1, 2}) {  // CSV with a period, CSV with a comma, XML
        SCOPED_TRACE(form);
        Export_Options o;
        o.as_xml = form == 2;
        o.period_decimal = form != 1;
        const std::string named_file = dir.file("named"), plain_file = dir.file("plain");
        const std::vector<std::string> notes = write_results_export(named_file, content(names), o);
        write_results_export(plain_file, content(plain), o);
        ASSERT_EQ(notes.size(), 4u);  // each changed name and each changed file path, once
        EXPECT_EQ(std::count(notes.begin(), notes.end(),
                             "The name \"TX\\n1\" is written as \"TX_1\": a name in a file holds no line break or "
                             "other control character"),
                  1);
        const std::string script = form == 2 ? read_xml : read_csv;
        bool ok = false, plain_ok = false;
        const std::string rows = output_of("python3 " + script + " " + named_file, ok);
        std::string plain_rows = output_of("python3 " + script + " " + plain_file, plain_ok);
        ASSERT_TRUE(ok && plain_ok) << rows;
        // The same table but for the names, read the same way.
        for (size_t i = 0; i < names.size(); ++i)
            for (size_t at = 0; (at = plain_rows.find(plain[i], at)) != std::string::npos; at += written[i].size())
                plain_rows.replace(at, plain[i].size(), written[i]);
        EXPECT_EQ(rows, plain_rows);
        for (const std::string& w : written) EXPECT_NE(rows.find("\n" + w + "\x1f"), std::string::npos) << w;
    }
}

// A project whose electrodes are named to be netlist lines (a control block running a shell
// command, a 5 V source on the victim) and whose probe label is one too: the exported netlist
// runs in ngspice as the program's circuit, the victim reads what the window draws, no command
// runs, and every changed name is noted. The same netlist with the names put back as they were
// does run the command, so the check sees what it is meant to.
TEST(WrittenNames, AnElectrodeNameRunsNoCommandAndAddsNoSourceInNgspice) {
    if (std::system("command -v ngspice > /dev/null 2>&1") != 0) GTEST_SKIP() << "ngspice not installed";
    Folder dir;
    const std::string flag = dir.file("PWNED"), label_flag = dir.file("PWNED_BY_LABEL");
    auto board = [&](const std::vector<std::string>& names, const std::string& label) {
        Crosstalk_Board b = synthetic_crosstalk_board(6, 5);
        for (size_t i = 0; i < names.size(); ++i) b.inputs.electrode_names[i + 1] = b.electrodes[i + 1].name = names[i];
        b.inputs.io_electrodes = {0, 1, 2, 3};
        Custom_Component scope(custom_voltage_probe, 0.0, "", 4, -1);  // on electrode 5
        scope.label = label;
        b.inputs.components.items.push_back(scope);
        return b;
    };
    struct Run {
        std::shared_ptr<Analysis_Job> job;
        Crosstalk_analyzer analyser;
    };
    auto run = [](const Crosstalk_Board& b, Run& r) {
        r.analyser.set_paused(true);  // the analyser's own worker takes no step
        r.analyser.set_inputs(b.inputs);
        testing::internal::CaptureStdout();
        generate_diagram(r.analyser, b.electrodes, 0, 0);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(r.analyser.jobs.size(), 1u);
        r.job = r.analyser.jobs[0];
        ASSERT_TRUE(r.job->no_trace_reason.empty()) << r.job->no_trace_reason;
    };
    auto probe_node = [](const Circuit& c, const std::string& name) {
        for (const auto& p : c.probes)
            if (p.name == name) return p.from;
        return -2;
    };
    // The victim's node, from a board with plain names.
    Run first;
    run(board({"driven", "victim", "all"}, "scope"), first);
    const int32_t victim = probe_node(*first.job->circuit, "victim");
    ASSERT_GE(victim, 0);
    const std::vector<std::string> names = {"VIC\n.control\nshell touch " + flag + "\n.endc",
                                            "evil\nVinj connection" + std::to_string(victim + 1) + " 0 DC 5",
                                            "all" + every_control_character()};
    const std::string label = "scope\r\n.control\r\nshell touch " + label_flag + "\r\n.endc";
    Run r;
    run(board(names, label), r);
    Analysis_Job& job = *r.job;
    const Circuit& circuit = *job.circuit;
    ASSERT_EQ(probe_node(circuit, names[1]), victim);
    const std::atomic<bool> go{false};
    for (int k = 0; k < 1500 && !job.done.load(); ++k) run_ring_down_step(job, go);
    std::vector<std::string> notes;
    const std::string netlist = ngspice_over_span(export_spice_netlist(circuit, &notes), job.simulated_time);
    ASSERT_EQ(notes.size(), 4u);
    for (const std::string& n : names) EXPECT_NE(netlist.find(name_as_written(n)), std::string::npos) << n;
    EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                            [](const std::string& n) { return n.rfind("The name \"VIC\\n.control\\nshell touch ", 0) == 0; }),
              1);

    const auto spice = run_ngspice(netlist, "names");
    EXPECT_FALSE(fs::exists(flag));
    EXPECT_FALSE(fs::exists(label_flag));
    ASSERT_FALSE(spice.empty()) << "ngspice did not run the export";
    std::lock_guard<std::mutex> lock(job.data_lock);
    ASSERT_EQ(job.series.size(), circuit.probes.size());
    for (size_t p = 0; p < circuit.probes.size(); ++p) {
        const std::string node = "connection" + std::to_string(circuit.probes[p].from + 1);
        ASSERT_TRUE(spice.count(node)) << node;
        const Spice_Waveform& theirs = spice.at(node);
        const double peak = waveform_peak(theirs);
        double worst = 0.0;
        for (const auto& [v, t] : job.series[p].points)
            if (t > theirs.front().first && t <= theirs.back().first)
                worst = std::max(worst, std::fabs(v - waveform_at(theirs, t)));
        // As for every exported board: within 0.2 % of the peak (the steps' controls differ).
        EXPECT_LE(worst, 0.002 * std::max(peak, 1e-3)) << name_as_shown(circuit.probes[p].name);
        std::cout << name_as_shown(circuit.probes[p].name) << ": peak " << peak * 1e3 << " mV in ngspice, worst difference "
                  << worst * 1e3 << " mV over " << job.series[p].points.size() << " points" << std::endl;
    }

    // The names as they stood would have been lines of their own: the victim's a source that
    // holds it at 5 V, the others a control block that runs the command.
    const auto restored = [&](const std::string& n, std::string text) {
        return text.replace(text.find(name_as_written(n)), name_as_written(n).size(), n);
    };
    const auto injected = run_ngspice(restored(names[1], netlist), "raw_victim");
    const std::string victim_node = "connection" + std::to_string(victim + 1);
    ASSERT_TRUE(injected.count(victim_node));
    EXPECT_NEAR(injected.at(victim_node).back().second, 5.0, 1e-6);
    std::string raw = netlist;
    for (const std::string& n : {names[0], label}) raw.replace(raw.find(name_as_written(n)), name_as_written(n).size(), n);
    run_ngspice(raw, "raw_names");
    EXPECT_TRUE(fs::exists(flag));
    EXPECT_TRUE(fs::exists(label_flag));
}
