#include "resistance_pcg.h"

#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <unordered_map>

namespace {

// Items per thread below which another thread costs more in waking and waiting than it saves.
constexpr int64_t thread_grain = 32768;
// Aggregation stops at this many unknowns; the coarsest level is solved exactly.
constexpr int64_t coarsest_unknowns = 600;
constexpr int max_levels = 40;
constexpr double jacobi_damping = 0.6;
constexpr int smoothing_sweeps = 2;
// Piecewise-constant interpolation over 2 x 2 blocks carries about half the energy of a smooth
// error; doubling the coarse correction makes up for it (20 instead of 74 iterations on a
// 1000 x 1000 pour). Any positive factor keeps the preconditioner symmetric positive definite.
constexpr double coarse_scale = 2.0;

struct Level {
    int64_t n = 0;
    std::vector<int64_t> row;   // CSR rows of the off-diagonal conductances
    std::vector<int32_t> col;
    std::vector<float> val;     // conductance of the edge (the matrix entry is its negative)
    std::vector<double> fixed;  // conductance to terminal pixels (lumped on coarse levels)
    std::vector<double> diag;
    std::vector<double> inv_diag;
    std::vector<int32_t> bx, by, bz;  // block coordinates of the node
    // Aggregation into the next level.
    std::vector<int32_t> agg;
    std::vector<int64_t> member_row;
    std::vector<int32_t> members;
    // Work vectors of the V-cycle.
    std::vector<double> x, b, r, t;
};

int32_t find_root(std::vector<int32_t>& parent, int32_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

}  // namespace

int shared_machine_team(int team) {
    // Cores that other work keeps busy: a team larger than the idle cores waits at every pass
    // for members the system has not scheduled.
    double load[1] = {0.0};
    const int cores = std::max(1, omp_get_num_procs());
    if (team <= 1 || getloadavg(load, 1) != 1 || !std::isfinite(load[0])) return std::max(team, 1);
    const int idle = cores - static_cast<int>(std::floor(load[0] + 0.5));
    return std::clamp(idle + 1, 1, team);
}

int resistance_threads_for(int64_t items, int team) {
    if (team <= 1 || items < 2 * thread_grain) return 1;
    return static_cast<int>(std::clamp<int64_t>(items / thread_grain, 1, team));
}

struct Terminal_Potential_Solver::Impl {
    int32_t width = 0, height = 0, layers = 0;
    size_t plane = 0;
    std::vector<std::vector<int32_t>> node;  // per layer per pixel: unknown index or -1
    std::vector<int64_t> node_pixel;         // unknown -> z * plane + i
    std::vector<double> to_high, to_low;     // per unknown: conductance to high / low terminal pixels
    double direct = 0.0;                     // conductance of edges joining a low and a high pixel
    Role_Grid roles;  // a copy: the solve writes the terminal potentials from it
    std::vector<Level> levels;
    std::vector<double> dense;  // Cholesky factor of the coarsest level (row-major, lower)
    bool dense_ok = false;
    int team = 1;  // thread limit of the current iteration
    std::vector<double> solution;  // the last solve's potentials of the unknowns, in double

    double terminal_scale() const {
        double sum = 2.0 * direct;
        for (size_t k = 0; k < to_high.size(); ++k) sum += to_high[k] + to_low[k];
        return sum;
    }
    int threads(int64_t n) const { return resistance_threads_for(n, team); }

    void build(const Conductor_Masks& masks, const Layer_Weights& weights, const Role_Grid& role_grid,
               const Layer_Links& between);
    void coarsen();
    void factor_coarsest();

