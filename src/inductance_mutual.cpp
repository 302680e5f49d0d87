#include "inductance_mutual.h"
#include "target_clones.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <map>
#include <new>
#include <utility>

#include <sys/mman.h>

#include "debug_output.h"
#include "largest_double.h"

namespace {

constexpr double kMu0 = 1.2566370614359173e-6;
constexpr double kCubicMetresPerCubicInch = 1.6387064e-5;
constexpr double kInch = 0.0254;
constexpr double kSpeedOfLight = 299792458.0;

// Cell pairs in walk order, handed on a block at a time: a term can work out what does not
// depend on the order for a whole block at once (vector instructions, no chain from one cell
// to the next) and then add up in walk order.
struct Cell_Block {
    static constexpr size_t kSize = 64;
    size_t n = 0;
    // Per cell pair: the product of the summed fields, the smaller edge, the centres' midpoint.
    alignas(64) double C[kSize];
    alignas(64) double w[kSize];
    alignas(64) double x[kSize];
    alignas(64) double y[kSize];
    alignas(64) double z[kSize];
};

template <class Block_Term>
class Cell_Sink {
public:
    explicit Cell_Sink(Block_Term& term) : term_(term) {}
    void add(double C, double w, const V3d& M) {
        const size_t i = block_.n;
        block_.C[i] = C;
        block_.w[i] = w;
        block_.x[i] = M.x;
        block_.y[i] = M.y;
        block_.z[i] = M.z;
        if (++block_.n == Cell_Block::kSize) finish();
    }
    void finish() {
        if (block_.n > 0) term_(block_);
        block_.n = 0;
    }

private:
    Block_Term& term_;
    Cell_Block block_;
};

// A term of one cell pair at a time.
template <class Cell_Term>
struct Each_Cell {
    Cell_Term term;
    void operator()(const Cell_Block& b) {
        for (size_t i = 0; i < b.n; ++i) term(b.C[i], b.w[i], V3d(b.x[i], b.y[i], b.z[i]));
    }
};
template <class Cell_Term>
Each_Cell<Cell_Term> each_cell(Cell_Term term) {
    return {term};
}

// Walks two trees over the same root cube together. Only children of the same octant are
// paired, so every leaf pair is two co-located cells, one inside the other. The term gets
// the pairs with both summed fields, the smaller edge and the midpoint of the centres.
// Where one side of a pair is a leaf, the cells are that leaf with each leaf of the other
// side's subtree in turn: one run of its leaf list, in the order a walk down it visits them.
template <class Block_Term>
void walk_cell_pairs(const Walk_Tree& A, const Walk_Tree& B, Block_Term&& term) {
    using Leaf = Walk_Tree::Leaf;
    Cell_Sink sink(term);
    auto pair_term = [&](const Leaf& a, const Leaf& b) {
        sink.add(V3d::dot(a.field, b.field), std::min(a.size, b.size), (a.center + b.center) * 0.5);
    };
    // A tree with itself pairs every leaf with itself.
    if (&A == &B) {
        for (const Leaf* a = A.leaves(); a != A.leaves() + A.leaf_count(); ++a) pair_term(*a, *a);
        sink.finish();
        return;
    }
    auto leaves_below = [](const Walk_Tree& t, int32_t n) {
        const Walk_Tree::Node& node = t.nodes()[n];
        return std::pair{t.leaves() + node.first_leaf, t.leaves() + t.nodes()[node.end].first_leaf};
    };
    thread_local std::vector<std::pair<int32_t, int32_t>> stack;
    stack.assign(1, {0, 0});
    while (!stack.empty()) {
        const auto [na, nb] = stack.back();
        stack.pop_back();
        const bool leaf_a = A.nodes()[na].end == na + 1;
        const bool leaf_b = B.nodes()[nb].end == nb + 1;
        if (leaf_a) {
            const Leaf& a = *leaves_below(A, na).first;
            const auto [first, last] = leaves_below(B, nb);
            for (const Leaf* b = first; b != last; ++b) pair_term(a, *b);
        } else if (leaf_b) {
            const Leaf& b = *leaves_below(B, nb).first;
            const auto [first, last] = leaves_below(A, na);
            for (const Leaf* a = first; a != last; ++a) pair_term(*a, b);
        } else {
            const Walk_Tree::Children& ca = A.children(A.nodes()[na]);
            const Walk_Tree::Children& cb = B.children(B.nodes()[nb]);
            for (size_t k = 0; k < 8; ++k) stack.emplace_back(ca[k], cb[k]);
        }
    }
    sink.finish();
}

// The leaves of a tree below node k in walk order, each with the field summed from the root.
template <class Visit>
void visit_leaves(const Bin_Octree& tree, size_t k, const V3d& field, Visit& visit) {
    const int32_t first = tree.first_child[k];
    if (first < 0) {
        visit(field, tree.center(k), tree.node_size(static_cast<int64_t>(k)));
        return;
    }
    for (int32_t c = 7; c >= 0; --c) {
        const size_t child = static_cast<size_t>(first + c);
        visit_leaves(tree, child, field + tree.b_field[child], visit);
    }
}

// The same walk over two trees as they are stored; a tree with itself needs no layout.
template <class Block_Term>
void walk_cell_pairs(const Bin_Octree& A, const Bin_Octree& B, Block_Term&& term) {
    if (&A == &B) {
        Cell_Sink sink(term);
        auto self_term = [&](const V3d& field, const V3d& center, double size) {
            sink.add(V3d::dot(field, field), size, (center + center) * 0.5);
        };
        visit_leaves(A, 0, A.b_field[0], self_term);
        sink.finish();
        return;
    }
    // The walk of the laid-out trees on the trees themselves, in the same order with the same
    // sums, so that a single walk needs no layout (which would take more memory than the two
    // trees, on every thread that walks).
    Cell_Sink sink(term);
    struct Entry {
        int64_t a;
        V3d field_a;
        int64_t b;
        V3d field_b;
    };
    thread_local std::vector<Entry> stack;
    stack.assign(1, {0, A.b_field[0], 0, B.b_field[0]});
    while (!stack.empty()) {
        const Entry e = stack.back();
        stack.pop_back();
        const int32_t ca = A.first_child[static_cast<size_t>(e.a)], cb = B.first_child[static_cast<size_t>(e.b)];
        if (ca < 0) {
            const V3d centre = A.center(e.a);
            const double size = A.node_size(e.a);
            auto with_a = [&](const V3d& field, const V3d& c, double s) {
                sink.add(V3d::dot(e.field_a, field), std::min(size, s), (centre + c) * 0.5);
            };
            visit_leaves(B, static_cast<size_t>(e.b), e.field_b, with_a);
        } else if (cb < 0) {
            const V3d centre = B.center(e.b);
            const double size = B.node_size(e.b);
            auto with_b = [&](const V3d& field, const V3d& c, double s) {
                sink.add(V3d::dot(field, e.field_b), std::min(s, size), (c + centre) * 0.5);
            };
            visit_leaves(A, static_cast<size_t>(e.a), e.field_a, with_b);
        } else {
            for (int32_t k = 0; k < 8; ++k)
                stack.push_back({ca + k, e.field_a + A.b_field[static_cast<size_t>(ca + k)], cb + k,
                                 e.field_b + B.b_field[static_cast<size_t>(cb + k)]});
        }
    }
    sink.finish();
}

double cell_volume(double w) { return w * w * w * kCubicMetresPerCubicInch; }

// A cell pair's share of the mutual sum: field product C, cell volume and edge w, distance F
// of the cell from the anchor it is weighted from.
double weighted_cell_term(double C, double volume, double w, double F) {
    return C * volume * (1.0 + 0.25 * w * w / (F * F + w * w));
}

// The part of the mutual sum that does not depend on the order, for a block: per cell its
// distance from the anchor and its weighted term. Built for the wider vector units as well,
// used where the processor has them: the same operations lane by lane, so the same values.
[[KORVEL_TARGET_CLONES("avx2", "default")]] void mutual_terms(const Cell_Block& b, const V3d& anchor,
                                                                    double* __restrict F, double* __restrict t) {
    for (size_t i = 0; i < b.n; ++i) {
        F[i] = V3d(b.x[i] - anchor.x, b.y[i] - anchor.y, b.z[i] - anchor.z).length();
        t[i] = weighted_cell_term(b.C[i], cell_volume(b.w[i]), b.w[i], F[i]);
    }
}

// The mutual sum from one anchor, leaving out the cells closer than `radius` to it.
struct Mutual_Term {
    V3d anchor;
    double radius = 0.0;
    double sum = 0.0;
    void operator()(const Cell_Block& b) {
        alignas(64) double F[Cell_Block::kSize], t[Cell_Block::kSize];
        mutual_terms(b, anchor, F, t);
        // The sum in a local while the block is added (the compiler keeps it in a register).
        double s = sum;
        for (size_t i = 0; i < b.n; ++i)
            if (F[i] >= radius) s += t[i];
        sum = s;
    }
};

template <class Path_Term>
std::vector<Delay_Bin> detour_walk(const Bin_Octree& A, const Bin_Octree& B,
                                   const std::vector<double>& permittivities,
                                   const std::vector<double>& thicknesses, bool skip_tiny,
                                   Path_Term factor) {
    const std::vector<Dielectric_Layer> layers = make_dielectric_layers(permittivities, thicknesses);
    double R = electrical_distance(A.anchor, B.anchor, layers, 0.0);
    if (R < 1e-9) R = 0.001;
    std::vector<Delay_Bin> bins;
    bins.reserve(64);
    walk_cell_pairs(A, B, each_cell([&](double C, double w, const V3d& M) {
        const double J = C * cell_volume(w) / kMu0;
        if (skip_tiny && std::fabs(J) <= 1e-25) return;
        const double P = electrical_distance(A.anchor, M, layers, 0.0);
        const double Q = electrical_distance(B.anchor, M, layers, 0.0);
        const size_t bin = ratio_bin_index(P + Q, R);
        if (bins.size() < bin + 1) bins.resize(bin + 1);
        Delay_Bin& db = bins[bin];
        db.value += J * factor(P, Q, w);
        const double delay = (P + Q) * kInch / kSpeedOfLight;
        db.min_delay = std::min(db.min_delay, delay);
        db.max_delay = std::max(db.max_delay, delay);
    }));
    return bins;
}

}  // namespace

