#include <gtest/gtest.h>

#include <cstring>

#include "image-matting/src/render/video_frame.h"
#include "tests/support/log_capture.h"

namespace ostra {
namespace {

using korvo::test::LogCapture;

VideoFrame MakeFrame(VideoFormat format, int width, int height, int stride0) {
  VideoFrame frame;
  std::memset(&frame, 0, sizeof(frame));
  frame.format = format;
  frame.width = width;
  frame.height = height;
  frame.stride[0] = stride0;
  return frame;
}

TEST(AllocFrame, LaysOutPlanes) {
  const struct {
    VideoFormat format;
    int width, height, stride0;
    int data_size;
    int offset1, offset2;  // -1: plane pointer stays null
    int pitch0, pitch1, pitch2;
  } cases[] = {
      {kVideoFormatI420, 4, 2, 0, 12, 8, 10, 4, 2, 2},
      {kVideoFormatI420, 5, 3, 0, 22, 15, 17, 5, 2, 2},
      {kVideoFormatI420, 4, 2, 8, 24, 16, 20, 8, 4, 4},
      {kVideoFormatI420, 4, 2, -3, 12, 8, 10, 4, 2, 2},
      {kVideoFormatRGBA, 4, 2, 0, 32, -1, -1, 16, 0, 0},
      {kVideoFormatRGBA, 4, 2, 6, 48, -1, -1, 24, 0, 0},
      {kVideoFormatRGBA, 4, 2, -1, 32, -1, -1, 16, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " " << c.width << "x" << c.height
                                    << " stride " << c.stride0);
    VideoFrame frame = MakeFrame(c.format, c.width, c.height, c.stride0);
    frame.AllocFrame();
    ASSERT_NE(frame.data[0], nullptr);
    EXPECT_EQ(frame.data_size, c.data_size);
    if (c.offset1 < 0) {
      EXPECT_EQ(frame.data[1], nullptr);
      EXPECT_EQ(frame.data[2], nullptr);
    } else {
      EXPECT_EQ(frame.data[1] - frame.data[0], c.offset1);
      EXPECT_EQ(frame.data[2] - frame.data[0], c.offset2);
    }
    EXPECT_EQ(frame.pitch[0], c.pitch0);
    EXPECT_EQ(frame.pitch[1], c.pitch1);
    EXPECT_EQ(frame.pitch[2], c.pitch2);
    std::memset(frame.data[0], 0xab, static_cast<size_t>(frame.data_size));  // whole buffer is ours
    frame.FreeFrame();
    EXPECT_EQ(frame.data[0], nullptr);
    EXPECT_EQ(frame.data_size, 0);
    EXPECT_EQ(frame.width, c.width) << "FreeFrame keeps the size";
    EXPECT_EQ(frame.format, c.format);
  }
}

TEST(AllocFrame, RefusesWithoutBuffer) {
  const struct {
    VideoFormat format;
    int width, height, stride0;
    const char* line;  // the error line expected, or null for a silent refusal
  } cases[] = {
      {kVideoFormatI420, 0, 2, 0, nullptr},
      {kVideoFormatI420, 4, 0, 0, nullptr},
      {kVideoFormatRGBA, -4, 2, 0, nullptr},
      {kVideoFormatNone, 4, 2, 0, nullptr},
      {static_cast<VideoFormat>(3), 4, 2, 0, "unsupported video format=3"},
      // Byte counts beyond int32: refused, never allocated short.
      {kVideoFormatRGBA, 32768, 16384, 0, "frame too large, format=2, width=32768, height=16384, stride=0"},
      {kVideoFormatI420, 65536, 32768, 0, "frame too large, format=1, width=65536, height=32768, stride=0"},
      {kVideoFormatI420, 16, 16, 2147483647, "frame too large, format=1, width=16, height=16, stride=2147483647"},
      {kVideoFormatRGBA, 46341, 46341, 0, "frame too large, format=2, width=46341, height=46341, stride=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " " << c.width << "x" << c.height
                                    << " stride " << c.stride0);
    LogCapture capture;
    VideoFrame frame = MakeFrame(c.format, c.width, c.height, c.stride0);
    frame.AllocFrame();
    EXPECT_EQ(frame.data[0], nullptr);
    EXPECT_EQ(frame.data_size, 0);
    if (c.line == nullptr) {
      EXPECT_TRUE(capture.Lines().empty()) << capture.Dump();
    } else {
      EXPECT_EQ(capture.Count("VideoFrame", c.line), 1u) << capture.Dump();
      EXPECT_EQ(capture.Lines().size(), 1u) << capture.Dump();
    }
  }
}

TEST(AllocFrame, LargestFittingSizeIsAllocated) {
  // 2^31 - 4 bytes of RGBA would be too much for the test machine; I420 of 2^30 luma fits int32.
  EXPECT_EQ(VideoFrameBufferSize(kVideoFormatI420, 32768, 32768, 0), 1610612736);
  EXPECT_EQ(VideoFrameBufferSize(kVideoFormatRGBA, 32767, 16384, 0), 2147418112);
  EXPECT_EQ(VideoFrameBufferSize(kVideoFormatRGBA, 32768, 16384, 0), -1);
}

TEST(FreeFrame, TwiceIsHarmless) {
  VideoFrame frame = MakeFrame(kVideoFormatI420, 4, 2, 0);
  frame.AllocFrame();
  frame.FreeFrame();
  frame.FreeFrame();
  EXPECT_EQ(frame.data[0], nullptr);
  EXPECT_EQ(frame.data_size, 0);
}

class BareRenderer : public VideoRenderer {
 public:
  int Init(void*) override { return 0; }
  int Create(bool, bool, bool) override { return 0; }
  void SetViewport(int, int, int, int) override {}
  void RenderFrame(VideoFrame*) override {}
  void DrawFrame() override {}
  void SetBlend(bool) override {}
  void Release() override {}
  VideoProcessType process_type() const { return video_process_type_; }
};

TEST(VideoRendererBase, StoresWeakReferenceAndProcessType) {
  BareRenderer renderer;
  EXPECT_EQ(renderer.GetWeakReference(), nullptr);
  EXPECT_EQ(renderer.process_type(), kVideoProcessTypeNone);
  int token = 0;
  renderer.SetWeakReference(&token);
  EXPECT_EQ(renderer.GetWeakReference(), &token);
  renderer.SetVideoProcessType(static_cast<VideoProcessType>(5));
  EXPECT_EQ(renderer.process_type(), 5);
}

TEST(VideoRendererBase, CropImageStrideTouchesNothing) {
  BareRenderer renderer;
  VideoFrame frame = MakeFrame(kVideoFormatI420, 4, 2, 0);
  unsigned char buffer[12];
  std::memset(buffer, 0x5a, sizeof(buffer));
  EXPECT_EQ(renderer.CropImageStride(&frame, buffer, sizeof(buffer)), 0);
  for (unsigned char byte : buffer) EXPECT_EQ(byte, 0x5a);
}

}  // namespace
}  // namespace ostra
