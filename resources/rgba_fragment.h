#version 150
// Fragment stage of the RGBA overlays drawn over the layers: the texture with its alpha scaled.
in vec2 UV;
out vec4 color;
uniform sampler2D Texture;
uniform float Alpha;

void main() {
    vec4 c = texture(Texture, UV);
    color = vec4(c.rgb, c.a * Alpha);
}