    // y = A x on level l (fixed pixels at 0).
    void apply(const Level& L, const std::vector<double>& x, std::vector<double>& y) const;
    void jacobi(Level& L, int sweeps, bool from_zero);
    void residual(Level& L);
    void vcycle(size_t l);
    void precondition(const std::vector<double>& r, std::vector<double>& z);
};

Role_Grid build_roles(const Conductor_Masks& masks, int32_t width, int32_t height, const Pixel_List& low,
                      const Pixel_List& high, V3i a, V3i b) {
    const size_t plane = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
    Role_Grid roles(masks.size());
    for (size_t z = 0; z < masks.size(); ++z)
        if (masks[z].size() >= plane && plane > 0) roles[z].assign(plane, Pixel_Role::free);
    auto mark = [&](const V3i& p, Pixel_Role role) {
        if (!is_conductor(masks, width, height, p.x, p.y, p.z) || roles[p.z].empty()) return;
        roles[p.z][pixel_index(p.x, p.y, width)] = role;
    };
    for (const V3i& p : low) mark(p, Pixel_Role::low);
    for (const V3i& p : high) mark(p, Pixel_Role::high);
    auto role_of = [&](const V3i& p) {
        if (!is_conductor(masks, width, height, p.x, p.y, p.z) || roles[p.z].empty()) return Pixel_Role::low;
        return roles[p.z][pixel_index(p.x, p.y, width)];
    };
    if (role_of(a) == Pixel_Role::free) mark(a, Pixel_Role::low);
    if (role_of(b) == Pixel_Role::free) mark(b, Pixel_Role::high);
    return roles;
}

void Terminal_Potential_Solver::Impl::build(const Conductor_Masks& masks, const Layer_Weights& weights,
                                            const Role_Grid& role_grid, const Layer_Links& between) {
    roles = role_grid;
    // Layers that take part: a full mask, roles and a positive finite weight.
    std::vector<char> part(layers, 0);
    for (int32_t z = 0; z < layers; ++z)
        part[z] = masks[z].size() >= plane && role_grid[z].size() >= plane && z < int32_t(weights.size()) &&
                  weights[z] > 0.0f && std::isfinite(weights[z]);
    // Bytes instead of bits: the passes below read every pixel's neighbours several times.
    std::vector<std::vector<uint8_t>> metal(layers);
    for (int32_t z = 0; z < layers; ++z) {
        if (!part[z]) continue;
        metal[z].resize(plane);
        const auto& m = masks[z];
        for (size_t i = 0; i < plane; ++i) metal[z][i] = m[i] ? 1 : 0;
    }
    auto conducts = [&](int32_t x, int32_t y, int32_t z) {
        return z >= 0 && z < layers && x >= 0 && y >= 0 && x < width && y < height && part[z] &&
               metal[z][pixel_index(x, y, width)];
    };
    auto conductance = [&](int32_t z, int32_t nz) {
        if (nz == z) return 1.0 / weights[z];
        const size_t gap = static_cast<size_t>(std::min(z, nz));
        if (gap < between.size() && between[gap] > 0) return between[gap];
        return 2.0 / (double(weights[z]) + double(weights[nz]));
    };
    static constexpr int dx[6] = {-1, 1, 0, 0, 0, 0}, dy[6] = {0, 0, -1, 1, 0, 0}, dz[6] = {0, 0, 0, 0, -1, 1};

    // Free pixels connected to a terminal, found from the terminal pixels outwards.
    node.assign(layers, {});
    std::vector<int64_t> queue;
    queue.reserve(plane);
    for (int32_t z = 0; z < layers; ++z) {
        if (!part[z]) continue;
        node[z].assign(plane, -1);
        for (size_t i = 0; i < plane; ++i)
            if (metal[z][i] && role_grid[z][i] != Pixel_Role::free) queue.push_back(int64_t(z) * plane + i);
    }
    const int32_t reached = -2;
    for (size_t k = 0; k < queue.size(); ++k) {
        const int32_t z = int32_t(queue[k] / int64_t(plane));
        const int64_t i = queue[k] % int64_t(plane);
        const int32_t x = int32_t(i % width), y = int32_t(i / width);
        for (int j = 0; j < 6; ++j) {
            const int32_t nx = x + dx[j], ny = y + dy[j], nz = z + dz[j];
            if (!conducts(nx, ny, nz)) continue;
            const int64_t ni = pixel_index(nx, ny, width);
            if (role_grid[nz][ni] != Pixel_Role::free || node[nz][ni] != -1) continue;
            node[nz][ni] = reached;
            queue.push_back(int64_t(nz) * plane + ni);
        }
    }
    queue.clear();
    queue.shrink_to_fit();

    // Unknowns in raster order, for locality of the passes.
    int64_t n = 0;
    for (int32_t z = 0; z < layers; ++z)
        for (size_t i = 0; i < node[z].size(); ++i)
            if (node[z][i] == reached) {
                if (n >= std::numeric_limits<int32_t>::max()) throw std::length_error("resistance grid too large");
                node[z][i] = int32_t(n++);
            }
    node_pixel.resize(n);
    to_high.assign(n, 0.0);
    to_low.assign(n, 0.0);
    levels.emplace_back();
    Level& L = levels.back();
    L.n = n;
    L.row.assign(n + 1, 0);
    L.fixed.assign(n, 0.0);
    L.bx.resize(n);
    L.by.resize(n);
    L.bz.resize(n);
    for (int32_t z = 0; z < layers; ++z)
        for (size_t i = 0; i < node[z].size(); ++i)
            if (node[z][i] >= 0) node_pixel[node[z][i]] = int64_t(z) * plane + i;
    // Two passes: count the edges, then fill them.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            for (int64_t k = 0; k < n; ++k) L.row[k + 1] += L.row[k];
            L.col.resize(L.row[n]);
            L.val.resize(L.row[n]);
        }
        const int nt = threads(n);
#pragma omp parallel for schedule(static) num_threads(nt) if (nt > 1)
        for (int64_t k = 0; k < n; ++k) {
            const int32_t z = int32_t(node_pixel[k] / int64_t(plane));
            const int64_t i = node_pixel[k] % int64_t(plane);
            const int32_t x = int32_t(i % width), y = int32_t(i / width);
            int64_t slot = pass == 1 ? L.row[k] : 0;
            for (int j = 0; j < 6; ++j) {
                const int32_t nx = x + dx[j], ny = y + dy[j], nz = z + dz[j];
                if (!conducts(nx, ny, nz)) continue;
                const int64_t ni = pixel_index(nx, ny, width);
                const double g = conductance(z, nz);
                if (node[nz][ni] >= 0) {
                    if (pass == 0) {
                        ++L.row[k + 1];
                    } else {
                        L.col[slot] = node[nz][ni];
                        L.val[slot] = static_cast<float>(g);
                        ++slot;
                    }
                } else if (pass == 1) {
                    // A conductor neighbour that is no unknown is a terminal pixel.
                    const Pixel_Role role = role_grid[nz][ni];
                    L.fixed[k] += g;
                    (role == Pixel_Role::high ? to_high : to_low)[k] += g;
                }
            }
            if (pass == 1) {
                L.bx[k] = x;
                L.by[k] = y;
                L.bz[k] = z;
            }
        }
    }
    // Edges that join a low and a high terminal pixel directly carry current of their own.
    for (int32_t z = 0; z < layers; ++z) {
        if (!part[z]) continue;
        for (size_t i = 0; i < plane; ++i) {
            if (!metal[z][i] || role_grid[z][i] != Pixel_Role::high) continue;
            const int32_t x = int32_t(i % width), y = int32_t(i / width);
            for (int j = 0; j < 6; ++j) {
                const int32_t nx = x + dx[j], ny = y + dy[j], nz = z + dz[j];
                if (conducts(nx, ny, nz) && role_grid[nz][pixel_index(nx, ny, width)] == Pixel_Role::low)
                    direct += conductance(z, nz);
            }
        }
    }
}

