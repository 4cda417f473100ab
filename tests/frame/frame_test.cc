#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image-matting/src/render/frame_mailbox.h"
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
      {kVideoFormatRGBA, 32768, 16384, 0,
       "frame too large, format=2, width=32768, height=16384, stride=0"},
      {kVideoFormatI420, 65536, 32768, 0,
       "frame too large, format=1, width=65536, height=32768, stride=0"},
      {kVideoFormatI420, 16, 16, 2147483647,
       "frame too large, format=1, width=16, height=16, stride=2147483647"},
      {kVideoFormatRGBA, 46341, 46341, 0,
       "frame too large, format=2, width=46341, height=46341, stride=0"},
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

// ---- Copying an incoming frame's planes into the stored frame --------------------------------

// A stored frame as RenderFrame keeps it for `source`: AllocFrame for its format, size and
// stride[0].
VideoFrame StoredFor(const VideoFrame& source) {
  VideoFrame stored = MakeFrame(source.format, source.width, source.height, source.stride[0]);
  stored.AllocFrame();
  return stored;
}

uint8_t Pattern(size_t i) { return static_cast<uint8_t>(i * 37 + 11); }

// Callers whose planes lie one after another in the stored layout (every caller that works with
// a block copy from data[0]): the stored buffer gets exactly the bytes such a copy gives, the
// caller's block up to the last pixel of its last plane, whether or not the caller also names
// the chroma planes and their pitches. The block ends at that pixel: ASan sees a read past it.
TEST(CopyFramePlanes, ContiguousPlanesGetTheBlockCopysBytes) {
  enum Naming { kBlockOnly, kPlanesAndPitches, kPlanesOnly };
  const struct {
    VideoFormat format;
    int width, height, stride0;
    Naming naming;
  } cases[] = {
      {kVideoFormatI420, 16, 16, 0, kBlockOnly},
      {kVideoFormatI420, 16, 16, 0, kPlanesAndPitches},
      {kVideoFormatI420, 16, 16, 16, kPlanesOnly},
      {kVideoFormatI420, 5, 3, 0, kPlanesAndPitches},
      {kVideoFormatI420, 7, 5, 9, kPlanesAndPitches},
      {kVideoFormatI420, 7, 5, 9, kBlockOnly},
      {kVideoFormatI420, 64, 48, 65, kPlanesAndPitches},
      {kVideoFormatI420, 4, 2, 8, kPlanesOnly},
      {kVideoFormatI420, 1, 1, 0, kPlanesAndPitches},
      {kVideoFormatI420, 1, 8, 0, kPlanesAndPitches},
      {kVideoFormatI420, 8, 1, 0, kBlockOnly},
      {kVideoFormatI420, 640, 480, 0, kPlanesAndPitches},
      {kVideoFormatI420, 16, 16, -5, kPlanesAndPitches},
      {kVideoFormatRGBA, 3, 2, 0, kBlockOnly},
      {kVideoFormatRGBA, 3, 2, 5, kBlockOnly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " " << c.width << "x" << c.height
                                    << " stride " << c.stride0 << " naming " << c.naming);
    const size_t s = static_cast<size_t>(c.stride0 > 0 ? c.stride0 : c.width);
    const size_t h = static_cast<size_t>(c.height);
    const size_t w = static_cast<size_t>(c.width);
    const size_t cs = s / 2, cw = std::min(w / 2, cs), ch = h / 2;
    size_t block = 0;
    if (c.format == kVideoFormatRGBA) {
      block = 4 * ((h - 1) * s + std::min(w, s));
    } else if (cw == 0 || ch == 0) {
      block = (h - 1) * s + std::min(w, s);
    } else {
      block = s * h + cs * ch + (ch - 1) * cs + cw;
    }
    std::vector<uint8_t> caller(block);
    for (size_t i = 0; i < caller.size(); ++i) caller[i] = Pattern(i);

    VideoFrame source = MakeFrame(c.format, c.width, c.height, c.stride0);
    source.data[0] = caller.data();
    if (c.format == kVideoFormatI420 && c.naming != kBlockOnly) {
      source.data[1] = caller.data() + s * h;
      source.data[2] = source.data[1] + (s / 2) * (h / 2);
      if (c.naming == kPlanesAndPitches) {
        source.stride[1] = static_cast<int32_t>(s / 2);
        source.stride[2] = static_cast<int32_t>(s / 2);
      }
    }
    ASSERT_EQ(CheckFrame(source, 0).kind, FrameFault::kNone);
    VideoFrame stored = StoredFor(source);
    ASSERT_NE(stored.data[0], nullptr);
    std::memset(stored.data[0], 0, static_cast<size_t>(stored.data_size));
    CopyFramePlanes(source, &stored);
    EXPECT_EQ(std::memcmp(stored.data[0], caller.data(), block), 0);
    stored.FreeFrame();
  }
}

