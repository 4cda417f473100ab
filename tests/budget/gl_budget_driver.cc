// Draws a few frames through the renderer contract, with one glFinish after every draw, so a
// GL trace can be cut into draws at those calls. Run under `apitrace trace`; gl_budget.sh
// counts each draw's calls.
//
//   gl_budget_driver direct|key|matting
//
// Draws, in this order: two warm-up draws, then pairs of (new frame, draw) and (draw with no new
// frame). Each pair's draws are the steady state of a 30-frames-in, 60-draws-out call.

#include <GLES3/gl3.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/egl_host.h"
#include "image-matting/src/render/video_frame.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kPairs = 3;

// A green screen with a grey block whose place moves with `n`.
void Fill(std::vector<uint8_t>* bytes, int n) {
  const size_t luma = static_cast<size_t>(kWidth) * kHeight;
  const size_t chroma = luma / 4;
  uint8_t* y = bytes->data();
  uint8_t* u = y + luma;
  uint8_t* v = u + chroma;
  memset(y, 145, luma);
  memset(u, 54, chroma);
  memset(v, 34, chroma);
  for (int row = 100; row < 260; ++row) {
    for (int col = 100 + 10 * n; col < 300 + 10 * n; ++col) {
      y[static_cast<size_t>(row) * kWidth + col] = 128;
      u[static_cast<size_t>(row / 2) * (kWidth / 2) + col / 2] = 128;
      v[static_cast<size_t>(row / 2) * (kWidth / 2) + col / 2] = 128;
    }
  }
}

void Feed(ostra::VideoRenderer* renderer, std::vector<uint8_t>* bytes, int n) {
  Fill(bytes, n);
  ostra::VideoFrame frame{};
  frame.format = ostra::kVideoFormatI420;
  frame.width = kWidth;
  frame.height = kHeight;
  frame.data[0] = bytes->data();
  frame.data[1] = frame.data[0] + static_cast<size_t>(kWidth) * kHeight;
  frame.data[2] = frame.data[1] + static_cast<size_t>(kWidth / 2) * (kHeight / 2);
  frame.stride[0] = kWidth;
  frame.stride[1] = kWidth / 2;
  frame.stride[2] = kWidth / 2;
  renderer->RenderFrame(&frame);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "direct" && mode != "key" && mode != "matting") {
    fprintf(stderr, "usage: %s direct|key|matting\n", argv[0]);
    return 2;
  }
  std::string error;
  auto host = korvo::EglHost::Create(kWidth, kHeight, &error);
  if (host == nullptr) {
    fprintf(stderr, "gl_budget_driver: %s\n", error.c_str());
    return 1;
  }
  std::unique_ptr<ostra::VideoRenderer> renderer(ostra::VideoRenderer::GetInstance(
      mode == "matting" ? ostra::kVideoRenderTypeFbo : ostra::kVideoRenderTypeDefault));
  if (renderer->Create(true, true, mode == "key") != 0) return 1;
  renderer->SetViewport(0, 0, kWidth, kHeight);
  std::vector<uint8_t> bytes(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
  Feed(renderer.get(), &bytes, 0);
  for (int i = 0; i < 2; ++i) {
    renderer->DrawFrame();
    glFinish();
  }
  for (int pair = 0; pair < kPairs; ++pair) {
    Feed(renderer.get(), &bytes, pair + 1);
    renderer->DrawFrame();
    glFinish();
    renderer->DrawFrame();
    glFinish();
  }
  // Destruction's calls come after the last glFinish: they are no draw's.
  renderer.reset();
  return 0;
}
