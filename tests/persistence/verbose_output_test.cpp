// The readers and writers print developer lines (cache notes, the format number) only in verbose
// mode. The persistence tests check those lines, so this program runs in verbose mode.
#include <gtest/gtest.h>

#include "debug_output.h"
#include "persistence/layer_archive.h"

namespace {
const bool verbose_for_these_tests = (set_verbose_output(true), true);
}

TEST(VerboseOutput, DeveloperLinesOnlyInVerboseMode) {
    ASSERT_TRUE(verbose_for_these_tests);
    set_verbose_output(false);
    testing::internal::CaptureStdout();
    clear_layer_cache();
    debug_out() << "D E hit = " << 298 << std::endl;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    set_verbose_output(true);
    testing::internal::CaptureStdout();
    clear_layer_cache();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "clear_layer_cache\n");
}

TEST(VerboseOutput, ScopeSwitchesVerboseModeAndRestoresIt) {
    set_verbose_output(false);
    {
        Verbose_Output_Scope verbose;
        testing::internal::CaptureStdout();
        debug_out() << "inside" << std::endl;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "inside\n");
        {
            Verbose_Output_Scope quiet(false);
            EXPECT_FALSE(verbose_output());
        }
        EXPECT_TRUE(verbose_output());
    }
    EXPECT_FALSE(verbose_output());
    set_verbose_output(true);
}