// Planes in buffers of their own, each with its own pitch, as decoders and cameras hand them
// over. Each buffer ends at its plane's last pixel, so ASan sees a read past any of them; the
// padding bytes must never reach the stored frame.
TEST(CopyFramePlanes, SeparatePlanesAreReadEachWithItsOwnPitch) {
  const struct {
    int width, height, luma_pitch, chroma_pitch;
  } cases[] = {
      {40, 24, 48, 40},  // chroma pitch above half the luma pitch
      {40, 24, 48, 24},  // equal to half of it
      {40, 24, 40, 20},  // no padding at all, yet not one block
      {40, 24, 48, 20},  // below half the luma pitch
      {41, 25, 48, 32},  // odd sizes: the source's chroma is 21 x 13, the stored 20 x 12
      {1, 6, 16, 8},     // no chroma column in the stored layout
  };
  constexpr uint8_t kPadding = 0xEE;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " pitches " << c.luma_pitch
                                    << "/" << c.chroma_pitch);
    const int cw = (c.width + 1) / 2;
    const int ch = (c.height + 1) / 2;
    auto plane = [&](int width, int rows, int pitch, int salt) {
      std::vector<uint8_t> bytes(static_cast<size_t>((rows - 1) * pitch + width), kPadding);
      for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < width; ++x) bytes[y * pitch + x] = Pattern(salt + y * 131 + x) | 1;
      }
      return bytes;
    };
    std::vector<uint8_t> y = plane(c.width, c.height, c.luma_pitch, 0);
    std::vector<uint8_t> u = plane(cw, ch, c.chroma_pitch, 1000);
    std::vector<uint8_t> v = plane(cw, ch, c.chroma_pitch, 2000);
    VideoFrame source = MakeFrame(kVideoFormatI420, c.width, c.height, c.luma_pitch);
    source.data[0] = y.data();
    source.data[1] = u.data();
    source.data[2] = v.data();
    source.stride[1] = c.chroma_pitch;
    source.stride[2] = c.chroma_pitch;
    ASSERT_EQ(CheckFrame(source, 0).kind, FrameFault::kNone);

    VideoFrame stored = StoredFor(source);
    ASSERT_NE(stored.data[0], nullptr);
    CopyFramePlanes(source, &stored);
    const struct {
      const std::vector<uint8_t>* bytes;
      int width, rows, pitch;
    } planes[3] = {{&y, c.width, c.height, c.luma_pitch},
                   {&u, c.width / 2, c.height / 2, c.chroma_pitch},
                   {&v, c.width / 2, c.height / 2, c.chroma_pitch}};
    for (int i = 0; i < 3; ++i) {
      for (int row = 0; row < planes[i].rows; ++row) {
        const uint8_t* kept = stored.data[i] + static_cast<size_t>(row) * stored.pitch[i];
        const uint8_t* given = planes[i].bytes->data() + static_cast<size_t>(row) * planes[i].pitch;
        ASSERT_EQ(std::memcmp(kept, given, static_cast<size_t>(planes[i].width)), 0)
            << "plane " << i << " row " << row;
        for (int x = 0; x < planes[i].width; ++x) ASSERT_NE(kept[x], kPadding);
      }
    }
    stored.FreeFrame();
  }
}

