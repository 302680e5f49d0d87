// The layer editor's tool icons, drawn once in code: black line art on a white-to-violet
// gradient (the tools) and the add/remove switch's two overlapping squares.
#include <GL/gl.h>

#include <cmath>

#include "korGL/view_overlays.h"

namespace {

// Paints icons into RGBA byte buffers in memory and then uploads them as OpenGL textures. Every
// shape ends in single pixel writes that are clipped to the image, so strokes may run over the
// edge, and later shapes cover earlier ones without blending. The image list is built once: the
// two switch images come first, then one image per tool button in button order, so button i has
// image i + 2. The upload keeps that order and needs a current OpenGL context.
struct Canvas {
    Icon_Image img;
    Canvas(int w, int h, bool gradient) {
        img.width = w;
        img.height = h;
        // Filling all bytes with 255 makes the canvas opaque white, alpha included.
        img.rgba.assign(static_cast<size_t>(w * h * 4), 255);
        if (gradient)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // The blend runs from 0 in the top row to 1 in the bottom one, which becomes
                    // (220, 210, 255). The divisor means a gradient canvas must be at least two
                    // pixels high.
                    const float t = static_cast<float>(y) / static_cast<float>(h - 1);
                    put(x, y, static_cast<unsigned char>(255 - 35 * t), static_cast<unsigned char>(255 - 45 * t), 255);
                }
    }
    void put(int x, int y, unsigned char r, unsigned char g, unsigned char b, unsigned char a = 255) {
        if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
        // Rows are stored top first with four bytes per pixel: (2, 1) on a 48 pixel wide canvas
        // starts at byte (48 + 2) * 4 = 200.
        unsigned char* p = &img.rgba[static_cast<size_t>((y * img.width + x) * 4)];
        p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    }
    // Blackens the whole pixels whose distance from the centre is within the radius; the extra 1
    // in the loop ends makes up for the cast cutting off fractions. A radius of 1.2 around a
    // whole-number centre covers five pixels, the centre and its four neighbours.
    void dot(float x, float y, float radius) {
        for (int j = static_cast<int>(y - radius); j <= static_cast<int>(y + radius) + 1; ++j)
            for (int i = static_cast<int>(x - radius); i <= static_cast<int>(x + radius) + 1; ++i)
                if ((i - x) * (i - x) + (j - y) * (j - y) <= radius * radius) put(i, j, 0, 0, 0);
    }
    // Stamps dots along the segment, so width is the radius of the stamp and not the full
    // thickness.
    void line(float x0, float y0, float x1, float y1, float width = 1.2f) {
        const int steps = static_cast<int>(std::hypot(x1 - x0, y1 - y0) * 2) + 1;
        for (int k = 0; k <= steps; ++k) {
            const float t = static_cast<float>(k) / static_cast<float>(steps);
            dot(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, width);
        }
    }
    void rect(float x0, float y0, float x1, float y1) {
        line(x0, y0, x1, y0), line(x1, y0, x1, y1), line(x1, y1, x0, y1), line(x0, y1, x0, y0);
    }
    void hatch_rect(float x0, float y0, float x1, float y1) {
        rect(x0, y0, x1, y1);
        // Each d is one slanted stroke that starts at x0 + d on the top edge and runs down to the
        // left. Going on to width plus height fills the lower right corner, whose strokes start
        // beyond the right edge: a 30 by 30 box gets 12 strokes.
        for (float d = 0; d < (x1 - x0) + (y1 - y0); d += 5)
            for (float t = 0; t <= 1; t += 0.02f) {
                const float x = x0 + d - t * (y1 - y0), y = y0 + t * (y1 - y0);
                if (x >= x0 && x <= x1) dot(x, y, 0.5f);
            }
    }
    void circle(float cx, float cy, float r) {
        // One dot every 2 degrees, which at radius 15 puts them about half a pixel apart.
        for (int k = 0; k < 180; ++k) {
            const float a = static_cast<float>(k) * 6.2831853f / 180;
            dot(cx + r * std::cos(a), cy + r * std::sin(a), 1.2f);
        }
    }
    void hatch_circle(float cx, float cy, float r) {
        circle(cx, cy, r);
        // Pixels whose coordinates add up to a multiple of 5 form diagonal stripes inside the
        // ring.
        for (int j = static_cast<int>(cy - r); j <= static_cast<int>(cy + r); ++j)
            for (int i = static_cast<int>(cx - r); i <= static_cast<int>(cx + r); ++i)
                if ((i - cx) * (i - cx) + (j - cy) * (j - cy) < r * r && (i + j) % 5 == 0) put(i, j, 0, 0, 0);
    }
    void square(int x0, int y0, int x1, int y1, unsigned char r, unsigned char g, unsigned char b) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) put(x, y, r, g, b);
        // The end coordinates are exclusive, so the border lies at x1 - 1 and y1 - 1, and it is
        // drawn after the fill that would otherwise cover it.
        for (int x = x0; x < x1; ++x) put(x, y0, 0, 0, 0), put(x, y1 - 1, 0, 0, 0);
        for (int y = y0; y < y1; ++y) put(x0, y, 0, 0, 0), put(x1 - 1, y, 0, 0, 0);
    }
};