constexpr size_t kHugePage = size_t{2} << 20;

// Memory for walk trees, in huge pages where the system gives them: a tree is written once
// straight through, and taking its memory a 4 KiB page at a time (a fault each) costs many
// times more than building it. Less than half a huge page keeps small pages: a huge page
// would hold 2 MiB for it, and a run with thousands of small bins would take gigabytes for
// trees of a few kilobytes.
class Walk_Memory {
public:
    explicit Walk_Memory(size_t bytes) {
        const bool huge = bytes >= kHugePage / 2;
        constexpr size_t kPage = 4096;
        mapped_ = huge ? (bytes + kHugePage - 1) / kHugePage * kHugePage + kHugePage : (bytes + kPage - 1) / kPage * kPage;
        mapping_ = mmap(nullptr, std::max<size_t>(mapped_, 1), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping_ == MAP_FAILED) throw std::bad_alloc();
        start_ = static_cast<char*>(mapping_);
        if (!huge) return;
        const uintptr_t start = (reinterpret_cast<uintptr_t>(mapping_) + kHugePage - 1) / kHugePage * kHugePage;
        start_ = reinterpret_cast<char*>(start);
        madvise(start_, mapped_ - (start - reinterpret_cast<uintptr_t>(mapping_)), MADV_HUGEPAGE);
    }
    ~Walk_Memory() { munmap(mapping_, std::max<size_t>(mapped_, 1)); }
    Walk_Memory(const Walk_Memory&) = delete;
    Walk_Memory& operator=(const Walk_Memory&) = delete;
    char* start() const { return start_; }

private:
    void* mapping_ = nullptr;
    size_t mapped_ = 0;
    char* start_ = nullptr;
};