void Terminal_Potential_Solver::Impl::coarsen() {
    for (;;) {
        Level& F = levels.back();
        F.diag.resize(F.n);
        F.inv_diag.resize(F.n);
        const int nt = threads(F.n);
#pragma omp parallel for schedule(static) num_threads(nt) if (nt > 1)
        for (int64_t k = 0; k < F.n; ++k) {
            double d = F.fixed[k];
            for (int64_t e = F.row[k]; e < F.row[k + 1]; ++e) d += F.val[e];
            F.diag[k] = d;
            F.inv_diag[k] = d > 0.0 ? 1.0 / d : 0.0;
        }
        F.x.assign(F.n, 0.0);
        F.b.assign(F.n, 0.0);
        F.r.assign(F.n, 0.0);
        F.t.assign(F.n, 0.0);
        if (F.n <= coarsest_unknowns || int(levels.size()) >= max_levels) return;

        // Aggregates: the connected parts of the nodes that share a 2 x 2 block of the next level.
        std::vector<int32_t> parent(F.n);
        std::iota(parent.begin(), parent.end(), 0);
        for (int64_t k = 0; k < F.n; ++k)
            for (int64_t e = F.row[k]; e < F.row[k + 1]; ++e) {
                const int32_t j = F.col[e];
                if (F.bz[j] != F.bz[k] || (F.bx[j] >> 1) != (F.bx[k] >> 1) || (F.by[j] >> 1) != (F.by[k] >> 1))
                    continue;
                const int32_t ra = find_root(parent, int32_t(k)), rb = find_root(parent, j);
                if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
            }
        F.agg.assign(F.n, -1);
        int64_t cn = 0;
        for (int64_t k = 0; k < F.n; ++k) {
            const int32_t root = find_root(parent, int32_t(k));
            if (F.agg[root] < 0) F.agg[root] = int32_t(cn++);
            F.agg[k] = F.agg[root];
        }
        parent.clear();
        parent.shrink_to_fit();
        // Coarsening that no longer shrinks the problem gains nothing; solve what is left.
        if (double(cn) > 0.85 * double(F.n)) {
            F.agg.clear();
            return;
        }
        F.member_row.assign(cn + 1, 0);
        for (int64_t k = 0; k < F.n; ++k) ++F.member_row[F.agg[k] + 1];
        for (int64_t c = 0; c < cn; ++c) F.member_row[c + 1] += F.member_row[c];
        F.members.resize(F.n);
        {
            std::vector<int64_t> fill(F.member_row.begin(), F.member_row.end() - 1);
            for (int64_t k = 0; k < F.n; ++k) F.members[fill[F.agg[k]]++] = int32_t(k);
        }
        Level C;
        C.col.reserve(F.col.size() / 2 + 16);
        C.val.reserve(F.col.size() / 2 + 16);
        C.n = cn;
        C.row.assign(cn + 1, 0);
        C.fixed.assign(cn, 0.0);
        C.bx.resize(cn);
        C.by.resize(cn);
        C.bz.resize(cn);
        std::vector<std::pair<int32_t, double>> local;
        for (int64_t c = 0; c < cn; ++c) {
            local.clear();
            const int32_t first = F.members[F.member_row[c]];
            C.bx[c] = F.bx[first] >> 1;
            C.by[c] = F.by[first] >> 1;
            C.bz[c] = F.bz[first];
            for (int64_t m = F.member_row[c]; m < F.member_row[c + 1]; ++m) {
                const int32_t k = F.members[m];
                C.fixed[c] += F.fixed[k];
                for (int64_t e = F.row[k]; e < F.row[k + 1]; ++e) {
                    const int32_t J = F.agg[F.col[e]];
                    if (J == c) continue;
                    auto it = std::find_if(local.begin(), local.end(), [&](const auto& p) { return p.first == J; });
                    if (it == local.end())
                        local.emplace_back(J, F.val[e]);
                    else
                        it->second += F.val[e];
                }
            }
            std::sort(local.begin(), local.end());
            for (const auto& [j, g] : local) {
                C.col.push_back(j);
                C.val.push_back(static_cast<float>(g));
            }
            C.row[c + 1] = int64_t(C.col.size());
        }
        levels.push_back(std::move(C));
    }
}

