/*
 * Records the OpenGL state of the current context as named lists of numbers and reports what
 * differs between two such records. DumpGlState walks the tables of queries below, then the
 * bindings of the first few texture units and the layout of the first vertex attributes.
 * DiffGlState compares two dumps by name. Take both dumps with the same context current, one
 * before and one after the code being checked. Reading the units means switching the active one,
 * which is put back before the dump returns.
 */
#include "tests/guest/gl_state_dump.h"

#include <GLES3/gl3.h>

#include <sstream>

namespace korvo::test {

namespace {

// One GL query and the number of values to keep from it, which must not exceed the 4 that
// DumpGlState has room for.
struct Query {
  const char* name;
  GLenum pname;
  int count;
};

// The # operator takes the argument before it is expanded, so the entry's name is the text
// GL_BLEND and not the number behind it.
#define Q(pname, count) \
  Query { #pname, pname, count }

const Query kIntegers[] = {
    Q(GL_DRAW_FRAMEBUFFER_BINDING, 1),
    Q(GL_READ_FRAMEBUFFER_BINDING, 1),
    Q(GL_RENDERBUFFER_BINDING, 1),
    Q(GL_VERTEX_ARRAY_BINDING, 1),
    Q(GL_ARRAY_BUFFER_BINDING, 1),
    Q(GL_ELEMENT_ARRAY_BUFFER_BINDING, 1),
    Q(GL_PIXEL_UNPACK_BUFFER_BINDING, 1),
    Q(GL_PIXEL_PACK_BUFFER_BINDING, 1),
    Q(GL_COPY_READ_BUFFER_BINDING, 1),
    Q(GL_COPY_WRITE_BUFFER_BINDING, 1),
    Q(GL_UNIFORM_BUFFER_BINDING, 1),
    Q(GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, 1),
    Q(GL_TRANSFORM_FEEDBACK_BINDING, 1),
    Q(GL_CURRENT_PROGRAM, 1),
    Q(GL_ACTIVE_TEXTURE, 1),
    Q(GL_UNPACK_ALIGNMENT, 1),
    Q(GL_UNPACK_ROW_LENGTH, 1),
    Q(GL_UNPACK_SKIP_ROWS, 1),
    Q(GL_UNPACK_SKIP_PIXELS, 1),
    Q(GL_UNPACK_IMAGE_HEIGHT, 1),
    Q(GL_UNPACK_SKIP_IMAGES, 1),
    Q(GL_PACK_ALIGNMENT, 1),
    Q(GL_PACK_ROW_LENGTH, 1),
    Q(GL_PACK_SKIP_ROWS, 1),
    Q(GL_PACK_SKIP_PIXELS, 1),
    Q(GL_BLEND_SRC_RGB, 1),
    Q(GL_BLEND_DST_RGB, 1),
    Q(GL_BLEND_SRC_ALPHA, 1),
    Q(GL_BLEND_DST_ALPHA, 1),
    Q(GL_BLEND_EQUATION_RGB, 1),
    Q(GL_BLEND_EQUATION_ALPHA, 1),
    Q(GL_DEPTH_FUNC, 1),
    Q(GL_CULL_FACE_MODE, 1),
    Q(GL_FRONT_FACE, 1),
    Q(GL_STENCIL_FUNC, 1),
    Q(GL_STENCIL_REF, 1),
    Q(GL_STENCIL_VALUE_MASK, 1),
    Q(GL_STENCIL_WRITEMASK, 1),
    Q(GL_STENCIL_FAIL, 1),
    Q(GL_STENCIL_PASS_DEPTH_FAIL, 1),
    Q(GL_STENCIL_PASS_DEPTH_PASS, 1),
    Q(GL_STENCIL_BACK_FUNC, 1),
    Q(GL_STENCIL_BACK_WRITEMASK, 1),
    Q(GL_STENCIL_CLEAR_VALUE, 1),
    Q(GL_VIEWPORT, 4),
    Q(GL_SCISSOR_BOX, 4),
    Q(GL_GENERATE_MIPMAP_HINT, 1),
    Q(GL_READ_BUFFER, 1),
};

// Read as floats because an integer query would rescale colours and depths or round the other
// values.
const Query kFloats[] = {
    Q(GL_COLOR_CLEAR_VALUE, 4),    Q(GL_BLEND_COLOR, 4),
    Q(GL_DEPTH_CLEAR_VALUE, 1),    Q(GL_DEPTH_RANGE, 2),
    Q(GL_LINE_WIDTH, 1),           Q(GL_POLYGON_OFFSET_FACTOR, 1),
    Q(GL_POLYGON_OFFSET_UNITS, 1), Q(GL_SAMPLE_COVERAGE_VALUE, 1),
};

const Query kBooleans[] = {Q(GL_COLOR_WRITEMASK, 4), Q(GL_DEPTH_WRITEMASK, 1),
                           Q(GL_SAMPLE_COVERAGE_INVERT, 1), Q(GL_TRANSFORM_FEEDBACK_ACTIVE, 1),
                           Q(GL_TRANSFORM_FEEDBACK_PAUSED, 1)};

// Read with glIsEnabled, which gives one answer per name, so the count is not used for these.
const Query kEnables[] = {
    Q(GL_BLEND, 1),
    Q(GL_SCISSOR_TEST, 1),
    Q(GL_DEPTH_TEST, 1),
    Q(GL_STENCIL_TEST, 1),
    Q(GL_CULL_FACE, 1),
    Q(GL_DITHER, 1),
    Q(GL_POLYGON_OFFSET_FILL, 1),
    Q(GL_SAMPLE_ALPHA_TO_COVERAGE, 1),
    Q(GL_SAMPLE_COVERAGE, 1),
    Q(GL_RASTERIZER_DISCARD, 1),
    Q(GL_PRIMITIVE_RESTART_FIXED_INDEX, 1),
};

#undef Q

// Only units 0 to 3 and attributes 0 and 1 are recorded; a change beyond them does not appear in a
// diff.
constexpr int kUnits = 4;
constexpr int kAttributes = 2;

}  // namespace

GlStateDump DumpGlState() {
  GlStateDump dump;
  for (const Query& q : kIntegers) {
    // Zeroed so that a name the context rejects gives 0 in both dumps and no false difference.
    GLint values[4] = {};
    glGetIntegerv(q.pname, values);
    dump[q.name].assign(values, values + q.count);
  }
  for (const Query& q : kFloats) {
    GLfloat values[4] = {};
    glGetFloatv(q.pname, values);
    dump[q.name].assign(values, values + q.count);
  }
  for (const Query& q : kBooleans) {
    GLboolean values[4] = {};
    glGetBooleanv(q.pname, values);
    dump[q.name].assign(values, values + q.count);
  }
  // The prefix keeps these entries apart from the values of the other tables. Multiplying by 1.0
  // makes the flag a double, since the braces accept no narrowing conversion from an integer.
  for (const Query& q : kEnables)
    dump[std::string("enabled ") + q.name] = {glIsEnabled(q.pname) * 1.0};

  // Remembered because texture and sampler bindings can be read only for the active unit, which
  // the loop has to change.
  GLint active = GL_TEXTURE0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  for (int unit = 0; unit < kUnits; ++unit) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    const std::string prefix = "unit " + std::to_string(unit) + " ";
    for (const auto& [name, pname] :
         {std::pair<const char*, GLenum>{"GL_TEXTURE_BINDING_2D", GL_TEXTURE_BINDING_2D},
          {"GL_TEXTURE_BINDING_CUBE_MAP", GL_TEXTURE_BINDING_CUBE_MAP},
          {"GL_SAMPLER_BINDING", GL_SAMPLER_BINDING}}) {
      GLint value = 0;
      glGetIntegerv(pname, &value);
      dump[prefix + name] = {static_cast<double>(value)};
    }
  }
  // Without this the dump would itself change the state it records and show up in the next one.
  glActiveTexture(static_cast<GLenum>(active));

