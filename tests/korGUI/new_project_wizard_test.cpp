// The new-project wizard on the real window system: adding files with their questions, the
// drill-format question, the outline, the silkscreen, "Autodetect", the large-DPI question and
// the stack-up that OK generates, checked against the converter's own rasters.
#include <filesystem>
#include <fstream>

#include "gui_harness.h"
#include "import/design_files.h"
#include "import/gerber_raster.h"
#include "korGUI/new_project_wizard.h"
#include "persistence/preferences.h"

using namespace gui_test;
namespace fs = std::filesystem;

namespace {

std::string data_dir() { return std::string(std::getenv("XDG_DATA_HOME")); }

std::string write(const std::string& name, const std::string& text) {
    const std::string path = data_dir() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string c4(double v) { return std::to_string(std::llround(v * 1e4)); }

std::string region(double x0, double y0, double x1, double y1) {
    return "G36*\nX" + c4(x0) + "Y" + c4(y0) + "D02*\nG01X" + c4(x1) + "Y" + c4(y0) + "D01*\nX" + c4(x1) + "Y" +
           c4(y1) + "D01*\nX" + c4(x0) + "Y" + c4(y1) + "D01*\nX" + c4(x0) + "Y" + c4(y0) + "D01*\nG37*\n";
}

const std::string kHead = "%FSLAX24Y24*%\n%MOIN*%\n";

struct Board_files {
    std::string top, bottom, drill, outline, silk;
};

// A 2 x 1 in board: two 0.1 in top pads 0.01 in apart (the finest gap), a bottom plane, two
// drill hits, the outline drawn with a thin line, and a silkscreen square.
Board_files write_board() {
    Board_files f;
    f.top = write("board.GTL", kHead + region(0.5, 0.4, 0.6, 0.5) + region(0.61, 0.4, 0.71, 0.5) + "M02*\n");
    f.bottom = write("board.GBL", kHead + region(0.2, 0.2, 1.8, 0.8) + "M02*\n");
    f.drill = write("board.drl", "M48\nINCH,LZ\nT1C0.02\n%\nT1\nX005500Y004500\nX015000Y005000\nM30\n");
    f.outline = write("board.GKO", kHead + "%ADD10C,0.01*%\nD10*\nX0Y0D02*\nG01X20000Y0D01*\nX20000Y10000D01*\n"
                                           "X0Y10000D01*\nX0Y0D01*\nM02*\n");
    f.silk = write("board.GTO", kHead + region(1.2, 0.3, 1.3, 0.4) + "M02*\n");
    return f;
}

class Wizard_Test : public Main_Window_Test {
protected:
    void SetUp() override {
        Main_Window_Test::SetUp();
        set_gerber_converter_path(std::string(KORVEL_BINARY_DIR) + "/gerber_converter");
        raster_cache() = Raster_Cache{};
    }
    void TearDown() override {
        set_gerber_converter_path("");
        set_drill_format_dialog({});
        Main_Window_Test::TearDown();
    }
    // One "Add layer(s)" with the file chosen in the file dialog and the questions it raises.
    void add(New_project_wizard& wiz, const std::string& path, std::vector<Dialog_Answer> questions = {}) {
        dialogs.expect({"Open gerber or drill file", "", wxID_OK, {}, path});
        for (auto& q : questions) dialogs.expect(q);
        click(*wiz.add_layers_button);
        EXPECT_TRUE(dialogs.answers.empty()) << "unanswered: " << dialogs.answers.front().caption;
    }
};

long metal(const std::vector<uint8_t>& r) {
    long n = 0;
    for (uint8_t v : r) n += v != 0;
    return n;
}

}  // namespace

TEST(NewProjectWizardOrder, TopLastBottomFirstDrillLast) {
    EXPECT_EQ(order_added_files({"a.GTL", "b.GBL", "c.G2"}), (std::vector<std::string>{"b.GBL", "c.G2", "a.GTL"}));
    EXPECT_EQ(order_added_files({"x.drl", "m.GTO", "t.GTL"}), (std::vector<std::string>{"t.GTL", "m.GTO", "x.drl"}));
    EXPECT_TRUE(order_added_files({}).empty());
}

TEST_F(Wizard_Test, NewProjectWizardBuildsTheStackUpEndToEnd) {
    korGUIMainFrame& w = start();
    const Board_files f = write_board();
    std::optional<World> result;
    bool drove = false;
    dialogs.expect({"Create new project", "", wxID_OK, {}, "", [&](wxDialog& d) {
        auto& wiz = dynamic_cast<New_project_wizard&>(d);
        EXPECT_EQ(text_of(wiz.dpi_text->GetValue()), "600");
        add(wiz, f.bottom);
        add(wiz, f.top);
        // The outline gives the board extent and makes the fields editable.
        add(wiz, f.outline, {{"Extract dimension from file?", "appears to be a border layer.", wxID_YES}});
        EXPECT_FALSE(wiz.data.fit_to_design);
        EXPECT_TRUE(wiz.x_max_text->IsEnabled());
        EXPECT_NEAR(wiz.data.x_min, -0.005, 1e-9);
        EXPECT_NEAR(wiz.data.x_max, 2.005, 1e-9);
        EXPECT_NEAR(wiz.data.y_max, 1.005, 1e-9);
        EXPECT_EQ(text_of(wiz.x_max_text->GetValue()), "2.005");
        // The drill file becomes the via file; its unconfirmed format is asked about once, with
        // the format autodetected against the board: 0.55 .. 1.5 in by 0.45 .. 0.5 in.
        add(wiz, f.drill, {{"Use as drill file?", "appears to be a drill file.", wxID_YES},
                           {"Use default drill file settings", "X size:[0.54 : 1.51] (Inches)", wxID_YES}});
        EXPECT_EQ(text_of(wiz.via_text->GetValue()), f.drill);
        EXPECT_TRUE(wiz.data.via_drill_settings.confirmed);
        EXPECT_TRUE(wiz.data.via_drill_settings.use_format);
        EXPECT_EQ(wiz.data.via_drill_settings.decimals, 4);
        add(wiz, f.silk, {{"Add as silkscreen?", "appears to be a silkscreen layer.", wxID_YES}});
        ASSERT_EQ(wiz.data.layers.size(), 3u);
        EXPECT_EQ(wiz.data.layers[0].path, f.bottom);
        EXPECT_EQ(wiz.data.layers[1].path, f.top);
        EXPECT_TRUE(wiz.data.layers[2].silkscreen);
        // The grid shows the top of the stack first: the silkscreen row, named 2.
        wxPGProperty* first = wiz.layer_grid->GetPropertyByName("2");
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(text_of(first->GetLabel()), "Silkscreen - " + f.silk);

        // Autodetect: one progress dialog per layer; the pads' 0.01 in gap wins.
        click(*wiz.autodetect_button);
        EXPECT_NEAR(wiz.data.dpi, 296.98484809835, 1e-3);
        EXPECT_EQ(text_of(wiz.dpi_text->GetValue()), "296.985");
        screenshot(wiz, std::string(KORVEL_BINARY_DIR) + "/test-artifacts/new_project_wizard.png");

        // Too many pixels: the question; No keeps the wizard open.
        wiz.dpi_text->SetValue("5000");
        dialogs.expect({"Large DPI/height/width", "Do you want to continue?", wxID_NO});
        click(*wiz.ok_button);
        EXPECT_TRUE(wiz.IsModal());
        wiz.dpi_text->SetValue("200");
        EXPECT_EQ(wiz.data.dpi, 200);
        drove = true;
        click(*wiz.ok_button);  // 2 x 1 in at 200 dpi: no question, the wizard closes
    }, true});
    result = run_new_project_wizard(&w);
    ASSERT_TRUE(drove);
    ASSERT_TRUE(result.has_value());
    const World& s = *result;
    // Copper thickness 0: bottom, via, top, all rasters of the board's size.
    ASSERT_EQ(s.layers.size(), 3u);
    EXPECT_EQ(s.layers[0].type, 1);
    EXPECT_EQ(s.layers[1].type, 0);
    EXPECT_EQ(s.layers[2].type, 1);
    EXPECT_NEAR(s.layers[1].thickness, 0.063, 1e-12);
    EXPECT_EQ(s.layers[1].layer_material, 2);
    EXPECT_EQ(s.layers[0].layer_material, 1);
    EXPECT_TRUE(s.layers[1].via_drill_layer);
    EXPECT_EQ(s.layers[1].source_path, f.drill);
    for (int i : {0, 1, 2}) {
        const Layer& l = s.layers[static_cast<size_t>(i)];
        const Gerber_image g = get_gerber_raster(l.source_path, s.x_min, s.x_max, s.y_min, s.y_max, 200, l.drill_settings);
        ASSERT_TRUE(g.valid) << g.error;
        EXPECT_NEAR(l.width, 402, 1);  // 2.01 x 1.01 in at 200 dpi
        EXPECT_NEAR(l.height, 202, 1);
        ASSERT_EQ(g.width, l.width);
        ASSERT_EQ(g.pixels.size(), l.pixels.size());
        long differ = 0;
        for (size_t k = 0; k < g.pixels.size(); ++k) differ += (g.pixels[k] != 0) != (l.pixels[k] != 0);
        EXPECT_EQ(differ, 0) << "layer " << i;
        EXPECT_GT(metal(l.pixels), 0) << "layer " << i;
    }
    // The silkscreen lies on the top copper at 600 dpi: its 0.1 in square is 60 x 60 bits.
    EXPECT_NEAR(s.layers[2].silkscreen_width, 1206, 1);
    EXPECT_EQ(std::count(s.layers[2].silkscreen.begin(), s.layers[2].silkscreen.end(), true), 3600);
}
