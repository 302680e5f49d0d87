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
