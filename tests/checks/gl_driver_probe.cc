// Whether a driver option that a CI pass sets has taken effect, asked of a real context made in
// the pass's own environment: a pass whose option Mesa renamed or dropped would otherwise go on
// passing on the driver it meant to avoid.
//
//   gl_driver_probe names           a deleted texture, buffer and frame buffer name comes back
//                                   at the next glGen* (force_gl_names_reuse; Mesa 22 does not
//                                   reuse vertex array names under it)
//   gl_driver_probe version TEXT    GL_VERSION starts with "OpenGL ES TEXT"
//                                   (MESA_GLES_VERSION_OVERRIDE)
//   gl_driver_probe renderer TEXT   GL_RENDERER contains TEXT (GALLIUM_DRIVER)
//   gl_driver_probe errors          a GL error raised on purpose is written to stderr as
//                                   "Mesa: User error: ..." (MESA_DEBUG)
//
// Prints what it saw on one line and exits 0 when the option took effect, 1 when it did not,
// 2 on a usage error or when no context could be made.
#include <GLES3/gl3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "host/egl_host.h"

namespace {

using GenFn = void (*)(GLsizei, GLuint*);
using DeleteFn = void (*)(GLsizei, const GLuint*);

void GenTexture(GLsizei n, GLuint* names) { glGenTextures(n, names); }
void DeleteTexture(GLsizei n, const GLuint* names) { glDeleteTextures(n, names); }
void GenBuffer(GLsizei n, GLuint* names) { glGenBuffers(n, names); }
void DeleteBuffer(GLsizei n, const GLuint* names) { glDeleteBuffers(n, names); }
void GenFramebuffer(GLsizei n, GLuint* names) { glGenFramebuffers(n, names); }
void DeleteFramebuffer(GLsizei n, const GLuint* names) { glDeleteFramebuffers(n, names); }

int Names() {
  struct Kind {
    const char* name;
    GenFn gen;
    DeleteFn del;
  };
  const Kind kinds[] = {{"texture", GenTexture, DeleteTexture},
                        {"buffer", GenBuffer, DeleteBuffer},
                        {"framebuffer", GenFramebuffer, DeleteFramebuffer}};
  int reused = 0;
  std::string seen;
  for (const Kind& kind : kinds) {
    // Two names, so that the one given back is not merely the next unused one: delete the
    // first, keep the second, and ask again.
    GLuint first[2] = {0, 0};
    kind.gen(2, first);
    kind.del(1, &first[0]);
    GLuint again = 0;
    kind.gen(1, &again);
    kind.del(1, &again);
    kind.del(1, &first[1]);
    if (again == first[0]) ++reused;
    seen += std::string(seen.empty() ? "" : ", ") + kind.name + " " + std::to_string(first[0]) +
            " -> " + std::to_string(again);
  }
  const bool ok = reused == static_cast<int>(sizeof(kinds) / sizeof(kinds[0]));
  std::printf("names: %s: deleted names %s\n", seen.c_str(),
              ok ? "handed out again" : "NOT handed out again");
  return ok ? 0 : 1;
}

std::string GlString(GLenum name) {
  const auto* text = reinterpret_cast<const char*>(glGetString(name));
  return text != nullptr ? text : "";
}

int Version(const std::string& wanted) {
  const std::string version = GlString(GL_VERSION);
  const bool ok = version.rfind("OpenGL ES " + wanted, 0) == 0;
  std::printf("version: GL_VERSION \"%s\" %s \"OpenGL ES %s\"\n", version.c_str(),
              ok ? "starts with" : "does NOT start with", wanted.c_str());
  return ok ? 0 : 1;
}

int Renderer(const std::string& wanted) {
  const std::string renderer = GlString(GL_RENDERER);
  const bool ok = renderer.find(wanted) != std::string::npos;
  std::printf("renderer: GL_RENDERER \"%s\" %s \"%s\"\n", renderer.c_str(),
              ok ? "holds" : "does NOT hold", wanted.c_str());
  return ok ? 0 : 1;
}

// Raises GL_INVALID_ENUM with stderr sent to a file for the call, then reads what Mesa wrote.
int Errors() {
  std::FILE* capture = std::tmpfile();
  if (capture == nullptr) return 2;
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  if (saved < 0 || dup2(fileno(capture), STDERR_FILENO) < 0) return 2;
  glEnable(0x7fff);  // no such capability
  const GLenum error = glGetError();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string written;
  std::rewind(capture);
  char buffer[512];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof(buffer), capture)) > 0) written.append(buffer, n);
  std::fclose(capture);
  // Written again where it was going, for a log reader (scripts/check-gl-errors) to find.
  std::fputs(written.c_str(), stderr);
  std::fflush(stderr);
  const bool ok = error == GL_INVALID_ENUM && written.find("Mesa: User error") != std::string::npos;
  std::printf("errors: glEnable(0x7fff) raised 0x%04x, %s\n", error,
              ok ? "and the driver wrote it to stderr"
                 : "but the driver wrote NO \"Mesa: User error\" line");
  return ok ? 0 : 1;
}

int Usage() {
  std::fprintf(stderr, "usage: gl_driver_probe names | version TEXT | renderer TEXT | errors\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string mode = argv[1];
  const bool takes_text = mode == "version" || mode == "renderer";
  if (takes_text != (argc == 3) || argc > 3) return Usage();
  if (!takes_text && mode != "names" && mode != "errors") return Usage();

  std::string error;
  const std::unique_ptr<korvo::EglHost> host = korvo::EglHost::Create(16, 16, &error);
  if (host == nullptr) {
    std::fprintf(stderr, "gl_driver_probe: no context: %s\n", error.c_str());
    return 2;
  }
  if (mode == "names") return Names();
  if (mode == "version") return Version(argv[2]);
  if (mode == "renderer") return Renderer(argv[2]);
  return Errors();
}
