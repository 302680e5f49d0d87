/*
 * Writes simulation results as a spreadsheet, either delimiter-separated text or an XML workbook,
 * through one writer that hides the difference between the two forms. write_results_export hands a
 * callback to the atomic file writer; the callback runs write_results_tables, which puts out a
 * sheet per simulation: optional board description, a header row, then the electrode rows and
 * touch grids. The writer keeps flags for the open line, row and sheet, so calls must come in
 * document order: start_sheet, new_row, cells, and finish last. Column selections are tested by
 * position, in the header and in the rows alike, which keeps values under their headings.
 */
#include "results_export.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "persistence/atomic_file.h"

namespace {

// Reads the input once and appends to a separate string, so the ampersand of an entity just
// written is not escaped a second time.
std::string xml_escape(const std::string& s) {
    std::string r;
    r.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&': r += "&amp;"; break;
        case '<': r += "&lt;"; break;
        case '>': r += "&gt;"; break;
        default: r += c;
        }
    }
    return r;
}

}  // namespace

// Writes the preamble of the chosen form at once, so the stream must be ready for output when the
// writer is built. It also stays imbued with number_locale afterwards.
Result_table_writer::Result_table_writer(std::ostream& stream, bool csv_form, bool period_decimal)
    : csv(csv_form), out(stream), number_locale(std::locale::classic()) {
    if (csv) {
        // With a decimal comma the cells have to be divided by a semicolon, otherwise 1,5 would
        // read as two cells.
        if (!period_decimal) {
            number_locale = std::locale(std::locale::classic(), new DecimalSeparator<char>(','));
            separator = ';';
        }
        out.imbue(number_locale);
        // Spreadsheet programs such as Excel take the delimiter from this line, so it has to come
        // before any cell.
        out << "sep=" << separator;
        new_row();
        add_text("Korvel CSV schema version");
        add_number(2);
        new_row();
    } else {
        // number_locale is still the classic one here, since only the CSV branch replaces it:
        // workbook numbers keep the period whatever period_decimal says.
        out.imbue(number_locale);
        out << "<?xml version=\"1.0\"?>\n"
               "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"\n"
               "xmlns:o=\"urn:schemas-microsoft-com:office:office\"\n"
               "xmlns:x=\"urn:schemas-microsoft-com:office:excel\"\n"
               "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"\n"
               "xmlns:html=\"http://www.w3.org/TR/REC-html40\">\n";
    }
}

// The separator follows the cell and a space precedes any cell but the first of its line, so cells
// a and b come out as "a, b," when the separator is a comma. The text goes out as given, without
// quotes.
void Result_table_writer::write_cell(const std::string& text) {
    if (!at_line_start) out << ' ';
    out << text << separator;
    at_line_start = false;
}

// In CSV a sheet is set off only by a newline and its name is dropped. In XML the previous row and
// sheet are closed first, innermost first, because elements must nest. Before the first sheet both
// flags have to be true, or closing tags would appear with nothing open.
void Result_table_writer::start_sheet(const std::string& name) {
    if (csv) {
        out << "\n";
        return;
    }
    if (!row_closed) {
        out << "</Row>\n";
        row_closed = true;
    }
    if (!sheet_closed) out << "</Table>\n</Worksheet>\n";
    sheet_closed = false;
    out << "<Worksheet ss:Name=\"" << xml_escape(names(name)) << "\">\n<Table>\n";
}

// In CSV this ends the current line, while in XML it closes the open row and opens another. Two
// calls in a row therefore leave an empty row in both forms, which callers use as spacing.
void Result_table_writer::new_row() {
    if (csv) {
        if (!at_line_start) out << ' ';
        out << "\n";
        at_line_start = true;
        return;
    }
    if (!row_closed) out << "</Row>\n";
    out << "<Row>\n";
    row_closed = false;
}

void Result_table_writer::add_text(const std::string& text) {
    if (csv) {
        write_cell(names(text));
        return;
    }
    out << "<Cell><Data ss:Type=\"String\">" << xml_escape(names(text)) << "</Data></Cell>\n";
}

