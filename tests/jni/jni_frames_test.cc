// Frames as real sources hand them over, through the host class's natives on a real VM:
// planes in separate direct buffers with their own pitches, byte arrays with wide rows, odd and
// thin sizes, RGBA in every mode, and the direct renderer created without texture names.
// The headless GL context is current on the test's thread, the app's GL thread here.

#include <GLES3/gl3.h>
#include <gtest/gtest.h>
#include <jni.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/egl_host.h"
#include "tests/jni/host_driver.h"
#include "tests/jni/jvm.h"
#include "tests/jni/vm_case.h"
#include "tests/render/render_probe.h"
#include "tests/support/gl_test.h"
#include "tests/support/log_capture.h"

namespace korvo::test {
namespace {

constexpr int kSurface = 32;
constexpr int kPriorityWarn = 5;
// 8-bit Y, U and V round each channel by up to 2 steps through the conversion; one more for the
// 8-bit target.
constexpr int kYuvTolerance = 3;
// The matting passes (spill removal, erosion, two smoothing passes) may move an opaque pixel by a
// few steps more.
constexpr int kMattingTolerance = 6;

enum class Mode { kDirect, kDirectKey, kMatting };

const char* ModeName(Mode mode) {
  switch (mode) {
    case Mode::kDirect:
      return "Direct";
    case Mode::kDirectKey:
      return "DirectKey";
    case Mode::kMatting:
      return "Matting";
  }
  return "";
}

jint RenderType(Mode mode) { return mode == Mode::kMatting ? 1 : 0; }

struct Yuv {
  uint8_t y, u, v;
};

Yuv ToYuv(const Rgba& c) {
  double y = 0, u = 0, v = 0;
  RgbToYuv(c.r / 255.0, c.g / 255.0, c.b / 255.0, &y, &u, &v);
  auto q = [](double x) { return static_cast<uint8_t>(std::clamp(x * 255.0 + 0.5, 0.0, 255.0)); };
  return {q(y), q(u), q(v)};
}

// Colours far from the key green and from yellow: every mode shows them opaque and as they are.
constexpr Rgba kRed{200, 40, 40, 255};
constexpr Rgba kBlue{40, 40, 200, 255};
constexpr Rgba kOrange{255, 128, 0, 255};
constexpr Rgba kKeyGreen{0, 255, 0, 255};
constexpr Rgba kClear{0, 0, 0, 0};
// Written into every padding byte: as Y, U, V it is a strong green, which the matting key would
// even cut out. It must never show.
constexpr uint8_t kPadding = 0x10;

// A picture of `width` x `height` whose left half is `left` and right half `right`.
Rgba HalfAt(int x, int width, const Rgba& left, const Rgba& right) {
  return x < width / 2 ? left : right;
}

// Three I420 planes of the picture, each in a buffer of its own with its own pitch, each buffer
// ending at its plane's last pixel (so ASan sees a read past it). Chroma is (w + 1) / 2 by
// (h + 1) / 2, as decoders give it.
struct SeparatePlanes {
  int width, height, pitch[3];
  std::vector<uint8_t> plane[3];
};

SeparatePlanes MakeSeparatePlanes(int width, int height, int luma_pitch, int chroma_pitch,
                                  const Rgba& left, const Rgba& right) {
  SeparatePlanes p{width, height, {luma_pitch, chroma_pitch, chroma_pitch}, {}};
  const int size[3][2] = {
      {width, height}, {(width + 1) / 2, (height + 1) / 2}, {(width + 1) / 2, (height + 1) / 2}};
  for (int i = 0; i < 3; ++i) {
    const int w = size[i][0];
    const int rows = size[i][1];
    p.plane[i].assign(static_cast<size_t>((rows - 1) * p.pitch[i] + w), kPadding);
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < w; ++x) {
        const Yuv c = ToYuv(HalfAt(i == 0 ? x : 2 * x, width, left, right));
        p.plane[i][static_cast<size_t>(y * p.pitch[i] + x)] = i == 0 ? c.y : (i == 1 ? c.u : c.v);
      }
    }
  }
  return p;
}

// The stored layout as one block: Y rows of `stride` bytes, then U and V with rows of stride / 2,
// (height / 2) rows each; every byte outside the picture is padding.
std::vector<uint8_t> MakeBlock(int width, int height, int stride, const Rgba& left,
                               const Rgba& right) {
  const int s = stride > 0 ? stride : width;
  const int cs = s / 2;
  std::vector<uint8_t> block(static_cast<size_t>(s * height + 2 * cs * (height / 2)), kPadding);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) block[y * s + x] = ToYuv(HalfAt(x, width, left, right)).y;
  }
  uint8_t* u = block.data() + s * height;
  uint8_t* v = u + cs * (height / 2);
  for (int y = 0; y < height / 2; ++y) {
    for (int x = 0; x < width / 2; ++x) {
      const Yuv c = ToYuv(HalfAt(2 * x, width, left, right));
      u[y * cs + x] = c.u;
      v[y * cs + x] = c.v;
    }
  }
  return block;
}

