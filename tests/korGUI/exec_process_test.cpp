// The outside-program dialog with real child processes.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "gui_harness.h"
#include "korGUI/exec_process_progress_dialog.h"

using namespace gui_test;

namespace {
// Runs real child processes through the dialog's run() and compares the bytes it gathered in
// standard_output and standard_error with what each program must print. bytes() builds its string
// from pointer and length, so zero bytes would not cut a comparison short.
std::string bytes(const wxMemoryBuffer& b) { return std::string(static_cast<const char*>(b.GetData()), b.GetDataLen()); }
const int kStyle = wxPD_APP_MODAL | wxPD_AUTO_HIDE;
}  // namespace

TEST_F(Main_Window_Test, OutsideProgramOutputIsCollectedWhole) {
    korGUIMainFrame& w = start();
    const std::string file = std::string(std::getenv("XDG_DATA_HOME")) + "/big.bin";
    std::string content(200000, '\0');
    // 7919 % 26 is 15, so the letters run a, p, e, t and repeat only after 26 bytes; swapped or
    // shifted pieces show up as well as missing ones.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + (i * 7919) % 26);
    // The temporary stream closes at the end of this statement, so the file is complete before cat
    // reads it.
    std::ofstream(file, std::ios::binary) << content;
    Exec_Process_Progress_Dialog dialog("Please wait", "Extracting data from Gerber", 100, &w, kStyle);
    EXPECT_EQ(dialog.run({"cat", wxString::FromUTF8(file)}), 0);
    EXPECT_TRUE(dialog.finished);
    EXPECT_EQ(bytes(dialog.standard_output), content);
    EXPECT_EQ(dialog.standard_error.GetDataLen(), 0u);
}

TEST_F(Main_Window_Test, OutsideProgramArgumentsReachNoShell) {
    korGUIMainFrame& w = start();
    Exec_Process_Progress_Dialog dialog("Please wait", "Working", 100, &w, kStyle);
    // printf reuses its format for each remaining argument, marking where each ends; a shell would
    // split at the semicolon and turn $(echo x) into x.
    dialog.run({"printf", "%s|", "a b;c", "$(echo x)"});
    EXPECT_EQ(bytes(dialog.standard_output), "a b;c|$(echo x)|");
    Exec_Process_Progress_Dialog errors("Please wait", "Working", 100, &w, kStyle);
    errors.run({"ls", "/no/such/folder"});
    EXPECT_EQ(errors.standard_output.GetDataLen(), 0u);
    EXPECT_NE(bytes(errors.standard_error).find("/no/such/folder"), std::string::npos);
}

TEST_F(Main_Window_Test, OutsideProgramThatCannotStartIsReported) {
    korGUIMainFrame& w = start();
    Exec_Process_Progress_Dialog dialog("Please wait", "Working", 100, &w, kStyle);
    testing::internal::CaptureStdout();
    // The result is 0 here too, as after a successful cat, so only the printed message tells the
    // failed start apart.
    EXPECT_EQ(dialog.run({"/no/such/program", "x"}), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(dialog.finished);
    EXPECT_NE(out.find("\nCould not start process /no/such/program x\n"), std::string::npos) << out;
}
