#include "sparse_lu.h"

#include <klu.h>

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

void Sparse_LU::clear() { state->free_slots(); }

bool Sparse_LU::factor(size_t slot, const double* a, size_t n) {
    if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw std::length_error("a system of " + std::to_string(n) + " unknowns is too large for the sparse solver");
    // The rows of the dense matrix, read in its own order, are the compressed columns of its
    // transpose: KLU factors that, and its transposed solve gives A x = b. The pattern is compared
    // with the analysed one.
    std::vector<int32_t> starts(n + 1, 0), columns;
    values.clear();
    for (size_t r = 0; r < n; ++r) {
        const double* row = a + r * n;
        for (size_t c = 0; c < n; ++c) {
            if (row[c] == 0.0) continue;
            columns.push_back(static_cast<int32_t>(c));
            values.push_back(row[c]);
        }
        starts[r + 1] = static_cast<int32_t>(columns.size());
    }
    if (!state->symbolic || n != size || starts != row_starts || columns != column_indices) {
        state->free_slots();
        if (state->symbolic) klu_free_symbolic(&state->symbolic, &state->common);
        row_starts = std::move(starts);
        column_indices = std::move(columns);
        size = n;
        state->symbolic = klu_analyze(static_cast<int32_t>(n), row_starts.data(), column_indices.data(), &state->common);
        if (!state->symbolic) return false;
    }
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