Icon_Image add_remove_icon(bool adding) {
    Canvas c(112, 48, false);
    // Two overlapping squares with a turning arrow; the front one tells the mode.
    const auto yellow = [&] { c.square(14, 6, 48, 40, 250, 210, 40); };
    const auto grey = [&] { c.square(30, 10, 64, 44, 170, 170, 170); };
    // The square drawn last is in front, since the two share x 30 to 47 and y 10 to 39: yellow
    // when adding, grey when removing.
    if (adding) grey(), yellow();
    else yellow(), grey();
    for (int k = 0; k < 40; ++k) {
        // The angle goes from 3.3 to about 6.2 radians. As y grows downwards, this is the upper
        // half of a circle around (88, 24), and the arrowhead below sits on it.
        const float a = 3.3f + static_cast<float>(k) * 0.075f;
        c.dot(88 + 12 * std::cos(a), 24 + 12 * std::sin(a), 1.3f);
    }
    c.line(94, 13, 99, 16, 1.3f), c.line(94, 13, 93, 19, 1.3f);
    return c.img;
}

Icon_Image tool_icon(int tool) {
    Canvas c(48, 48, true);
    switch (tool) {
        case 1:  // pencil drawing a wavy line
            c.line(30, 6, 40, 16, 2.5f), c.line(30, 6, 12, 26, 1.2f), c.line(40, 16, 22, 34, 1.2f);
            c.line(12, 26, 10, 36, 1.2f), c.line(22, 34, 10, 36, 1.2f);
            for (int x = 6; x < 44; ++x) c.dot(static_cast<float>(x), 42 + 2 * std::sin(static_cast<float>(x) * 0.5f), 0.8f);
            break;
        case 2: c.line(8, 40, 40, 8, 1.5f); break;
        case 4: c.rect(9, 9, 39, 39); break;
        case 3: c.hatch_rect(9, 9, 39, 39); break;
        case 6: c.circle(24, 24, 15); break;
        case 5: c.hatch_circle(24, 24, 15); break;
        case 8:  // paint bucket
            c.rect(12, 18, 32, 40), c.line(12, 18, 22, 8), c.line(32, 18, 22, 8), c.line(34, 24, 38, 36, 2.0f);
            break;
        case 7:  // a hatched plane
            c.hatch_rect(6, 6, 42, 42);
            break;
        case 9:  // the word "Pattern", suggested by a grid of small squares
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i) c.rect(8.0f + i * 12, 8.0f + j * 12, 16.0f + i * 12, 16.0f + j * 12);
            break;
        case 12:  // a hand on a square with a move cross
            c.rect(14, 20, 34, 40), c.line(24, 4, 24, 16), c.line(18, 10, 30, 10), c.line(24, 4, 21, 7), c.line(24, 4, 27, 7);
            break;
        case 0:  // four-way arrow
            c.line(24, 6, 24, 42), c.line(6, 24, 42, 24);
            c.line(24, 6, 20, 10), c.line(24, 6, 28, 10), c.line(24, 42, 20, 38), c.line(24, 42, 28, 38);
            c.line(6, 24, 10, 20), c.line(6, 24, 10, 28), c.line(42, 24, 38, 20), c.line(42, 24, 38, 28);
            break;
        case 11:  // double arrow over a ruler
            c.line(8, 16, 40, 16), c.line(8, 16, 12, 12), c.line(8, 16, 12, 20), c.line(40, 16, 36, 12), c.line(40, 16, 36, 20);
            c.rect(6, 26, 42, 38);
            // Every second tick is longer: those at x = 10, 18, 26 and 34 reach down to 33, the
            // ones between them to 30.
            for (int x = 10; x < 42; x += 4) c.line(static_cast<float>(x), 26, static_cast<float>(x), x % 8 == 2 ? 33.0f : 30.0f, 0.6f);
            break;
        // An unknown tool keeps the bare gradient, so it still fills its place in the list and
        // later icons stay with their buttons.
        default: break;
    }
    return c.img;
}

}  // namespace

const std::vector<Icon_Image>& tool_icon_images() {
    static const std::vector<Icon_Image> images = [] {
        std::vector<Icon_Image> v{add_remove_icon(true), add_remove_icon(false)};
        for (const Tool_Button& b : tool_buttons()) v.push_back(tool_icon(b.tool));
        return v;
    }();
    return images;
}

std::array<ImTextureID, 14> create_tool_icon_textures() {
    // Entries without an image stay 0, and images beyond the 14 entries are not uploaded.
    std::array<ImTextureID, 14> ids{};
    const auto& images = tool_icon_images();
    for (size_t i = 0; i < images.size() && i < ids.size(); ++i) {
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, images[i].width, images[i].height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     images[i].rgba.data());
        // The default minifying filter expects mipmaps; none are uploaded, so without this setting
        // the texture would be incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // The name is widened to pointer size before the cast. Each call makes new textures, and
        // it is up to the caller to keep them and delete them.
        ids[i] = reinterpret_cast<ImTextureID>(static_cast<intptr_t>(name));
    }
    return ids;
}