namespace {

size_t whole_lines(size_t bytes) { return (bytes + 63) / 64 * 64; }

// The nodes of a tree reached from its root (pruning leaves nodes in the vectors unreached).
size_t reached_nodes(const Bin_Octree& tree) {
    size_t n = 0;
    std::vector<int32_t> stack{0};
    while (!stack.empty()) {
        const int32_t k = stack.back();
        stack.pop_back();
        ++n;
        const int32_t first = tree.first_child[static_cast<size_t>(k)];
        if (first >= 0)
            for (int32_t c = 0; c < 8; ++c) stack.push_back(first + c);
    }
    return n;
}

}  // namespace

// A tree of n nodes has at most n / 8 inner nodes and n / 8 * 7 + 1 leaves.
size_t Walk_Tree::bytes_for(size_t n) {
    return whole_lines((n + 1) * sizeof(Node)) + whole_lines((n / 8 + 1) * sizeof(Children)) +
           whole_lines((n / 8 * 7 + 1) * sizeof(Leaf));
}

Walk_Tree::Walk_Tree(const Bin_Octree& tree) : anchor(tree.anchor) {
    const size_t n = tree.node_count();
    auto memory = std::make_shared<const Walk_Memory>(bytes_for(n));
    char* at = memory->start();
    memory_ = std::move(memory);
    lay_out(tree, n, at);
}