// A byte array of the block: the bridge takes arrays of at least the stored frame's allocation,
// (s * h * 3) / 2 bytes, which for odd sizes is more than the planes occupy.
std::vector<uint8_t> ForArray(std::vector<uint8_t> block, int width, int height, int stride) {
  const size_t s = static_cast<size_t>(stride > 0 ? stride : width);
  block.resize(std::max(block.size(), s * static_cast<size_t>(height) * 3 / 2), kPadding);
  return block;
}

// FNV-1a over the surface's bytes, to compare whole pictures between runs and libraries.
uint64_t Digest(const std::vector<uint8_t>& bytes) {
  uint64_t hash = 1469598103934665603ull;
  for (uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
  return hash;
}

class JniFramesTest : public ::testing::Test, public VmCase {
 protected:
  void SetUp() override { StartVm(kSurface); }
  void TearDown() override { StopVm(); }

  HostDriver& Ready(Mode mode, bool create_texture = true) {
    HostDriver& host = NewHost();
    EXPECT_NE(host.Init(RenderType(mode)), 0);
    host.SurfaceCreated(true, create_texture, mode == Mode::kDirectKey);
    host.SurfaceChanged(kSurface, kSurface);
    log_->Clear();
    return host;
  }

  // A direct buffer of the VM holding `bytes` exactly; its address, valid while the test runs.
  const uint8_t* Direct(const std::vector<uint8_t>& bytes) {
    jclass support = SupportClass(env_);
    jobject buffer = env_->CallStaticObjectMethod(
        support, env_->GetStaticMethodID(support, "direct", "(I)Ljava/nio/ByteBuffer;"),
        static_cast<jint>(bytes.size()));
    EXPECT_FALSE(ClearException(env_));
    env_->DeleteLocalRef(support);
    auto* base = static_cast<uint8_t*>(env_->GetDirectBufferAddress(buffer));
    EXPECT_NE(base, nullptr);
    if (base != nullptr) memcpy(base, bytes.data(), bytes.size());
    buffers_.push_back(buffer);  // a local reference of the test's frame keeps it alive
    return base;
  }

  std::string Problems() const {
    std::string out;
    for (const LogLine& line : log_->Lines()) {
      if (line.priority >= kPriorityWarn) out += line.tag + ": " + line.Message() + "\n";
    }
    return out;
  }

  Image Surface() const {
    Image image{kSurface, kSurface, host_->ReadSurface()};
    if (::testing::Test::HasFailure()) DumpImage(image);
    return image;
  }

  // Every pixel of the left half of the surface is `left`, every one of the right half `right`,
  // but for `margin` columns either side of the middle, where the halves meet through filtering
  // (and the key's smoothing): no padding, skew or other colour anywhere else.
  void ExpectHalves(const Image& surface, const Rgba& left, const Rgba& right, int tolerance,
                    int margin) {
    const int split = surface.width / 2;
    int wrong = 0;
    for (int y = 0; y < surface.height; ++y) {
      for (int x = 0; x < surface.width; ++x) {
        if (x >= split - margin && x < split + margin) continue;
        const Rgba expected = x < split ? left : right;
        if (!ColorNear(surface.At(x, y), expected, tolerance) && ++wrong <= 4) {
          ADD_FAILURE() << "at (" << x << ", " << y << "): " << surface.At(x, y) << ", expected "
                        << expected;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }

  std::vector<jobject> buffers_;
};

int Tolerance(Mode mode) { return mode == Mode::kMatting ? kMattingTolerance : kYuvTolerance; }
// Columns either side of the middle left out of the check: linear filtering of the planes blends
// over two, the matting passes' taps reach two texels further, and a key edge (alpha ramping
// from 0 to 1) three frame texels of the 16-pixel frames on the 32-pixel surface.
int Margin(Mode mode) { return mode == Mode::kMatting ? 4 : 2; }
// An odd width keeps width / 2 chroma columns, stretched over the whole picture: the chroma
// edge of the two halves then lies up to three surface columns off the luma edge.
int Margin(Mode mode, int width) { return Margin(mode) + (width % 2 != 0 ? 3 : 0); }
constexpr int kKeyEdgeMargin = 6;

// ---- Planes in buffers of their own ---------------------------------------------------------

struct PitchCase {
  const char* name;
  Mode mode;
  int width, height, luma_pitch, chroma_pitch;
};

class SeparatePlanesTest : public JniFramesTest, public ::testing::WithParamInterface<PitchCase> {};

TEST_P(SeparatePlanesTest, EachPlaneIsReadFromItsOwnBufferWithItsOwnPitch) {
  const PitchCase& c = GetParam();
  HostDriver& host = Ready(c.mode);
  const SeparatePlanes p =
      MakeSeparatePlanes(c.width, c.height, c.luma_pitch, c.chroma_pitch, kRed, kBlue);
  const uint8_t* y = Direct(p.plane[0]);
  const uint8_t* u = Direct(p.plane[1]);
  const uint8_t* v = Direct(p.plane[2]);
  host.RenderFrame(kI420, y, u, v, c.width, c.height, p.pitch[0], p.pitch[1], p.pitch[2]);
  host.Draw();
  EXPECT_EQ(Problems(), "");
  ExpectHalves(Surface(), kRed, kBlue, Tolerance(c.mode), Margin(c.mode, c.width));
}

INSTANTIATE_TEST_SUITE_P(
    Pitches, SeparatePlanesTest,
    ::testing::Values(
        // The decoder case: luma pitch 48 for 40 pixels, chroma pitch 40 for 20.
        PitchCase{"DirectChromaAboveHalf", Mode::kDirect, 40, 24, 48, 40},
        PitchCase{"MattingChromaAboveHalf", Mode::kMatting, 40, 24, 48, 40},
        PitchCase{"DirectChromaHalf", Mode::kDirect, 40, 24, 48, 24},
        PitchCase{"MattingChromaHalf", Mode::kMatting, 40, 24, 48, 24},
        PitchCase{"DirectTight", Mode::kDirect, 40, 24, 40, 20},
        PitchCase{"DirectOddSize", Mode::kDirect, 41, 25, 48, 32},
        PitchCase{"MattingOddSize", Mode::kMatting, 41, 25, 48, 32}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(JniFramesTest, ChromaPitchBelowTheChromaWidthIsRefusedWithOneLine) {
  HostDriver& host = Ready(Mode::kDirect);
  const SeparatePlanes good = MakeSeparatePlanes(40, 24, 48, 24, kRed, kBlue);
  host.RenderFrame(kI420, Direct(good.plane[0]), Direct(good.plane[1]), Direct(good.plane[2]), 40,
                   24, 48, 24, 24);
  const SeparatePlanes bad = MakeSeparatePlanes(40, 24, 48, 24, kBlue, kRed);
  host.RenderFrame(kI420, Direct(bad.plane[0]), Direct(bad.plane[1]), Direct(bad.plane[2]), 40, 24,
                   48, 24, 19);
  host.Draw();
  EXPECT_EQ(Problems(), "OpenGLRender: frame stride below width, plane=2, stride=19, width=20\n");
  ExpectHalves(Surface(), kRed, kBlue, kYuvTolerance, 2);  // the good frame stays
}

// ---- Interleaved chroma (NV12, NV21) -------------------------------------------------------

// How a frame's chroma lies: three planes, or one buffer of pairs seen through two addresses one
// byte apart (NV12: U first; NV21: V first), as ImageReader's YUV_420_888 and most decoders give.
enum class Chroma { kPlanar, kNv12, kNv21 };

// Four chroma quadrants: a wrong reading of the chroma (each plane's every other sample being the
// other's) shows other colours in all four.
constexpr Rgba kPurple{150, 40, 200, 255};
Rgba QuadrantAt(int x, int y, int width, int height) {
  const bool right = x >= width / 2;
  const bool bottom = y >= height / 2;
  return bottom ? (right ? kPurple : kOrange) : (right ? kBlue : kRed);
}

struct QuadrantCase {
  const char* name;
  Mode mode;
  Chroma chroma;
  int width, height, luma_pitch, chroma_pitch;  // the chroma pitch of each plane, as given
};

class QuadrantFrames : public JniFramesTest {
 protected:
  // The picture of four chroma quadrants through nativeRenderFrame, its chroma as `chroma` says.
  // Each plane's buffer (the interleaved one included) is a direct buffer of the VM that ends at
  // its last byte, as Android's do: the last interleaved row is one byte short of a pair row for
  // the earlier plane, and a read past the later one leaves the buffer (ASan sees it).
  void RenderQuadrants(HostDriver& host, Chroma chroma, int width, int height, int luma_pitch,
                       int chroma_pitch) {
    const int pairs = (width + 1) / 2;
    const int rows = (height + 1) / 2;
    auto chroma_at = [&](int x, int y) { return ToYuv(QuadrantAt(2 * x, 2 * y, width, height)); };
    std::vector<uint8_t> luma(static_cast<size_t>((height - 1) * luma_pitch + width), kPadding);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        luma[static_cast<size_t>(y * luma_pitch + x)] = ToYuv(QuadrantAt(x, y, width, height)).y;
      }
    }
    const uint8_t* y_plane = Direct(luma);
    const uint8_t* u_plane = nullptr;
    const uint8_t* v_plane = nullptr;
    if (chroma == Chroma::kPlanar) {
      std::vector<uint8_t> u(static_cast<size_t>((rows - 1) * chroma_pitch + pairs), kPadding);
      std::vector<uint8_t> v = u;
      for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < pairs; ++x) {
          u[static_cast<size_t>(y * chroma_pitch + x)] = chroma_at(x, y).u;
          v[static_cast<size_t>(y * chroma_pitch + x)] = chroma_at(x, y).v;
        }
      }
      u_plane = Direct(u);
      v_plane = Direct(v);
    } else {
      const bool nv12 = chroma == Chroma::kNv12;
      std::vector<uint8_t> pairs_buffer(static_cast<size_t>((rows - 1) * chroma_pitch + 2 * pairs),
                                        kPadding);
      for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < pairs; ++x) {
          uint8_t* pair = &pairs_buffer[static_cast<size_t>(y * chroma_pitch + 2 * x)];
          pair[nv12 ? 0 : 1] = chroma_at(x, y).u;
          pair[nv12 ? 1 : 0] = chroma_at(x, y).v;
        }
      }
      const uint8_t* base = Direct(pairs_buffer);
      u_plane = nv12 ? base : base + 1;
      v_plane = nv12 ? base + 1 : base;
    }
    host.RenderFrame(kI420, y_plane, u_plane, v_plane, width, height, luma_pitch, chroma_pitch,
                     chroma_pitch);
  }

  // Every pixel of each quadrant of the surface is that quadrant's colour, but for `margin`
  // columns and rows either side of the middle lines.
  void ExpectQuadrants(const Image& surface, int tolerance, int margin) {
    int wrong = 0;
    for (int y = 0; y < surface.height; ++y) {
      for (int x = 0; x < surface.width; ++x) {
        if (std::abs(2 * x + 1 - surface.width) < 2 * margin ||
            std::abs(2 * y + 1 - surface.height) < 2 * margin) {
          continue;
        }
        const Rgba expected = QuadrantAt(x, y, surface.width, surface.height);
        if (!ColorNear(surface.At(x, y), expected, tolerance) && ++wrong <= 4) {
          ADD_FAILURE() << "at (" << x << ", " << y << "): " << surface.At(x, y) << ", expected "
                        << expected;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
};

class QuadrantTest : public QuadrantFrames, public ::testing::WithParamInterface<QuadrantCase> {};

// Each plane's buffer (the interleaved one included) is a direct buffer of the VM that ends at
// its last byte, as Android's do: the last interleaved row is one byte short of a pair row for
// the earlier plane, and a read past the later one leaves the buffer (ASan sees it).
TEST_P(QuadrantTest, ShowsEachQuadrantInItsColour) {
  const QuadrantCase& c = GetParam();
  HostDriver& host = Ready(c.mode);
  RenderQuadrants(host, c.chroma, c.width, c.height, c.luma_pitch, c.chroma_pitch);
  host.Draw();
  EXPECT_EQ(Problems(), "");
  const bool odd = c.width % 2 != 0 || c.height % 2 != 0;
  ExpectQuadrants(Surface(), Tolerance(c.mode), Margin(c.mode) + (odd ? 3 : 0));
}

std::vector<QuadrantCase> QuadrantCases() {
  std::vector<QuadrantCase> cases = {
      {"DirectPlanar", Mode::kDirect, Chroma::kPlanar, 40, 24, 40, 20},
      {"MattingPlanar", Mode::kMatting, Chroma::kPlanar, 40, 24, 40, 20},
      {"DirectNv21", Mode::kDirect, Chroma::kNv21, 40, 24, 40, 40},
      {"MattingNv21", Mode::kMatting, Chroma::kNv21, 40, 24, 40, 40},
      {"DirectNv12", Mode::kDirect, Chroma::kNv12, 40, 24, 40, 40},
      {"MattingNv12", Mode::kMatting, Chroma::kNv12, 40, 24, 40, 40},
      // Row strides padded, as camera buffers are (and chroma otherwise than luma).
      {"DirectNv21Padded", Mode::kDirect, Chroma::kNv21, 40, 24, 64, 64},
      {"MattingNv12Padded", Mode::kMatting, Chroma::kNv12, 40, 24, 48, 56},
      // Odd sizes: 21 x 13 pairs, of which the stored frame keeps 20 x 12.
      {"DirectOddNv21", Mode::kDirect, Chroma::kNv21, 41, 25, 48, 48},
      {"MattingOddNv12", Mode::kMatting, Chroma::kNv12, 41, 25, 41, 42},
      {"DirectOddPlanar", Mode::kDirect, Chroma::kPlanar, 41, 25, 48, 32},
      // Wide enough for the copy's 16-sample steps and a tail after them.
      {"DirectWideNv21", Mode::kDirect, Chroma::kNv21, 134, 38, 136, 136},
      {"MattingWideNv12", Mode::kMatting, Chroma::kNv12, 134, 38, 134, 134},
  };
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Frames, QuadrantTest, ::testing::ValuesIn(QuadrantCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// In every mode, the direct renderer's key included (which shows an I420 frame's luma), an NV12
// or NV21 frame draws exactly the surface its planar control draws.
TEST_F(QuadrantFrames, InterleavedFramesDrawTheirPlanarControlsSurfaceInEveryMode) {
  for (Mode mode : {Mode::kDirect, Mode::kDirectKey, Mode::kMatting}) {
    SCOPED_TRACE(ModeName(mode));
    HostDriver& host = Ready(mode);
    RenderQuadrants(host, Chroma::kPlanar, 41, 25, 48, 24);
    host.Draw();
    const Image control = Surface();
    for (Chroma chroma : {Chroma::kNv12, Chroma::kNv21}) {
      SCOPED_TRACE(chroma == Chroma::kNv12 ? "NV12" : "NV21");
      RenderQuadrants(host, chroma, 41, 25, 48, 48);
      host.Draw();
      EXPECT_EQ(Surface().pixels, control.pixels);
    }
    EXPECT_EQ(Problems(), "");
  }
}

// An interleaved row holds its samples two bytes apart: a pitch below 2n - 1 bytes for n of them
// is refused with the line planar frames get, naming what a row must hold.
TEST_F(JniFramesTest, InterleavedPitchBelowItsPairsIsRefusedWithOneLine) {
  HostDriver& host = Ready(Mode::kDirect);
  const SeparatePlanes good = MakeSeparatePlanes(40, 24, 48, 24, kRed, kBlue);
  host.RenderFrame(kI420, Direct(good.plane[0]), Direct(good.plane[1]), Direct(good.plane[2]), 40,
                   24, 48, 24, 24);
  const uint8_t* luma = Direct(std::vector<uint8_t>(40 * 24, 90));
  const uint8_t* pairs = Direct(std::vector<uint8_t>(12 * 38, 128));
  host.RenderFrame(kI420, luma, pairs + 1, pairs, 40, 24, 40, 38, 38);
  host.Draw();
  EXPECT_EQ(Problems(), "OpenGLRender: frame stride below width, plane=1, stride=38, width=39\n");
  ExpectHalves(Surface(), kRed, kBlue, kYuvTolerance, 2);  // the good frame stays
}

// ---- Byte arrays ----------------------------------------------------------------------------

struct ArrayCase {
  const char* name;
  Mode mode;
  int width, height, stride0, chroma_stride;  // the chroma strides the caller passes
};

class ByteArrayLayoutTest : public JniFramesTest,
                            public ::testing::WithParamInterface<ArrayCase> {};

// The array keeps its layout whatever chroma strides come with it: Y rows of stride0 bytes,
// then U and V with rows of half of it.
TEST_P(ByteArrayLayoutTest, PlanesFollowTheArrayLayout) {
  const ArrayCase& c = GetParam();
  HostDriver& host = Ready(c.mode);
  const std::vector<uint8_t> block =
      ForArray(MakeBlock(c.width, c.height, c.stride0, kRed, kBlue), c.width, c.height, c.stride0);
  jbyteArray array = NewByteArray(env_, block);
  host.RenderBytes(kI420, array, c.width, c.height, c.stride0, c.chroma_stride, c.chroma_stride);
  env_->DeleteLocalRef(array);
  host.Draw();
  EXPECT_EQ(Problems(), "");
  ExpectHalves(Surface(), kRed, kBlue, Tolerance(c.mode), Margin(c.mode, c.width));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ByteArrayLayoutTest,
    ::testing::Values(ArrayCase{"DirectTight", Mode::kDirect, 16, 16, 0, 0},
                      ArrayCase{"DirectWideRows", Mode::kDirect, 16, 16, 24, 12},
                      ArrayCase{"DirectWideRowsChromaStridesIgnored", Mode::kDirect, 16, 16, 24,
                                24},
                      ArrayCase{"MattingWideRows", Mode::kMatting, 16, 16, 24, 12},
                      ArrayCase{"DirectOddWideRows", Mode::kDirect, 15, 9, 19, 0},
                      ArrayCase{"MattingOddWideRows", Mode::kMatting, 15, 9, 19, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Odd and thin sizes ---------------------------------------------------------------------

enum class Delivery { kPlanes, kByteArray };

struct SizeCase {
  Mode mode;
  Delivery delivery;
  int width, height;
};

std::string SizeName(const ::testing::TestParamInfo<SizeCase>& info) {
  const SizeCase& c = info.param;
  return std::string(ModeName(c.mode)) + (c.delivery == Delivery::kPlanes ? "Planes" : "Array") +
         std::to_string(c.width) + "x" + std::to_string(c.height);
}

class OddSizeTest : public JniFramesTest, public ::testing::WithParamInterface<SizeCase> {};

// A uniform red frame. One pixel wide or high, the stored layout holds no chroma: the frame shows
// its luma with neutral chroma (grey), never the strong green of empty chroma planes, and the
// matting key does not cut it out.
TEST_P(OddSizeTest, FillsTheSurfaceWithItsColour) {
  const SizeCase& c = GetParam();
  HostDriver& host = Ready(c.mode);
  const std::vector<uint8_t> block = MakeBlock(c.width, c.height, 0, kRed, kRed);
  if (c.delivery == Delivery::kPlanes) {
    const uint8_t* base = Direct(block);
    const int luma = c.width * c.height;
    const int chroma = (c.width / 2) * (c.height / 2);
    host.RenderFrame(kI420, base, base + luma, base + luma + chroma, c.width, c.height, c.width,
                     c.width / 2, c.width / 2);
  } else {
    host.RenderArray(kI420, ForArray(block, c.width, c.height, 0), c.width, c.height);
  }
  host.Draw();
  EXPECT_EQ(Problems(), "");
  const bool thin = c.width == 1 || c.height == 1;
  const Yuv red = ToYuv(kRed);
  const Rgba expected = thin ? Yuv601(red.y, 128, 128) : kRed;
  ExpectHalves(Surface(), expected, expected, Tolerance(c.mode), 0);
}

std::vector<SizeCase> OddSizes() {
  std::vector<SizeCase> cases;
  for (Mode mode : {Mode::kDirect, Mode::kMatting}) {
    for (Delivery delivery : {Delivery::kPlanes, Delivery::kByteArray}) {
      for (const auto& size : {std::make_pair(5, 3), std::make_pair(7, 4), std::make_pair(1, 8),
                               std::make_pair(8, 1), std::make_pair(1, 1), std::make_pair(3, 1)}) {
        cases.push_back({mode, delivery, size.first, size.second});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Sizes, OddSizeTest, ::testing::ValuesIn(OddSizes()), SizeName);

// ---- RGBA in every mode ---------------------------------------------------------------------

enum class RgbaKind { kPlanes, kByteArray, kTexture };

struct RgbaCase {
  Mode mode;
  RgbaKind kind;
};

std::string RgbaName(const ::testing::TestParamInfo<RgbaCase>& info) {
  static const char* const kKinds[] = {"Planes", "ByteArray", "Texture"};
  return std::string(ModeName(info.param.mode)) + kKinds[static_cast<int>(info.param.kind)];
}

class RgbaModeTest : public JniFramesTest, public ::testing::WithParamInterface<RgbaCase> {};

// A 16 x 16 RGBA picture: key green left half, orange right half. Plain mode shows both as they
// are; the key modes cut the green out and keep the orange opaque.
TEST_P(RgbaModeTest, ShowsTheFramesColours) {
  const RgbaCase& c = GetParam();
  HostDriver& host = Ready(c.mode);
  constexpr int kW = 16;
  constexpr int kH = 16;
  // Rows of 20 pixels for the plane address: the stride counts pixels, four bytes each.
  const int stride = c.kind == RgbaKind::kPlanes ? 20 : kW;
  std::vector<uint8_t> rgba(static_cast<size_t>(stride * kH * 4), kPadding);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const Rgba p = HalfAt(x, kW, kKeyGreen, kOrange);
      uint8_t* out = &rgba[static_cast<size_t>((y * stride + x) * 4)];
      out[0] = static_cast<uint8_t>(p.r);
      out[1] = static_cast<uint8_t>(p.g);
      out[2] = static_cast<uint8_t>(p.b);
      out[3] = static_cast<uint8_t>(p.a);
    }
  }
  GLuint texture = 0;
  switch (c.kind) {
    case RgbaKind::kPlanes:
      host.RenderFrame(kRgba, Direct(rgba), nullptr, nullptr, kW, kH, stride, 0, 0);
      break;
    case RgbaKind::kByteArray:
      host.RenderArray(kRgba, rgba, kW, kH);
      break;
    case RgbaKind::kTexture:
      texture =
          MakeRgbaTexture(kW, kH, [](int x, int) { return HalfAt(x, kW, kKeyGreen, kOrange); });
      host.RenderTexture(kRgba, static_cast<jint>(texture));
      break;
  }
  host.Draw();
  EXPECT_EQ(Problems(), "");
  const Rgba left = c.mode == Mode::kDirect ? kKeyGreen : kClear;
  // The RGBA path converts through floats once; the key and matting passes blend with alpha 1.
  const int tolerance = c.mode == Mode::kMatting ? kMattingTolerance : 2;
  ExpectHalves(Surface(), left, kOrange, tolerance, c.mode == Mode::kDirect ? 2 : kKeyEdgeMargin);
  if (texture != 0) glDeleteTextures(1, &texture);
}

std::vector<RgbaCase> RgbaCases() {
  std::vector<RgbaCase> cases;
  for (Mode mode : {Mode::kDirect, Mode::kDirectKey, Mode::kMatting}) {
    for (RgbaKind kind : {RgbaKind::kPlanes, RgbaKind::kByteArray, RgbaKind::kTexture}) {
      cases.push_back({mode, kind});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Modes, RgbaModeTest, ::testing::ValuesIn(RgbaCases()), RgbaName);

// A stream that switches between I420 and RGBA frames shows each in its own colours.
TEST_F(JniFramesTest, SwitchingBetweenI420AndRgbaShowsEachFrameRight) {
  for (Mode mode : {Mode::kDirect, Mode::kMatting}) {
    SCOPED_TRACE(ModeName(mode));
    HostDriver& host = Ready(mode);
    const std::vector<uint8_t> i420 = MakeBlock(16, 16, 0, kRed, kBlue);
    std::vector<uint8_t> rgba(16 * 16 * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
      rgba[i] = kOrange.r;
      rgba[i + 1] = kOrange.g;
      rgba[i + 2] = kOrange.b;
      rgba[i + 3] = 255;
    }
    for (int round = 0; round < 2; ++round) {
      host.RenderArray(kI420, i420, 16, 16);
      host.Draw();
      ExpectHalves(Surface(), kRed, kBlue, Tolerance(mode), Margin(mode));
      host.RenderArray(kRgba, rgba, 16, 16);
      host.Draw();
      ExpectHalves(Surface(), kOrange, kOrange, Tolerance(mode), 0);
    }
    EXPECT_EQ(Problems(), "");
  }
}

// ---- The direct renderer without texture names ----------------------------------------------

TEST_F(JniFramesTest, DirectRendererWithoutTextureNamesDrawsByteFrames) {
  HostDriver& host = Ready(Mode::kDirect, /*create_texture=*/false);
  const std::vector<uint8_t> block = MakeBlock(16, 16, 0, kRed, kBlue);
  host.RenderArray(kI420, block, 16, 16);
  host.Draw();
  ExpectHalves(Surface(), kRed, kBlue, kYuvTolerance, 2);

  // A host texture in between, then byte frames again: the set's own planes come back.
  const GLuint texture = MakeRgbaTexture(8, 8, [](int, int) { return kOrange; });
  host.RenderTexture(kRgba, static_cast<jint>(texture));
  host.Draw();
  ExpectHalves(Surface(), kOrange, kOrange, 2, 0);
  const uint8_t* base = Direct(MakeBlock(16, 16, 0, kBlue, kRed));
  host.RenderFrame(kI420, base, base + 256, base + 320, 16, 16, 16, 8, 8);
  host.Draw();
  ExpectHalves(Surface(), kBlue, kRed, kYuvTolerance, 2);
  EXPECT_EQ(Problems(), "");
  glDeleteTextures(1, &texture);
}

// ---- Camera textures ------------------------------------------------------------------------

// A camera's GL_TEXTURE_EXTERNAL_OES texture, handed over through nativeRenderTexture as the app
// hands any texture, shows what a 2D texture of the same picture shows, in every mode; a cube
// map, a 3D texture, a deleted and a never-made name are each refused with one line over many
// draws, and the picture stays.
TEST_F(JniFramesTest, CameraTexturesShowAndOtherTargetsAreRefusedOnce) {
  for (Mode mode : {Mode::kDirect, Mode::kDirectKey, Mode::kMatting}) {
    SCOPED_TRACE(static_cast<int>(mode));
    HostDriver& host = Ready(mode);
    const GLuint flat = MakeRgbaTexture(
        kSurface, kSurface, [](int x, int) { return HalfAt(x, kSurface, kKeyGreen, kOrange); });
    host.RenderTexture(kRgba, static_cast<jint>(flat));
    host.Draw();
    const Image expected = Surface();
    const GLuint external = MakeExternalTexture(*host_, flat);
    ASSERT_NE(external, 0u);
    host.RenderTexture(kRgba, static_cast<jint>(external));
    host.Draw();
    EXPECT_EQ(Surface().pixels, expected.pixels);
    EXPECT_EQ(Problems(), "");

    GLuint cube = 0;
    GLuint volume = 0;
    GLuint deleted = 0;
    glGenTextures(1, &cube);
    glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    glGenTextures(1, &volume);
    glBindTexture(GL_TEXTURE_3D, volume);
    glBindTexture(GL_TEXTURE_3D, 0);
    glGenTextures(1, &deleted);
    glDeleteTextures(1, &deleted);
    const GLuint never_made = 4000;
    for (const GLuint name : {cube, volume, deleted, never_made}) {
      SCOPED_TRACE(name);
      host.RenderTexture(kRgba, static_cast<jint>(name));
      for (int draw = 0; draw < 60; ++draw) host.Draw();
      EXPECT_EQ(Surface().pixels, expected.pixels);
      EXPECT_EQ(log_->CountContaining("texture frame refused, name=" + std::to_string(name) + ":"),
                1u)
          << log_->Dump();
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    EXPECT_FALSE(glIsTexture(never_made)) << "a free name is never made a texture";
    EXPECT_FALSE(glIsTexture(deleted));
    host.Destroy();
    for (GLuint t : {flat, external, cube, volume}) glDeleteTextures(1, &t);
    log_->Clear();
  }
}

// ---- Contiguous frames, as every caller gave them before ------------------------------------

struct ContiguousCase {
  Mode mode;
  int width, height, stride0;
};

std::string ContiguousName(const ::testing::TestParamInfo<ContiguousCase>& info) {
  const ContiguousCase& c = info.param;
  return std::string(ModeName(c.mode)) + std::to_string(c.width) + "x" + std::to_string(c.height) +
         "Stride" + std::to_string(c.stride0);
}

class ContiguousTest : public JniFramesTest,
                       public ::testing::WithParamInterface<ContiguousCase> {};

// Planes one after another from one address, in the stored layout: drawn as they are, and the
// same picture, pixel for pixel, whether they come as a byte array, as three plane addresses
// with their pitches or as one address with the strides left at 0. The digests it prints are
// the same for a library that copied such frames in one block.
TEST_P(ContiguousTest, DrawsTheSamePictureHoweverTheFrameIsHandedOver) {
  const ContiguousCase& c = GetParam();
  HostDriver& host = Ready(c.mode);
  const std::vector<uint8_t> block = MakeBlock(c.width, c.height, c.stride0, kRed, kBlue);
  const int s = c.stride0 > 0 ? c.stride0 : c.width;
  const uint8_t* base = Direct(block);

  std::vector<std::vector<uint8_t>> pictures;
  jbyteArray array = NewByteArray(env_, ForArray(block, c.width, c.height, c.stride0));
  host.RenderBytes(kI420, array, c.width, c.height, c.stride0, s / 2, s / 2);
  env_->DeleteLocalRef(array);
  host.Draw();
  pictures.push_back(host_->ReadSurface());
  host.RenderFrame(kI420, base, base + s * c.height, base + s * c.height + (s / 2) * (c.height / 2),
                   c.width, c.height, c.stride0, s / 2, s / 2);
  host.Draw();
  pictures.push_back(host_->ReadSurface());
  host.RenderFrame(kI420, base, nullptr, nullptr, c.width, c.height, c.stride0, 0, 0);
  host.Draw();
  pictures.push_back(host_->ReadSurface());

  EXPECT_EQ(Problems(), "");
  // The one-pass key samples one RGBA image: I420 frames show their luma there, as they always
  // did; the digests compare that picture too.
  if (c.mode != Mode::kDirectKey) {
    ExpectHalves(Surface(), kRed, kBlue, Tolerance(c.mode), Margin(c.mode, c.width));
  }
  EXPECT_EQ(pictures[1], pictures[0]) << "plane addresses against the byte array";
  EXPECT_EQ(pictures[2], pictures[0]) << "one address against the byte array";
  std::printf("contiguous %s: digest %016llx\n", ContiguousName({c, 0}).c_str(),
              static_cast<unsigned long long>(Digest(pictures[0])));
}

std::vector<ContiguousCase> ContiguousCases() {
  std::vector<ContiguousCase> cases;
  for (Mode mode : {Mode::kDirect, Mode::kDirectKey, Mode::kMatting}) {
    cases.push_back({mode, 16, 16, 0});
    cases.push_back({mode, 64, 48, 0});
    cases.push_back({mode, 64, 48, 80});
    cases.push_back({mode, 15, 9, 0});
    cases.push_back({mode, 15, 9, 17});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, ContiguousTest, ::testing::ValuesIn(ContiguousCases()),
                         ContiguousName);

}  // namespace
}  // namespace korvo::test
