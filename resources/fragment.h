#version 150
// Fragment stage of the 3D/2D view.
// draw_outline: 0 layer colours from the electrode table, 1 flat highlight_layer_color,
// 2 background gradient, 3 shaded solid (light factor in UV.x), 4 flat model identification
// colour, 5 flat colour with its alpha times UV.x (probe segments lit by their angle), 11 RGB image on unit 1, 12 cross-section image on unit 1.
// While picking (draw_electrode_number = 1) layers write the table index v in RGB
// (v & 255, v >> 8 & 255, v >> 16 & 255) and 0 in alpha; flat modes write their colour exactly.
in vec2 UV;
out vec4 color;

uniform isampler2D myTextureSampler;        // unit 0: electrode numbers (R32I)
uniform sampler2D electrode_color_buffer;   // unit 1: colour table, 4096 entries a row; or an image
uniform int electrode_color_buffer_size;
uniform int current_layer;
uniform int highlight_layer;
uniform vec4 highlight_layer_color;
uniform int draw_outline;
uniform int draw_electrode_number;
uniform int only_draw_this_electrode_number;
uniform int is_silkscreen;                  // 0 copper, 1 silkscreen, 2 substrate
uniform vec4 pcb_substrate_color;
uniform vec4 silkscreen_color;
uniform float permittivity;
uniform vec4 interpolate_color_0;
uniform vec4 interpolate_color_1;

vec4 table_entry(int v) {
    return texelFetch(electrode_color_buffer, ivec2(v % 4096, v / 4096), 0);
}

int raster_value() {
    ivec2 size = textureSize(myTextureSampler, 0);
    ivec2 texel = clamp(ivec2(floor(UV * vec2(size))), ivec2(0), size - ivec2(1));
    return texelFetch(myTextureSampler, texel, 0).r;
}

vec4 highlighted(vec4 c) {
    if (current_layer != highlight_layer || highlight_layer < 0) return c;
    return vec4(mix(c.rgb, highlight_layer_color.rgb, highlight_layer_color.a), max(c.a, highlight_layer_color.a));
}

// The faint tint of a dielectric region: between the two dielectric table entries by permittivity.
vec4 dielectric_tint() {
    float t = clamp((permittivity - 1.0) / 9.0, 0.0, 1.0);
    return mix(table_entry(0), table_entry(1), t);
}

void main() {
    if (draw_outline == 1 || draw_outline == 4) {
        color = highlight_layer_color;
        return;
    }
    if (draw_outline == 2) {
        color = mix(interpolate_color_0, interpolate_color_1, UV.x);
        return;
    }
    if (draw_outline == 3) {
        if (draw_electrode_number == 1) color = highlight_layer_color;
        else color = vec4(highlight_layer_color.rgb * clamp(UV.x, 0.0, 1.0), highlight_layer_color.a);
        return;
    }
    if (draw_outline == 5) {
        color = vec4(highlight_layer_color.rgb, highlight_layer_color.a * UV.x);
        return;
    }
    if (draw_outline == 11) {
        color = texture(electrode_color_buffer, UV);
        return;
    }
    if (draw_outline == 12) {
        color = texture(electrode_color_buffer, UV);
        if (color.a <= 0.0) discard;
        return;
    }
    // Layer drawing. Box sides carry the coordinate (-1, -1).
    if (UV.x < 0.0) {
        if (draw_electrode_number == 1) discard;
        color = highlighted(is_silkscreen == 2 ? pcb_substrate_color : dielectric_tint());
        return;
    }
    int v = raster_value();
    if (is_silkscreen == 1) {
        if (v != 1 || draw_electrode_number == 1) discard;
        color = silkscreen_color;
        return;
    }
    if (v < 2) {
        if (draw_electrode_number == 1 || is_silkscreen != 2) discard;
        color = highlighted(pcb_substrate_color);
        return;
    }
    bool others = only_draw_this_electrode_number >= 0 && v != only_draw_this_electrode_number;
    if (draw_electrode_number == 1) {
        if (others) discard;
        color = vec4(float(v & 255), float((v >> 8) & 255), float((v >> 16) & 255), 0.0) / 255.0;
        return;
    }
    vec4 c = v < electrode_color_buffer_size ? table_entry(v) : table_entry(electrode_color_buffer_size - 1);
    if (others) c.a *= 0.25;
    color = highlighted(c);
}