// A stored chroma sample of `plane` (1 U, 2 V), whichever layout the stored frame has.
uint8_t StoredSample(const VideoFrame& stored, int plane, int row, int x) {
  if (ChromaPairsUFirst(stored)) return stored.data[1][row * stored.pitch[1] + 2 * x + plane - 1];
  return stored.data[plane][row * stored.pitch[plane] + x];
}

// Chroma as Android hands it over (ImageReader's YUV_420_888, most decoders): one buffer of U and
// V pairs (NV12) or V and U pairs (NV21), seen through two addresses one byte apart, each with its
// row stride; the last row ends at the later plane's last byte, one byte short of a pair row for
// the earlier one. And planar chroma, each plane a buffer of its own. Every buffer ends exactly at
// its last sample, so ASan sees a read past it; the bytes between rows are padding that must never
// reach the stored frame. Each source goes into both stored layouts: planes (AllocFrame's) and
// pairs, U first (InterleaveChroma's, the renderers' own).
TEST(CopyFramePlanes, ChromaOfEveryLayoutReachesEveryStoredLayout) {
  enum Source { kNv12, kNv21, kPlanar };
  const struct {
    int width, height, luma_pitch, chroma_pitch;
    Source source;
  } cases[] = {
      {40, 24, 40, 40, kNv21},      // row stride = width
      {40, 24, 40, 40, kNv12},      //
      {40, 24, 40, 20, kPlanar},    //
      {40, 24, 64, 64, kNv21},      // padded rows
      {40, 24, 48, 56, kNv12},      // chroma rows padded otherwise than luma rows
      {40, 24, 48, 29, kPlanar},    //
      {41, 25, 48, 48, kNv21},      // odd: 21 x 13 pairs, the stored planes 20 x 12
      {41, 25, 48, 48, kNv12},      //
      {41, 25, 41, 21, kPlanar},    //
      {66, 6, 66, 66, kNv21},       // 33 pairs a row: the 32-byte steps and one sample after them
      {130, 4, 136, 136, kNv12},    // 65 pairs: the steps end one short of the row's last sample
      {130, 4, 136, 65, kPlanar},   //
      {62, 4, 62, 62, kNv21},       // 31 pairs: a step more would end past the buffer
      {32, 2, 32, 32, kNv12},       // 16 pairs: one step would read the later plane's last byte
      {200, 2, 200, 200, kNv21},    // 100 pairs: three 32-pair steps, then the rest one by one
      {200, 2, 200, 100, kPlanar},  //
      {2, 2, 2, 2, kNv21},          // one sample a row: both readings give the same bytes
      {3, 5, 3, 0, kNv12},          // pitch 0: the luma pitch
      {3, 5, 3, 0, kPlanar},        // pitch 0: half the luma pitch
      {1, 6, 16, 16, kNv21},        // no chroma column in the stored layout
  };
  constexpr uint8_t kPadding = 0xEE;
  static const char* const kNames[] = {"NV12", "NV21", "planar"};
  for (const auto& c : cases) {
    for (const bool pairs : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " pitches " << c.luma_pitch
                                      << "/" << c.chroma_pitch << " " << kNames[c.source]
                                      << " into " << (pairs ? "pairs" : "planes"));
      auto sample = [](int plane, int row, int x) {
        return static_cast<uint8_t>((plane * 97 + row * 31 + x * 7) % 200 + 1);
      };
      std::vector<uint8_t> y(static_cast<size_t>((c.height - 1) * c.luma_pitch + c.width));
      for (size_t i = 0; i < y.size(); ++i) y[i] = Pattern(i);
      VideoFrame source = MakeFrame(kVideoFormatI420, c.width, c.height, c.luma_pitch);
      source.data[0] = y.data();
      source.stride[1] = c.chroma_pitch;
      source.stride[2] = c.chroma_pitch;
      std::vector<uint8_t> chroma;
      std::vector<uint8_t> planes[2];
      if (c.source == kPlanar) {
        const int n = c.width / 2;
        const int rows = c.height / 2;
        const int pitch = c.chroma_pitch > 0 ? c.chroma_pitch : c.luma_pitch / 2;
        for (int plane = 1; plane < 3; ++plane) {
          std::vector<uint8_t>& bytes = planes[plane - 1];
          bytes.assign(static_cast<size_t>((rows - 1) * pitch + n), kPadding);
          for (int row = 0; row < rows; ++row) {
            for (int x = 0; x < n; ++x) bytes[row * pitch + x] = sample(plane, row, x);
          }
          source.data[plane] = bytes.data();
        }
        ASSERT_EQ(SourcePlanes(source).chroma_step, 1);
      } else {
        const int n = (c.width + 1) / 2;
        const int rows = (c.height + 1) / 2;
        const int pitch = c.chroma_pitch > 0 ? c.chroma_pitch : c.luma_pitch;
        // A buffer that ends at the later plane's last byte.
        chroma.assign(static_cast<size_t>((rows - 1) * pitch + 2 * n), kPadding);
        const int first = c.source == kNv21 ? 2 : 1;  // the plane whose samples come first
        for (int row = 0; row < rows; ++row) {
          for (int x = 0; x < n; ++x) {
            chroma[static_cast<size_t>(row * pitch + 2 * x)] = sample(first, row, x);
            chroma[static_cast<size_t>(row * pitch + 2 * x + 1)] = sample(3 - first, row, x);
          }
        }
        source.data[first] = chroma.data();
        source.data[3 - first] = chroma.data() + 1;
        ASSERT_EQ(SourcePlanes(source).chroma_step, 2);
      }
      ASSERT_EQ(CheckFrame(source, 0).kind, FrameFault::kNone);

      VideoFrame stored = StoredFor(source);
      ASSERT_NE(stored.data[0], nullptr);
      if (pairs) InterleaveChroma(&stored);
      std::memset(stored.data[0], 0, static_cast<size_t>(stored.data_size));
      CopyFramePlanes(source, &stored);
      for (int row = 0; row < c.height; ++row) {
        ASSERT_EQ(std::memcmp(stored.data[0] + row * stored.pitch[0], y.data() + row * c.luma_pitch,
                              static_cast<size_t>(c.width)),
                  0)
            << "luma row " << row;
      }
      for (int plane = 1; plane < 3; ++plane) {
        for (int row = 0; row < c.height / 2; ++row) {
          for (int x = 0; x < c.width / 2; ++x) {
            ASSERT_EQ(StoredSample(stored, plane, row, x), sample(plane, row, x))
                << "plane " << plane << " row " << row << " sample " << x;
          }
        }
      }
      stored.FreeFrame();
    }
  }
}