Walk_Tree::Walk_Tree(const Bin_Octree& tree, size_t nodes, std::shared_ptr<const Walk_Memory> memory, char* at)
    : anchor(tree.anchor), memory_(std::move(memory)) {
    lay_out(tree, nodes, at);
}

void Walk_Tree::lay_out(const Bin_Octree& tree, size_t n, char* memory) {
    const size_t node_bytes = whole_lines((n + 1) * sizeof(Node));
    const size_t children_bytes = whole_lines((n / 8 + 1) * sizeof(Children));
    nodes_ = reinterpret_cast<Node*>(memory);
    children_ = reinterpret_cast<Children*>(memory + node_bytes);
    leaves_ = reinterpret_cast<Leaf*>(memory + node_bytes + children_bytes);
    add(tree, 0, tree.b_field[0]);
    nodes_[node_count_] = {static_cast<int32_t>(node_count_ + 1), static_cast<int32_t>(leaf_count_), -1};
}

Walk_Tree::~Walk_Tree() = default;

std::vector<std::unique_ptr<Walk_Tree>> make_walk_trees(const std::vector<Bin_Octree>& trees, size_t n,
                                                        size_t first) {
    std::vector<std::unique_ptr<Walk_Tree>> walk(n);
    const size_t end = std::min(n, trees.size());
    if (first >= end) return walk;
    std::vector<size_t> nodes(end, 0), offset(end + 1, 0);
    const int64_t begin = static_cast<int64_t>(first), stop = static_cast<int64_t>(end);
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t i = begin; i < stop; ++i) nodes[static_cast<size_t>(i)] = reached_nodes(trees[static_cast<size_t>(i)]);
    for (size_t i = first; i < end; ++i) offset[i + 1] = offset[i] + Walk_Tree::bytes_for(nodes[i]);
    const auto memory = std::make_shared<const Walk_Memory>(offset[end]);
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t i = begin; i < stop; ++i) {
        const size_t k = static_cast<size_t>(i);
        walk[k] = std::make_unique<Walk_Tree>(trees[k], nodes[k], memory, memory->start() + offset[k]);
    }
    return walk;
}

size_t walk_tree_nodes(const Bin_Octree& tree) { return reached_nodes(tree); }

std::shared_ptr<const Walk_Memory> make_walk_memory(size_t bytes) { return std::make_shared<const Walk_Memory>(bytes); }

