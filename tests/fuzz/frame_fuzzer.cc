// libFuzzer target over everything that reaches the library from outside: the frame fields
// (format, width, height, strides), byte arrays whose length need not match them, texture
// names, and any order of calls. The first input byte picks the road:
//   odd:  through the bridge's natives, as registered by the real JNI_OnLoad with a fake JVM;
//   even: straight onto the renderer contract (VideoRenderer), which the bridge sits on.
// Every call runs on a real headless GLES 3 context, so draws upload and draw what was taken in.
// At the end of each input every renderer is destroyed; no JNI global reference may be left.

#include <GLES3/gl3.h>
#include <android/log.h>
#include <jni.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/egl_host.h"
#include "image-matting/src/render/video_frame.h"
#include "tests/fuzz/fake_jni.h"

namespace {

using korvo::fuzz::FakeJvm;
using ostra::VideoFrame;
using ostra::VideoRenderer;

// Plane buffers larger than this are not handed in: they add time, not paths.
constexpr int64_t kMaxFrameBytes = 2 << 20;
constexpr int kSlots = 3;

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  int32_t Int32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
    return static_cast<int32_t>(v);
  }
  // Sizes and strides: small values as they are, then the edges that matter, then any int.
  int32_t Dimension() {
    static constexpr int32_t kEdges[] = {-1,          -2,
                                         -3,          -7,
                                         -8,          -64,
                                         -640,        INT_MIN,
                                         INT_MIN + 1, 192,
                                         255,         256,
                                         257,         319,
                                         320,         480,
                                         481,         640,
                                         641,         720,
                                         1080,        1279,
                                         1280,        1920,
                                         2048,        4095,
                                         4096,        8192,
                                         16384,       32767,
                                         32768,       46340,
                                         46341,       65535,
                                         65536,       1 << 20,
                                         INT_MAX / 4, INT_MAX / 3 + 1,
                                         INT_MAX / 2, INT_MAX / 2 + 1,
                                         INT_MAX - 1, INT_MAX};
    const uint8_t b = Byte();
    if (b < 0xC0) return b;
    if (b == 0xFF) return Int32();
    return kEdges[(b - 0xC0) % (sizeof(kEdges) / sizeof(kEdges[0]))];
  }
  // The host's format codes: 0..3 mostly (1 I420, 2 RGBA), a few far-off ones.
  int32_t Format() {
    static constexpr int32_t kOdd[] = {-1, 4, 255, 0x10001, INT_MIN, INT_MAX};
    const uint8_t b = Byte();
    if (b < 0xF0) return b % 4;
    return kOdd[(b - 0xF0) % (sizeof(kOdd) / sizeof(kOdd[0]))];
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

ostra::VideoFormat MapFormat(int32_t code) {
  if (code == 1) return ostra::kVideoFormatI420;
  if (code == 2) return ostra::kVideoFormatRGBA;
  return ostra::kVideoFormatNone;
}

// A plane block as the host must hand it in: the planes one after another, each holding its rows
// at its own pitch (Y rows of s0, or the width; U and V rows of s1 and s2, or half the luma pitch),
// and not one byte past the last pixel of the last plane, so ASan sees any read past it. Two of
// the fill byte's values in four give I420 interleaved chroma instead, as cameras hand it over:
// one buffer of pairs after Y, U and V one byte apart (NV12, or NV21 with V first), rows of s1
// and s2 (or the luma pitch), ending at the later plane's last sample. Other formats, and layouts
// that are refused, get a token block.
struct PlaneBlock {
  std::vector<uint8_t> bytes;
  size_t offset[3] = {0, 0, 0};
};

PlaneBlock MakePlaneBlock(ostra::VideoFormat format, int32_t w, int32_t h, const int32_t stride[3],
                          uint8_t fill, bool* too_big) {
  PlaneBlock block;
  int64_t need = ostra::VideoFrameBufferSize(format, w, h, stride[0]);
  *too_big = need > kMaxFrameBytes;
  if (need > 0 && !*too_big) {
    const int64_t s = stride[0] > 0 ? stride[0] : w;
    if (format == ostra::kVideoFormatRGBA) {
      need = 4 * ((h - 1) * s + std::min<int64_t>(w, s));
    } else {
      const int64_t rows = h / 2;
      const int64_t row = std::min<int64_t>(w / 2, s / 2);
      const int64_t p1 = stride[1] > 0 ? stride[1] : s / 2;
      const int64_t p2 = stride[2] > 0 ? stride[2] : s / 2;
      const int64_t u = s * h;
      const int64_t v = u + rows * p1;
      need =
          rows > 0 && row > 0 ? v + (rows - 1) * p2 + row : (h - 1) * s + std::min<int64_t>(w, s);
      block.offset[1] = static_cast<size_t>(std::min(u, need));
      block.offset[2] = static_cast<size_t>(std::min(v, need));
      const int layout = fill & 3;  // 1: NV12, 2: NV21
      if ((layout == 1 || layout == 2) && rows > 0 && row > 0) {
        const int64_t q1 = stride[1] > 0 ? stride[1] : s;
        const int64_t q2 = stride[2] > 0 ? stride[2] : s;
        need = u + (rows - 1) * std::max(q1, q2) + 2 * row;
        block.offset[1] = static_cast<size_t>(layout == 1 ? u : u + 1);
        block.offset[2] = static_cast<size_t>(layout == 1 ? u + 1 : u);
      }
      *too_big = need > kMaxFrameBytes;
    }
  }
  const size_t n = need > 0 && !*too_big ? static_cast<size_t>(need) : 16;
  if (n == 16) block.offset[1] = block.offset[2] = 0;
  block.bytes.resize(n);
  for (size_t i = 0; i < n; ++i) block.bytes[i] = static_cast<uint8_t>(fill + i * 7);
  return block;
}

// Byte-array lengths around what the frame's fields say.
std::vector<uint8_t> ArrayBytes(int32_t code, int32_t w, int32_t h, int32_t s0, uint8_t choice,
                                uint8_t fill, bool* null_array) {
  *null_array = false;
  int64_t need = ostra::VideoFrameBufferSize(MapFormat(code), w, h, s0);
  if (need < 0 || need > kMaxFrameBytes) need = 64;
  // What a tightly packed I420 frame of w x h would hold, the bridge's own plane arithmetic.
  const int64_t packed =
      w > 0 && h > 0 && w <= 65536 && h <= 65536 ? static_cast<int64_t>(w) * h * 3 / 2 : 0;
  int64_t n = need;
  switch (choice % 10) {
    case 0:
      n = need;
      break;
    case 1:
      n = need - 1;
      break;
    case 2:
      n = need + 1;
      break;
    case 3:
      n = need / 2;
      break;
    case 4:
      n = need * 2;
      break;
    case 5:
      n = 0;
      break;
    case 6:
      *null_array = true;
      return {};
    case 7:
      n = choice / 10;
      break;
    case 8:
      n = packed > 0 && packed <= kMaxFrameBytes ? packed : 1;
      break;
    default:
      n = 1;
      break;
  }
  if (n < 0) n = 0;
  if (n > kMaxFrameBytes) n = kMaxFrameBytes;
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(fill ^ i);
  return bytes;
}

// A texture the host made itself, filled with one colour.
GLuint MakeHostTexture(int w, int h, uint8_t shade) {
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, shade);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, 0);
  return name;
}

