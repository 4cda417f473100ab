/*
 * Sets up a windowless GLES context with a pbuffer on Mesa's surfaceless EGL platform and reads
 * pixels back from it. Create goes from display to config, context and surface, storing each
 * handle in the host as soon as it exists, so an early return lets the destructor release just
 * what was made. The context is current on the thread that called Create; another thread can take
 * it over with MakeCurrent once the first has called ReleaseCurrent. ReadPixels is static and
 * works on whichever context is current.
 */
#include "host/egl_host.h"

#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <algorithm>
#include <cstdio>

namespace korvo {

namespace {

// Call this straight after the failing call: eglGetError reports the thread's latest EGL call and
// resets the code as it is read.
std::string EglFailure(const char* call) {
  char text[160];
  snprintf(text, sizeof(text), "%s failed, EGL error 0x%04X", call, eglGetError());
  return text;
}

}  // namespace

std::unique_ptr<EglHost> EglHost::Create(int width, int height, std::string* error,
                                         bool depth_stencil, EGLContext share, int major_version) {
  std::unique_ptr<EglHost> host(new EglHost());
  host->width_ = width;
  host->height_ = height;
  // The message is built before the return destroys the host, so the destructor's own EGL calls
  // can't overwrite the error code it reports.
  auto fail = [&](const std::string& message) {
    if (error != nullptr) *error = message;
    return nullptr;
  };

  auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (get_platform_display == nullptr) {
    return fail(
        "eglGetProcAddress(eglGetPlatformDisplayEXT) returned null: no EGL client "
        "extension for platform displays (is Mesa's EGL installed?)");
  }
  host->display_ =
      get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (host->display_ == EGL_NO_DISPLAY) {
    return fail(EglFailure("eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA)"));
  }
  EGLint major = 0;
  EGLint minor = 0;
  if (eglInitialize(host->display_, &major, &minor) != EGL_TRUE) {
    // Clearing the handle makes the destructor return at once instead of using a display that was
    // not initialised.
    host->display_ = EGL_NO_DISPLAY;
    return fail(EglFailure("eglInitialize") + " (is libegl-mesa0 installed?)");
  }
  // The bound API is per-thread state, and eglCreateContext makes its context for that API.
  if (eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE) return fail(EglFailure("eglBindAPI"));

  // The sizes are minimums, so 0 for depth and stencil means no requirement. The ES 3 bit is
  // demanded even when major_version is 2.
  const EGLint config_attributes[] = {EGL_SURFACE_TYPE,
                                      EGL_PBUFFER_BIT,
                                      EGL_RENDERABLE_TYPE,
                                      EGL_OPENGL_ES3_BIT,
                                      EGL_RED_SIZE,
                                      8,
                                      EGL_GREEN_SIZE,
                                      8,
                                      EGL_BLUE_SIZE,
                                      8,
                                      EGL_ALPHA_SIZE,
                                      8,
                                      EGL_DEPTH_SIZE,
                                      depth_stencil ? 24 : 0,
                                      EGL_STENCIL_SIZE,
                                      depth_stencil ? 8 : 0,
                                      EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (eglChooseConfig(host->display_, config_attributes, &config, 1, &count) != EGL_TRUE) {
    return fail(EglFailure("eglChooseConfig"));
  }
  // eglChooseConfig succeeds with a count of 0 when nothing matches, so there is no EGL error code
  // to report here.
  if (count < 1) {
    return fail(std::string("eglChooseConfig found no RGBA8888 config with EGL_OPENGL_ES3_BIT") +
                (depth_stencil ? " and depth 24, stencil 8" : ""));
  }

  const EGLint context_attributes[] = {EGL_CONTEXT_MAJOR_VERSION, major_version,
                                       EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
  host->context_ = eglCreateContext(host->display_, config, share, context_attributes);
  if (host->context_ == EGL_NO_CONTEXT) return fail(EglFailure("eglCreateContext"));

  const EGLint surface_attributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
  host->surface_ = eglCreatePbufferSurface(host->display_, config, surface_attributes);
  if (host->surface_ == EGL_NO_SURFACE) return fail(EglFailure("eglCreatePbufferSurface"));

  if (!host->MakeCurrent()) return fail(EglFailure("eglMakeCurrent"));
  return host;
}

EglHost::~EglHost() {
  if (display_ == EGL_NO_DISPLAY) return;
  // Unbinding comes first because EGL puts off destroying a surface or context while it is
  // current. It leaves the calling thread with no context, even if another host's was current.
  eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
  if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
  // The display is shared by every host in the process; eglTerminate would pull it from
  // under the others, so it stays initialised until the process ends.
}

bool EglHost::MakeCurrent() {
  return eglMakeCurrent(display_, surface_, surface_, context_) == EGL_TRUE;
}

bool EglHost::ReleaseCurrent() {
  return eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) == EGL_TRUE;
}

std::vector<uint8_t> EglHost::ReadPixels(int x, int y, int width, int height) {
  if (width <= 0 || height <= 0) return {};
  const size_t row = static_cast<size_t>(width) * 4;
  std::vector<uint8_t> bottom_up(row * static_cast<size_t>(height));
  GLint pack = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
  // With an alignment of 8, a 3-pixel row of 12 bytes would be padded to 16 and overrun the
  // tightly sized buffer. The caller's setting is put back after the read.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
  glPixelStorei(GL_PACK_ALIGNMENT, pack);
  std::vector<uint8_t> top_down(bottom_up.size());
  for (int r = 0; r < height; ++r) {
    // For a height of 3, output row 0 comes from GL row 2, row 1 from row 1 and row 2 from row 0.
    std::copy_n(bottom_up.data() + static_cast<size_t>(height - 1 - r) * row, row,
                top_down.data() + static_cast<size_t>(r) * row);
  }
  return top_down;
}

}  // namespace korvo
