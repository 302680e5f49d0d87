// Following and stopping a DXF parse from another thread: the progress it reports, a stop
// requested halfway, and what a later load of the same file gives.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "dxf_test_util.h"
#include "gdal_interface/dxf_reader.h"

using namespace dxf_test;

namespace {

// A drawing of `lines` random LINE entities on "L" and every 25th a CIRCLE instead, plus, when
// `array_side` > 0, one INSERT of a four-line block on "A" as an array_side x array_side grid.
// The entities it makes are known from the generator alone.
struct Generated {
    std::string text;
    size_t features = 0;
};

Generated generated_drawing(int lines, int array_side, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 100.0);
    Generated g;
    g.text = "0\nSECTION\n2\nHEADER\n9\n$INSUNITS\n70\n4\n0\nENDSEC\n0\nSECTION\n2\nBLOCKS\n";
    if (array_side > 0)
        g.text += "0\nBLOCK\n8\n0\n2\nSQ\n10\n0\n20\n0\n"
                  "0\nLINE\n8\n0\n10\n0\n20\n0\n11\n1\n21\n0\n0\nLINE\n8\n0\n10\n1\n20\n0\n11\n1\n21\n1\n"
                  "0\nLINE\n8\n0\n10\n1\n20\n1\n11\n0\n21\n1\n0\nLINE\n8\n0\n10\n0\n20\n1\n11\n0\n21\n0\n0\nENDBLK\n";
    g.text += "0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";
    char buf[200];
    for (int i = 0; i < lines; ++i) {
        const double x = u(rng), y = u(rng);
        if (i % 25 == 0)
            std::snprintf(buf, sizeof buf, "0\nCIRCLE\n8\nL\n10\n%.4f\n20\n%.4f\n40\n0.1\n", x, y);
        else
            std::snprintf(buf, sizeof buf, "0\nLINE\n8\nL\n10\n%.4f\n20\n%.4f\n11\n%.4f\n21\n%.4f\n", x, y, x + 0.5,
                          y + 0.2);
        g.text += buf;
    }
    g.features = static_cast<size_t>(lines);
    if (array_side > 0) {
        g.text += "0\nINSERT\n8\nA\n2\nSQ\n10\n0\n20\n0\n70\n" + std::to_string(array_side) + "\n71\n" +
                  std::to_string(array_side) + "\n44\n2\n45\n2\n";
        g.features += 4 * static_cast<size_t>(array_side) * static_cast<size_t>(array_side);
    }
    g.text += "0\nENDSEC\n0\nEOF\n";
    return g;
}

struct Case {
    const char* name;
    int lines, array_side;
    // The stop is requested once the progress has passed this share of the total: 0 as soon as
    // it moved at all, 0.85 deep in the expansion of the block array.
    double stop_after;
};

const Case kCases[] = {
    {"lines", 150000, 0, 0.0},
    {"more lines", 600000, 0, 0.0},
    {"lines late", 600000, 0, 0.5},
    {"block array, stopped while expanding", 40000, 240, 0.85},
};

// Compares two documents feature by feature: layer and every point.
void expect_same_features(const Dxf_document& a, const Dxf_document& b) {
    ASSERT_EQ(a.features.size(), b.features.size());
    for (size_t i = 0; i < a.features.size(); ++i) {
        ASSERT_EQ(a.features[i].layer, b.features[i].layer) << i;
        ASSERT_EQ(a.features[i].geometry.points.size(), b.features[i].geometry.points.size()) << i;
        for (size_t k = 0; k < a.features[i].geometry.points.size(); ++k)
            ASSERT_TRUE(a.features[i].geometry.points[k] == b.features[i].geometry.points[k]) << i << " " << k;
    }
}