struct Fuzzer {
  std::unique_ptr<korvo::EglHost> host;
  std::unique_ptr<FakeJvm> jvm;
  bool bridge = false;
};
Fuzzer* g_fuzzer = nullptr;

// The natives' types, as the VM calls them.
using InitFn = jlong (*)(JNIEnv*, jobject, jint, jobject, jobject);
using CreatedFn = void (*)(JNIEnv*, jobject, jboolean, jboolean, jboolean);
using ChangedFn = void (*)(JNIEnv*, jobject, jint, jint);
using RenderFrameFn = void (*)(JNIEnv*, jobject, jint, jlong, jlong, jlong, jint, jint, jint, jint,
                               jint);
using ByteBufferFn = void (*)(JNIEnv*, jobject, jint, jbyteArray, jint, jint, jint, jint, jint);
using TextureFn = void (*)(JNIEnv*, jobject, jint, jint);
using PlainFn = void (*)(JNIEnv*, jobject);
using CropFn = jbyteArray (*)(JNIEnv*, jobject, jint, jlong, jlong, jlong, jint, jint, jint, jint,
                              jint);

template <typename Fn>
Fn NativeFn(const char* name) {
  void* fn = g_fuzzer->jvm->Native(name);
  if (fn == nullptr) {
    std::fprintf(stderr, "frame_fuzzer: native %s not registered\n", name);
    std::abort();
  }
  return reinterpret_cast<Fn>(fn);
}

jlong Address(const uint8_t* p) { return static_cast<jlong>(reinterpret_cast<uintptr_t>(p)); }

