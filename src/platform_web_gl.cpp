// The GL of a page: the fixed-function calls velmora makes, with OpenGL's
// meaning, over WebGL 1, which every browser has. A matrix stack for each
// mode; the current colour given to each vertex and blended along a line, as
// smooth shading does; the vertices of one glBegin/glEnd gathered into one
// buffer and drawn in one call with one small shader. Only these calls: the
// program makes no others.
//
// A browser may take WebGL away (a GPU reset, a phone short of memory, too
// many pages with GL open). The page lets it give the context back, and then
// this layer makes its shader and buffer again and restores the state the
// program set; the program never knows. A context that is not back within
// ten seconds is said on the page, and the program ends.
#include <GLES2/gl2.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "matrix.h"

// WebGL's own entry points, under the names Emscripten gives them for a
// program that defines the plain ones itself; and the page's word on the
// context (platform_web.js).
extern "C" {
void emscripten_glClear(GLbitfield mask);
void emscripten_glClearColor(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha);
void emscripten_glViewport(GLint x, GLint y, GLsizei width, GLsizei height);
void velmora_watch_context(void (*onLost)(), void (*onRestored)(), void (*onGiveUp)());
}

namespace velmora {
namespace {

constexpr GLuint kPosition = 0;
constexpr GLuint kColour = 1;

constexpr const char* kVertexShader = R"(
attribute vec3 position;
attribute vec4 colour;
uniform mat4 transform;
varying vec4 shade;
void main() {
    gl_Position = transform * vec4(position, 1.0);
    shade = colour;
}
)";

constexpr const char* kFragmentShader = R"(
precision mediump float;
varying vec4 shade;
void main() {
    gl_FragColor = shade;
}
)";

// GL's own values, which the headers of a GLES 2 do not name.
constexpr GLenum kModelview = 0x1700;
constexpr GLenum kProjection = 0x1701;
constexpr GLenum kLastPrimitive = GL_TRIANGLE_FAN;  // WebGL draws these, numbered as GL numbers them

struct LayerVertex {
    float x, y, z;
    float r, g, b, a;
};

struct Layer {
    MatrixStack modelview{32};
    MatrixStack projection{2};
    MatrixStack* current = &modelview;
    std::array<float, 4> colour{1.0F, 1.0F, 1.0F, 1.0F};
    bool inside = false;
    GLenum primitive = GL_POINTS;
    std::vector<LayerVertex> vertices;
    // What the buffer holds: the last draw's vertices.
    std::vector<LayerVertex> sent;

    // What the program set, to set again on a context given back.
    std::array<float, 4> clearColour{0.0F, 0.0F, 0.0F, 0.0F};
    std::array<GLint, 4> viewport{0, 0, 0, 0};
    bool viewportSet = false;

    bool watched = false;
    bool lost = false;
    bool built = false;
    GLuint program = 0;
    GLuint buffer = 0;
    GLsizeiptr bufferBytes = 0;
    GLint transform = -1;
};
Layer g_layer;