char* walk_memory_start(const Walk_Memory& memory) { return memory.start(); }

void Walk_Tree::add(const Bin_Octree& tree, size_t k, const V3d& field) {
    const size_t self = node_count_++;
    nodes_[self].first_leaf = static_cast<int32_t>(leaf_count_);
    nodes_[self].children = -1;
    const int32_t first = tree.first_child[k];
    if (first < 0) {
        leaves_[leaf_count_++] = {field, tree.center(k), tree.node_size(static_cast<int64_t>(k))};
    } else {
        const size_t row = inner_count_++;
        nodes_[self].children = static_cast<int32_t>(row);
        for (int32_t c = 7; c >= 0; --c) {
            const size_t child = static_cast<size_t>(first + c);
            children_[row][static_cast<size_t>(c)] = static_cast<int32_t>(node_count_);
            add(tree, child, field + tree.b_field[child]);
        }
    }
    nodes_[self].end = static_cast<int32_t>(node_count_);
}

namespace {

// The delay of a path in steps of dt, as delay_bin_index works it out.
double delay_steps(double path_length, double dt) { return path_length * kInch / kSpeedOfLight / dt; }

}  // namespace

Delay_Bin_Table::Delay_Bin_Table(double dt) {
    // Per bin i the largest path whose delay is at most 2^i steps, found among the doubles
    // from 0 to the largest finite one, which are ordered as their bit patterns.
    for (size_t i = 0; i < longest_.size(); ++i) {
        const double limit = static_cast<double>(uint64_t{1} << i);
        longest_[i] = largest_double_where([&](double path) { return delay_steps(path, dt) <= limit; });
    }
}

int64_t Delay_Bin_Table::index(double path_length, int64_t guess) const {
    if (guess >= 0 && guess < 64 && path_length <= longest_[static_cast<size_t>(guess)] &&
        (guess == 0 || path_length > longest_[static_cast<size_t>(guess - 1)]))
        return guess;
    return index(path_length);
}

int64_t Delay_Bin_Table::index(double path_length) const {
    // Not a number and paths beyond the last bin's longest go to bin 64, as their delay does.
    if (!(path_length <= longest_.back())) return 64;
    return std::lower_bound(longest_.begin(), longest_.end(), path_length) - longest_.begin();
}

double mutual_field_sum(const Walk_Tree& a, const Walk_Tree& b, double radius) {
    Mutual_Term term{a.anchor, radius};
    walk_cell_pairs(a, b, term);
    return term.sum;
}

double mutual_inductance(const Walk_Tree& a, const Walk_Tree& b) { return mutual_field_sum(a, b, 0.0) / kMu0; }

double Bin_Octree::mutual_field_sum(const Bin_Octree& other, double radius) const {
    Mutual_Term term{anchor, radius};
    walk_cell_pairs(*this, other, term);
    return term.sum;
}

double Bin_Octree::get_mutual_inductance(const Bin_Octree& other, double radius) const {
    const double value = mutual_field_sum(other, radius) / kMu0;
    if (&other == this) {
        debug_out() << value << " get_mutual_inductance" << std::endl;
        if (value > 1) debug_out() << std::endl;
        debug_out() << std::endl;
    }
    return value;
}

std::vector<double> get_mutual_inductance_by_delay_sums(const Bin_Octree& a, const Bin_Octree& b,
                                                        double dt,
                                                        const std::vector<double>& permittivities,
                                                        const std::vector<double>& thicknesses) {
    const std::vector<Dielectric_Layer> layers = make_dielectric_layers(permittivities, thicknesses);
    std::vector<double> sums;
    walk_cell_pairs(a, b, each_cell([&](double C, double w, const V3d& M) {
        const double path = electrical_distance(a.anchor, M, layers, 0.0) +
                            electrical_distance(b.anchor, M, layers, 0.0);
        const size_t bin = static_cast<size_t>(delay_bin_index(path, dt));
        if (sums.size() < bin + 1) sums.resize(bin + 1, 0.0);
        sums[bin] += C * cell_volume(w);
    }));
    return sums;
}

