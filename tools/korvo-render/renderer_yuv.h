#ifndef KORVO_TOOLS_KORVO_RENDER_RENDERER_YUV_H_
#define KORVO_TOOLS_KORVO_RENDER_RENDERER_YUV_H_

namespace korvo::render {

// The YUV the renderers' display shader reads, full range: BT.601 luma, and chroma with the
// analogue weights U = 0.492111 (B - Y), V = 0.877283 (R - Y), centred on one half. The tool's
// own conversions (picture.h) and the reader's true-colour samples (av_reader.cc) use these.
constexpr double kLumaRed = 0.299;
constexpr double kLumaGreen = 0.587;
constexpr double kLumaBlue = 0.114;
constexpr double kUOfBlue = 0.492111;
constexpr double kVOfRed = 0.877283;

}  // namespace korvo::render

#endif  // KORVO_TOOLS_KORVO_RENDER_RENDERER_YUV_H_