  // These values belong to the bound vertex array, so binding another one can change them although
  // no attribute was touched.
  for (int index = 0; index < kAttributes; ++index) {
    const std::string prefix = "attribute " + std::to_string(index) + " ";
    for (const auto& [name, pname] :
         {std::pair<const char*, GLenum>{"enabled", GL_VERTEX_ATTRIB_ARRAY_ENABLED},
          {"buffer", GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING},
          {"size", GL_VERTEX_ATTRIB_ARRAY_SIZE},
          {"stride", GL_VERTEX_ATTRIB_ARRAY_STRIDE}}) {
      GLint value = 0;
      glGetVertexAttribiv(static_cast<GLuint>(index), pname, &value);
      dump[prefix + name] = {static_cast<double>(value)};
    }
    // With a buffer attached this is a byte offset rather than an address, and it is stored as a
    // number like the other entries.
    void* pointer = nullptr;
    glGetVertexAttribPointerv(static_cast<GLuint>(index), GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
    dump[prefix + "pointer"] = {static_cast<double>(reinterpret_cast<uintptr_t>(pointer))};
  }
  return dump;
}

// Returns one line per changed entry, such as "GL_VIEWPORT: 0,0,64,64 -> 0,0,32,32", and an empty
// string when nothing differs.
std::string DiffGlState(const GlStateDump& before, const GlStateDump& after) {
  std::ostringstream out;
  auto print = [&](const std::vector<double>& values) {
    for (size_t i = 0; i < values.size(); ++i) out << (i == 0 ? "" : ",") << values[i];
  };
  for (const auto& [name, values] : before) {
    const auto found = after.find(name);
    // An entry found in only one of the dumps is not reported. The values are compared in full,
    // whereas the stream prints six significant digits.
    if (found == after.end() || found->second == values) continue;
    out << name << ": ";
    print(values);
    out << " -> ";
    print(found->second);
    out << "\n";
  }
  return out.str();
}

}  // namespace korvo::test