// The renderers' stored layout: the same buffer as AllocFrame's, chroma as pairs with U first,
// which SourcePlanes reads back as such, and which copies into another such record as one block.
TEST(InterleaveChroma, PairsAreReadBackAndCopiedAsOneBlock) {
  const struct {
    int width, height, stride0;
  } cases[] = {{40, 24, 0}, {41, 25, 0}, {40, 24, 48}, {41, 25, 43}, {2, 2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " stride " << c.stride0);
    VideoFrame a = MakeFrame(kVideoFormatI420, c.width, c.height, c.stride0);
    a.AllocFrame();
    ASSERT_NE(a.data[0], nullptr);
    const int32_t size = a.data_size;
    const int32_t planar_pitch = a.pitch[1];
    InterleaveChroma(&a);
    EXPECT_EQ(a.data_size, size);
    EXPECT_TRUE(ChromaPairsUFirst(a));
    EXPECT_EQ(a.pitch[1], 2 * planar_pitch);
    const FramePlanes planes = SourcePlanes(a);
    EXPECT_EQ(planes.chroma_step, 2);
    EXPECT_EQ(planes.data[1], a.data[1]);
    EXPECT_EQ(planes.data[2], a.data[1] + 1);
    EXPECT_EQ(planes.pitch[1], a.pitch[1]);
    for (int32_t i = 0; i < size; ++i) a.data[0][i] = Pattern(static_cast<size_t>(i));

    VideoFrame b = MakeFrame(kVideoFormatI420, c.width, c.height, c.stride0);
    b.AllocFrame();
    InterleaveChroma(&b);
    std::memset(b.data[0], 0, static_cast<size_t>(size));
    CopyFramePlanes(a, &b);
    for (int plane = 1; plane < 3; ++plane) {
      for (int row = 0; row < c.height / 2; ++row) {
        for (int x = 0; x < c.width / 2; ++x) {
          ASSERT_EQ(StoredSample(b, plane, row, x), StoredSample(a, plane, row, x))
              << "plane " << plane << " row " << row << " sample " << x;
        }
      }
    }
    a.FreeFrame();
    b.FreeFrame();
  }
}

