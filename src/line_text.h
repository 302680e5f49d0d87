// Text in the line engine's RGB images, rasterised from Dear ImGui's built-in default font
// through a font atlas of its own (no graphics context needed).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "line_eye.h"
#include "line_simulation.h"

struct ImFontAtlas;

// A font atlas with the built-in default font and its 8-bit alpha texture built.
std::shared_ptr<ImFontAtlas> make_text_atlas();
float glyph_advance(unsigned c, ImFontAtlas& atlas);
// Sets the glyph's texels into the image (no blending); returns its advance.
float draw_glyph(unsigned c, double x, double y, uint8_t r, uint8_t g, uint8_t b, ImFontAtlas& atlas, Rgb_Image& image);
// Left to right from x, or with right_to_left ending at x; returns the final x.
int64_t draw_text(const std::string& text, int64_t x, int64_t y, uint8_t r, uint8_t g, uint8_t b, Rgb_Image& image,
                  bool right_to_left);
void draw_text_black(const std::string& text, int64_t x, int64_t y, Rgb_Image& image, bool right_to_left);
// "test" in a 100 x 50 image, written as "eye_diagrams/font.png" below the working directory
// when that folder exists.
void write_font_test_image();
