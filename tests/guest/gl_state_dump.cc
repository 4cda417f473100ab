/*
 * Reads the state of the current GL context into a list of named values and reports what differs
 * between two such lists. DumpGlState walks the rows of StateTable, passes over those the
 * context's version or extensions do not offer, and lets each row's `get` choose the GL query and
 * the form of the key. Numbers of all GL types are stored as doubles, so DiffGlState can compare
 * and print them alike. A GL context must be current for the dump and the version and extension
 * lookups, while the diff works on the two dumps alone.
 */
#include "tests/guest/gl_state_dump.h"

#include <GLES3/gl32.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

#include "tests/guest/gl_state_table.h"

namespace korvo::test {

namespace {

// Caps how far per-unit and indexed rows are read: a change on texture unit 4 or attribute 4 does
// not show up in a dump. OpenGL ES 3 guarantees more units and attributes than this, so the
// indices exist.
constexpr int kUnits = 4;
constexpr int kAttributes = 4;
constexpr int kDrawBuffers = 4;

std::set<std::string> Extensions() {
  std::set<std::string> names;
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    names.insert(
        reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i))));
  }
  return names;
}

// Blend factors and equations share Get::kIndexed with rows that have nothing to do with draw
// buffers, so those are told apart by name. Indexed enables and booleans count as per draw buffer
// without looking at the name.
bool PerDrawBuffer(const StateRow& row) {
  return row.get == Get::kIndexedEnabled || row.get == Get::kIndexedBoolean ||
         (row.get == Get::kIndexed &&
          (row.pname == GL_BLEND_SRC_RGB || row.pname == GL_BLEND_SRC_ALPHA ||
           row.pname == GL_BLEND_DST_RGB || row.pname == GL_BLEND_DST_ALPHA ||
           row.pname == GL_BLEND_EQUATION_RGB || row.pname == GL_BLEND_EQUATION_ALPHA));
}

// The indices an indexed row is read at: the vertex bindings the attributes read, the draw
// buffers the context has, index 0 of the rest (every context has it).
int Indices(const StateRow& row, GLint max_draw_buffers) {
  // A context with 8 draw buffers is read at 0 to 3; one with 2 is read at 0 and 1, since a higher
  // index would raise a GL error.
  if (PerDrawBuffer(row)) return max_draw_buffers < kDrawBuffers ? max_draw_buffers : kDrawBuffers;
  if (row.pname == GL_VERTEX_BINDING_OFFSET || row.pname == GL_VERTEX_BINDING_STRIDE ||
      row.pname == GL_VERTEX_BINDING_DIVISOR || row.pname == GL_VERTEX_BINDING_BUFFER) {
    return kAttributes;
  }
  return 1;
}

template <typename T>
std::vector<double> Values(const T* values, int count) {
  return std::vector<double>(values, values + count);
}

}  // namespace

// Gives 32 for "OpenGL ES 3.2" and ignores any vendor text after it. A missing string or another
// form gives 0, and a row that asks for a higher version is then left out.
int GlVersion() {
  const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  int major = 0;
  int minor = 0;
  if (version == nullptr || sscanf(version, "OpenGL ES %d.%d", &major, &minor) != 2) return 0;
  return major * 10 + minor;
}

bool GlHasExtension(const char* name) { return Extensions().count(name) == 1; }

