// The cell sums of real boards' conductors: the sum the window's run takes (over a tree of boxes,
// far boxes through their currents' moments, where the cells are few for their span) against
// the pair-by-pair sum of the same cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../bin_test_world.h"
#include "../imported_board.h"
#include "cube_overworld_inductance.h"
#include "inductance_cells.h"
#include "inductance_simulation.h"

namespace {

struct Board_Trace {
    const char* board;
    std::vector<std::string> copper;
    const char* vias;
    const char* electrode;
};

}  // namespace

// A trace of each of four boards of several CAD tools, imported as the wizard imports them at 400
// dpi with their drill files (two to four metals and the vias between), with ports on the first
// and the last of its pixels on its layer of most copper: the total and the bins' own sums within
// 1e-7 of the pair-by-pair sums.
TEST(InductanceBoardCells, FarFieldSumsOfBoardTracesAreThePairByPairSums) {
    const Board_Trace traces[] = {
        {"kicad516-esp32poe",
         {"ESP32-PoE_Rev_L-B_Cu.gbr", "ESP32-PoE_Rev_L-In2_Cu.gbr", "ESP32-PoE_Rev_L-In1_Cu.gbr", "ESP32-PoE_Rev_L-F_Cu.gbr"},
         "ESP32-PoE_Rev_L-PTH.drl", "electrode 36"},
        {"altium2282-ud31", {"UD3.1.GBL", "UD3.1.GP2", "UD3.1.GP1", "UD3.1.GTL"}, "UD3.1.TXT", "electrode 32"},
        {"eagle71-rstemmatrix", {"LED_Matrix.GBL", "LED_Matrix.GTL"}, "LED_Matrix.TXT", "electrode 2"},
        {"../boards/mchck", {"mchck-B_Cu.pho", "mchck-F_Cu.pho"}, "mchck.drl", "electrode 17"},
    };
    int far_field = 0;
    for (const Board_Trace& t : traces) {
        SCOPED_TRACE(t.board);
        std::string why_not;
        std::unique_ptr<Overworld_manager> m;
        {
            imported::Quiet_Output quiet;
            m = imported::board(t.board, t.copper, 400, why_not, t.vias);
        }
        if (!m) GTEST_SKIP() << why_not;
        Cube_Overworld& cw = *m->get_overworld();
        cw.stackup.inductance_enabled = true;
        const Floating_Random_Walk* s = nullptr;
        for (Floating_Random_Walk& f : cw.solvers) {
            f.enabled = f.name == t.electrode;
            if (f.enabled) s = &f;
        }
        ASSERT_NE(s, nullptr);
        const int32_t v = s->electrode_index + 2;
        size_t layer = 0, most = 0;
        for (size_t l = 0; l < cw.electrode_maps.size(); ++l)
            if (cw.electrode_maps[l]) {
                const auto& values = cw.electrode_maps[l]->values;
                const size_t n = static_cast<size_t>(std::count(values.begin(), values.end(), v));
                if (n > most) most = n, layer = l;
            }
        ASSERT_GT(most, 0u);
        const electrode_map& map = *cw.electrode_maps[layer];
        const size_t first = static_cast<size_t>(std::find(map.values.begin(), map.values.end(), v) - map.values.begin());
        const size_t last = map.values.size() - 1 -
                            static_cast<size_t>(std::find(map.values.rbegin(), map.values.rend(), v) - map.values.rbegin());
        for (const size_t p : {first, last})
            add_io_port(cw, static_cast<int>(layer), static_cast<int>(p % static_cast<size_t>(map.width)),
                        static_cast<int>(p / static_cast<size_t>(map.width)));
        std::vector<Current_Cell> cells;
        size_t bins = 0;
        double px = 0;  // the cells lie on the grid of half pixels
        {
            imported::Quiet_Output quiet;
            cw.build_idir_bins({});
            const Inductance_World W = make_inductance_world(cw, v);
            for (std::span<const uint16_t> slot : W.bin_maps)
                for (uint16_t b : slot) bins = std::max<size_t>(bins, size_t{b} + 1);
            cells = generate_current_cells(W, v);
            px = 0.5 / W.resolution;
        }
        ASSERT_GT(cells.size(), 1000u);
        far_field += cell_sum_way(cells, px).far_field ? 1 : 0;
        const Cell_Sums fast = cell_sum_inductance(cells, bins, {}, px);
        const Cell_Sums direct = cell_sum_inductance_direct(cells, bins, {}, px);
        EXPECT_NEAR(fast.total, direct.total, 1e-7 * std::fabs(direct.total));
        for (size_t b = 0; b < bins; ++b) EXPECT_NEAR(fast.own[b], direct.own[b], 1e-7 * std::fabs(direct.own[b])) << "bin " << b;
    }
    EXPECT_GE(far_field, 3);
}