GLuint compile(GLenum type, const char* source)
{
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

// The shader and the buffer, and the state that stays for every draw: this
// layer is the only user of the context.
void build()
{
    const GLuint vertex = compile(GL_VERTEX_SHADER, kVertexShader);
    const GLuint fragment = compile(GL_FRAGMENT_SHADER, kFragmentShader);
    g_layer.program = glCreateProgram();
    glAttachShader(g_layer.program, vertex);
    glAttachShader(g_layer.program, fragment);
    glBindAttribLocation(g_layer.program, kPosition, "position");
    glBindAttribLocation(g_layer.program, kColour, "colour");
    glLinkProgram(g_layer.program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    glUseProgram(g_layer.program);
    g_layer.transform = glGetUniformLocation(g_layer.program, "transform");

    glGenBuffers(1, &g_layer.buffer);
    glBindBuffer(GL_ARRAY_BUFFER, g_layer.buffer);
    g_layer.bufferBytes = 0;
    g_layer.sent.clear();
    constexpr auto kStride = static_cast<GLsizei>(sizeof(LayerVertex));
    glVertexAttribPointer(kPosition, 3, GL_FLOAT, GL_FALSE, kStride, nullptr);
    glVertexAttribPointer(kColour, 4, GL_FLOAT, GL_FALSE, kStride,
                          reinterpret_cast<const void*>(offsetof(LayerVertex, r)));  // NOLINT: GL's offset idiom
    glEnableVertexAttribArray(kPosition);
    glEnableVertexAttribArray(kColour);

    const auto& c = g_layer.clearColour;
    emscripten_glClearColor(c[0], c[1], c[2], c[3]);
    if (g_layer.viewportSet) {
        const auto& v = g_layer.viewport;
        emscripten_glViewport(v[0], v[1], v[2], v[3]);
    }
    g_layer.built = true;
}

void onContextLost()
{
    g_layer.lost = true;
    g_layer.built = false;
}

// Made again at the next call that draws.
void onContextRestored() { g_layer.lost = false; }

void onGiveUp() { std::exit(EXIT_FAILURE); }

// The context the toolkit made for the window, watched from the first call
// on, and whether it can be drawn with now.
bool usable()
{
    if (!g_layer.watched) {
        g_layer.watched = true;
        velmora_watch_context(onContextLost, onContextRestored, onGiveUp);
    }
    if (g_layer.lost) {
        return false;
    }
    if (!g_layer.built) {
        build();
    }
    return true;
}

void drawGathered()
{
    auto& vertices = g_layer.vertices;
    auto& sent = g_layer.sent;
    if (vertices.empty() || !usable()) {
        return;
    }
    const auto count = static_cast<GLsizei>(vertices.size());
    const auto bytes = static_cast<GLsizeiptr>(vertices.size() * sizeof(LayerVertex));
    // The same strip comes every frame; only the matrix turns. Sending it
    // again would copy it through the browser's GPU process each time, the
    // most a frame costs beyond the draw itself.
    const bool held = sent.size() == vertices.size() && std::memcmp(sent.data(), vertices.data(), bytes) == 0;
    if (bytes > g_layer.bufferBytes) {
        glBufferData(GL_ARRAY_BUFFER, bytes, vertices.data(), GL_DYNAMIC_DRAW);
        g_layer.bufferBytes = bytes;
    } else if (!held) {
        glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, vertices.data());
    }
    sent.swap(vertices);
    const Matrix transform = multiply(g_layer.projection.top(), g_layer.modelview.top());
    glUniformMatrix4fv(g_layer.transform, 1, GL_FALSE, transform.data());
    glDrawArrays(g_layer.primitive, 0, count);
}

}  // namespace
}  // namespace velmora

using velmora::g_layer;

extern "C" {

void glClear(GLbitfield mask)
{
    if (velmora::usable()) {
        emscripten_glClear(mask);
    }
}

void glClearColor(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha)
{
    g_layer.clearColour = {red, green, blue, alpha};
    if (velmora::usable()) {
        emscripten_glClearColor(red, green, blue, alpha);
    }
}

void glViewport(GLint x, GLint y, GLsizei width, GLsizei height)
{
    if (width < 0 || height < 0) {
        return;  // GL_INVALID_VALUE
    }
    g_layer.viewport = {x, y, width, height};
    g_layer.viewportSet = true;
    if (velmora::usable()) {
        emscripten_glViewport(x, y, width, height);
    }
}

void glMatrixMode(GLenum mode)
{
    if (mode == velmora::kModelview) {
        g_layer.current = &g_layer.modelview;
    } else if (mode == velmora::kProjection) {
        g_layer.current = &g_layer.projection;
    }
}

void glLoadIdentity() { g_layer.current->top() = velmora::identityMatrix(); }

void glOrtho(double left, double right, double bottom, double top, double nearVal, double farVal)
{
    if (left == right || bottom == top || nearVal == farVal) {
        return;  // GL_INVALID_VALUE
    }
    velmora::Matrix& m = g_layer.current->top();
    m = velmora::multiply(m, velmora::orthoMatrix(left, right, bottom, top, nearVal, farVal));
}

void glPushMatrix() { g_layer.current->push(); }

void glPopMatrix() { g_layer.current->pop(); }

void glRotatef(GLfloat angle, GLfloat x, GLfloat y, GLfloat z)
{
    velmora::Matrix& m = g_layer.current->top();
    m = velmora::multiply(m, velmora::rotationMatrix(angle, x, y, z));
}

void glBegin(GLenum mode)
{
    if (g_layer.inside || mode > velmora::kLastPrimitive) {
        return;  // GL_INVALID_OPERATION, GL_INVALID_ENUM
    }
    g_layer.inside = true;
    g_layer.primitive = mode;
    g_layer.vertices.clear();
}

void glEnd()
{
    if (!g_layer.inside) {
        return;  // GL_INVALID_OPERATION
    }
    g_layer.inside = false;
    velmora::drawGathered();
}

void glColor4f(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha) { g_layer.colour = {red, green, blue, alpha}; }

void glVertex3f(GLfloat x, GLfloat y, GLfloat z)
{
    if (!g_layer.inside) {
        return;  // outside glBegin/glEnd a vertex means nothing
    }
    const auto& c = g_layer.colour;
    g_layer.vertices.push_back({x, y, z, c[0], c[1], c[2], c[3]});
}

}  // extern "C"
