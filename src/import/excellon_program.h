// Reading an Excellon drill program: the format its header states, its tool table, hits,
// repeats, G85 slots and routs. One reader serves the Gerber converter, which draws what it
// reads, and the layout import, which counts and places the holes, so that both see the same
// holes.
#pragma once

#include <stdexcept>
#include <string>

#include "drill_settings.h"

// A fault of the program: "<file>:<line>: <reason>".
struct Excellon_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Excellon_point {
    double x = 0.0, y = 0.0;
};

// The tool that makes a hole, slot or route: its number, its diameter (inches) and whether its
// holes are plated. Unplated are every tool of a file whose X2 function is "NonPlated", the
// tools defined after Altium's ";TYPE=NON_PLATED", under an
// X2 "NonPlated"/"NPTH" aperture attribute, in Fritzing's "NON-PLATED HOLES START AT" range,
// those a Holesize comment calls NON_PLATED (by number, or by size in a tool table written for
// such comments), and those the record's `unplated_tools` names (found from the board's washer
// pads when the file itself says nothing).
struct Excellon_tool {
    double diameter = 0.0;
    bool plated = true;
    int number = 0;
};

// What the reader finds, in program order. Lengths in inches; `line` counts from 1.
class Excellon_sink {
public:
    virtual ~Excellon_sink() = default;
    // A drilled hole; `repeated` when it is one of the `count` holes a `repeat` announced.
    virtual void hole(Excellon_point at, Excellon_tool tool, int line, bool repeated) = 0;
    virtual void repeat(long /*count*/, int /*line*/) {}
    // The router's tool leaves the work (M16, M17, a G00 move): the next cut starts afresh.
    virtual void lift(int /*line*/) {}
    // A G85 slot, and a routed line with the tool down.
    virtual void slot(Excellon_point /*a*/, Excellon_point /*b*/, Excellon_tool /*tool*/, int /*line*/) {}
    virtual void route(Excellon_point /*a*/, Excellon_point /*b*/, Excellon_tool /*tool*/, int /*line*/) {}
    // A routed arc from `start_angle` (radians), `sweep` positive counter-clockwise.
    virtual void arc(Excellon_point /*centre*/, double /*radius*/, double /*start_angle*/, double /*sweep*/,
                     Excellon_tool /*tool*/, int /*line*/) {}
    // "<file>:<line>: warning: ..." for a default the reader had to assume.
    virtual void warning(const std::string& /*text*/) {}
};

// Reads the program into the sink; a fault is an Excellon_error (a sink may throw its own). The
// number format is `drill`'s when its `use_format` is set, else what the program states.
void read_excellon_program(const std::string& text, const std::string& name, const Drill_settings& drill,
                           Excellon_sink& sink);

// True when the text reads as an Excellon program rather than RS-274X.
bool looks_like_excellon_text(const std::string& text);
// True when the text (not an SVG drawing) is a drill program rather than RS-274X, `program`
// then the text to read: the text itself, or a program without a header rewritten with one.
bool excellon_program_of(const std::string& text, std::string& program);

// Locale-independent decimal number at s[pos] (sign, digits, point); advances pos. False when
// none is there or it is not finite.
bool read_plain_decimal(const std::string& s, size_t& pos, double& v);
