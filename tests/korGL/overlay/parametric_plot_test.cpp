// The "Parametric plots" window on the plot layer, in an ImGui frame without a renderer.
#include "debug_output.h"
#include "imgui_frame.h"

namespace {

class Parametric_Plot_Test : public Imgui_Frame_Test {
protected:
    void SetUp() override {
        Imgui_Frame_Test::SetUp();
        table.names = {"A", "A", "width", "width"};
        table.columns = {{2.5, 2.75}, {0.125, 0.25}, {0.1, 0.2}, {0, 0}};
        table.result_columns = 2;
        v.visible = true;
        v.results_page_shown = true;
        v.table = &table;
        v.hovered_path_point = &hovered;
        v.copy_to_clipboard = [this](const std::string& text) { copied.push_back(text); };
    }
    void draw() { draw_parametric_plot(state, v); }

    Parametric_Table table;
    Parametric_Plot_State state;
    Parametric_Plot_Context v;
    int hovered = 7;
    std::vector<std::string> copied;
};

TEST_F(Parametric_Plot_Test, CopiesTheTableByteForByteWithEitherDecimalMark) {
    const auto d = [this] { draw(); };
    frame(d);
    ImGuiWindow* w = window("Parametric plots");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Pos.x, 20);
    EXPECT_EQ(w->Size.x, 400);
    EXPECT_EQ(w->Size.y, 300);
    click("Copy to clipboard", d);
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0], "Simulation no\t0\t1\nA\t2.5\t2.75\nUncertainty\t0.125\t0.25");
    v.decimal_comma = true;
    click("Copy to clipboard", d);
    ASSERT_EQ(copied.size(), 2u);
    EXPECT_EQ(copied[1], "Simulation no\t0\t1\nA\t2,5\t2,75\nUncertainty\t0,125\t0,25");
    EXPECT_EQ(hovered, -1);  // reset every frame the plot is open
    // The light scheme is back for the rest of the overlay.
    ImGuiStyle light;
    ImGui::StyleColorsLight(&light);
    EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x, light.Colors[ImGuiCol_WindowBg].x);
}

TEST_F(Parametric_Plot_Test, NoWindowForAMismatchedTableOrOffTheResultsPage) {
    const auto d = [this] { draw(); };
    table.names.pop_back();
    // Drawn every frame: the note is for the developer, a user's console stays quiet.
    for (const bool verbose : {false, true}) {
        Verbose_Output_Scope mode(verbose);
        testing::internal::CaptureStdout();
        frame(d);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), verbose ? "Mismatching sizes in draw_parametric_plot\n" : "");
    }
    EXPECT_FALSE(shown("Parametric plots"));
    table.names.push_back("width");
    v.results_page_shown = false;
    frame(d);
    EXPECT_FALSE(shown("Parametric plots"));
    // A series shorter than the X axis is drawn against its index, never read past its end.
    v.results_page_shown = true;
    table.columns[0] = {2.5};
    frame(d);
    EXPECT_TRUE(shown("Parametric plots"));
}

}  // namespace

namespace {

TEST(Area_Touch_Values, TextScaleAndFade) {
    EXPECT_EQ(area_value_text_scale(400, 100, 40, 10), (std::array<float, 2>{2, 1}));      // capped at 2
    EXPECT_EQ(area_value_text_scale(60, 30, 40, 10), (std::array<float, 2>{0.75f, 0.5625f}));
    EXPECT_EQ(area_value_text_scale(120, 30, 40, 10), (std::array<float, 2>{1.5f, 1}));
    EXPECT_EQ(area_value_text_scale(0, 0, 40, 10), (std::array<float, 2>{0, 0}));  // coinciding corners
}

TEST_F(Parametric_Plot_Test, AreaValuesSitCentredOnTheirCells) {
    // Display coordinates straight to clip space over a 1280 x 800 display: x / 10, y / 10.
    const float mvp[16] = {0.1f, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0, 1};
    Area_Cell_Lists cells;
    cells.quads = {{{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}}};
    cells.values = {1.5};
    cells.colors = {{1, 0, 0}};
    frame([&] { draw_imgui_area_touch_values(mvp, cells); });
    ASSERT_TRUE(shown("draw_imgui_area_touch_values"));
    const auto r = items.at("area value 0");
    // The cell spans 128 x 80 pixels from (640, 400): the text is centred on (704, 440).
    EXPECT_NEAR((r[0] + r[2]) / 2, 704, 1e-3);
    EXPECT_NEAR((r[1] + r[3]) / 2, 440, 1e-3);
    cells.values.push_back(2);
    for (const bool verbose : {false, true}) {
        Verbose_Output_Scope mode(verbose);
        testing::internal::CaptureStdout();
        frame([&] { draw_imgui_area_touch_values(mvp, cells); });
        const char* note = "Wrong size in draw imgui area touch values\n";
        EXPECT_EQ(testing::internal::GetCapturedStdout(), verbose ? note : "");
    }
    EXPECT_FALSE(shown("draw_imgui_area_touch_values"));
}

}  // namespace
