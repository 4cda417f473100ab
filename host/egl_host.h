#ifndef KORVO_HOST_EGL_HOST_H_
#define KORVO_HOST_EGL_HOST_H_

#include <EGL/egl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvo {

// The app side on Linux: a headless EGL display (Mesa surfaceless platform), a GLES 3.0
// context and a pbuffer surface that is frame buffer 0 while the context is current.
class EglHost {
 public:
  // Opens the display, makes the context and a width x height pbuffer, and makes them current
  // on the calling thread. On failure returns null and sets `error` to a message naming the
  // EGL call and its error code. `depth_stencil` asks for a 24-bit depth and 8-bit stencil
  // buffer, as a GLSurfaceView's usual config has.
  // `share`: a context whose objects the new one shares (as an app's recording or second
  // surface context does), or EGL_NO_CONTEXT.
  // `major_version`: the OpenGL ES version asked for (2: what an app written for ES 2.0 asks).
  static std::unique_ptr<EglHost> Create(int width, int height, std::string* error,
                                         bool depth_stencil = false,
                                         EGLContext share = EGL_NO_CONTEXT, int major_version = 3);
  ~EglHost();
  EglHost(const EglHost&) = delete;
  EglHost& operator=(const EglHost&) = delete;

  bool MakeCurrent();     // on the calling thread
  bool ReleaseCurrent();  // leaves the calling thread without a context

  int width() const { return width_; }
  int height() const { return height_; }
  EGLDisplay display() const { return display_; }
  EGLContext context() const { return context_; }

  // Reads an RGBA8 rectangle of the bound read frame buffer. Rows come back top row first
  // (the last row glReadPixels returns is the top one).
  static std::vector<uint8_t> ReadPixels(int x, int y, int width, int height);
  // The whole pbuffer, top row first.
  std::vector<uint8_t> ReadSurface() const { return ReadPixels(0, 0, width_, height_); }

 private:
  EglHost() = default;

  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  EGLSurface surface_ = EGL_NO_SURFACE;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace korvo

#endif  // KORVO_HOST_EGL_HOST_H_
