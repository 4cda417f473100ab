// The library under load and under bad input, as an app drives it: a real VM loads the real
// libkorvo_avatar.so and every call goes through the host class's natives. The test's thread is
// the app's GL thread, with a headless context current; producers are VM-attached threads.
//
// - Soak: a producer thread delivers a fixed number of frames (byte arrays or plane addresses)
//   while the GL thread draws; no draw may show a torn picture; dropped frames are counted.
// - Leak cycles: 500 x init / surface created / frames / draw / destroy per renderer; no GL
//   object, no JNI global reference and no resident memory may be left behind.
// - Surface re-creation: Create called again on the same renderer replaces its GL objects.
// - Bad input: one table of outside inputs; each gives its expected log lines and no other,
//   and the renderer draws the next good frame correctly.

#include <GLES3/gl3.h>
#include <gtest/gtest.h>
#include <jni.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/egl_host.h"
#include "tests/jni/host_driver.h"
#include "tests/jni/jvm.h"
#include "tests/support/gl_test.h"
#include "tests/support/log_capture.h"

#if defined(__SANITIZE_ADDRESS__)
#define KORVO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVO_ASAN 1
#endif
#endif

namespace korvo::test {
namespace {

constexpr int kSurface = 32;
constexpr int kFrameW = 64;
constexpr int kFrameH = 48;
constexpr int kPriorityWarn = 5;
// 8-bit Y, U and V round each channel by up to 2 steps through the conversion; one more for
// the 8-bit target.
constexpr int kYuvTolerance = 3;
// A uniform frame sampled anywhere gives the same texel: one rounding step of spread at most.
constexpr int kUniformSpread = 1;

const char* RendererName(jint type) { return type == 1 ? "matting" : "direct"; }

struct Colour {
  Rgba rgb;
  uint8_t y, u, v;
};

// Colours far from the green key and from yellow, so both renderers show them opaque and as
// they are.
Colour MakeColour(int r, int g, int b) {
  double y = 0, u = 0, v = 0;
  RgbToYuv(r / 255.0, g / 255.0, b / 255.0, &y, &u, &v);
  auto q = [](double c) { return static_cast<uint8_t>(std::clamp(c * 255.0 + 0.5, 0.0, 255.0)); };
  return {{r, g, b, 255}, q(y), q(u), q(v)};
}

const std::vector<Colour>& Palette() {
  static const std::vector<Colour> palette = {MakeColour(200, 40, 40), MakeColour(40, 40, 200),
                                              MakeColour(128, 110, 128), MakeColour(180, 50, 160)};
  return palette;
}

std::vector<uint8_t> UniformI420(const Colour& c, int w, int h, int stride = 0) {
  const int s = stride > 0 ? stride : w;
  std::vector<uint8_t> bytes(static_cast<size_t>(s) * h * 3 / 2, c.y);
  std::fill(bytes.begin() + static_cast<long>(s) * h,
            bytes.begin() + static_cast<long>(s) * h + static_cast<long>(s / 2) * (h / 2), c.u);
  std::fill(bytes.begin() + static_cast<long>(s) * h + static_cast<long>(s / 2) * (h / 2),
            bytes.end(), c.v);
  return bytes;
}

// Spread of every channel over the picture, and its first pixel.
struct Uniformity {
  int spread = 0;
  Rgba first;
};
Uniformity Measure(const std::vector<uint8_t>& rgba) {
  Uniformity u;
  u.first = {rgba[0], rgba[1], rgba[2], rgba[3]};
  for (int ch = 0; ch < 4; ++ch) {
    int lo = 255, hi = 0;
    for (size_t i = ch; i < rgba.size(); i += 4) {
      lo = std::min<int>(lo, rgba[i]);
      hi = std::max<int>(hi, rgba[i]);
    }
    u.spread = std::max(u.spread, hi - lo);
  }
  return u;
}

bool Near(const Rgba& a, const Rgba& b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance && std::abs(a.a - b.a) <= tolerance;
}

// GL objects of every kind that exist among names 1..kGlNameScan in the current context.
struct GlCensus {
  int textures = 0, buffers = 0, framebuffers = 0, vertex_arrays = 0, programs = 0, shaders = 0;
  bool operator==(const GlCensus& o) const {
    return textures == o.textures && buffers == o.buffers && framebuffers == o.framebuffers &&
           vertex_arrays == o.vertex_arrays && programs == o.programs && shaders == o.shaders;
  }
};

// Far above what a few renderers use, so leaked names accumulate inside the scan.
constexpr GLuint kGlNameScan = 8192;

std::string ToString(const GlCensus& c) {
  char text[160];
  std::snprintf(text, sizeof(text),
                "textures=%d buffers=%d framebuffers=%d vertex_arrays=%d programs=%d shaders=%d",
                c.textures, c.buffers, c.framebuffers, c.vertex_arrays, c.programs, c.shaders);
  return text;
}

// Unbinds the program and vertex array first: a deleted program still in use stays alive.
GlCensus TakeGlCensus() {
  glUseProgram(0);
  glBindVertexArray(0);
  GlCensus c;
  for (GLuint name = 1; name <= kGlNameScan; ++name) {
    c.textures += glIsTexture(name) ? 1 : 0;
    c.buffers += glIsBuffer(name) ? 1 : 0;
    c.framebuffers += glIsFramebuffer(name) ? 1 : 0;
    c.vertex_arrays += glIsVertexArray(name) ? 1 : 0;
    c.programs += glIsProgram(name) ? 1 : 0;
    c.shaders += glIsShader(name) ? 1 : 0;
  }
  return c;
}

// Resident set size of this process in kB.
long ResidentKb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

class JvmSoakTest : public ::testing::TestWithParam<jint> {
 protected:
  void SetUp() override {
    std::string error;
    env_ = StartJvmWithLibrary(&error);
    ASSERT_NE(env_, nullptr) << error;
    ASSERT_EQ(env_->PushLocalFrame(1024), 0);
    host_ = EglHost::Create(kSurface, kSurface, &error);
    ASSERT_NE(host_, nullptr) << error;
    log_ = std::make_unique<LogCapture>();
  }