namespace {

// The part of the pair sums that does not depend on the order, for a block: per cell both
// weighted terms, its field product times its volume and its path (vector units as above).
[[KORVEL_TARGET_CLONES("avx2", "default")]] void pair_terms(
    const Cell_Block& b, const V3d& anchor_a, const V3d& anchor_b, double* __restrict ta,
    double* __restrict tb, double* __restrict cv, double* __restrict path) {
    for (size_t i = 0; i < b.n; ++i) {
        const double w = b.w[i];
        const double volume = cell_volume(w);
        const double Fa = V3d(b.x[i] - anchor_a.x, b.y[i] - anchor_a.y, b.z[i] - anchor_a.z).length();
        const double Fb = V3d(b.x[i] - anchor_b.x, b.y[i] - anchor_b.y, b.z[i] - anchor_b.z).length();
        ta[i] = weighted_cell_term(b.C[i], volume, w, Fa);
        tb[i] = weighted_cell_term(b.C[i], volume, w, Fb);
        cv[i] = b.C[i] * volume;
        // electrical_distance without layers: the straight distance, 0 below 1e-12.
        path[i] = (Fa < 1e-12 ? 0.0 : Fa) + (Fb < 1e-12 ? 0.0 : Fb);
    }
}

// The sums of pair_field_sums. Cell pairs in walk order lie close, so the delay bin is tried
// first against the one before, and the running sum of that bin is kept at hand: each bin
// still adds its terms one by one in the walk's order.
struct Pair_Sums_Term {
    V3d anchor_a, anchor_b;
    const Delay_Bin_Table* delays = nullptr;
    std::vector<double>& delay;
    double first_second = 0.0, second_first = 0.0;
    int64_t bin = -1;  // the bin whose sum is held in bin_sum
    double bin_sum = 0.0;

    void operator()(const Cell_Block& b) {
        alignas(64) double ta[Cell_Block::kSize], tb[Cell_Block::kSize], cv[Cell_Block::kSize], path[Cell_Block::kSize];
        pair_terms(b, anchor_a, anchor_b, ta, tb, cv, path);
        // The sums in locals while the block is added (the compiler keeps them in registers).
        double ab = first_second, ba = second_first;
        for (size_t i = 0; i < b.n; ++i) {
            ab += ta[i];
            ba += tb[i];
        }
        first_second = ab;
        second_first = ba;
        if (delays == nullptr) return;
        double in_bin = bin_sum;
        for (size_t i = 0; i < b.n; ++i) {
            const int64_t k = delays->index(path[i], bin);
            if (k != bin) {
                bin_sum = in_bin;
                flush();
                const size_t j = static_cast<size_t>(k);
                if (delay.size() < j + 1) delay.resize(j + 1, 0.0);
                bin = k;
                in_bin = delay[j];
            }
            in_bin += cv[i];
        }
        bin_sum = in_bin;
    }
    void flush() {
        if (bin >= 0) delay[static_cast<size_t>(bin)] = bin_sum;
    }
};

}  // namespace

Pair_Field_Sums pair_field_sums(const Walk_Tree& a, const Walk_Tree& b, const Delay_Bin_Table* delays) {
    Pair_Field_Sums out;
    Pair_Sums_Term term{a.anchor, b.anchor, delays, out.delay};
    walk_cell_pairs(a, b, term);
    term.flush();
    out.first_second = term.first_second;
    out.second_first = term.second_first;
    return out;
}

std::vector<double> get_mutual_inductance_by_delay(const Bin_Octree& a, const Bin_Octree& b, double dt) {
    std::vector<double> v = get_mutual_inductance_by_delay_sums(a, b, dt, {}, {});
    for (double& x : v) x = x * 2.0 / kMu0;
    return v;
}