struct Planes {
  jlong p0 = 0, p1 = 0, p2 = 0;
};
Planes PlaneAddresses(const PlaneBlock& block) {
  const uint8_t* base = block.bytes.data();
  return {Address(base), Address(base + block.offset[1]), Address(base + block.offset[2])};
}

void RunBridge(Reader* in) {
  FakeJvm& jvm = *g_fuzzer->jvm;
  JNIEnv* env = jvm.env();
  std::array<jobject, kSlots> hosts{};
  for (auto& h : hosts) h = jvm.NewHostObject();
  std::vector<GLuint> host_textures;

  while (!in->empty()) {
    const uint8_t op = in->Byte() % 10;
    jobject self = hosts[in->Byte() % kSlots];
    switch (op) {
      case 0: {
        const int32_t type = in->Format();
        NativeFn<InitFn>("nativeInit")(env, self, type, nullptr, jvm.NewHostObject());
        break;
      }
      case 1: {
        const uint8_t flags = in->Byte();
        NativeFn<CreatedFn>("nativeOnSurfaceCreated")(env, self, flags & 1, (flags >> 1) & 1,
                                                      (flags >> 2) & 1);
        break;
      }
      case 2: {
        const int32_t w = in->Dimension();
        const int32_t h = in->Dimension();
        NativeFn<ChangedFn>("nativeOnSurfaceChanged")(env, self, w, h);
        break;
      }
      case 3:
      case 7: {
        const int32_t code = in->Format();
        const int32_t w = in->Dimension(), h = in->Dimension();
        const int32_t s0 = in->Dimension(), s1 = in->Dimension(), s2 = in->Dimension();
        bool too_big = false;
        const int32_t strides[3] = {s0, s1, s2};
        const PlaneBlock block =
            MakePlaneBlock(MapFormat(code), w, h, strides, in->Byte(), &too_big);
        if (too_big) break;
        const Planes p = PlaneAddresses(block);
        // The crop's staging frame is tightly packed (stride 0): a crop of a legitimately huge
        // frame costs gigabytes and no new path.
        if (op == 7 && ostra::VideoFrameBufferSize(MapFormat(code), w, h, 0) > kMaxFrameBytes) {
          break;
        }
        if (op == 3) {
          NativeFn<RenderFrameFn>("nativeRenderFrame")(env, self, code, p.p0, p.p1, p.p2, w, h, s0,
                                                       s1, s2);
        } else {
          jbyteArray out = NativeFn<CropFn>("nativeCropImageStride")(env, self, code, p.p0, p.p1,
                                                                     p.p2, w, h, s0, s1, s2);
          if (out != nullptr) (void)FakeJvm::ArrayBytes(out);
        }
        break;
      }
      case 4: {
        const int32_t code = in->Format();
        const int32_t w = in->Dimension(), h = in->Dimension();
        const int32_t s0 = in->Dimension(), s1 = in->Dimension(), s2 = in->Dimension();
        const uint8_t choice = in->Byte();
        bool null_array = false;
        const auto bytes = ArrayBytes(code, w, h, s0, choice, in->Byte(), &null_array);
        jbyteArray array = null_array ? nullptr : jvm.NewByteArray(bytes);
        NativeFn<ByteBufferFn>("nativeRenderByteBufferFrame")(env, self, code, array, w, h, s0, s1,
                                                              s2);
        break;
      }
      case 5: {
        const int32_t code = in->Format();
        NativeFn<TextureFn>("nativeRenderTexture")(env, self, code, in->Dimension());
        break;
      }
      case 6:
        NativeFn<PlainFn>("nativeDrawFrame")(env, self);
        break;
      case 8:
        NativeFn<PlainFn>("nativeDestroy")(env, self);
        if (jvm.HostField(self) != 0) {
          std::fprintf(stderr, "frame_fuzzer: nativeDestroy left the renderer field set\n");
          std::abort();
        }
        break;
      default: {
        const int32_t code = in->Format();
        const int w = 1 + in->Byte() % 32, h = 1 + in->Byte() % 32;
        host_textures.push_back(MakeHostTexture(w, h, in->Byte()));
        NativeFn<TextureFn>("nativeRenderTexture")(env, self, code,
                                                   static_cast<jint>(host_textures.back()));
        break;
      }
    }
  }

  for (jobject self : hosts) NativeFn<PlainFn>("nativeDestroy")(env, self);
  if (!host_textures.empty()) {
    glDeleteTextures(static_cast<GLsizei>(host_textures.size()), host_textures.data());
  }
  jvm.ReleaseLocals();
  if (jvm.live_global_refs() != 0) {
    std::fprintf(stderr,
                 "frame_fuzzer: %zu JNI global reference(s) left after every renderer "
                 "was destroyed\n",
                 jvm.live_global_refs());
    std::abort();
  }
}

