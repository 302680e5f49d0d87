#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "import/drill_rewrite.h"

namespace {

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

const std::string kSize1 = ";Holesize 1. = 35.000000 Tolerance = +0.000000/-0.000000 PLATED MILS Quantity = 2";
const std::string kSize2 = ";Holesize 2. = 125.000000 Tolerance = +0.000000/-0.000000 NON_PLATED MILS Quantity = 1";

TEST(RewriteHeaderlessDrill, HeaderOncePerProgram) {
    struct Case {
        const char* what;
        std::vector<std::string> in, out;
    };
    const std::vector<Case> cases = {
        {"tool stops become selections",
         {kSize1, kSize2, "%", "G90", "X001000Y002000", "M00", "X005000Y005000", "M30"},
         {kSize1, kSize2, "M48", "INCH", "T10C0.035000", "T11C0.125000", "%", "T10", "G90", "X001000Y002000", "T11",
          "X005000Y005000", "M30"}},
        {"a second % line keeps no second header",
         {kSize1, "%", "X1Y2", "%", "M00", "X3Y4", "M30"},
         {kSize1, "M48", "INCH", "T10C0.035000", "%", "T10", "X1Y2", "%", "T11", "X3Y4", "M30"}},
        {"carriage returns, millimetres and own tool numbers",
         {";T1 Holesize = 0.8 MM PLATED\r", ";T12 Holesize = 1.5\r", "%\r", "X1Y1\r", "M00\r", "M30\r"},
         {";T1 Holesize = 0.8 MM PLATED", ";T12 Holesize = 1.5", "M48", "MM", "T1C0.800000", "T12C1.500000", "%", "T1",
          "X1Y1", "T12", "M30"}},
    };
    for (const Case& c : cases) EXPECT_EQ(rewrite_headerless_drill_text(joined(c.in)), joined(c.out)) << c.what;
}

// Many size comments and many "%" lines: the rewritten program grows with the text, not with the
// product of the two counts.
TEST(RewriteHeaderlessDrill, CostFollowsTheText) {
    for (const int n : {10, 1000, 20000}) {
        std::string text;
        for (int i = 0; i < n; ++i) text += ";Holesize " + std::to_string(i) + ". = 35.0 MILS\n";
        for (int i = 0; i < n; ++i) text += "%\nX1Y2\nM00\n";
        text += "M30\n";
        const std::string out = rewrite_headerless_drill_text(text);
        EXPECT_LE(out.size(), 2 * text.size()) << n;
        size_t headers = 0;
        for (size_t p = out.find("M48\n"); p != std::string::npos; p = out.find("M48\n", p + 1)) ++headers;
        EXPECT_EQ(headers, 1u) << n;
    }
    // Beyond the bound it is given the rewrite is refused, not made.
    const std::string text = kSize1 + "\n%\nX1Y2\nM30\n";
    EXPECT_THROW(rewrite_headerless_drill_text(text, 30), std::length_error);
    EXPECT_NO_THROW(rewrite_headerless_drill_text(text, 1000));
}

}  // namespace
