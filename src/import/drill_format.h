// The number format of Excellon drill coordinates: bare digit strings whose unit, zero
// suppression and decimals come from a `Drill_settings` record. One decoder serves the host
// (format detection) and the Gerber converter (the -drill_* arguments).
#pragma once

#include <string>

#include "drill_settings.h"

// Reads one coordinate digit string (an optional leading "-", then digits) in the record's
// format and gives it in inches. zero_suppression 0 or 1: the last `decimals` digits are the
// fraction; 2: the first `decimals` digits are the integer part. False when the text does not
// read in that format.
bool parse_drill_coordinate(const std::string& text, const Drill_settings& drill, double& value);

#include <vector>

// "X<digits/->[Y<digits/->]" split into its two digit strings (both emptied first). False for
// an empty line, one not starting with X/x, or any character other than digits, "-" and Y/y.
bool split_xy_line(const std::string& line, std::string& x_text, std::string& y_text);

// The 30 formats a drill file is tried in: inches before millimetres, zero suppression 0, 1,
// 2, decimals 2 to 6; `use_format` set.
std::vector<Drill_settings> drill_candidate_formats();
// "inches, lz: none, dec: 4" and the like.
std::string drill_format_label(const Drill_settings& drill);

// Appends the 30 candidates and, for each, the extents of the file's coordinate lines read in
// that format (unset extents, largest double and its negative, when nothing reads). False, the
// lists unchanged, when the file does not open or has no line.
bool measure_drill_formats(const std::string& path, std::vector<Drill_settings>& candidates,
                           std::vector<double>& x_mins, std::vector<double>& x_maxs, std::vector<double>& y_mins,
                           std::vector<double>& y_maxs);

// What "nc_param.txt" beside the drill file says. `settled` when it names the decimals: the
// record then has `use_format` set. Unit and zero suppression are taken over either way.
struct Nc_param_result {
    bool found = false;
    bool settled = false;
};
Nc_param_result read_nc_param(const std::string& drill_path, Drill_settings& drill);

// The first candidate, in candidate order, whose extents lie strictly inside the expected area
// and whose finite area beats every earlier one; -1 when none does.
int best_drill_candidate(const std::vector<Drill_settings>& candidates, const std::vector<double>& x_mins,
                         const std::vector<double>& x_maxs, const std::vector<double>& y_mins,
                         const std::vector<double>& y_maxs, double x_min, double x_max, double y_min, double y_max);

// The record the format dialog offers as its default: the drill record with `use_format`
// cleared, then "nc_param.txt", else autodetection against the expected area (when given and
// set). `settled_by_param` tells that the parameter file fixed it.
Drill_settings default_drill_format(const std::string& path, const Drill_settings& drill, const double* expected_area,
                                    bool* settled_by_param = nullptr);
