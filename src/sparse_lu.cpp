#include "sparse_lu.h"

#include <klu.h>

#include <cstring>
#include <limits>
#include <stdexcept>

struct Sparse_LU::State {
    klu_common common;
    klu_symbolic* symbolic = nullptr;
    std::vector<klu_numeric*> slots;

    State() { klu_defaults(&common); }
    ~State() {
        free_slots();
        if (symbolic) klu_free_symbolic(&symbolic, &common);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void free_slots() {
        for (klu_numeric*& n : slots)
            if (n) klu_free_numeric(&n, &common);
    }
};

Sparse_LU::Sparse_LU() : state(std::make_unique<State>()) {}
Sparse_LU::~Sparse_LU() = default;
Sparse_LU::Sparse_LU(const Sparse_LU&) : state(std::make_unique<State>()) {}
Sparse_LU& Sparse_LU::operator=(const Sparse_LU& other) {
    if (this != &other) {
        state = std::make_unique<State>();
        row_starts.clear();
        column_indices.clear();
        size = 0;
    }
    return *this;
}

bool Sparse_LU::factored(size_t slot) const { return slot < state->slots.size() && state->slots[slot] != nullptr; }

void Sparse_LU::clear() {
    state->free_slots();
    if (state->symbolic) klu_free_symbolic(&state->symbolic, &state->common);
    row_starts.clear();
    column_indices.clear();
    size = 0;
}

void Sparse_LU::clear_pattern(double* a) const {
    for (size_t r = 0; r < size; ++r)
        for (int32_t k = row_starts[r]; k < row_starts[r + 1]; ++k) a[r * size + static_cast<size_t>(column_indices[size_t(k)])] = 0.0;
}

bool Sparse_LU::factor(size_t slot, const double* a, size_t n) {
    if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw std::length_error("a system of " + std::to_string(n) + " unknowns is too large for the sparse solver");
    if (!has_pattern(n)) {
        // The rows of the dense matrix, read in its own order, are the compressed columns of its
        // transpose: KLU factors that, and its transposed solve gives A x = b.
        state->free_slots();
        if (state->symbolic) klu_free_symbolic(&state->symbolic, &state->common);
        row_starts.assign(n + 1, 0);
        column_indices.clear();
        for (size_t r = 0; r < n; ++r) {
            const double* row = a + r * n;
            size_t c = 0;
            // A row of a board's circuit holds a handful of entries among thousands: runs of
            // eight zeros are passed over at once (a negative zero counts as an entry, harmlessly).
            for (; c + 8 <= n; c += 8) {
                uint64_t bits[8];
                std::memcpy(bits, row + c, sizeof bits);
                if ((bits[0] | bits[1] | bits[2] | bits[3] | bits[4] | bits[5] | bits[6] | bits[7]) == 0) continue;
                for (size_t k = c; k < c + 8; ++k)
                    if (row[k] != 0.0) column_indices.push_back(static_cast<int32_t>(k));
            }
            for (; c < n; ++c)
                if (row[c] != 0.0) column_indices.push_back(static_cast<int32_t>(c));
            row_starts[r + 1] = static_cast<int32_t>(column_indices.size());
        }
        size = n;
        state->symbolic = klu_analyze(static_cast<int32_t>(n), row_starts.data(), column_indices.data(), &state->common);
        if (!state->symbolic) {
            clear();
            return false;
        }
    }
    values.resize(column_indices.size());
    for (size_t r = 0; r < n; ++r)
        for (int32_t k = row_starts[r]; k < row_starts[r + 1]; ++k)
            values[size_t(k)] = a[r * n + static_cast<size_t>(column_indices[size_t(k)])];
    if (slot >= state->slots.size()) state->slots.resize(slot + 1, nullptr);
    klu_numeric*& numeric = state->slots[slot];
    if (numeric) klu_free_numeric(&numeric, &state->common);
    numeric = klu_factor(row_starts.data(), column_indices.data(), values.data(), state->symbolic, &state->common);
    return numeric != nullptr;
}

bool Sparse_LU::solve(size_t slot, double* b) {
    if (!factored(slot)) return false;
    return klu_tsolve(state->symbolic, state->slots[slot], static_cast<int32_t>(size), 1, b, &state->common) != 0;
}