std::vector<Delay_Bin> get_delay_bin_fractions(const Bin_Octree& a, const Bin_Octree& b, double dt) {
    std::map<int64_t, Delay_Bin> bins;
    double total = 0.0;
    walk_cell_pairs(a, b, each_cell([&](double C, double w, const V3d& M) {
        const double path = (a.anchor - M).length() + (b.anchor - M).length();
        Delay_Bin& db = bins[delay_bin_index(path, dt)];
        const double term = C * cell_volume(w);
        db.value += term;
        total += term;
        db.min_delay = std::min(db.min_delay, path);
        db.max_delay = std::max(db.max_delay, path);
    }));
    if (bins.empty()) return {};
    std::vector<Delay_Bin> result(static_cast<size_t>(bins.rbegin()->first) + 1);
    const double scale = total == 0.0 ? 0.0 : 1.0 / total;
    for (auto& [i, db] : bins) {
        db.value *= scale;
        result[static_cast<size_t>(i)] = db;
    }
    return result;
}

std::vector<Delay_Bin> get_mutual_inductance_by_detour(const Bin_Octree& a, const Bin_Octree& b,
                                                       const std::vector<double>& permittivities,
                                                       const std::vector<double>& thicknesses) {
    return detour_walk(a, b, permittivities, thicknesses, true, [](double P, double Q, double w) {
        const double d = std::min(P, Q);
        return 1.0 + 0.25 * w * w / (d * d + w * w);
    });
}

std::vector<Delay_Bin> get_mutual_inductance_by_detour_mid(const Bin_Octree& a, const Bin_Octree& b,
                                                           const std::vector<double>& permittivities,
                                                           const std::vector<double>& thicknesses) {
    return detour_walk(a, b, permittivities, thicknesses, true, [](double P, double Q, double w) {
        const double d = (P + Q) / 2;
        return 1.0 + 0.25 * w * w / (d * d + w * w);
    });
}

std::vector<Delay_Bin> get_mutual_inductance_by_detour_plain(const Bin_Octree& a, const Bin_Octree& b,
                                                             const std::vector<double>& permittivities,
                                                             const std::vector<double>& thicknesses) {
    return detour_walk(a, b, permittivities, thicknesses, false,
                       [](double, double, double) { return 1.0; });
}

std::vector<Dielectric_Layer> make_dielectric_layers(const std::vector<double>& permittivities,
                                                     const std::vector<double>& thicknesses) {
    const size_t n = std::min(permittivities.size(), thicknesses.size());
    std::vector<Dielectric_Layer> layers(n);
    for (size_t i = 0; i < n; ++i) layers[i] = {thicknesses[i], permittivities[i]};
    return layers;
}

double electrical_distance(const V3d& a, const V3d& b, const std::vector<Dielectric_Layer>& layers,
                           double z0) {
    const double L = (b - a).length();
    if (L < 1e-12) return 0.0;
    if (layers.empty()) return L;
    const double zlo = std::min(a.z, b.z), zhi = std::max(a.z, b.z);
    const double span = zhi - zlo;
    double z = z0, weighted = 0.0, covered = 0.0;
    for (const Dielectric_Layer& layer : layers) {
        const double top = z + layer.thickness;
        const double lo = std::max(z, zlo), hi = std::min(top, zhi);
        if (hi > lo) {
            const double l = span >= 1e-9 ? (hi - lo) / span * L : L;
            weighted += std::sqrt(layer.permittivity) * l;
            covered += l;
        }
        z = top;
    }
    return L > covered ? weighted + (L - covered) : weighted;
}

int64_t delay_bin_index(double path_length, double dt) {
    const double t = path_length * kInch / kSpeedOfLight / dt;
    // Beyond 2^63 (or not a number) only the last bin is left.
    if (!(t <= 0x1p63)) return 64;
    int64_t i = 0;
    while (static_cast<double>(uint64_t{1} << i) < t) ++i;
    return i;
}

size_t ratio_bin_index(double a, double b) {
    if (b < 1e-12 || a <= b) return 0;
    const double r = std::log2(a / b);
    return static_cast<size_t>(std::min(r, 255.0));
}
