#version 150
// Vertex stage of the 3D/2D view: positions in board display inches, the second attribute is a
// texture coordinate (layers, images) or a light factor (shaded solids).
in vec3 vertexPosition_modelspace;
in vec2 vertexUV;
out vec2 UV;
uniform mat4 MVP;

void main() {
    gl_Position = MVP * vec4(vertexPosition_modelspace, 1.0);
    UV = vertexUV;
}