TEST(CheckFrame, ChromaPitchBelowWhatARowHoldsIsFound) {
  const struct {
    int width, stride0, stride1, stride2;
    int v_offset;  // V's address from U's: 64 planar, +1 NV12, -1 NV21
    int plane;
    int row_bytes;  // the "width" the line names
  } cases[] = {
      {40, 48, 19, 20, 64, 1, 20},
      {40, 48, 20, 19, 64, 2, 20},
      {40, 48, 20, 20, 64, -1, 0},
      {40, 0, 0, 0, 64, -1, 0},    // no strides: half the width
      {40, 48, -1, 0, 64, -1, 0},  // not positive: half the luma pitch
      {40, 32, 0, 0, 64, -1, 0},   // luma pitch below the width: a fault of its own
      {1, 0, 0, 0, 64, -1, 0},     // no chroma column at all
      // Interleaved: 20 samples 2 bytes apart need 39 bytes a row.
      {40, 40, 39, 39, 1, -1, 0},
      {40, 40, 38, 40, 1, 1, 39},
      {40, 40, 40, 38, -1, 2, 39},
      {40, 40, 20, 20, -1, 1, 39},  // a planar pitch is too short for pairs
      {40, 40, 0, 0, 1, -1, 0},     // not positive: the luma pitch
      {2, 2, 1, 1, 1, -1, 0},       // one sample a row: one byte holds it
  };
  uint8_t chroma[256] = {};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << " strides " << c.stride0 << "/"
                                    << c.stride1 << "/" << c.stride2 << " v at " << c.v_offset);
    VideoFrame frame = MakeFrame(kVideoFormatI420, c.width, 8, c.stride0);
    frame.data[0] = chroma;
    frame.data[1] = chroma + 100;
    frame.data[2] = chroma + 100 + c.v_offset;
    frame.stride[1] = c.stride1;
    frame.stride[2] = c.stride2;
    const FrameFault fault = CheckFrame(frame, 0);
    if (c.plane < 0) {
      EXPECT_NE(fault.kind, FrameFault::kChromaPitch);
    } else {
      EXPECT_EQ(fault.kind, FrameFault::kChromaPitch);
      EXPECT_EQ(fault.plane, c.plane);
      EXPECT_EQ(fault.row_bytes, c.row_bytes);
    }
  }
  VideoFrame rgba = MakeFrame(kVideoFormatRGBA, 40, 8, 48);
  rgba.stride[1] = 1;
  EXPECT_EQ(CheckFrame(rgba, 0).kind, FrameFault::kNone) << "one plane";
}

