#ifndef KORVO_TOOLS_KORVO_RENDER_DEMO_CLIP_H_
#define KORVO_TOOLS_KORVO_RENDER_DEMO_CLIP_H_

#include "tools/korvo-render/picture.h"
#include "tools/korvo-render/png_io.h"

namespace korvo::render {

// A synthetic green-screen shot with its ground-truth alpha: a person (blue shirt, skin,
// dark hair with hair-thin strands, soft shirt edges, green spill near the outline) swaying
// in front of a slightly uneven green screen, and a yellow ball passing in front of it all.
// Everything is computed from the frame index, so any frame can be made at any time.
class DemoClip {
 public:
  static constexpr int kDefaultWidth = 640;
  static constexpr int kDefaultHeight = 360;
  static constexpr int kDefaultFrames = 60;
  static constexpr int kFramesPerSecond = 30;

  DemoClip(int width, int height) : width_(width), height_(height) {}

  // The camera picture (opaque, with sensor noise) and the true coverage of the foreground.
  void Render(int index, RgbaImage* picture, Matte* truth) const;

 private:
  int width_;
  int height_;
};

}  // namespace korvo::render

#endif  // KORVO_TOOLS_KORVO_RENDER_DEMO_CLIP_H_
