#include "inductance_matrices.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "debug_output.h"
#include "inductance_mutual.h"
#include "inductance_simulation.h"

namespace {

bool invalid(double v) { return v == 0.0 || std::isnan(v); }

constexpr double kMu0 = 1.2566370614359173e-6;

// The tables of one tree list that are asked for: the matrix of mutual inductances and the
// delay-binned matrix (delay step dt > 0). One walk per unordered pair of trees gives both
// orders of both, the same values as a walk per entry and table. The trees are laid out for
// walking in blocks (below); all pairs of all blocks are spread over the threads in one loop,
// those of the longest rows first, so that no thread waits for the others at the end of a block.
// `job` gets one progress step per row of each table, when the last pair of the row is done.
struct Pair_Tables {
    std::vector<std::vector<double>> matrix;
    std::vector<std::vector<std::vector<double>>> delay;
};

// The walk trees of a whole list would take more memory than the trees themselves (they keep
// each leaf's centre and edge): the list is cut into blocks of consecutive trees whose walk
// trees take at most a 24th of what the trees hold (at least 12 MB). A block's walk trees
// are laid out when a pair first needs them and given back when its last pair is done; the
// pairs are walked in the order of their blocks, so that only the rows' block and the one or
// two blocks the threads are at are laid out at a time, on any number of threads: the walks add
// about an eighth to the trees' memory. A block is
// laid out once for itself and once for each earlier block it pairs with; a layout costs about
// one walk over the tree, little beside the pair walks.
std::vector<std::pair<size_t, size_t>> walk_blocks(const std::vector<Bin_Octree>& trees, size_t n, size_t block_bytes,
                                                   std::vector<size_t>& nodes) {
    nodes.assign(n, 0);
    const int64_t count = static_cast<int64_t>(n);
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t i = 0; i < count; ++i) nodes[static_cast<size_t>(i)] = walk_tree_nodes(trees[static_cast<size_t>(i)]);
    size_t held = 0;
    for (size_t i = 0; i < n; ++i) held += trees[i].memory_bytes();
    const size_t limit = block_bytes > 0 ? block_bytes : std::max<size_t>(size_t{32} << 20, held / 8);
    std::vector<std::pair<size_t, size_t>> blocks;
    size_t in_block = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t bytes = Walk_Tree::bytes_for(nodes[i]);
        if (blocks.empty() || (in_block > 0 && in_block + bytes > limit)) blocks.emplace_back(i, i), in_block = 0;
        blocks.back().second = i + 1;
        in_block += bytes;
    }
    return blocks;
}

// The walk trees of one block for the pairs that need them, in one piece of memory (huge pages:
// a walk over two trees jumps about in them): each laid out by the first thread that asks for it
// (the others that ask wait for it), all given back when the last of `uses` pairs is done.
class Shared_Block {
public:
    Shared_Block(const std::vector<Bin_Octree>& trees, const std::vector<size_t>& nodes, size_t first, size_t end,
                 size_t uses)
        : trees_(&trees), nodes_(&nodes), first_(first), offset_(end - first + 1, 0), walk_(end - first),
          locks_(end - first), uses_(uses) {
        for (size_t k = 0; k + first < end; ++k) offset_[k + 1] = offset_[k] + Walk_Tree::bytes_for(nodes[first + k]);
    }
    const Walk_Tree& get(size_t t) {
        std::call_once(mapped_, [&] { memory_ = make_walk_memory(offset_.back()); });
        const size_t k = t - first_;
        std::lock_guard<std::mutex> hold(locks_[k]);
        if (!walk_[k])
            walk_[k] = std::make_unique<Walk_Tree>((*trees_)[t], (*nodes_)[t], memory_,
                                                   walk_memory_start(*memory_) + offset_[k]);
        return *walk_[k];
    }
    // One pair is done with the block.
    void release() {
        if (uses_.fetch_sub(1) != 1) return;
        for (std::unique_ptr<Walk_Tree>& w : walk_) w.reset();
        memory_.reset();
    }

private:
    const std::vector<Bin_Octree>* trees_;
    const std::vector<size_t>* nodes_;
    size_t first_;
    std::vector<size_t> offset_;
    std::once_flag mapped_;
    std::shared_ptr<const Walk_Memory> memory_;
    std::vector<std::unique_ptr<Walk_Tree>> walk_;
    std::vector<std::mutex> locks_;
    std::atomic<size_t> uses_;
};

