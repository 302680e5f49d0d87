#pragma once
// The findings of a design-rule run drawn inside the 3D/2D view: every violating pixel of a
// layer translucent red on a flat quad at the layer's height, and around it a coarse highlight of
// 1/12.7-inch cells that flashes up at each selection and fades out over 2.5 s.
#include <cstdint>
#include <memory>
#include <vector>

#include "editing/drc_run.h"

class Cube_Overworld;

class DRC_overlay {
public:
    // The sets, their handles, visibility and fade clock. The check run fills them and the
    // results dialog switches them without any GL call; the GL objects follow at the next draw,
    // where the view's context is surely current.
    std::shared_ptr<Drc_Violation_Sets> sets = std::make_shared<Drc_Violation_Sets>();

    DRC_overlay() = default;
    DRC_overlay(const DRC_overlay&) = delete;
    DRC_overlay& operator=(const DRC_overlay&) = delete;

    int32_t set_rule_violations(const Drc_Masks& masks, const Cube_Overworld& world) {
        return sets->set_rule_violations(masks, world);
    }
    void set_visible(int32_t index, bool on) { sets->set_visible(index, on); }
    void clear() { sets->clear(); }

    // Draws the visible sets over everything drawn before (depth cleared, blended), with the
    // view's model-view-projection matrix (column major). Builds the program on first use and
    // the sets' buffers and textures whenever the sets or the world changed since the last draw.
    void draw(const float* mvp, const Cube_Overworld* world);
    // Deletes every GL object; the view's context must be current.
    void release_gl();
    // A visible set's highlight is still fading: the view redraws often until it has faded.
    bool fading() const;

    bool program_ready = false;
    bool program_failed = false;
    // Texels uploaded for the sets now built (both textures of every layer).
    uint64_t texture_bytes = 0;

private:
    struct Layer_GL {
        unsigned buffer = 0;  // 12 positions: the violations' quad, then the whole board's
        unsigned uv = 0;
        unsigned violation_texture = 0;
        unsigned highlight_texture = 0;
    };
    std::vector<std::vector<Layer_GL>> built;
    uint64_t built_revision = ~uint64_t{0};
    const Cube_Overworld* built_world = nullptr;
    unsigned program = 0;
    int uniform_mvp = -1, uniform_texture = -1, uniform_alpha = -1;

    void release_sets();
    void build_sets(const Cube_Overworld& world);
    void build_program();
};
