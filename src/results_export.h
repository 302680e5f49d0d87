// Writing result tables as CSV text or as an XML Spreadsheet 2003 workbook. Both forms come
// from one writer that receives rows and cells; the content is the same in both.
#pragma once

#include <cstdint>
#include <locale>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "simulation_result.h"
#include "written_names.h"

// The decimal mark of a stream; no thousands grouping.
template <typename Char>
class DecimalSeparator : public std::numpunct<Char> {
public:
    explicit DecimalSeparator(Char mark) : mark_(mark) {}

protected:
    Char do_decimal_point() const override { return mark_; }

private:
    Char mark_;
};

// Writes into a stream it is handed; the file behind it is the caller's (write_results_export
// replaces a file only once the whole table was written). Texts are written without their
// control characters (a name never starts a row of its own); `notes` says which were changed.
class Result_table_writer {
public:
    Result_table_writer(std::ostream& out, bool csv, bool period_decimal);
    Result_table_writer(const Result_table_writer&) = delete;
    Result_table_writer& operator=(const Result_table_writer&) = delete;

    void start_sheet(const std::string& name);
    void new_row();
    void add_text(const std::string& text);
    void add_number(double value);
    void add_integer(uint64_t value);
    // A cell that holds no value (a quantity that was not computed): empty in CSV, a cell
    // without data in XML, so that the cells after it keep their columns.
    void add_empty();
    // Closes the open elements.
    void finish();
    const std::vector<std::string>& notes() const { return names.notes(); }

private:
    void write_cell(const std::string& text);

    bool csv;
    std::ostream& out;
    bool sheet_closed = true;
    bool row_closed = true;
    bool at_line_start = true;
    bool finished = false;
    char separator = ',';
    std::locale number_locale;
    Written_names names;
};

struct Export_Layer {
    std::string name;
    bool electric = false;
    std::string filename;
    double thickness = 0.0;  // inches
    double permittivity = 1.0;
    bool mirror_x = false;
    bool mirror_y = false;
    bool invert_layer = false;
    bool placeholder = false;  // left out: hidden layers, the thin faces of a thick electric layer
};

struct Export_Sheet {
    bool parametric = false;
    std::vector<std::pair<std::string, double>> parameter_values;
    Result_table results;
    Result_table results_with_water;
};

struct Export_Content {
    std::vector<Export_Sheet> sheets;
    std::vector<Export_Layer> layers;  // bottom first, as the stack-up holds them
    bool touch_probe_enabled = false;  // finger or model probe
    // The touched values are changes on touch (touched minus untouched), with their own errors.
    bool touched_values_are_changes = false;
    std::vector<std::pair<std::string, std::string>> touch_probe_parameters;
    bool area_probe_enabled = false;
    std::vector<std::pair<std::string, std::string>> area_probe_parameters;
    int area_samples_x = 0;
    int area_samples_y = 0;
    bool water_droplets_enabled = false;
};

struct Export_Options {
    double capacitance_scale = 1.0;
    bool in_inches = true;
    bool period_decimal = true;
    bool include_board_info = true;
    bool include_uncertainties = true;
    std::vector<bool> self_selection;    // empty: every row
    std::vector<bool> mutual_selection;  // empty: every entry column
    bool as_xml = false;
    bool include_resistance = true;
};

// printf "%f" with the decimal mark chosen by period_decimal.
std::string format_decimal_text(double value, bool period_decimal);

// A length kept as a float in inches holds about seven significant digits; shown in millimetres
// its last digits are noise (40 mm reads 39.9999991). Rounded to those digits, the value the
// user typed comes back.
double round_to_float_digits(double value);

// What the export dialog's answer means. The dialog's filters, in order: 0 XML Spreadsheet,
// 1 CSV with a period, 2 CSV with a comma as decimal mark. The extension the user typed decides
// the file type (".csv" gives CSV, ".xml" the workbook, in any case); the chosen filter decides
// it for a name without one, which then gets the filter's extension. A ".csv" typed while the
// XML filter was chosen takes the decimal mark of the user's preference.
struct Export_File_Choice {
    std::string path;
    bool as_xml = false;
    bool period_decimal = true;
};
Export_File_Choice export_file_choice(const std::string& typed_path, int filter_index, bool comma_preference);

// Writes the export into a temporary file beside `file_name` and renames it over the target only
// when it is complete: a failed export (full disk, size limit) leaves an earlier file as it was.
// Throws std::runtime_error naming the file and the reason. Gives a note for every name written
// without its control characters.
std::vector<std::string> write_results_export(const std::string& file_name, const Export_Content& content,
                                              const Export_Options& options);