Pair_Tables pair_tables(const std::vector<Bin_Octree>& trees, size_t n, bool matrix, double dt,
                        Threadable_Object* job, size_t block_bytes) {
    Pair_Tables t;
    const bool delays = dt > 0;
    if (matrix) t.matrix.assign(n, std::vector<double>(n, 0.0));
    if (delays) t.delay.assign(n, std::vector<std::vector<double>>(n));
    const std::optional<Delay_Bin_Table> table = delays ? std::optional<Delay_Bin_Table>(dt) : std::nullopt;
    std::vector<std::atomic<size_t>> left(n);
    for (size_t a = 0; a < n; ++a) left[a] = n - a;
    std::vector<size_t> nodes;
    const std::vector<std::pair<size_t, size_t>> blocks = walk_blocks(trees, n, block_bytes, nodes);
    // Pairs (a, b), a <= b, by block pair (I, J), I <= J, and within one by row: the first pairs
    // are those of the longest rows. A pair walks the trees of block I (its rows') and of J.
    struct Pair {
        size_t a, b, rows, columns;
    };
    std::vector<Pair> pairs;
    std::vector<size_t> row_uses(blocks.size(), 0);
    std::vector<std::pair<size_t, size_t>> column_blocks;  // (J, pairs) per block pair with J > I
    for (size_t I = 0; I < blocks.size(); ++I) {
        const auto [first_a, end_a] = blocks[I];
        for (size_t J = I; J < blocks.size(); ++J) {
            const auto [first_b, end_b] = blocks[J];
            const size_t before = pairs.size();
            for (size_t a = first_a; a < end_a; ++a)
                for (size_t b = std::max(a, first_b); b < end_b; ++b)
                    pairs.push_back({a, b, I, J == I ? SIZE_MAX : column_blocks.size()});
            row_uses[I] += pairs.size() - before;
            if (J != I) column_blocks.emplace_back(J, pairs.size() - before);
        }
    }
    std::vector<std::unique_ptr<Shared_Block>> rows(blocks.size()), columns(column_blocks.size());
    for (size_t I = 0; I < blocks.size(); ++I)
        rows[I] = std::make_unique<Shared_Block>(trees, nodes, blocks[I].first, blocks[I].second, row_uses[I]);
    for (size_t c = 0; c < column_blocks.size(); ++c) {
        const auto [J, uses] = column_blocks[c];
        columns[c] = std::make_unique<Shared_Block>(trees, nodes, blocks[J].first, blocks[J].second, uses);
    }
    const int64_t pair_count = static_cast<int64_t>(pairs.size());
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t p = 0; p < pair_count; ++p) {
        const Pair& q = pairs[static_cast<size_t>(p)];
        const size_t a = q.a, b = q.b;
        Shared_Block& row = *rows[q.rows];
        Shared_Block& column = q.columns == SIZE_MAX ? row : *columns[q.columns];
        Pair_Field_Sums s = pair_field_sums(row.get(a), column.get(b), table ? &*table : nullptr);
        if (&column != &row) column.release();
        row.release();
        if (matrix) {
            t.matrix[a][b] = s.first_second / kMu0;
            t.matrix[b][a] = s.second_first / kMu0;
            if (a == b) debug_out() << t.matrix[a][a] << " get_mutual_inductance" << std::endl;
        }
        if (delays) {
            for (double& x : s.delay) x = x * 2.0 / kMu0;
            t.delay[b][a] = s.delay;
            t.delay[a][b] = std::move(s.delay);
        }
        if (left[a].fetch_sub(1) == 1 && job != nullptr) job->progress.fetch_add((matrix ? 1 : 0) + (delays ? 1 : 0));
    }
    return t;
}

}  // namespace

std::vector<std::vector<double>> fix_matrix(std::vector<std::vector<double>> m) {
    const size_t r = m.size();
    for (size_t i = 0; i < r; ++i) {
        for (size_t j = 0; j < m[i].size(); ++j) {
            if (!invalid(m[i][j])) continue;
            if (i != j) {
                m[i][j] = 0.0;
                continue;
            }
            for (size_t k = 0; k < r; ++k) {
                if (k < m[k].size() && !invalid(m[k][k])) {
                    debug_out() << "Fixing " << i << " " << j << std::endl;
                    m[i][i] = m[k][k];
                    break;
                }
            }
        }
    }
    return m;
}

int32_t find_step_index(const std::vector<double>& values, double x) {
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] == x) return static_cast<int32_t>(i);
    return -1;
}

std::vector<std::vector<double>> Inductance_Simulation::get_inductance_matrix(bool eddy,
                                                                              Threadable_Object* job) {
    debug_out() << "get_inductance_matrix" << std::endl;
    eddy_matrix = fix_matrix(eddy_matrix);
    free_matrix = fix_matrix(free_matrix);
    std::vector<std::vector<double>>& cache = eddy ? eddy_matrix : free_matrix;
    if (!cache.empty()) return cache;

    const std::vector<Bin_Octree>& trees = eddy ? eddy_trees : free_trees;
    const size_t n = std::min(free_trees.size(), trees.size());
    cache = fix_matrix(pair_tables(trees, n, true, 0.0, job, walk_block_bytes).matrix);
    return cache;
}