void Terminal_Potential_Solver::Impl::factor_coarsest() {
    const Level& L = levels.back();
    dense_ok = false;
    if (L.n == 0 || L.n > 4000) return;
    const int64_t n = L.n;
    dense.assign(size_t(n) * n, 0.0);
    for (int64_t k = 0; k < n; ++k) {
        dense[k * n + k] = L.diag[k];
        for (int64_t e = L.row[k]; e < L.row[k + 1]; ++e) dense[k * n + L.col[e]] -= L.val[e];
    }
    for (int64_t j = 0; j < n; ++j) {
        double d = dense[j * n + j];
        for (int64_t k = 0; k < j; ++k) d -= dense[j * n + k] * dense[j * n + k];
        if (!(d > 0.0)) return;  // not positive definite: the coarsest level is smoothed instead
        d = std::sqrt(d);
        dense[j * n + j] = d;
        for (int64_t i = j + 1; i < n; ++i) {
            double s = dense[i * n + j];
            for (int64_t k = 0; k < j; ++k) s -= dense[i * n + k] * dense[j * n + k];
            dense[i * n + j] = s / d;
        }
    }
    dense_ok = true;
}

void Terminal_Potential_Solver::Impl::apply(const Level& L, const std::vector<double>& x,
                                            std::vector<double>& y) const {
    const int64_t n = L.n;
    const int nt = threads(n);
#pragma omp parallel for schedule(static) num_threads(nt) if (nt > 1)
    for (int64_t k = 0; k < n; ++k) {
        double s = L.diag[k] * x[k];
        for (int64_t e = L.row[k]; e < L.row[k + 1]; ++e) s -= L.val[e] * x[L.col[e]];
        y[k] = s;
    }
}