TEST(DxfReadProgress, ProgressRisesToItsTotalAndAStopHalfwayLeavesNothingBehind) {
    Temp_dir dir;
    unsigned seed = 7;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Every case a drawing of its own: none is read yet.
        const Generated g = generated_drawing(c.lines, c.array_side, ++seed);
        const std::string path = dir.file("d" + std::to_string(seed) + ".dxf", g.text);

        // Stopped from another thread once the progress passed its mark.
        Dxf_read_watch watch;
        std::atomic<bool> stop{false}, parse_ended{false};
        watch.cancel = &stop;
        uint64_t seen_at_stop = 0;
        std::thread watcher([&] {
            while (!parse_ended.load()) {
                const uint64_t total = watch.total.load(), done = watch.done.load();
                if (total > 0 && done > 0 && static_cast<double>(done) > c.stop_after * static_cast<double>(total)) {
                    seen_at_stop = done;
                    stop = true;
                    return;
                }
                std::this_thread::yield();
            }
        });
        std::string error;
        const auto stopped = load_dxf_document(path, &error, &watch);
        parse_ended = true;
        watcher.join();
        ASSERT_TRUE(stop.load()) << "the parse ended before its progress passed the mark";
        EXPECT_EQ(stopped, nullptr);
        EXPECT_TRUE(watch.cancelled.load());
        EXPECT_EQ(error, path + ": cancelled");
        // Stopped where it was, not at the end.
        EXPECT_GE(watch.done.load(), seen_at_stop);
        EXPECT_LT(watch.done.load(), watch.total.load());

        // Read in full, watched: the progress never falls and ends at its total.
        Dxf_read_watch full;
        std::vector<uint64_t> samples;
        std::atomic<bool> full_ended{false};
        std::thread sampler([&] {
            while (!full_ended.load()) {
                const uint64_t v = full.done.load();
                if (samples.empty() || samples.back() != v) samples.push_back(v);
                std::this_thread::yield();
            }
        });
        const auto doc = load_dxf_document(path, &error, &full);
        full_ended = true;
        sampler.join();
        ASSERT_NE(doc, nullptr) << error;
        EXPECT_FALSE(full.cancelled.load());
        EXPECT_GT(full.total.load(), 0u);
        EXPECT_EQ(full.done.load(), full.total.load());
        EXPECT_TRUE(std::is_sorted(samples.begin(), samples.end()));
        EXPECT_TRUE(std::any_of(samples.begin(), samples.end(),
                                [&](uint64_t v) { return v > 0 && v < full.total.load(); }))
            << "no progress between the start and the end was seen";
        for (uint64_t v : samples) ASSERT_LE(v, full.total.load());

        // The whole drawing, as the generator made it and as an unwatched parse of the text reads it.
        EXPECT_EQ(doc->features.size(), g.features);
        Dxf_document plain;
        ASSERT_TRUE(parse_dxf_text(g.text, plain, &error)) << error;
        expect_same_features(*doc, plain);

        // Now kept: a later load, even one asked to stop at once, is the same document.
        Dxf_read_watch again;
        std::atomic<bool> stop_now{true};
        again.cancel = &stop_now;
        EXPECT_EQ(load_dxf_document(path, &error, &again), doc);
        EXPECT_FALSE(again.cancelled.load());
        EXPECT_EQ(again.done.load(), again.total.load());
    }
}

// A parse asked to stop before it begins stops at its first look and leaves the document empty;
// without a stop request the same text reads in full.
TEST(DxfReadProgress, StopRequestedBeforeTheStartReadsNothing) {
    const Generated g = generated_drawing(20000, 40, 3);
    Dxf_read_watch watch;
    std::atomic<bool> stop{true};
    watch.cancel = &stop;
    Dxf_document doc;
    std::string error;
    EXPECT_FALSE(parse_dxf_text(g.text, doc, &error, &watch));
    EXPECT_EQ(error, "cancelled");
    EXPECT_TRUE(doc.features.empty());
    EXPECT_TRUE(doc.header.empty());
    EXPECT_LT(watch.done.load(), watch.total.load() / 5);
    stop = false;
    ASSERT_TRUE(parse_dxf_text(g.text, doc, &error, &watch)) << error;
    EXPECT_FALSE(watch.cancelled.load());
    EXPECT_EQ(doc.features.size(), g.features);
}

// The same drawing under another name (the project's stored copy, written to a temporary file
// when a stack-up is rebuilt) is the drawing already read, not a second parse; a drawing that
// does not read names the path it was asked for.
TEST(DxfReadProgress, ACopyUnderAnotherNameIsTheDrawingAlreadyRead) {
    Temp_dir dir;
    const Generated g = generated_drawing(30000, 0, 99);
    const std::string original = dir.file("board.dxf", g.text), copy = dir.file("Korvel1a2b3c", g.text);
    const auto doc = load_dxf_document(original);
    ASSERT_NE(doc, nullptr);
    Dxf_read_watch watch;
    std::atomic<bool> stop_now{true};  // a parse would stop at once; a drawing already read is there
    watch.cancel = &stop_now;
    std::string error = "unchanged";
    EXPECT_EQ(load_dxf_document(copy, &error, &watch), doc);
    EXPECT_EQ(error, "");
    EXPECT_FALSE(watch.cancelled.load());

    const std::string bad_text = drawing({{0, "CIRCLE"}, {8, "L"}, {40, "nan"}});
    const std::string bad = dir.file("bad.dxf", bad_text), bad_copy = dir.file("Korvel4d5e6f", bad_text);
    EXPECT_EQ(dxf_read_error(bad), bad + ": line 22: group 40 holds nan, not a finite number");
    EXPECT_EQ(dxf_read_error(bad_copy), bad_copy + ": line 22: group 40 holds nan, not a finite number");
}

TEST(DxfReadProgress, DrawingStartIsRecognisedFromTheHead) {
    Temp_dir dir;
    const struct {
        const char* name;
        std::string text;
        bool dxf;
    } cases[] = {
        {"drawing", drawing({{0, "LINE"}, {8, "L"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "1"}}), true},
        {"comments first", "999\nmade by hand\n  0\r\nSECTION\r\n  2\r\nENTITIES\r\n  0\r\nENDSEC\r\n", true},
        {"gerber", "%FSLAX26Y26*%\n%MOMM*%\nD10*\nX0Y0D02*\nM02*\n", false},
        {"drill", "M48\nMETRIC\nT1C0.8\n%\nT1\nX1Y1\nM30\n", false},
        {"other section start", "0\nEOF\n", false},
        {"binary", "AutoCAD Binary DXF\r\n\x1a", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(looks_like_dxf_file(dir.file("f", c.text)), c.dxf) << c.name;
    EXPECT_FALSE(looks_like_dxf_file(dir.path("missing.dxf")));
    EXPECT_FALSE(looks_like_dxf_file("/dev/zero"));
}

}  // namespace
