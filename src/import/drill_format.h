// The number format of Excellon drill coordinates: bare digit strings whose unit, zero
// suppression and decimals come from a `Drill_settings` record. One decoder serves the host
// (format detection) and the Gerber converter (the -drill_* arguments).
#pragma once

#include <cstdint>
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
// lists unchanged, when the file does not open, is larger than a drill program
// (input_limits::drill_program_max_bytes; `error` then says so) or has no line.
bool measure_drill_formats(const std::string& path, std::vector<Drill_settings>& candidates,
                           std::vector<double>& x_mins, std::vector<double>& x_maxs, std::vector<double>& y_mins,
                           std::vector<double>& y_maxs, std::string* error = nullptr);
// The same over a drill program's text.
bool measure_drill_format_text(const std::string& text, std::vector<Drill_settings>& candidates,
                               std::vector<double>& x_mins, std::vector<double>& x_maxs, std::vector<double>& y_mins,
                               std::vector<double>& y_maxs);

// The holes the converter drills for the file read in `format` (the program's own format when
// its `use_format` is clear), inches, in program order: hits and repeats; a G85 slot at its
// centre; a route (strokes with the tool down that follow on from one another, KiCad's routed
// slot "G00 ... M15 G01 ... M16") at the centre of its box, one hole each.
// Empty, `error` then saying why, when the file is no drill program the converter reads.
struct Drill_hit {
    double x = 0.0, y = 0.0;
};
std::vector<Drill_hit> read_drill_hits(const std::string& path, const Drill_settings& format,
                                       std::string* error = nullptr);

// A pad a copper layer flashes: its centre and the half sizes of its box, inches; `washer` for
// the pad round an unplated hole (X2 "WasherPad").
struct Pad_flash {
    double x = 0.0, y = 0.0, half_w = 0.0, half_h = 0.0;
    bool washer = false;
};

// A board's copper as one raster (any copper layer's metal), row 0 at y_max, and the pads its
// layers flash: where drill hits should land.
struct Copper_raster {
    double x_min = 0.0, y_max = 0.0, dpi = 0.0;
    int width = 0, height = 0;
    std::vector<uint8_t> metal;
    std::vector<Pad_flash> pads;
    bool empty() const { return metal.empty() && pads.empty(); }
};
// How many hits, shifted by (dx, dy), land on the board: on a pad (inside its box) when the
// board flashes pads, else on any copper pixel (a pour takes nearly any hole).
int hits_on_copper(const std::vector<Drill_hit>& hits, const Copper_raster& copper, double dx = 0.0, double dy = 0.0);
// The same with each pad counted once: the distinct pads (one per place) whose boxes hold a
// hit, each hit taking the one whose centre is nearest, so that a format which crowds every hit
// into one large pad takes one pad. Without pads, the hits on copper pixels.
int pads_taken(const std::vector<Drill_hit>& hits, const Copper_raster& copper, double dx = 0.0, double dy = 0.0);
// The tools a drill program leaves plated whose every hole (the record's shift applied; a slot
// or route by both its ends) sits on a washer pad of `pads`: the holes of unplated mounting
// pads, in tool order. A file that states no plating (Pulsonix) marks them only in its copper.
std::vector<int32_t> tools_on_washer_pads(const std::string& path, const Drill_settings& drill,
                                          const std::vector<Pad_flash>& pads);
// "pads" or "copper": where hits_on_copper counts a hit, for the user's text.
const char* landing_place(const Copper_raster& copper);
// The format and shift that put most hits on the board: on pads, the shift most hits' offsets
// to pad centres agree on (within 0.002 in, refined by their mean), a format winning by the pads
// its hits then take one each; without pads, the centre of the hits' extent on the centre of the
// copper's, a format winning by its hits on copper. `base` first (its format kept), then the
// candidate formats in their order; a later one wins only with more. `hits` is the count of
// the winner's reading, `on_copper` its hits_on_copper.
struct Drill_fit {
    Drill_settings format;
    int on_copper = 0, hits = 0;
};
Drill_fit centre_drill_on_copper(const std::string& path, const Drill_settings& base, const Copper_raster& copper);

// What an Excellon program states of its own number format: its unit line ("INCH,LZ",
// "METRIC,TZ", "M72", "M71"), and the digit counts of a ";FILE_FORMAT=4:4" comment.
struct Drill_header_format {
    bool unit_stated = false, zeros_stated = false, digits_stated = false;
    bool in_inches = true;
    int zero_suppression = 1;  // as in Drill_settings; ",LZ" (leading zeros kept) is 2
    int int_digits = 2, dec_digits = 4;
    // A format statement no number can be read in (";FILE_FORMAT=99:99", more than 18 digits),
    // as written (cut when long): ignored, the format is detected as if it were not there.
    std::string impossible;
    // The record these give: the decimals field counts the integer digits where trailing zeros
    // are suppressed; digits not stated are 2:4 in inches and 3:3 in millimetres.
    Drill_settings settings() const;
};
// One line of a program, upper case without blanks and without its ";" comment (`comment` is
// the text after the ";"): updates `f` with what it states. True when the line was a unit line.
bool read_drill_format_line(const std::string& line, const std::string& comment, Drill_header_format& f);
// The header of the program in `text` (up to the first "%" after "M48", or the first hole).
Drill_header_format read_drill_header_format(const std::string& text);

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
// cleared; a header that states unit, zeros and digits fixes it; else "nc_param.txt"; else
// autodetection against the expected area (when given and set), among the formats that agree
// with what the header states (a header of unit and zeros alone keeps its conventional digits
// when no format of that unit and zeros fits the area). `settled_by_param` tells that the
// parameter file fixed it.
Drill_settings default_drill_format(const std::string& path, const Drill_settings& drill, const double* expected_area,
                                    bool* settled_by_param = nullptr);