// Each fault is judged in one place and logged with one text, under the tags callers have always
// seen.
TEST(CheckFrame, EachFaultHasItsOneLine) {
  const struct {
    VideoFormat format;
    int width, height, stride0, stride2;
    int32_t max_texture_size;
    FrameFault::Kind kind;
    const char* tag;
    const char* line;
  } cases[] = {
      {kVideoFormatI420, 16, 16, 16, 7, 0, FrameFault::kChromaPitch, "Caller",
       "frame stride below width, plane=2, stride=7, width=8"},
      {kVideoFormatI420, 64, 8, 32, 0, 0, FrameFault::kLumaPitch, "GLTexture",
       "failed to load texture, pitch=32 below width=64"},
      {kVideoFormatI420, 64, 8, 0, 0, 32, FrameFault::kTooLarge, "GLTexture",
       "failed to load texture, size not supported, width=64, height=8"},
      {kVideoFormatRGBA, 65536, 65536, 0, 0, 0, FrameFault::kNoBuffer, "Caller",
       "frame too large, format=2, width=65536, height=65536, stride=0"},
      {kVideoFormatNone, 50000, 50000, 0, 0, 0, FrameFault::kNoBuffer, "Caller",
       "frame too large, format=0, width=50000, height=50000, stride=0"},
      {kVideoFormatI420, 64, 8, 0, 0, 64, FrameFault::kNone, "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << " " << c.width << "x" << c.height);
    VideoFrame frame = MakeFrame(c.format, c.width, c.height, c.stride0);
    frame.stride[2] = c.stride2;
    const FrameFault fault = CheckFrame(frame, c.max_texture_size);
    EXPECT_EQ(fault.kind, c.kind);
    LogCapture capture;
    OSTRA_LOG_FRAME_FAULT(frame, fault, "Caller");
    if (c.line == nullptr) {
      EXPECT_TRUE(capture.Lines().empty()) << capture.Dump();
      continue;
    }
    EXPECT_EQ(capture.Count(c.tag, c.line), 1u) << capture.Dump();
    ASSERT_EQ(capture.Lines().size(), 1u) << capture.Dump();
    EXPECT_EQ(capture.Lines()[0].Site().rfind("frame_test.cc:", 0), 0u) << "the caller's site";
  }
}

// ---- The hand-over --------------------------------------------------------------------------

VideoFrame UniformI420(std::vector<uint8_t>* bytes, int width, int height, uint8_t value) {
  bytes->assign(static_cast<size_t>(width * height * 3 / 2), value);
  VideoFrame frame = MakeFrame(kVideoFormatI420, width, height, 0);
  frame.data[0] = bytes->data();
  return frame;
}

// What a draw takes stays its own, under its hold, until it releases it or the hold goes: a
// producer meanwhile is not held up and writes another buffer. (A hold that outlived Release or
// its scope would deadlock the next Take on this thread.)
TEST(FrameMailbox, ATakenFrameIsTheDrawsUntilReleased) {
  FrameMailbox mailbox;
  std::vector<uint8_t> first_bytes;
  std::vector<uint8_t> second_bytes;
  const VideoFrame first = UniformI420(&first_bytes, 16, 16, 10);
  const VideoFrame second = UniformI420(&second_bytes, 32, 32, 20);
  ASSERT_EQ(mailbox.PutFrame(first), FrameMailbox::Put::kTaken);
  {
    FrameMailbox::Taken taken = mailbox.Take();
    ASSERT_NE(taken.frame, nullptr);
    EXPECT_TRUE(taken.fresh);
    EXPECT_EQ(taken.frame->width, 16);
    const uint8_t* drawn = taken.frame->data[0];
    EXPECT_EQ(mailbox.PutFrame(second), FrameMailbox::Put::kTaken);
    EXPECT_EQ(taken.frame->data[0], drawn);
    EXPECT_EQ(drawn[0], 10);
    EXPECT_EQ(mailbox.LatestSize().width, 32);
    EXPECT_EQ(mailbox.LatestSize().height, 32);
    taken.Release();
    EXPECT_EQ(taken.frame, nullptr);

    FrameMailbox::Taken next = mailbox.Take();
    EXPECT_TRUE(next.fresh);
    EXPECT_EQ(next.frame->width, 32);
    EXPECT_EQ(next.frame->data[0][0], 20);
  }
  const FrameMailbox::Taken again = mailbox.Take();
  EXPECT_FALSE(again.fresh) << "nothing new since the last draw";
  EXPECT_EQ(again.frame->width, 32);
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

TEST(VideoRendererBase, StoresHostReferenceAndProcessType) {
  BareRenderer renderer;
  EXPECT_EQ(renderer.GetHostReference(), nullptr);
  EXPECT_EQ(renderer.process_type(), kVideoProcessTypeNone);
  int token = 0;
  renderer.SetHostReference(&token);
  EXPECT_EQ(renderer.GetHostReference(), &token);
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
