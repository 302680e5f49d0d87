#include <gtest/gtest.h>

#include <thread>

#include "dxf_test_util.h"
#include "gdal_interface/dxf_preview.h"

using namespace dxf_test;

namespace {

Pairs square(const std::string& layer, double x0, double y0, double x1, double y1) {
    return {{0, "LWPOLYLINE"}, {8, layer}, {90, "4"}, {70, "1"}, {10, std::to_string(x0)}, {20, std::to_string(y0)},
            {10, std::to_string(x1)}, {20, std::to_string(y0)}, {10, std::to_string(x1)}, {20, std::to_string(y1)},
            {10, std::to_string(x0)}, {20, std::to_string(y1)}};
}

TEST(DxfPreview, ColourTable) {
    const std::vector<std::vector<Rgb>> want = {
        {{255, 63, 63}},
        {{255, 63, 63}, {11, 180, 180}},
        {{255, 63, 63}, {63, 255, 63}, {63, 63, 255}},
        {{255, 63, 63}, {116, 233, 29}, {11, 180, 180}, {116, 29, 233}},
    };
    for (size_t n = 1; n <= want.size(); ++n) EXPECT_EQ(make_layer_colour_table(static_cast<int>(n)), want[n - 1]);
    EXPECT_EQ(make_layer_colour_table(6)[1], (Rgb{180, 180, 11}));
}

TEST(DxfPreview, DetectedSettingsAndEntries) {
    Temp_dir dir;
    const DXF_settings mm = detect_dxf_settings(dir.file("mm.dxf", drawing({}, {{9, "$INSUNITS"}, {70, "4"}})));
    EXPECT_TRUE(mm.is_dxf);
    EXPECT_FALSE(mm.units_inches);
    EXPECT_EQ(mm.scale, 1.0f);
    const DXF_settings ft = detect_dxf_settings(dir.file("ft.dxf", drawing({}, {{9, "$INSUNITS"}, {70, "2"}})));
    EXPECT_TRUE(ft.units_inches);
    EXPECT_EQ(ft.scale, 12.0f);
    const DXF_settings none = detect_dxf_settings(dir.file("n.dxf", drawing({})));
    EXPECT_TRUE(none.is_dxf && none.units_inches && none.scale == 1.0f);
    EXPECT_FALSE(detect_dxf_settings(dir.file("x.txt", "no")).is_dxf);

    const std::vector<std::string> names = {"A", "B", "C"};
    DXF_settings s;
    s.is_dxf = true;
    const auto split = dxf_settings_entries(s, names, {true, false, true}, {false, true, false}, false, true);
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0].selected_layers, std::vector<std::string>{"A"});
    EXPECT_EQ(split[1].selected_layers, std::vector<std::string>{"C"});
    EXPECT_EQ(split[1].negative_layers, std::vector<std::string>{"B"});
    const auto combined = dxf_settings_entries(s, names, {true, false, true}, {false, false, false}, true, true);
    ASSERT_EQ(combined.size(), 1u);
    EXPECT_EQ(combined[0].selected_layers, (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(dxf_settings_entries(s, names, {false, false, false}, {false, false, false}, false, false).size(), 1u);
    EXPECT_TRUE(dxf_settings_entries(s, names, {false, false, false}, {false, false, false}, false, true).empty());
}

TEST(DxfPreview, RendersColoursOverlapAndStatus) {
    Temp_dir dir;
    // Two layers over a 2 x 2 inch drawing that overlap in the middle.
    Pairs e = square("A", 0, 0, 1.5, 2);
    const Pairs b = square("B", 0.5, 0, 2, 2);
    e.insert(e.end(), b.begin(), b.end());
    DXF_preview_job job;
    job.path = dir.file("p.dxf", drawing(e));
    DXF_settings s;
    s.is_dxf = true;
    job.entries = dxf_settings_entries(s, {"A", "B"}, {true, true}, {false, false}, false, true);
    std::atomic<uint64_t> counter{job.generation};
    const auto r = render_dxf_preview(job, counter);
    ASSERT_TRUE(r.has_value());
    EXPECT_NE(r->text.find("Equivalent View DPI: 256.0"), std::string::npos) << r->text;
    EXPECT_EQ(r->text.substr(0, 32), "Width: 2 inches | Height: 2 inch");
    auto px = [&](int x, int y) {
        const uint8_t* p = &r->pixels[static_cast<size_t>((y * 512 + x) * 3)];
        return Rgb{p[0], p[1], p[2]};
    };
    EXPECT_EQ(px(50, 256), (Rgb{255, 63, 63}));
    EXPECT_EQ(px(460, 256), (Rgb{11, 180, 180}));
    EXPECT_EQ(px(256, 256), (Rgb{244, 138, 138}));
    EXPECT_DOUBLE_EQ(r->view_inch_per_pixel, 2.0 / 512);

    EXPECT_EQ(r->text.find("DXF"), std::string::npos) << "no warning for a drawing drawn whole";
    job.millimetres = true;
    EXPECT_EQ(render_dxf_preview(job, counter)->text.substr(0, 22), "Width: 50.8 mm | Heigh");
    {
        // An insert of a block the drawing does not define is left out, and the status says so.
        Pairs with_insert = e;
        with_insert.insert(with_insert.end(), {{0, "INSERT"}, {8, "A"}, {2, "GONE"}});
        DXF_preview_job j = job;
        j.path = dir.file("q.dxf", drawing(with_insert));
        testing::internal::CaptureStdout();
        const auto q = render_dxf_preview(j, counter);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(q.has_value());
        EXPECT_NE(q->text.find("\nDXF INSERT of undefined block \"GONE\" left out"), std::string::npos) << q->text;
    }
    // A render overtaken by a newer one (or by the dialog's end) gives nothing.
    counter = job.generation + 1;
    EXPECT_FALSE(render_dxf_preview(job, counter).has_value());
    // A drawing without content never reaches the rasteriser and still answers: it has no size
    // to tell (not the size of the empty bounds' start values).
    job.entries = dxf_settings_entries(s, {"none"}, {true}, {false}, false, true);
    counter = job.generation;
    const auto empty = render_dxf_preview(job, counter);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->text.rfind("The ticked layers hold nothing to draw.", 0), 0u) << empty->text;
    // Nothing ticked: no sizes of an empty union, a line saying what to do.
    job.entries = dxf_settings_entries(s, {"A", "B"}, {false, false}, {false, false}, false, true);
    const auto none = render_dxf_preview(job, counter);
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->text.rfind("No layer is ticked", 0), 0u) << none->text;
    EXPECT_EQ(none->text.find("Width:"), std::string::npos) << none->text;
}

TEST(DxfPreview, FarZoomIsRefusedNotAllocated) {
    Temp_dir dir;
    // A negative layer far away at a high zoom would ask for an enormous canvas.
    Pairs e = square("A", 0, 0, 1, 1);
    const Pairs n = square("N", 1e6, 1e6, 1e6 + 1, 1e6 + 1);
    e.insert(e.end(), n.begin(), n.end());
    DXF_preview_job job;
    job.path = dir.file("far.dxf", drawing(e));
    DXF_settings s;
    s.is_dxf = true;
    job.entries = dxf_settings_entries(s, {"A", "N"}, {true, false}, {false, true}, false, false);
    job.zoom = 0.0002;
    std::atomic<uint64_t> counter{0};
    const auto r = render_dxf_preview(job, counter);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->pixels.size(), 512u * 512u * 3u);
}

}  // namespace