GlStateDump DumpGlState() {
  GlStateDump dump;
  const int version = GlVersion();
  const std::set<std::string> extensions = Extensions();
  GLint max_draw_buffers = 1;
  glGetIntegerv(GL_MAX_DRAW_BUFFERS, &max_draw_buffers);
  // Remembered because per-unit rows have to switch the active unit to read it.
  GLint active = GL_TEXTURE0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);

  for (const StateRow& row : StateTable()) {
    if (row.get == Get::kNone) continue;
    // A row with an extension depends on that extension alone, and its version is not looked at.
    // Otherwise the version decides: a row for 32 is skipped on a 31 context.
    if (row.extension != nullptr ? extensions.count(row.extension) == 0 : row.version > version) {
      continue;
    }
    const std::string name = row.name;
    switch (row.get) {
      case Get::kNone:
        break;
      case Get::kInteger: {
        // GL writes as many values as the state has, so a row's state may have at most 16;
        // row.count says how many of them go into the dump.
        GLint values[16] = {};
        glGetIntegerv(row.pname, values);
        dump[name] = Values(values, row.count);
        break;
      }
      case Get::kInteger64: {
        GLint64 value = 0;
        glGetInteger64v(row.pname, &value);
        dump[name] = {static_cast<double>(value)};
        break;
      }
      case Get::kFloat: {
        GLfloat values[16] = {};
        glGetFloatv(row.pname, values);
        dump[name] = Values(values, row.count);
        break;
      }
      case Get::kBoolean: {
        GLboolean values[16] = {};
        glGetBooleanv(row.pname, values);
        dump[name] = Values(values, row.count);
        break;
      }
      case Get::kEnabled:
        // The multiplication makes a double of the GLboolean, which a braced list of doubles would
        // otherwise reject as narrowing.
        dump["enabled " + name] = {glIsEnabled(row.pname) * 1.0};
        break;
      case Get::kUnit:
        for (int unit = 0; unit < kUnits; ++unit) {
          glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
          GLint value = 0;
          glGetIntegerv(row.pname, &value);
          dump["unit " + std::to_string(unit) + " " + name] = {static_cast<double>(value)};
        }
        // Put back after each such row, not at the end of the dump, so that a later row which
        // depends on the active unit sees the caller's.
        glActiveTexture(static_cast<GLenum>(active));
        break;
      case Get::kAttribute:
      case Get::kAttributeFloat:
      case Get::kAttributePointer:
        for (int index = 0; index < kAttributes; ++index) {
          const auto at = static_cast<GLuint>(index);
          const std::string key = "attribute " + std::to_string(index) + " " + name;
          if (row.get == Get::kAttribute) {
            GLint value = 0;
            glGetVertexAttribiv(at, row.pname, &value);
            dump[key] = {static_cast<double>(value)};
          } else if (row.get == Get::kAttributeFloat) {
            GLfloat values[4] = {};
            glGetVertexAttribfv(at, row.pname, values);
            dump[key] = Values(values, 4);
          } else {
            void* pointer = nullptr;
            glGetVertexAttribPointerv(at, row.pname, &pointer);
            // With a vertex buffer attached this is a byte offset, otherwise a client address;
            // either way it serves merely as a number to compare.
            dump[key] = {static_cast<double>(reinterpret_cast<uintptr_t>(pointer))};
          }
        }
        break;
      case Get::kIndexed:
      case Get::kIndexed64:
      case Get::kIndexedEnabled:
      case Get::kIndexedBoolean:
        for (int index = 0; index < Indices(row, max_draw_buffers); ++index) {
          const auto at = static_cast<GLuint>(index);
          const std::string key = name + "[" + std::to_string(index) + "]";
          if (row.get == Get::kIndexed) {
            GLint value = 0;
            glGetIntegeri_v(row.pname, at, &value);
            dump[key] = {static_cast<double>(value)};
          } else if (row.get == Get::kIndexed64) {
            GLint64 value = 0;
            glGetInteger64i_v(row.pname, at, &value);
            dump[key] = {static_cast<double>(value)};
          } else if (row.get == Get::kIndexedEnabled) {
            dump["enabled " + key] = {glIsEnabledi(row.pname, at) * 1.0};
          } else {
            // Room for the four channels of a colour mask, the largest count a row of this kind
            // may have.
            GLboolean values[4] = {};
            glGetBooleani_v(row.pname, at, values);
            dump[key] = Values(values, row.count);
          }
        }
        break;
      case Get::kDrawBuffers:
        // Runs over all the draw buffers the context has, not the four that the indexed rows stop
        // at.
        for (GLint i = 0; i < max_draw_buffers; ++i) {
          GLint value = 0;
          glGetIntegerv(GL_DRAW_BUFFER0 + static_cast<GLenum>(i), &value);
          dump["GL_DRAW_BUFFER" + std::to_string(i)] = {static_cast<double>(value)};
        }
        break;
      case Get::kQuery: {
        std::vector<std::pair<const char*, GLenum>> targets = {
            {"GL_ANY_SAMPLES_PASSED", GL_ANY_SAMPLES_PASSED},
            {"GL_ANY_SAMPLES_PASSED_CONSERVATIVE", GL_ANY_SAMPLES_PASSED_CONSERVATIVE},
            {"GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN", GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN}};
        // This target entered the core with ES 3.2, so it is gated here on its own; the row's
        // version covers just the name being queried.
        if (version >= 32) targets.emplace_back("GL_PRIMITIVES_GENERATED", GL_PRIMITIVES_GENERATED);
        for (const auto& [target_name, target] : targets) {
          GLint value = 0;
          glGetQueryiv(target, row.pname, &value);
          dump[name + " " + target_name] = {static_cast<double>(value)};
        }
        break;
      }
    }
  }
  return dump;
}

// Returns one line per changed entry, such as "name: 0,0 -> 0,1", and an empty string when nothing
// differs. The walk follows `before`, and entries found in just one of the dumps are left out.
std::string DiffGlState(const GlStateDump& before, const GlStateDump& after) {
  std::ostringstream out;
  auto print = [&](const std::vector<double>& values) {
    for (size_t i = 0; i < values.size(); ++i) out << (i == 0 ? "" : ",") << values[i];
  };
  for (const auto& [name, values] : before) {
    const auto found = after.find(name);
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