void Terminal_Potential_Solver::Impl::jacobi(Level& L, int sweeps, bool from_zero) {
    const int64_t n = L.n;
    const int nt = threads(n);
    for (int s = 0; s < sweeps; ++s) {
        if (from_zero && s == 0) {
#pragma omp parallel for schedule(static) num_threads(nt) if (nt > 1)
            for (int64_t k = 0; k < n; ++k) L.x[k] = jacobi_damping * L.inv_diag[k] * L.b[k];
            continue;
        }
#pragma omp parallel for schedule(static) num_threads(nt) if (nt > 1)
        for (int64_t k = 0; k < n; ++k) {
            double s2 = L.b[k] - L.diag[k] * L.x[k];
            for (int64_t e = L.row[k]; e < L.row[k + 1]; ++e) s2 += L.val[e] * L.x[L.col[e]];
            L.t[k] = L.x[k] + jacobi_damping * L.inv_diag[k] * s2;
        }
        L.x.swap(L.t);
    }
}

void Terminal_Potential_Solver::Impl::residual(Level& L) {
    const int64_t n = L.n;
    const int nt = threads(n);
#pragma omp parallel for schedule(static) num_threads(nt) if (nt > 1)
    for (int64_t k = 0; k < n; ++k) {
        double s = L.b[k] - L.diag[k] * L.x[k];
        for (int64_t e = L.row[k]; e < L.row[k + 1]; ++e) s += L.val[e] * L.x[L.col[e]];
        L.r[k] = s;
    }
}

void Terminal_Potential_Solver::Impl::vcycle(size_t l) {
    Level& L = levels[l];
    if (l + 1 == levels.size()) {
        if (dense_ok) {
            const int64_t n = L.n;
            for (int64_t i = 0; i < n; ++i) {
                double s = L.b[i];
                for (int64_t k = 0; k < i; ++k) s -= dense[i * n + k] * L.x[k];
                L.x[i] = s / dense[i * n + i];
            }
            for (int64_t i = n; i-- > 0;) {
                double s = L.x[i];
                for (int64_t k = i + 1; k < n; ++k) s -= dense[k * n + i] * L.x[k];
                L.x[i] = s / dense[i * n + i];
            }
        } else {
            jacobi(L, 20, true);
        }
        return;
    }
    jacobi(L, smoothing_sweeps, true);
    residual(L);
    Level& C = levels[l + 1];
    {
        const int64_t cn = C.n;
        const int nt = threads(L.n);
#pragma omp parallel for schedule(static) num_threads(nt) if (nt > 1)
        for (int64_t c = 0; c < cn; ++c) {
            double s = 0.0;
            for (int64_t m = L.member_row[c]; m < L.member_row[c + 1]; ++m) s += L.r[L.members[m]];
            C.b[c] = s;
        }
    }
    vcycle(l + 1);
    {
        const int64_t n = L.n;
        const int nt = threads(n);
#pragma omp parallel for schedule(static) num_threads(nt) if (nt > 1)
        for (int64_t k = 0; k < n; ++k) L.x[k] += coarse_scale * C.x[L.agg[k]];
    }
    // The same sweeps after the correction keep the preconditioner symmetric.
    jacobi(L, smoothing_sweeps, false);
}

void Terminal_Potential_Solver::Impl::precondition(const std::vector<double>& r, std::vector<double>& z) {
    Level& L = levels.front();
    // The caller's vectors lend their storage to the finest level: no copies of the large arrays.
    L.b.swap(const_cast<std::vector<double>&>(r));
    vcycle(0);
    L.b.swap(const_cast<std::vector<double>&>(r));
    z.swap(L.x);
}

Terminal_Potential_Solver::Terminal_Potential_Solver(const Conductor_Masks& masks, const Layer_Weights& weights,
                                                     int32_t width, int32_t height, const Role_Grid& roles,
                                                     const Layer_Links& between)
    : impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    s.width = std::max(width, 0);
    s.height = std::max(height, 0);
    s.layers = static_cast<int32_t>(std::min(masks.size(), roles.size()));
    s.plane = size_t(s.width) * size_t(s.height);
    s.team = shared_machine_team(std::max(1, omp_get_max_threads()));
    s.build(masks, weights, roles, between);
    s.coarsen();
    s.factor_coarsest();
}

Terminal_Potential_Solver::~Terminal_Potential_Solver() = default;

int64_t Terminal_Potential_Solver::unknowns() const { return impl_->levels.front().n; }