// Uses the stream default of six significant digits, so 1234.5678 is written as 1234.57.
void Result_table_writer::add_number(double value) {
    if (csv) {
        // A fresh stream formats the value with number_locale, and the finished text then takes
        // the same path as any other cell.
        std::ostringstream s;
        s.imbue(number_locale);
        s << value;
        write_cell(s.str());
        return;
    }
    // The comparison is false for infinity and for NaN, so both become an error cell; a Number
    // cell must hold a finite value.
    if (std::fabs(value) <= std::numeric_limits<double>::max()) {
        out << "<Cell><Data ss:Type=\"Number\">" << value << "</Data></Cell>\n";
    } else {
        out << "<Cell><Data ss:Type=\"Error\">#NUM!</Data></Cell>\n";
    }
}

void Result_table_writer::add_integer(uint64_t value) {
    // Written whole: a walk count of 1234567 in six significant digits would read 1.23457e+06.
    if (csv) {
        write_cell(std::to_string(value));
        return;
    }
    out << "<Cell><Data ss:Type=\"Number\">" << value << "</Data></Cell>\n";
}

// Holds the place of a missing value, so that the cells after it stay in their columns.
void Result_table_writer::add_empty() {
    if (csv) {
        write_cell("");
        return;
    }
    out << "<Cell/>\n";
}

// A second call does nothing, so the closing tags cannot be written twice. CSV has nothing to
// close.
void Result_table_writer::finish() {
    if (finished) return;
    finished = true;
    if (!csv) {
        if (!row_closed) out << "</Row>\n";
        if (!sheet_closed) out << "</Table>\n</Worksheet>\n";
        out << "</Workbook>";
    }
}

std::string format_decimal_text(double value, bool period_decimal) {
    // The longest result of %f is the largest negative double: sign, 309 digits, point and six
    // decimals, 317 characters, which fits.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%f", value);
    std::string s(buf);
    for (char& c : s) {
        // snprintf follows the C locale of the process and may print either mark, hence the
        // replacement in both directions.
        if (period_decimal && c == ',') c = '.';
        if (!period_decimal && c == '.') c = ',';
    }
    return s;
}

// Settles format, decimal mark and final path. A typed extension of xml or csv, in any letter
// case, outranks the filter: 0 is the workbook, 1 CSV with period, 2 CSV with comma. Any other
// ending is kept as part of the name, so "board.v2" with filter 2 becomes "board.v2.csv".
Export_File_Choice export_file_choice(const std::string& typed_path, int filter_index, bool comma_preference) {
    Export_File_Choice choice;
    choice.path = typed_path;
    const size_t slash = typed_path.find_last_of('/');
    const size_t dot = typed_path.find_last_of('.');
    std::string extension;
    // A dot before the last slash belongs to a directory, as in "dir.v2/results", and a dot right
    // after the slash begins a hidden file's name; neither starts an extension.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) {
        extension = typed_path.substr(dot + 1);
        for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (extension == "xml") {
        choice.as_xml = true;
    } else if (extension == "csv") {
        choice.as_xml = false;
        // Filters 1 and 2 state the decimal mark themselves. With filter 0 the typed csv
        // contradicts the filter, so the user's comma preference decides.
        choice.period_decimal = filter_index == 1 || (filter_index != 2 && !comma_preference);
    } else {
        choice.as_xml = filter_index == 0;
        choice.period_decimal = filter_index != 2;
        choice.path += choice.as_xml ? ".xml" : ".csv";
    }
    return choice;
}

double round_to_float_digits(double value) {
    if (!std::isfinite(value) || value == 0.0) return value;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.7g", value);
    return std::strtod(buf, nullptr);
}

