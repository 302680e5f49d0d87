// The touched path over the area touch probe's positions: a drag across the position grid in the
// view draws a swipe (straight line), a circle or a free path of positions, whose results the
// parametric plot then shows in path order. A position is numbered by its cell, column + row x
// columns, the number the view's picking reports and its highlighting reads.
#pragma once

#include <cstdint>
#include <vector>

struct Touched_Path_State {
    int64_t anchor = -1;        // the position the path starts at, -1 none
    double drag_x = 0, drag_y = 0;  // drag accumulated since the anchor
    bool accumulating = false;
    bool new_stroke = false;
    bool reset = true;          // the next drag starts a new path
    std::vector<int64_t> free_path;
};

struct Position_Grid {
    int64_t columns = 0, rows = 0;
    double cell_width = 0, cell_height = 0;  // inches
};

// One drag step of (dx, dy) (view units, y down the rows) while the mouse is over position
// `hovered` (-1 none). gesture 1 swipe, 2 circle, 3 draw; `path` is what the view highlights.
void extend_touched_path(Touched_Path_State& state, int64_t hovered, double dx, double dy, const Position_Grid& grid,
                         int gesture, std::vector<int64_t>& path);

// The cells of a digital line between two cells, in increasing order along the longer axis.
std::vector<int64_t> digital_line(int64_t column0, int64_t row0, int64_t column1, int64_t row1, int64_t columns);