double Terminal_Potential_Solver::solved_potential(int32_t layer, int64_t pixel) const {
    const Impl& s = *impl_;
    if (layer < 0 || layer >= s.layers || pixel < 0 || static_cast<size_t>(pixel) >= s.plane) return std::nan("");
    const std::vector<Pixel_Role>& roles = s.roles[static_cast<size_t>(layer)];
    if (static_cast<size_t>(pixel) < roles.size() && roles[static_cast<size_t>(pixel)] != Pixel_Role::free)
        return roles[static_cast<size_t>(pixel)] == Pixel_Role::high ? 1.0 : 0.0;
    const std::vector<int32_t>& node = s.node[static_cast<size_t>(layer)];
    if (static_cast<size_t>(pixel) >= node.size() || node[static_cast<size_t>(pixel)] < 0) return std::nan("");
    const size_t k = static_cast<size_t>(node[static_cast<size_t>(pixel)]);
    return k < s.solution.size() ? s.solution[k] : std::nan("");
}
int Terminal_Potential_Solver::levels() const { return static_cast<int>(impl_->levels.size()); }

namespace {

// scale: the conductance of all terminal edges, the largest current that could flow; a current
// at rounding level of it means terminals that no conductor joins.
Terminal_Solve_Result currents_to_result(double high, double low, double scale) {
    Terminal_Solve_Result r;
    r.current_high = high;
    r.current_low = low;
    const double mean = 0.5 * (std::abs(high) + std::abs(low));
    if (mean > 1e-12 * scale && std::isfinite(mean)) {
        r.resistance = 1.0 / mean;
        if (std::abs(high) > 0.0 && std::abs(low) > 0.0)
            r.spread = 0.5 * std::abs(1.0 / std::abs(high) - 1.0 / std::abs(low));
    }
    return r;
}

}  // namespace

Terminal_Solve_Result Terminal_Potential_Solver::measure(const Potential_Grid& potentials) const {
    const Impl& s = *impl_;
    double high = s.direct, low = s.direct;
    for (int64_t k = 0; k < int64_t(s.node_pixel.size()); ++k) {
        const size_t z = size_t(s.node_pixel[k] / int64_t(s.plane));
        const size_t i = size_t(s.node_pixel[k] % int64_t(s.plane));
        const double v = z < potentials.size() && i < potentials[z].size() ? potentials[z][i] : 0.0;
        high += s.to_high[k] * (1.0 - v);
        low += s.to_low[k] * v;
    }
    return currents_to_result(high, low, s.terminal_scale());
}