  void TearDown() override {
    if (host_ != nullptr) {
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    log_.reset();
    host_.reset();
    if (env_ != nullptr) env_->PopLocalFrame(nullptr);
  }

  // A renderer of the suite's kind, its surface reported.
  void Ready(HostDriver* host, bool green_bg = false) {
    ASSERT_NE(host->Init(GetParam(), nullptr), 0);
    host->SurfaceCreated(true, true, green_bg);
    host->SurfaceChanged(kSurface, kSurface);
  }

  std::string Problems() const {
    std::string out;
    for (const LogLine& line : log_->Lines()) {
      if (line.priority >= kPriorityWarn) out += line.tag + ": " + line.text + "\n";
    }
    return out;
  }

  JNIEnv* env_ = nullptr;
  std::unique_ptr<EglHost> host_;
  std::unique_ptr<LogCapture> log_;
};

// ---- Soak -----------------------------------------------------------------------------------

enum class Delivery { kByteArray, kPlanes };

struct SoakFigures {
  int frames = 0;
  int draws = 0;
  int dropped = 0;
  int torn = 0;
  int unknown_colour = 0;
};

SoakFigures Soak(JNIEnv* env, EglHost* host, HostDriver* gl_side, Delivery delivery,
                 LogCapture* log) {
  constexpr int kFrames = 600;
  JavaVM* vm = nullptr;
  env->GetJavaVM(&vm);
  std::atomic<bool> done{false};
  std::atomic<int> delivered{0};

  std::thread producer([&] {
    JNIEnv* penv = nullptr;
    if (vm->AttachCurrentThread(reinterpret_cast<void**>(&penv), nullptr) != JNI_OK) {
      ADD_FAILURE() << "AttachCurrentThread failed";
      done = true;
      return;
    }
    {
      HostDriver self = gl_side->OnThread(penv);
      penv->PushLocalFrame(16);
      jbyteArray array = penv->NewByteArray(kFrameW * kFrameH * 3 / 2);
      std::vector<uint8_t> planes;
      for (int i = 0; i < kFrames; ++i) {
        planes = UniformI420(Palette()[i % Palette().size()], kFrameW, kFrameH);
        if (delivery == Delivery::kByteArray) {
          FillByteArray(penv, array, planes);
          self.RenderBytes(kI420, array, kFrameW, kFrameH, 0, 0, 0);
        } else {
          const uint8_t* y = planes.data();
          const uint8_t* u = y + kFrameW * kFrameH;
          const uint8_t* v = u + (kFrameW / 2) * (kFrameH / 2);
          self.RenderFrame(kI420, y, u, v, kFrameW, kFrameH, kFrameW, kFrameW / 2, kFrameW / 2);
        }
        ++delivered;
        // Roughly one frame per draw, so frames meet draws in every phase of the upload.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      penv->PopLocalFrame(nullptr);
    }
    vm->DetachCurrentThread();
    done = true;
  });

  SoakFigures figures;
  while (!done || figures.draws == 0) {
    if (delivered == 0) {
      std::this_thread::yield();
      continue;
    }
    gl_side->Draw();
    ++figures.draws;
    const Uniformity u = Measure(host->ReadSurface());
    if (u.spread > kUniformSpread) ++figures.torn;
    bool known = false;
    for (const Colour& c : Palette()) known = known || Near(u.first, c.rgb, kYuvTolerance);
    if (!known) {
      ++figures.unknown_colour;
      if (figures.unknown_colour == 1) ADD_FAILURE() << "drew " << u.first;
    }
  }
  producer.join();
  figures.frames = kFrames;
  figures.dropped = static_cast<int>(log->Count("OpenGLRender", "drop frame due to render busy"));
  return figures;
}

TEST_P(JvmSoakTest, ProducerThreadWhileDrawingNeverTearsAPicture) {
  for (Delivery delivery : {Delivery::kByteArray, Delivery::kPlanes}) {
    const char* road = delivery == Delivery::kByteArray ? "byte arrays" : "plane addresses";
    SCOPED_TRACE(road);
    HostDriver host(env_);
    Ready(&host);
    log_->Clear();
    const SoakFigures f = Soak(env_, host_.get(), &host, delivery, log_.get());
    std::printf("soak %s renderer, %s: %d frames, %d draws, %d dropped (render busy), %d torn\n",
                RendererName(GetParam()), road, f.frames, f.draws, f.dropped, f.torn);
    RecordProperty(std::string(road) + " dropped", f.dropped);
    EXPECT_EQ(f.torn, 0);
    EXPECT_EQ(f.unknown_colour, 0);
    EXPECT_GT(f.draws, 0);
    // Draws and their uploads never turn a producer away; only a second producer could.
    EXPECT_EQ(f.dropped, 0);
    // The only line a soak may log is the drop warning.
    for (const LogLine& line : log_->Lines()) {
      if (line.priority >= kPriorityWarn) {
        EXPECT_EQ(line.Message(), "drop frame due to render busy") << line.text;
      }
    }
    host.Destroy();
  }
}

// ---- Leak cycles ----------------------------------------------------------------------------

TEST_P(JvmSoakTest, FiveHundredLifeCyclesLeaveNothingBehind) {
  constexpr int kCycles = 500;
  constexpr int kWarmUp = 50;
  const std::vector<uint8_t> planes = UniformI420(Palette()[0], kFrameW, kFrameH);
  jbyteArray array = NewByteArray(env_, planes);
  const GlCensus before = TakeGlCensus();
  std::vector<jobject> weak_refs;  // global references of the test's own
  long rss_warm = 0;
  long rss_end = 0;

  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    env_->PushLocalFrame(32);
    {
      HostDriver host(env_);
      Referent referent = NewReferent(env_);
      weak_refs.push_back(env_->NewGlobalRef(referent.weak));
      ASSERT_NE(host.Init(GetParam(), referent.object), 0);
      host.SurfaceCreated(true, true, cycle % 2 == 0);
      host.SurfaceChanged(kSurface, kSurface);
      host.RenderBytes(kI420, array, kFrameW, kFrameH, 0, 0, 0);
      host.Draw();
      const uint8_t* y = planes.data();
      host.RenderFrame(kI420, y, y + kFrameW * kFrameH, y + kFrameW * kFrameH * 5 / 4, kFrameW,
                       kFrameH, kFrameW, kFrameW / 2, kFrameW / 2);
      host.Draw();
      host.Destroy();
      ASSERT_EQ(host.Field(), 0);
    }
    env_->PopLocalFrame(nullptr);
    if (cycle % 100 == 0 || cycle == 1) {
      const GlCensus now = TakeGlCensus();
      ASSERT_EQ(now, before) << "after cycle " << cycle << ": " << ToString(now) << " vs "
                             << ToString(before);
    }
    if (cycle == kWarmUp) rss_warm = ResidentKb();
    log_->Clear();  // the lines of one cycle are not what is measured here
  }
  rss_end = ResidentKb();

  // Every object handed to nativeInit is collectable: the bridge let go of its global reference.
  int alive = 0;
  for (jobject weak : weak_refs) {
    if (!Collected(env_, weak)) ++alive;
    env_->DeleteGlobalRef(weak);
  }
  EXPECT_EQ(alive, 0) << "objects still held by a JNI global reference";

  const long growth = rss_end - rss_warm;
  std::printf(
      "cycles %s renderer: %d cycles, resident %ld kB after %d, %ld kB after %d "
      "(%+ld kB)\n",
      RendererName(GetParam()), kCycles, rss_warm, kWarmUp, rss_end, kCycles, growth);
  RecordProperty("rss_growth_kb", static_cast<int>(growth));
#ifndef KORVO_ASAN
  // ASan's quarantine holds freed memory back on purpose; the figure counts in plain builds.
  // A leak of one frame copy per cycle would be 450 x 4.5 kB = 2 MB; allocator noise is far less.
  EXPECT_LT(growth, 1024) << "resident memory grew by " << growth << " kB over "
                          << kCycles - kWarmUp << " cycles";
#endif
}

TEST_P(JvmSoakTest, SurfaceRecreationReplacesTheGlObjects) {
  const GlCensus before = TakeGlCensus();
  const std::vector<uint8_t> planes = UniformI420(Palette()[1], kFrameW, kFrameH);
  jbyteArray array = NewByteArray(env_, planes);
  HostDriver host(env_);
  Ready(&host);
  host.RenderBytes(kI420, array, kFrameW, kFrameH, 0, 0, 0);
  host.Draw();
  const GlCensus first = TakeGlCensus();
  for (int i = 0; i < 6; ++i) {
    host.SurfaceCreated(i % 2 == 0, true, i % 3 == 0);
    host.SurfaceChanged(kSurface, kSurface);
    host.Draw();
    const GlCensus again = TakeGlCensus();
    EXPECT_EQ(again, first) << "after re-creation " << i + 1 << ": " << ToString(again) << " vs "
                            << ToString(first);
  }
  // The last Create (i = 5: no green background) draws the frame it still keeps.
  host.SurfaceCreated(true, true, false);
  host.Draw();
  EXPECT_COLOR_NEAR(Measure(host_->ReadSurface()).first, Palette()[1].rgb, kYuvTolerance);
  host.Destroy();
  EXPECT_EQ(TakeGlCensus(), before) << ToString(TakeGlCensus());
}

// ---- Several views at once ------------------------------------------------------------------

// Two or four host objects, as in a call with several participants, each fed by a VM-attached
// producer thread of its own with frames of its own size (byte arrays, plane addresses, crops),
// while the GL thread draws them in turn. Each draw shows one whole frame of its own view.
TEST_P(JvmSoakTest, ViewsFedFromTheirOwnThreadsShowOnlyTheirOwnFrames) {
  constexpr int kFramesPerView = 1000;
  const int sizes[4][2] = {{64, 48}, {48, 32}, {80, 40}, {32, 24}};
  const std::vector<Colour> colours[4] = {{MakeColour(200, 40, 40), MakeColour(150, 30, 90)},
                                          {MakeColour(40, 40, 200), MakeColour(40, 110, 170)},
                                          {MakeColour(128, 110, 128), MakeColour(90, 90, 60)},
                                          {MakeColour(230, 150, 200), MakeColour(20, 20, 20)}};
  JavaVM* vm = nullptr;
  env_->GetJavaVM(&vm);
  for (int views : {2, 4}) {
    SCOPED_TRACE(std::to_string(views) + " views");
    std::vector<std::unique_ptr<HostDriver>> hosts;
    for (int i = 0; i < views; ++i) {
      hosts.push_back(std::make_unique<HostDriver>(env_));
      Ready(hosts.back().get());
    }
    log_->Clear();
    std::atomic<int> running{views};
    std::atomic<int> wrong_crops{0};
    std::vector<std::thread> producers;
    for (int i = 0; i < views; ++i) {
      producers.emplace_back([&, i] {
        JNIEnv* penv = nullptr;
        if (vm->AttachCurrentThread(reinterpret_cast<void**>(&penv), nullptr) != JNI_OK) {
          ADD_FAILURE() << "AttachCurrentThread failed";
          running.fetch_sub(1);
          return;
        }
        {
          HostDriver self = hosts[static_cast<size_t>(i)]->OnThread(penv);
          penv->PushLocalFrame(16);
          const int w = sizes[i][0];
          const int h = sizes[i][1];
          const std::vector<uint8_t> frames[2] = {UniformI420(colours[i][0], w, h),
                                                  UniformI420(colours[i][1], w, h)};
          jbyteArray array = penv->NewByteArray(static_cast<jsize>(frames[0].size()));
          for (int n = 0; n < kFramesPerView; ++n) {
            const std::vector<uint8_t>& frame = frames[(n / 2) % 2];
            if (n % 4 == 3) {
              const uint8_t* y = frame.data();
              const uint8_t* u = y + w * h;
              self.RenderFrame(kI420, y, u, u + (w / 2) * (h / 2), w, h, w, w / 2, w / 2);
            } else {
              FillByteArray(penv, array, frame);
              self.RenderBytes(kI420, array, w, h, 0, 0, 0);
            }
            if (n % 8 == 5 && self.Crop(kI420, w, h) != w * h * 3 / 2) wrong_crops.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
          }
          penv->PopLocalFrame(nullptr);
        }
        vm->DetachCurrentThread();
        running.fetch_sub(1);
      });
    }

    int draws = 0;
    int wrong = 0;
    while (running.load() > 0) {
      const int view = draws++ % views;
      // A view without a frame yet draws nothing: the app's clear is what the surface shows.
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
      hosts[static_cast<size_t>(view)]->Draw();
      const Uniformity u = Measure(host_->ReadSurface());
      if (u.first == Rgba{0, 0, 0, 0}) continue;  // no frame for this view yet
      bool own = false;
      for (const Colour& c : colours[view]) own = own || Near(u.first, c.rgb, kYuvTolerance + 3);
      if ((!own || u.spread > kUniformSpread) && ++wrong <= 3) {
        ADD_FAILURE() << "view " << view << " drew " << u.first << " (spread " << u.spread
                      << "), not one whole frame of its own";
      }
    }
    for (std::thread& t : producers) t.join();
    std::printf("views %s renderer: %d views x %d frames, %d draws, %d dropped (render busy)\n",
                RendererName(GetParam()), views, kFramesPerView, draws,
                static_cast<int>(log_->Count("OpenGLRender", "drop frame due to render busy")));
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(wrong_crops.load(), 0);
    // Each view has one producer of its own: none is ever turned away.
    for (const LogLine& line : log_->Lines()) {
      if (line.priority >= kPriorityWarn) {
        EXPECT_EQ(line.Message(), "frame not rendered yet") << line.text;
      }
    }
    for (auto& host : hosts) host->Destroy();
  }
}

// ---- Bad input ------------------------------------------------------------------------------

struct BadInputContext {
  JNIEnv* env;
  HostDriver* host;
};

struct BadInput {
  const char* name;
  std::function<void(BadInputContext&)> call;
  // Fragments of the warning and error lines the call and the following draw must log, once
  // each; any other warning or error fails the case.
  std::vector<std::string> lines;
  // The picture the draw after the call must show, if it draws one of its own.
  const Colour* shows = nullptr;
  // Whether the next good byte frame must be drawn correctly afterwards.
  bool recovers = true;
  // Whether the renderer gets its surface before the call.
  bool created = true;
  // Whether each line may be logged more than once (an error that every draw raises again).
  bool repeats = false;
};

const Colour& Good() { return Palette()[0]; }
const Colour& Other() { return Palette()[1]; }

void Bytes(BadInputContext& c, jint format, const std::vector<uint8_t>& bytes, jint w, jint h,
           jint stride = 0) {
  c.host->RenderArray(format, bytes, w, h, stride);
}

std::vector<uint8_t> Packed() { return UniformI420(Good(), kFrameW, kFrameH); }

const std::vector<BadInput>& BadInputs() {
  static const std::vector<BadInput> table = {
      {"width 0", [](auto& c) { Bytes(c, kI420, Packed(), 0, kFrameH); }, {}},
      {"height 0", [](auto& c) { Bytes(c, kI420, Packed(), kFrameW, 0); }, {}},
      {"negative width", [](auto& c) { Bytes(c, kI420, Packed(), -kFrameW, kFrameH); }, {}},
      {"negative height", [](auto& c) { Bytes(c, kI420, Packed(), kFrameW, -kFrameH); }, {}},
      {"huge width and height",
       [](auto& c) { Bytes(c, kI420, Packed(), INT_MAX, INT_MAX); },
       {"frame too large"}},
      {"width x height beyond int32",
       [](auto& c) { Bytes(c, kRgba, Packed(), 65536, 65536); },
       {"frame too large"}},
      {"negative stride counts as the width",
       [](auto& c) {
         Bytes(c, kI420, UniformI420(Other(), kFrameW, kFrameH), kFrameW, kFrameH, -kFrameW);
       },
       {},
       &Other()},
      {"odd stride with an array that holds it",
       [](auto& c) {
         Bytes(c, kI420, UniformI420(Other(), kFrameW, kFrameH, kFrameW + 1), kFrameW, kFrameH,
               kFrameW + 1);
       },
       {},
       &Other()},
      {"odd stride with a packed array",
       [](auto& c) { Bytes(c, kI420, Packed(), kFrameW, kFrameH, kFrameW + 1); },
       {"frame buffer too short"}},
      {"stride below the width",
       [](auto& c) { Bytes(c, kI420, Packed(), kFrameW, kFrameH, kFrameW / 2); },
       {"below width"}},
      {"chroma stride below the chroma width",
       [](auto& c) {
         const auto planes = Packed();
         const uint8_t* u = planes.data() + kFrameW * kFrameH;
         c.host->RenderFrame(kI420, planes.data(), u, u + (kFrameW / 2) * (kFrameH / 2), kFrameW,
                             kFrameH, kFrameW, kFrameW / 2 - 1, kFrameW / 2);
       },
       {"frame stride below width, plane=1"}},
      {"short array",
       [](auto& c) { Bytes(c, kI420, std::vector<uint8_t>(100), kFrameW, kFrameH); },
       {"frame buffer too short"}},
      {"one-byte array",
       [](auto& c) { Bytes(c, kI420, {7}, kFrameW, kFrameH); },
       {"frame buffer too short"}},
      {"RGBA size with an I420 array",
       [](auto& c) { Bytes(c, kRgba, Packed(), kFrameW, kFrameH); },
       {"frame buffer too short"}},
      {"empty array", [](auto& c) { Bytes(c, kI420, {}, kFrameW, kFrameH); }, {}},
      {"null array",
       [](auto& c) { c.host->RenderBytes(kI420, nullptr, kFrameW, kFrameH, 0, 0, 0); },
       {}},
      {"unknown format 3",
       [](auto& c) { Bytes(c, 3, Packed(), kFrameW, kFrameH); },
       {"frame format is not support, format=3", "invalid format=0"}},
      {"unknown format at the largest texture size",
       [](auto& c) {
         GLint max_size = 0;
         glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
         Bytes(c, 3, Packed(), max_size, max_size);
       },
       {"frame format is not support, format=3", "invalid format=0"}},
      {"unknown format -1 by planes",
       [](auto& c) {
         const auto planes = Packed();
         c.host->RenderFrame(-1, planes.data(), nullptr, nullptr, kFrameW, kFrameH, 0, 0, 0);
       },
       {"frame format is not support, format=-1", "invalid format=0"}},
      {"planes of a size beyond int32",
       [](auto& c) {
         const auto planes = Packed();  // far too short: the size must be refused unread
         c.host->RenderFrame(kI420, planes.data(), nullptr, nullptr, 65536, 65536, 0, 0, 0);
       },
       {"frame too large"}},
      {"planes wider than the GPU's texture limit",
       [](auto& c) {
         GLint max_size = 0;
         glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
         const auto planes = Packed();  // far too short: the frame must be refused unread
         c.host->RenderFrame(kI420, planes.data(), nullptr, nullptr, max_size + 1, 2, 0, 0, 0);
       },
       {"failed to load texture, size not supported, width="},
       &Good()},
      {"null plane address",
       [](auto& c) {
         c.host->RenderFrame(kI420, nullptr, nullptr, nullptr, kFrameW, kFrameH, 0, 0, 0);
       },
       {"frame data is NULL"}},
      {"texture name 0", [](auto& c) { c.host->RenderTexture(kRgba, 0); }, {"frame data is NULL"}},
      {"surface of size 0",
       [](auto& c) {
         c.host->SurfaceChanged(0, 0);
         c.host->Draw();
         c.host->SurfaceChanged(kSurface, kSurface);
       },
       {}},
      {"surface of negative size",
       [](auto& c) {
         c.host->SurfaceChanged(-1, -1);
         c.host->Draw();
         c.host->SurfaceChanged(kSurface, kSurface);
       },
       // Refused once; the draw keeps the last good viewport and raises no GL error.
       {"viewport of negative size refused, width=-1, height=-1"},
       nullptr,
       true,
       true,
       false},
      {"draw before the surface exists",
       [](auto& c) { Bytes(c, kI420, Packed(), kFrameW, kFrameH); },
       {"gl program or texture not created"},
       nullptr,
       true,
       false},
      {"every native after destroy",
       [](auto& c) {
         c.host->Destroy();
         const auto planes = Packed();
         c.host->SurfaceCreated(true, true, false);
         c.host->SurfaceChanged(kSurface, kSurface);
         Bytes(c, kI420, planes, kFrameW, kFrameH);
         c.host->RenderFrame(kI420, planes.data(), nullptr, nullptr, kFrameW, kFrameH, 0, 0, 0);
         c.host->RenderTexture(kRgba, 5);
         c.host->Draw();
         EXPECT_EQ(c.host->Crop(kI420, kFrameW, kFrameH), -1);
         c.host->Destroy();
         EXPECT_EQ(c.host->Field(), 0);
       },
       {},
       nullptr,
       false},
  };
  return table;
}

TEST_P(JvmSoakTest, BadInputTable) {
  const auto good = Packed();
  for (const BadInput& input : BadInputs()) {
    SCOPED_TRACE(input.name);
    HostDriver host(env_);
    ASSERT_NE(host.Init(GetParam(), nullptr), 0);
    if (input.created) {
      host.SurfaceCreated(true, true, false);
      host.SurfaceChanged(kSurface, kSurface);
      BadInputContext warm{env_, &host};
      Bytes(warm, kI420, good, kFrameW, kFrameH);
      host.Draw();
    }
    log_->Clear();

    BadInputContext context{env_, &host};
    const long rss_before = ResidentKb();
    input.call(context);
    host.Draw();
    const long rss_growth = ResidentKb() - rss_before;
#ifndef KORVO_ASAN
    // A refused frame costs nothing to keep; 64 MB is far above allocator noise and far below
    // one frame buffer set at the texture limit (3 x 1 GB).
    EXPECT_LT(rss_growth, 64 * 1024) << "resident memory grew by " << rss_growth << " kB";
#else
    (void)rss_growth;
#endif
    const std::vector<std::string>& lines = input.lines;
    for (const std::string& fragment : lines) {
      const size_t count = log_->CountContaining(fragment);
      if (input.repeats) {
        EXPECT_GE(count, 1u) << fragment << "\n" << log_->Dump();
      } else {
        EXPECT_EQ(count, 1u) << fragment << "\n" << log_->Dump();
      }
    }
    for (const LogLine& line : log_->Lines()) {
      if (line.priority < kPriorityWarn) continue;
      bool expected = false;
      for (const std::string& fragment : lines) {
        expected = expected || line.text.find(fragment) != std::string::npos;
      }
      EXPECT_TRUE(expected) << "unexpected line: " << line.tag << ": " << line.text;
    }
    if (input.shows != nullptr) {
      const Uniformity u = Measure(host_->ReadSurface());
      EXPECT_LE(u.spread, kUniformSpread);
      EXPECT_COLOR_NEAR(u.first, input.shows->rgb, kYuvTolerance);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "GL error left pending";

    if (input.recovers) {
      if (!input.created) {
        host.SurfaceCreated(true, true, false);
        host.SurfaceChanged(kSurface, kSurface);
      }
      log_->Clear();
      Bytes(context, kI420, UniformI420(Palette()[2], kFrameW, kFrameH), kFrameW, kFrameH);
      host.Draw();
      EXPECT_EQ(Problems(), "") << "the good frame after the bad input";
      const Uniformity u = Measure(host_->ReadSurface());
      EXPECT_LE(u.spread, kUniformSpread);
      EXPECT_COLOR_NEAR(u.first, Palette()[2].rgb, kYuvTolerance) << "the good frame after it";
    }
    host.Destroy();
  }
}

INSTANTIATE_TEST_SUITE_P(Renderers, JvmSoakTest, ::testing::Values(0, 1),
                         [](const auto& info) { return std::string(RendererName(info.param)); });

}  // namespace
}  // namespace korvo::test