void RunDirect(Reader* in) {
  std::array<std::unique_ptr<VideoRenderer>, kSlots> renderers;
  std::vector<GLuint> host_textures;
  while (!in->empty()) {
    const uint8_t op = in->Byte() % 10;
    auto& renderer = renderers[in->Byte() % kSlots];
    if (op == 0) {
      const int32_t type = in->Format();
      renderer.reset(VideoRenderer::GetInstance(type == 1 ? ostra::kVideoRenderTypeFbo
                                                          : ostra::kVideoRenderTypeDefault));
      if (renderer) {
        renderer->SetVideoProcessType(ostra::kVideoProcessTypeNone);
        renderer->Init(nullptr);
      }
      continue;
    }
    if (!renderer) continue;
    switch (op) {
      case 1: {
        const uint8_t flags = in->Byte();
        renderer->Create(flags & 1, (flags >> 1) & 1, (flags >> 2) & 1);
        break;
      }
      case 2: {
        const int32_t x = in->Byte() - 64, y = in->Byte() - 64;
        const int32_t w = in->Dimension(), h = in->Dimension();
        renderer->SetViewport(x, y, w, h);
        break;
      }
      case 3: {
        VideoFrame frame{};
        // Any 32-bit value may sit in the record's format field.
        frame.format = static_cast<ostra::VideoFormat>(in->Format());
        frame.width = in->Dimension();
        frame.height = in->Dimension();
        for (int32_t& s : frame.stride) s = in->Dimension();
        bool too_big = false;
        PlaneBlock block = MakePlaneBlock(frame.format, frame.width, frame.height, frame.stride,
                                          in->Byte(), &too_big);
        if (too_big) break;
        for (int i = 0; i < 3; ++i) frame.data[i] = block.bytes.data() + block.offset[i];
        renderer->RenderFrame(&frame);
        break;
      }
      case 4: {
        if (in->Byte() & 1) {
          renderer->RenderFrame(nullptr);
        } else {
          VideoFrame frame{};
          frame.format = MapFormat(in->Format());
          frame.width = in->Dimension();
          frame.height = in->Dimension();
          renderer->RenderFrame(&frame);  // planes missing
        }
        break;
      }
      case 5: {
        VideoFrame frame{};
        frame.format = MapFormat(in->Format());
        const bool own = in->Byte() & 1;
        if (own) {
          host_textures.push_back(
              MakeHostTexture(1 + in->Byte() % 32, 1 + in->Byte() % 32, in->Byte()));
          frame.texture_id = host_textures.back();
        } else {
          frame.texture_id = static_cast<uint32_t>(in->Dimension());
        }
        renderer->RenderFrame(&frame);
        break;
      }
      case 6:
        renderer->DrawFrame();
        break;
      case 7:
        renderer->Release();
        break;
      case 8:
        renderer.reset();
        break;
      default:
        renderer->SetVideoProcessType(static_cast<ostra::VideoProcessType>(in->Format()));
        break;
    }
  }
  for (auto& renderer : renderers) {
    if (renderer) renderer->Release();
    renderer.reset();
  }
  if (!host_textures.empty()) {
    glDeleteTextures(static_cast<GLsizei>(host_textures.size()), host_textures.data());
  }
}

void DiscardLog(const __android_logger_data* /*data*/, const char* /*message*/) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // Lines are still formatted by the library; only the writing to stderr is skipped.
  __android_log_set_logger(DiscardLog);
  g_fuzzer = new Fuzzer();
  std::string error;
  g_fuzzer->host = korvo::EglHost::Create(64, 64, &error);
  if (!g_fuzzer->host) {
    std::fprintf(stderr, "frame_fuzzer: no GL context: %s\n", error.c_str());
    std::abort();
  }
  g_fuzzer->jvm = std::make_unique<FakeJvm>();
  g_fuzzer->bridge =
      JNI_OnLoad(g_fuzzer->jvm->vm(), nullptr) == JNI_VERSION_1_4 && g_fuzzer->jvm->registered();
  if (!g_fuzzer->bridge) {
    std::fprintf(stderr, "frame_fuzzer: JNI_OnLoad refused the fake VM; renderer road only\n");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  const bool bridge = (in.Byte() & 1) != 0;
  if (bridge && g_fuzzer->bridge) {
    RunBridge(&in);
  } else {
    RunDirect(&in);
  }
  while (glGetError() != GL_NO_ERROR) {
  }
  return 0;
}
