/*
 * Pins the byte layout of Inductance_Simulation and Resistance records and how older versions of
 * them load. put encodes an object through write_with and get decodes through read_with, while the
 * expected bytes are assembled by hand from fixed-width pieces. Old records are also spelled out
 * by hand, since put writes the current version, 8 and 2 here.
 */
#include "persistence/solver_parts_archive.h"

#include <gtest/gtest.h>

#include "archive_io.h"
#include "byte_fixture.h"

namespace {

TEST(Inductance_Archive, DefaultJobIsVersionThenEmptyLists) {
    const Inductance_Simulation job;
    const std::string bytes = write_with([&](Output_Archive& ar) { put(ar, job); });
    // An empty list is stored as a bare u64 count of zero, so a list added to or dropped from the
    // record changes this string.
    EXPECT_EQ(bytes, u32(8) + i32(0) + u64(0) + u8(0) + u64(0) + u64(0) + u64(0) + u8(0) + u64(0) + u64(0) +
                         u64(0) + u64(0) + u64(0) + u64(0) + u64(0));
}

TEST(Inductance_Archive, EveryFieldRoundTrips) {
    Inductance_Simulation job;
    job.electrode = 5;
    // Elements are initialised as bin, eddy, value but stored as eddy, value, bin.
    job.total_inductances = {{7, true, 1e-9}, {2, false, 3e-9}};
    job.self_inductances_valid = true;
    job.self_inductances = {1, 2};
    job.free_matrix = {{1, 2}, {3}};
    job.eddy_matrix = {{4}};
    job.final_extraction_done = true;
    job.delay_matrices = {{{{1, 2}}, {}}, {}};
    job.delay_matrix_steps = {0.5};
    job.Idir = {{0, 0, 1}};
    job.self_inductance_corrections = {1e-10};
    job.external_self_inductance_corrections = {2e-10};
    job.isolation_per_bin = {3};
    job.wire_self_inductances = {4e-9};
    const std::string bytes = write_with([&](Output_Archive& ar) { put(ar, job); });
    // The first element carries its class version; the bin is the third stored field.
    EXPECT_EQ(bytes.substr(0, 4 + 4 + 8 + 4 + 1 + 8 + 8), u32(8) + i32(5) + u64(2) + u32(2) + u8(1) + f64(1e-9) + u64(7));

    Inductance_Simulation back;
    read_with(bytes, [&](Input_Archive& ar) { get(ar, back); });
    // Encoding the copy again compares all stored fields at once. A field that both put and get
    // skip would still pass, hence the direct member checks below.
    EXPECT_EQ(write_with([&](Output_Archive& ar) { put(ar, back); }), bytes);
    EXPECT_EQ(back.delay_matrices, job.delay_matrices);
    EXPECT_EQ(back.total_inductances[1].bin, 2u);
    EXPECT_EQ(back.Idir, job.Idir);
}

TEST(Inductance_Archive, OlderVersionsStopEarly) {
    // Version 2 with one version-1 element: bin untouched, the matrices keep what they had.
    const std::string v2 = u32(2) + i32(3) + u64(1) + u32(1) + u8(1) + f64(2.5) + u8(1) + u64(1) + f64(9) + u8(0x5a);
    Inductance_Simulation job;
    job.free_matrix = {{1}};
    // The 0x5a after the record lands here only if get stops exactly where version 2 ends; reading
    // on for free_matrix would consume it.
    uint8_t next = 0;
    read_with(v2, [&](Input_Archive& ar) { get(ar, job); get(ar, next); });
    EXPECT_EQ(job.electrode, 3);
    ASSERT_EQ(job.total_inductances.size(), 1u);
    EXPECT_TRUE(job.total_inductances[0].eddy);
    EXPECT_EQ(job.total_inductances[0].value, 2.5);
    EXPECT_EQ(job.total_inductances[0].bin, 0u);
    EXPECT_EQ(job.free_matrix, (std::vector<std::vector<double>>{{1}}));
    EXPECT_EQ(next, 0x5a);

    // Version 0 reads nothing.
    Inductance_Simulation none;
    read_with(u32(0) + u8(0x77), [&](Input_Archive& ar) { get(ar, none); get(ar, next); });
    EXPECT_EQ(next, 0x77);
}

TEST(Resistance_Archive, ResultFieldsByVersion) {
    Resistance r;
    r.first_estimate = 10;
    r.second_estimate = 12;
    r.added_resistance = 0.5;
    r.computed = true;
    r.resistance_error = 0.25;
    const std::string bytes = write_with([&](Output_Archive& ar) { put(ar, r); });
    EXPECT_EQ(bytes, u32(2) + f64(10) + f64(12) + f64(0.5) + u8(1) + f64(0.25));
    Resistance back;
    read_with(bytes, [&](Input_Archive& ar) { get(ar, back); });
    // Mean of the two estimates plus the added part: (10 + 12) / 2 + 0.5 = 11.5.
    EXPECT_EQ(back.stored_resistance(), 11.5);
    EXPECT_TRUE(back.computed);
    EXPECT_EQ(back.resistance_error, 0.25);

    Resistance old;
    // A version 1 record ends before the error, so this preset must survive the read. Its flag
    // byte is 2, which must load as true.
    old.resistance_error = 3;
    read_with(u32(1) + f64(1) + f64(3) + f64(0) + u8(2), [&](Input_Archive& ar) { get(ar, old); });
    EXPECT_EQ(old.stored_resistance(), 2.0);
    EXPECT_TRUE(old.computed);
    EXPECT_EQ(old.resistance_error, 3.0);
}

}  // namespace