void Inductance_Simulation::fill_pair_caches(double dt, Threadable_Object* job) {
    if (free_matrix.empty()) get_inductance_matrix(false, job);
    // The eddy matrix and the delay-binned one walk the same pairs of eddy trees.
    const bool need_matrix = eddy_matrix.empty();
    const bool need_delay = dt > 0 && find_step_index(delay_matrix_steps, dt) < 0;
    if (!need_matrix || !need_delay) return;
    const size_t n = std::min(free_trees.size(), eddy_trees.size());
    Pair_Tables t = pair_tables(eddy_trees, n, true, dt, job, walk_block_bytes);
    eddy_matrix = fix_matrix(std::move(t.matrix));
    delay_matrices.push_back(std::move(t.delay));
    delay_matrix_steps.push_back(dt);
}

std::vector<std::vector<std::vector<double>>> Inductance_Simulation::get_inductance_matrix_binned_by_dist(
    double dt, Threadable_Object* job) {
    debug_out() << "get_inductance_matrix_binned_by_dist dt " << dt << std::endl;
    const int32_t k = find_step_index(delay_matrix_steps, dt);
    if (k >= 0) return delay_matrices[static_cast<size_t>(k)];
    const size_t n = std::min(free_trees.size(), eddy_trees.size());
    std::vector<std::vector<std::vector<double>>> result;
    if (dt > 0) {
        result = pair_tables(eddy_trees, n, false, dt, job, walk_block_bytes).delay;
    } else {
        // A step of 0 or less (or not a number) puts every pair in the last bins: the plain walk.
        result.assign(n, std::vector<std::vector<double>>(n));
        for (size_t o = 0; o < n; ++o) {
            for (size_t j = 0; j < n; ++j) result[o][j] = get_mutual_inductance_by_delay(eddy_trees[o], eddy_trees[j], dt);
            if (job != nullptr) job->progress.fetch_add(1);
        }
    }
    delay_matrices.push_back(result);
    delay_matrix_steps.push_back(dt);
    return result;
}

std::vector<double> Inductance_Simulation::get_self_inductances(bool eddy) {
    if (self_inductances_valid) return self_inductances;
    const std::vector<Bin_Octree>& trees = eddy ? eddy_trees : free_trees;
    std::vector<double> result{0.0};
    for (size_t i = 1; i < trees.size(); ++i)
        result.push_back(std::fabs(trees[i].get_mutual_inductance(trees[i], 0.0)));
    self_inductances = result;
    self_inductances_valid = true;
    return result;
}

double Inductance_Simulation::get_total_inductance(Inductance_Simulation& other, bool eddy) {
    for (const precalculated_total_inductance& t : total_inductances)
        if (t.bin == 0 && t.eddy == eddy) return t.value;
    const std::vector<Bin_Octree>& L = eddy ? eddy_trees : free_trees;
    const std::vector<Bin_Octree>& L2 = eddy ? other.eddy_trees : other.free_trees;
    const bool same_job = &other == this;
    double total = 0.0;
    const int64_t n = static_cast<int64_t>(L.size());
    // Rows beyond the other job's list would read past it: the pairs need both trees.
    const int64_t columns = std::min<int64_t>(n, static_cast<int64_t>(L2.size()));
    // The progress dots are for the developer; a quiet run takes no lock for them.
    const bool dots = verbose_output();
    // The trees laid out for walking once each; a tree with itself needs no layout.
    const std::vector<std::unique_ptr<Walk_Tree>> walk_l = make_walk_trees(L, static_cast<size_t>(n), 1);
    const std::vector<std::unique_ptr<Walk_Tree>> walk_other =
        same_job ? std::vector<std::unique_ptr<Walk_Tree>>{} : make_walk_trees(L2, static_cast<size_t>(columns), 1);
    const std::vector<std::unique_ptr<Walk_Tree>>& walk_l2 = same_job ? walk_l : walk_other;
    if (n >= 2) {
#pragma omp parallel for schedule(static)
        for (int64_t i = 1; i < n; ++i) {
            if (dots) {
#pragma omp critical
                debug_out() << "." << std::flush;
            }
            double row_sum = 0.0;
            for (int64_t j = 1; j < columns; ++j) {
                const size_t a = static_cast<size_t>(i), b = static_cast<size_t>(j);
                double f = same_job && a == b ? L[a].get_mutual_inductance(L[a], 0.0)
                                              : mutual_inductance(*walk_l[a], *walk_l2[b]);
                if (i == j && same_job) f = -f;
                row_sum += f;
#pragma omp critical
                total += f;
            }
#pragma omp critical
            total_inductances.push_back({static_cast<uint64_t>(i), eddy, row_sum});
        }
    }
    total_inductances.push_back({0, eddy, total});
    return total;
}

double Inductance_Simulation::get_bin_mutual_inductance(uint8_t i, const Inductance_Simulation& other,
                                                        uint8_t j, bool eddy) const {
    const std::vector<Bin_Octree>& L = eddy ? eddy_trees : free_trees;
    const std::vector<Bin_Octree>& L2 = eddy ? other.eddy_trees : other.free_trees;
    if (i >= L.size() || j >= L2.size()) return 0.0;
    return L[i].get_mutual_inductance(L2[j], 0.0);
}