namespace {

// An empty selection admits everything. A non-empty one that is too short rejects the positions
// past its end: {true, false} rejects position 2.
bool admits(const std::vector<bool>& selection, size_t position) {
    return selection.empty() || (position < selection.size() && selection[position]);
}

void write_board_description(Result_table_writer& w, const Export_Content& c, const Export_Options& o) {
    // Thickness is held in inches, so 0.0014 is written as 0.035560 when millimetres are chosen.
    const double unit = o.in_inches ? 1.0 : 25.4;
    w.new_row();
    w.add_text("Distance unit");
    w.add_text(o.in_inches ? "inches" : "mm");
    w.new_row();
    w.add_text("PCB stackup");
    w.new_row();
    for (const char* h : {"Layer name", "layer_type", "filename", "thickness", "permittivity", "mirror_x", "mirror_y",
                          "invert_layer"})
        w.add_text(h);
    w.new_row();
    // Layers are listed from the last to the first.
    for (auto it = c.layers.rbegin(); it != c.layers.rend(); ++it) {
        const Export_Layer& l = *it;
        if (l.placeholder) continue;
        w.add_text(l.name);
        w.add_text(l.electric ? "electric" : "dielectric");
        w.add_text(l.filename);
        w.add_text(format_decimal_text(l.thickness * unit, o.period_decimal));
        w.add_text(l.electric ? "0" : format_decimal_text(l.permittivity, o.period_decimal));
        w.add_text(l.mirror_x ? "true" : "false");
        w.add_text(l.mirror_y ? "true" : "false");
        w.add_text(l.invert_layer ? "true" : "false");
        // Opens the row for whatever comes next. The probe headings below rely on this and add
        // their cells without calling new_row first.
        w.new_row();
    }
    auto write_pairs = [&](const std::vector<std::pair<std::string, std::string>>& pairs) {
        for (const auto& [name, value] : pairs) {
            std::string v = value;
            for (char& ch : v) {
                if (o.period_decimal && ch == ',') ch = '.';
                if (!o.period_decimal && ch == '.') ch = ',';
            }
            w.add_text(name);
            w.add_text(v);
            w.new_row();
        }
    };
    if (c.touch_probe_enabled) {
        w.add_text("Touch probe");
        w.new_row();
        write_pairs(c.touch_probe_parameters);
    }
    if (c.area_probe_enabled) {
        w.add_text("Area touch probe");
        w.new_row();
        write_pairs(c.area_probe_parameters);
    }
}

void write_grid(Result_table_writer& w, const std::vector<double>& values, int nx, int ny, double scale) {
    for (int y = 0; y < ny; ++y) {
        w.new_row();
        for (int x = 0; x < nx; ++x) {
            // x runs fastest: with nx = 4, the cell x = 1, y = 2 is value 9. Positions the vector
            // does not hold are written as 0, so the grid keeps its full shape.
            const size_t k = static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(nx);
            w.add_number(k < values.size() ? values[k] * scale : 0.0);
        }
    }
}

void write_rows(Result_table_writer& w, const Result_table& table, const Export_Content& c, const Export_Options& o) {
    const double s = o.capacitance_scale;
    for (size_t ri = 0; ri < table.size(); ++ri) {
        // Selected by the row's position in the table, not by its electrode index.
        if (!admits(o.self_selection, ri)) continue;
        const Simulation_result& r = table[ri];
        // One line of values: the row's own and each admitted entry's, untouched or touched.
        auto write_line = [&](const std::string& label, bool touched) {
            auto value = [touched](const Simulation_result& x) { return touched ? x.capacitance_touched : x.capacitance; };
            auto error = [touched](const Simulation_result& x) { return touched ? x.uncertainty_touched : x.uncertainty; };
            w.new_row();
            w.add_text(label);
            // The cells from here on must keep the order and the conditions of the header in
            // write_results_tables; a column added in one place has to be added in the other.
            if (o.include_resistance) {
                if (r.resistance_valid) w.add_number(r.resistance);
                else w.add_empty();
            }
            w.add_number(value(r) * s);
            if (o.include_uncertainties) w.add_number(error(r) * s);
            for (size_t k = 0; k < r.children.size(); ++k) {
                if (!admits(o.mutual_selection, k)) continue;
                w.add_number(value(r.children[k]) * s);
                if (o.include_uncertainties) w.add_number(error(r.children[k]) * s);
            }
            // Both lines come from the same walks; every line fills every column of the header.
            w.add_integer(r.iterations);
        };
        write_line(r.name, false);
        // The name's note is the untouched row's: the touched row's label is not noted again.
        if (c.touch_probe_enabled) write_line("w/touch " + name_as_written(r.name), true);
        if (c.area_probe_enabled) {
            const int nx = c.area_samples_x, ny = c.area_samples_y;
            w.new_row();
            w.add_text("Area touch results");
            w.new_row();
            w.add_text("Electrode");
            w.add_text(r.name);
            w.add_text("self capacitance");
            w.add_text("when touched at positions in grid");
            write_grid(w, r.capacitance_per_position, nx, ny, s);
            if (o.include_uncertainties) {
                w.new_row();
                w.add_text("Uncertainty");
                w.add_text("when touched at positions in grid");
                write_grid(w, r.uncertainty_per_position, nx, ny, s);
            }
            for (size_t k = 0; k < r.children.size(); ++k) {
                const Simulation_result& e = r.children[k];
                // The entry with the row's own index gets its grid even when its column is not
                // selected.
                if (!admits(o.mutual_selection, k) && e.index != r.index) continue;
                w.new_row();
                w.add_text("Electrode");
                w.add_text(r.name);
                w.add_text("coupling with");
                w.add_text(e.name);
                w.add_text("when touched at positions in grid");
                write_grid(w, e.capacitance_per_position, nx, ny, s);
                if (o.include_uncertainties) {
                    w.new_row();
                    w.add_text("Uncertainty");
                    w.add_text("when touched at positions in grid");
                    write_grid(w, e.uncertainty_per_position, nx, ny, s);
                }
            }
        }
    }
}

std::vector<std::string> write_results_tables(std::ostream& out, const Export_Content& c, const Export_Options& o) {
    Result_table_writer w(out, !o.as_xml, o.period_decimal);
    for (size_t i = 0; i < c.sheets.size(); ++i) {
        const Export_Sheet& sheet = c.sheets[i];
        w.start_sheet("Simulation " + std::to_string(i));
        if (sheet.parametric) {
            w.new_row();
            w.add_text("Parametric simulation no");
            w.add_number(static_cast<double>(i));
            for (const auto& [name, value] : sheet.parameter_values) {
                w.new_row();
                w.add_text(name);
                w.add_number(value);
            }
        }
        w.new_row();
        w.add_text("Capacitance units");
        // The size of one written unit in farads: a scale of 1e12 gives 1e-12, so the values below
        // are in picofarads.
        w.add_number(1.0 / o.capacitance_scale);
        w.add_text("F");
        if (o.include_board_info) write_board_description(w, c, o);
        if ((c.touch_probe_enabled || c.area_probe_enabled) && c.touched_values_are_changes) {
            // Read before the rows: the "w/touch" rows stand under the capacitance headers but
            // hold differences. No separator character in the text, which is written unquoted.
            w.new_row();
            w.add_text("Touched values");
            w.add_text("change on touch: each w/touch row and touched grid holds touched minus untouched "
                       "capacitance and the uncertainty of that change");
        }
        w.new_row();
        w.add_text("Simulation results");
        w.new_row();
        w.add_text("Electrode name");
        if (o.include_resistance) w.add_text("Resistance");
        w.add_text("Self capacitance");
        if (o.include_uncertainties) w.add_text("Uncertainty");
        if (!sheet.results.empty()) {
            // The headings come from the first row alone, so the other rows must hold their
            // children in the same order and number for the columns to match.
            const auto& first = sheet.results.front().children;
            for (size_t k = 0; k < first.size(); ++k) {
                if (!admits(o.mutual_selection, k)) continue;
                w.add_text(first[k].name);
                if (o.include_uncertainties) w.add_text("Uncertainty");
            }
        }
        w.add_text(" Simulation iterations");
        write_rows(w, sheet.results, c, o);
        if (c.water_droplets_enabled) {
            w.new_row();
            w.add_text("Results with water layer enabled");
            w.new_row();
            // The same rows and grids as above under the same header, which is not repeated.
            write_rows(w, sheet.results_with_water, c, o);
        }
    }
    w.finish();
    return w.notes();
}

}  // namespace

// Throws std::runtime_error with the reason when the file cannot be written. Otherwise returns the
// notes the writer gathered, which the callback stores in a local because the writer is gone by
// the time the file is finished.
std::vector<std::string> write_results_export(const std::string& file_name, const Export_Content& c,
                                              const Export_Options& o) {
    std::string reason;
    std::vector<std::string> notes;
    if (!write_file_atomically(file_name, [&](std::ostream& out) { notes = write_results_tables(out, c, o); }, reason))
        throw std::runtime_error(reason);
    return notes;
}
