// Reading IBIS text: the shared line and number tools, the section readers and the loader of a
// file from disk. Lenient like every IBIS consumer (unreadable numbers read as 0, unknown
// keywords are skipped), but everything that would silently make a wrong model is also listed in
// IBIS_Parser::problems, which the loader turns into a refusal.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ibis/ibis_records.h"

// Line tools. Blanks are tab, LF, CR and space.
bool is_ibis_blank(char c);
std::string trim(const std::string& text);
std::vector<std::string> split_tokens(const std::string& text);
std::string normalize_keyword(const std::string& text);
std::string get_keyword(const std::string& line);
std::string get_keyword_argument(const std::string& line);

// Numbers with IBIS scale suffixes, read in the C locale whatever the user's locale.
double parse_number(const std::string& text, uint64_t line_index);
bool is_number(const std::string& text);
std::pair<double, double> parse_slash_pair(const std::string& text, uint64_t line_index);
// True for "NA" and for a whole number with an optional scale letter and unit ("5.0pF", "1.5meg").
bool is_ibis_value(const std::string& text);

std::vector<IBIS_Column> parse_columns(const std::string& header);
std::vector<std::string> split_by_columns(const std::string& row, const std::vector<IBIS_Column>& columns);

// Section readers: each starts at the line after its keyword, and on the line that ends its
// section steps the index back one, so that the caller reads that line next.
IBIS_Component parse_component(IBIS_Parser& p, uint64_t& i, const std::string& argument);
IBIS_Model_Selector parse_model_selector(IBIS_Parser& p, uint64_t& i, const std::string& argument);
std::vector<std::pair<std::string, std::string>> parse_pin_numbers(IBIS_Parser& p, uint64_t& i);
std::vector<IBIS_Pin> parse_pins(IBIS_Parser& p, uint64_t& i, const std::vector<IBIS_Column>& columns);
IBIS_Package parse_package(IBIS_Parser& p, uint64_t& i);
std::vector<IBIS_Pin_Mapping> parse_pin_mapping(IBIS_Parser& p, uint64_t& i, const std::vector<IBIS_Column>& columns);
std::vector<std::pair<std::string, std::string>> parse_diff_pins(IBIS_Parser& p, uint64_t& i);
IBIS_Matrix parse_matrix(IBIS_Parser& p, uint64_t& i);
IBIS_Model parse_model(IBIS_Parser& p, uint64_t& i, const std::string& name);
// The body of a [Submodel] (its Submodel_type); its tables are read by the keyword loop.
IBIS_Submodel parse_submodel(IBIS_Parser& p, uint64_t& i, const std::string& name);
std::vector<VI> parse_vi_table(IBIS_Parser& p, uint64_t& i);
Ramp parse_ramp(IBIS_Parser& p, uint64_t& i);
Waveform parse_waveform(IBIS_Parser& p, uint64_t& i);
Receiver_Threshold parse_receiver_thresholds(IBIS_Parser& p, uint64_t& i);
// The [Model Spec] lines of the model before it: the typical column of Vinh, Vinl, Vmeas, Vref,
// Cref and Rref replaces the model's own value ("NA" leaves it).
void parse_model_spec(IBIS_Parser& p, uint64_t& i, IBIS_Model& m);

// The die capacitance of a model: C_comp where the file gives it (not as 0), otherwise the sum of
// the split parts it gives (C_comp_pullup, C_comp_pulldown, C_comp_power_clamp, C_comp_gnd_clamp),
// typ, min and max each; absent when the file gives none.
typminmax die_capacitance(const IBIS_Model& m);
// Series and Series_switch models describe a pass element between two pins, not a buffer.
bool is_series_model(const IBIS_Model& m);

// What an IBIS file may be: the largest vendor files (whole FPGA families) have some tens of
// megabytes and a million lines; a file far beyond is no IBIS model, and its lines alone would
// take gigabytes.
inline constexpr uint64_t ibis_max_bytes = uint64_t{256} << 20;
inline constexpr uint64_t ibis_max_lines = uint64_t{16} << 20;
inline constexpr const char* ibis_lines_limit_text = "limit on the lines of an IBIS file";

// The whole text of a file with each CR before a LF dropped. False with `error` "<path>: <reason>"
// when it cannot be read or is beyond the bounds above.
bool read_ibis_text(const std::string& path, std::string& text, std::string& error);
// Reads and parses a file. False, with `error` "<path>, line <n>: <reason>" for the first
// problem (or "<path>: <reason>" when the file cannot be read or holds no IBIS keyword), when the
// file is not usable; `out` then holds what was read.
// The message of a refused file: its first problem, and that nothing of it was taken.
std::string ibis_refusal_message(const std::string& path, const IBIS_Problem& first);
bool load_ibis_file(const std::string& path, IBIS_Parser& out, std::string& error);