Terminal_Solve_Result Terminal_Potential_Solver::solve(Potential_Grid& potentials, double tolerance,
                                                      int64_t max_iterations,
                                                      const std::function<bool(int64_t, double)>& keep_going) {
    Impl& s = *impl_;
    const int64_t n = s.levels.front().n;
    const int full_team =
        forced_threads_ > 0 ? forced_threads_ : shared_machine_team(std::max(1, omp_get_max_threads()));
    s.team = full_team;
    std::vector<double> x(n), r(n), z(n), p(n), q(n);
    const std::vector<double>& b = s.to_high;  // the high terminal's pull on its neighbours
    for (int64_t k = 0; k < n; ++k) {
        const size_t zl = size_t(s.node_pixel[k] / int64_t(s.plane));
        const size_t i = size_t(s.node_pixel[k] % int64_t(s.plane));
        const double v = potentials[zl][i];
        x[k] = std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.5;
    }
    const Level& L0 = s.levels.front();

    // Residual current of every unknown and the terminal currents, in one pass.
    struct Sums {
        double abs_residual, high, low;
    };
    auto residual_and_currents = [&]() {
        double ar = 0.0, hi = s.direct, lo = s.direct;
        const int nt = s.threads(n);
#pragma omp parallel for schedule(static) num_threads(nt) if (nt > 1) reduction(+ : ar, hi, lo)
        for (int64_t k = 0; k < n; ++k) {
            ar += std::abs(r[k]);
            hi += s.to_high[k] * (1.0 - x[k]);
            lo += s.to_low[k] * x[k];
        }
        return Sums{ar, hi, lo};
    };
    auto dot = [&](const std::vector<double>& u, const std::vector<double>& v) {
        double sum = 0.0;
        const int nt = s.threads(n);
#pragma omp parallel for schedule(static) num_threads(nt) if (nt > 1) reduction(+ : sum)
        for (int64_t k = 0; k < n; ++k) sum += u[k] * v[k];
        return sum;
    };

    s.apply(L0, x, q);
    for (int64_t k = 0; k < n; ++k) r[k] = b[k] - q[k];
    Sums sums = residual_and_currents();
    const double first = std::max(sums.abs_residual, 1e-300);
    auto goal = [&](const Sums& now) {
        const double current = 0.5 * (std::abs(now.high) + std::abs(now.low));
        // Without a current (terminals not joined) the residual is measured against the start.
        return current > 0.0 ? tolerance * current : tolerance * 1e-6 * first;
    };
    auto progress_of = [&](const Sums& now) {
        const double g = goal(now);
        if (now.abs_residual <= g) return 1.0;
        if (first <= g) return 0.0;
        return std::clamp(std::log(first / now.abs_residual) / std::log(first / g), 0.0, 1.0);
    };

    Terminal_Solve_Result result;
    int64_t i = 0;
    bool converged = n == 0 || sums.abs_residual <= goal(sums);
    double rz = 0.0;
    // The thread count is chosen by timing: one thread runs an iteration, and when that took
    // long enough for threads to pay, the full team runs the next; the faster keeps going, and
    // the choice is made again every 64 iterations. On a machine whose cores are busy with other
    // work a team waits at every pass for its slowest member, and is then left out.
    const bool probing = forced_threads_ == 0 && full_team > 1 && s.threads(n) > 1;
    constexpr double worth_a_team = 0.04;  // seconds per iteration on one thread
    double time_team = -1.0, time_single = -1.0;
    if (probing) s.team = 1;
    for (; !converged && i < max_iterations; ++i) {
        if (!keep_going(i, progress_of(sums))) {
            result.cancelled = true;
            break;
        }
        const int64_t phase = i % 64;
        if (probing) {
            if (phase == 0) {
                s.team = 1;
                time_team = -1.0;
            } else if (phase == 1) {
                s.team = time_single > worth_a_team ? full_team : 1;
            } else {
                s.team = time_team >= 0.0 && time_team < 0.8 * time_single ? full_team : 1;
            }
        }
        const auto start = std::chrono::steady_clock::now();
        s.precondition(r, z);
        const double rz_new = dot(r, z);
        if (i == 0 || rz == 0.0) {
            p = z;
        } else {
            const double beta = rz_new / rz;
            const int nt = s.threads(n);
#pragma omp parallel for schedule(static) num_threads(nt) if (nt > 1)
            for (int64_t k = 0; k < n; ++k) p[k] = z[k] + beta * p[k];
        }
        rz = rz_new;
        s.apply(L0, p, q);
        const double pq = dot(p, q);
        if (!(pq > 0.0) || !std::isfinite(pq)) break;  // nothing left to gain in double precision
        const double alpha = rz / pq;
        {
            const int nt = s.threads(n);
#pragma omp parallel for schedule(static) num_threads(nt) if (nt > 1)
            for (int64_t k = 0; k < n; ++k) {
                x[k] += alpha * p[k];
                r[k] -= alpha * q[k];
            }
        }
        sums = residual_and_currents();
        converged = sums.abs_residual <= goal(sums);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (probing && phase == 0) time_single = seconds;
        // Every team iteration is timed: one that was not clearly faster than a single thread
        // sends the rest of the round back to one thread.
        if (probing && phase >= 1 && s.team > 1) time_team = std::max(time_team, seconds);
    }
    for (int64_t k = 0; k < n; ++k) {
        const size_t zl = size_t(s.node_pixel[k] / int64_t(s.plane));
        const size_t pi = size_t(s.node_pixel[k] % int64_t(s.plane));
        potentials[zl][pi] = static_cast<float>(x[k]);
    }
    for (int32_t zl = 0; zl < s.layers; ++zl) {
        if (s.node[zl].empty()) continue;
        const auto& roles = s.roles[zl];
        if (potentials[zl].size() < s.plane || roles.size() < s.plane) continue;
        for (size_t pi = 0; pi < s.plane; ++pi)
            if (roles[pi] != Pixel_Role::free) potentials[zl][pi] = roles[pi] == Pixel_Role::high ? 1.0f : 0.0f;
    }
    s.solution = std::move(x);
    Terminal_Solve_Result out = currents_to_result(sums.high, sums.low, s.terminal_scale());
    out.converged = converged;
    out.cancelled = result.cancelled;
    out.iterations = i;
    return out;
}
