#include "line_text.h"

#include <cmath>
#include <fstream>
#include <iostream>
#include <vector>

#include <imgui/imgui.h>
#include <lodepng.h>

#include "debug_output.h"

std::shared_ptr<ImFontAtlas> make_text_atlas() {
    auto atlas = std::make_shared<ImFontAtlas>();
    atlas->AddFontDefault();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    atlas->GetTexDataAsAlpha8(&pixels, &w, &h);
    return atlas;
}

namespace {
const ImFontGlyph* find_glyph(unsigned c, ImFontAtlas& atlas) {
    if (atlas.Fonts.empty()) return nullptr;
    return atlas.Fonts[0]->FindGlyph(static_cast<ImWchar>(c));
}
}  // namespace

float glyph_advance(unsigned c, ImFontAtlas& atlas) {
    const ImFontGlyph* g = find_glyph(c, atlas);
    return g ? g->AdvanceX : 0.0f;
}

float draw_glyph(unsigned c, double x, double y, uint8_t r, uint8_t g, uint8_t b, ImFontAtlas& atlas, Rgb_Image& image) {
    const ImFontGlyph* glyph = find_glyph(c, atlas);
    if (!glyph) return 0.0f;
    unsigned char* alpha = nullptr;
    int W = 0, H = 0;
    atlas.GetTexDataAsAlpha8(&alpha, &W, &H);
    if (!alpha) return glyph->AdvanceX;
    const double u0 = glyph->U0 * W, u1 = glyph->U1 * W, v0 = glyph->V0 * H, v1 = glyph->V1 * H;
    const int64_t left = static_cast<int64_t>(std::floor(x + glyph->X0));
    const int64_t top = static_cast<int64_t>(std::floor(y + glyph->Y0)) - 10;
    for (int64_t ty = static_cast<int64_t>(std::floor(v0)); ty < v1; ++ty)
        for (int64_t tx = static_cast<int64_t>(std::floor(u0)); tx < u1; ++tx) {
            if (tx < 0 || ty < 0 || tx >= W || ty >= H) continue;
            if (alpha[ty * W + tx] == 0) continue;
            set_pixel(left + static_cast<int64_t>(std::floor(tx - u0)), top + static_cast<int64_t>(std::floor(ty - v0)),
                      r, g, b, image);
        }
    return glyph->AdvanceX;
}

int64_t draw_text(const std::string& text, int64_t x, int64_t y, uint8_t r, uint8_t g, uint8_t b, Rgb_Image& image,
                  bool right_to_left) {
    const auto atlas = make_text_atlas();
    if (!right_to_left) {
        for (unsigned char c : text) {
            const float advance = draw_glyph(c, static_cast<double>(x), static_cast<double>(y), r, g, b, *atlas, image);
            x = static_cast<int64_t>(static_cast<double>(x) + advance);
        }
    } else {
        for (auto it = text.rbegin(); it != text.rend(); ++it) {
            const unsigned char c = static_cast<unsigned char>(*it);
            x = static_cast<int64_t>(static_cast<double>(x) - glyph_advance(c, *atlas));
            draw_glyph(c, static_cast<double>(x), static_cast<double>(y), r, g, b, *atlas, image);
        }
    }
    return x;
}

void draw_text_black(const std::string& text, int64_t x, int64_t y, Rgb_Image& image, bool right_to_left) {
    draw_text(text, x, y, 0, 0, 0, image, right_to_left);
}

void write_font_test_image() {
    Rgb_Image image = make_image(100, 50, 0);
    draw_text("test", 11, 33, 44, 128, 255, image, false);
    std::vector<unsigned char> png;
    lodepng::State state;
    state.info_raw.colortype = LCT_RGB;
    state.info_raw.bitdepth = 8;
    if (lodepng::encode(png, image.pixels.data(), 100, 50, state) != 0) return;
    const std::string path = "eye_diagrams/font.png";
    debug_out() << "Writing image " << path << std::endl;
    std::ofstream out(path, std::ios::binary);
    if (!out) return;
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}
