// Per-frame cost of handing a 1280x720 or 1920x1080 I420 frame to a renderer through the VM's
// natives (a Java loop calling nativeRenderByteBufferFrame or nativeRenderFrame, as the app does)
// against calling RenderFrame directly in C++ on the same bytes. Prints both and the ratio; and
// what a camera's NV21 frame (chroma interleaved, parted in the hand-over's copy) costs against
// the planar frame of the same size in three buffers of its own, both ways.

#include <benchmark/benchmark.h>
#include <jni.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "image-matting/src/render/video_frame.h"
#include "tests/jni/jvm.h"

namespace {

struct Size {
  int width;
  int height;
  int bytes() const { return width * height * 3 / 2; }
};
constexpr Size kSizes[] = {{1280, 720}, {1920, 1080}};
constexpr int kMaxFrameBytes = 1920 * 1080 * 3 / 2;
// Frames per Java call: the loop runs inside the VM, one upcall from here per batch.
constexpr int kBatch = 16;
constexpr int kGap = 4096;
constexpr int kApartBytes = kMaxFrameBytes + 3 * kGap;

// Where the planes lie in a buffer of kApartBytes: I420 in three planes of their own, or NV21
// (V first, U the byte after it), each plane's rows tight.
struct ApartPlanes {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
};
// How the chroma of a frame apart lies: two planes, or one buffer of pairs, V or U first.
enum class Chroma { kPlanar, kNv21, kNv12 };

ApartPlanes Apart(uint8_t* base, int width, int height, Chroma chroma_layout) {
  uint8_t* chroma = base + static_cast<size_t>(width) * height + kGap;
  if (chroma_layout == Chroma::kNv21) return {base, chroma + 1, chroma};
  if (chroma_layout == Chroma::kNv12) return {base, chroma, chroma + 1};
  return {base, chroma, chroma + static_cast<size_t>(width / 2) * (height / 2) + kGap};
}

struct Vm {
  JNIEnv* env = nullptr;
  jclass bench = nullptr;
  jmethodID render_bytes = nullptr;
  jmethodID render_planes = nullptr;
  jmethodID render_strided = nullptr;
  jobject renderer = nullptr;       // a host object with a direct renderer
  std::map<int, jbyteArray> bytes;  // one array per frame width, exactly a frame long
  uint8_t* planes = nullptr;        // a direct buffer of the VM, large enough for every size
  // A direct buffer with room for a frame's planes apart from one another: the luma plane, then
  // either two chroma planes or one buffer of pairs, each a gap after the one before.
  uint8_t* apart = nullptr;
  std::string error;
};

std::vector<uint8_t> FrameBytes(int count) {
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  return bytes;
}

jobject Global(JNIEnv* env, jobject local) {
  jobject global = env->NewGlobalRef(local);
  env->DeleteLocalRef(local);
  return global;
}

// A direct ByteBuffer of `bytes` from the Java side, kept for the process; its address, or null.
uint8_t* DirectBytes(JNIEnv* env, jclass support, int bytes) {
  jobject direct = Global(
      env,
      env->CallStaticObjectMethod(
          support, env->GetStaticMethodID(support, "direct", "(I)Ljava/nio/ByteBuffer;"), bytes));
  if (env->ExceptionCheck() || direct == nullptr) {
    env->ExceptionClear();
    return nullptr;
  }
  return static_cast<uint8_t*>(env->GetDirectBufferAddress(direct));
}

Vm* GetVm() {
  static Vm* vm = [] {
    auto* v = new Vm();
    // Without -Xcheck:jni: the app's VM does not check either.
    JNIEnv* env = korvo::test::StartJvmWithLibrary(&v->error, false);
    if (env == nullptr) return v;
    jclass host_class = env->FindClass("com/varnex/avatar/media/sdk/android/VideoRenderer");
    jclass support = env->FindClass("com/varnex/avatar/test/Host");
    jclass bench = env->FindClass("com/varnex/avatar/test/Bench");
    if (host_class == nullptr || support == nullptr || bench == nullptr) {
      env->ExceptionClear();
      v->error = "classes not found";
      return v;
    }
    v->bench = static_cast<jclass>(Global(env, bench));
    v->render_bytes = env->GetStaticMethodID(
        v->bench, "renderBytes", "(Lcom/varnex/avatar/media/sdk/android/VideoRenderer;I[BIII)V");
    v->render_planes = env->GetStaticMethodID(
        v->bench, "renderPlanes", "(Lcom/varnex/avatar/media/sdk/android/VideoRenderer;IJJJIII)V");
    v->render_strided =
        env->GetStaticMethodID(v->bench, "renderStrided",
                               "(Lcom/varnex/avatar/media/sdk/android/VideoRenderer;IJJJIIIII)V");
    v->renderer =
        Global(env, env->NewObject(host_class, env->GetMethodID(host_class, "<init>", "()V")));
    const jlong address = env->CallLongMethod(
        v->renderer,
        env->GetMethodID(host_class, "nativeInit", "(ILjava/lang/Object;Ljava/lang/Object;)J"), 0,
        nullptr, nullptr);
    if (env->ExceptionCheck() || address == 0) {
      env->ExceptionClear();
      v->error = "nativeInit failed";
      return v;
    }
    const std::vector<uint8_t> frame = FrameBytes(kMaxFrameBytes);
    for (const Size& size : kSizes) {
      auto* array = static_cast<jbyteArray>(Global(env, env->NewByteArray(size.bytes())));
      env->SetByteArrayRegion(array, 0, size.bytes(), reinterpret_cast<const jbyte*>(frame.data()));
      v->bytes[size.width] = array;
    }
    v->planes = DirectBytes(env, support, kMaxFrameBytes);
    if (v->planes == nullptr) {
      v->error = "direct buffer failed";
      return v;
    }
    memcpy(v->planes, frame.data(), frame.size());
    v->apart = DirectBytes(env, support, kApartBytes);
    if (v->apart == nullptr) {
      v->error = "direct buffer failed";
      return v;
    }
    const std::vector<uint8_t> more = FrameBytes(kApartBytes);
    memcpy(v->apart, more.data(), more.size());
    env->DeleteLocalRef(host_class);
    env->DeleteLocalRef(support);
    v->env = env;
    return v;
  }();
  return vm;
}

Size StateSize(const benchmark::State& state) {
  return Size{static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
}

void SetPerFrameCounters(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch *
                          static_cast<int64_t>(StateSize(state).bytes()));
}

void BM_JniRenderByteBufferFrame(benchmark::State& state) {
  Vm* vm = GetVm();
  if (vm->env == nullptr) return state.SkipWithError(vm->error.c_str());
  const Size size = StateSize(state);
  for (auto _ : state) {
    vm->env->CallStaticVoidMethod(vm->bench, vm->render_bytes, vm->renderer, 1,
                                  vm->bytes[size.width], size.width, size.height, kBatch);
  }
  if (vm->env->ExceptionCheck()) {
    vm->env->ExceptionClear();
    state.SkipWithError("the Java loop threw");
  }
  SetPerFrameCounters(state);
}

void BM_JniRenderFrame(benchmark::State& state) {
  Vm* vm = GetVm();
  if (vm->env == nullptr) return state.SkipWithError(vm->error.c_str());
  const Size size = StateSize(state);
  const auto base = static_cast<jlong>(reinterpret_cast<uintptr_t>(vm->planes));
  const jlong u = base + size.width * size.height;
  const jlong v = u + (size.width / 2) * (size.height / 2);
  for (auto _ : state) {
    vm->env->CallStaticVoidMethod(vm->bench, vm->render_planes, vm->renderer, 1, base, u, v,
                                  size.width, size.height, kBatch);
  }
  if (vm->env->ExceptionCheck()) {
    vm->env->ExceptionClear();
    state.SkipWithError("the Java loop threw");
  }
  SetPerFrameCounters(state);
}

// nativeRenderFrame with three planes apart (the control) or NV21, chroma row strides as the
// planes have them.
void JniRenderApart(benchmark::State& state, bool nv21) {
  Vm* vm = GetVm();
  if (vm->env == nullptr) return state.SkipWithError(vm->error.c_str());
  const Size size = StateSize(state);
  const ApartPlanes p =
      Apart(vm->apart, size.width, size.height, nv21 ? Chroma::kNv21 : Chroma::kPlanar);
  auto address = [](const uint8_t* plane) {
    return static_cast<jlong>(reinterpret_cast<uintptr_t>(plane));
  };
  const jint chroma_stride = nv21 ? size.width : size.width / 2;
  for (auto _ : state) {
    vm->env->CallStaticVoidMethod(vm->bench, vm->render_strided, vm->renderer, 1, address(p.y),
                                  address(p.u), address(p.v), size.width, size.height, size.width,
                                  chroma_stride, kBatch);
  }
  if (vm->env->ExceptionCheck()) {
    vm->env->ExceptionClear();
    state.SkipWithError("the Java loop threw");
  }
  SetPerFrameCounters(state);
}
void BM_JniRenderFramePlanar(benchmark::State& state) { JniRenderApart(state, false); }
void BM_JniRenderFrameNv21(benchmark::State& state) { JniRenderApart(state, true); }

// The hand-over alone (RenderFrame in C++, its check and its one copy) of the same two frames,
// and of NV12, whose pairs the renderer keeps as they come (NV21's it swaps).
void HandOverApart(benchmark::State& state, Chroma chroma) {
  const bool pairs = chroma != Chroma::kPlanar;
  std::unique_ptr<ostra::VideoRenderer> renderer(
      ostra::VideoRenderer::GetInstance(ostra::kVideoRenderTypeDefault));
  const Size size = StateSize(state);
  std::vector<uint8_t> bytes = FrameBytes(kApartBytes);
  const ApartPlanes p = Apart(bytes.data(), size.width, size.height, chroma);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      ostra::VideoFrame frame{};
      frame.format = ostra::kVideoFormatI420;
      frame.width = size.width;
      frame.height = size.height;
      frame.data[0] = p.y;
      frame.data[1] = p.u;
      frame.data[2] = p.v;
      frame.stride[0] = size.width;
      frame.stride[1] = pairs ? size.width : size.width / 2;
      frame.stride[2] = frame.stride[1];
      renderer->RenderFrame(&frame);
      benchmark::ClobberMemory();
    }
  }
  renderer->Release();
  SetPerFrameCounters(state);
}
void BM_HandOverPlanar(benchmark::State& state) { HandOverApart(state, Chroma::kPlanar); }
void BM_HandOverNv21(benchmark::State& state) { HandOverApart(state, Chroma::kNv21); }
void BM_HandOverNv12(benchmark::State& state) { HandOverApart(state, Chroma::kNv12); }

void BM_DirectRenderFrame(benchmark::State& state) {
  std::unique_ptr<ostra::VideoRenderer> renderer(
      ostra::VideoRenderer::GetInstance(ostra::kVideoRenderTypeDefault));
  const Size size = StateSize(state);
  std::vector<uint8_t> bytes = FrameBytes(size.bytes());
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      ostra::VideoFrame frame{};
      frame.format = ostra::kVideoFormatI420;
      frame.width = size.width;
      frame.height = size.height;
      frame.data[0] = bytes.data();
      frame.data[1] = bytes.data() + size.width * size.height;
      frame.data[2] = frame.data[1] + (size.width / 2) * (size.height / 2);
      renderer->RenderFrame(&frame);
      benchmark::ClobberMemory();
    }
  }
  renderer->Release();
  SetPerFrameCounters(state);
}

void FrameSizes(benchmark::internal::Benchmark* bench) {
  for (const Size& size : kSizes) bench->Args({size.width, size.height});
  bench->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_JniRenderByteBufferFrame)->Apply(FrameSizes);
BENCHMARK(BM_JniRenderFrame)->Apply(FrameSizes);
BENCHMARK(BM_DirectRenderFrame)->Apply(FrameSizes);
BENCHMARK(BM_JniRenderFramePlanar)->Apply(FrameSizes);
BENCHMARK(BM_JniRenderFrameNv21)->Apply(FrameSizes);
BENCHMARK(BM_HandOverPlanar)->Apply(FrameSizes);
BENCHMARK(BM_HandOverNv21)->Apply(FrameSizes);
BENCHMARK(BM_HandOverNv12)->Apply(FrameSizes);

// Keeps each run's real time per frame so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // With repetitions the median stands for the benchmark.
      const bool aggregate = run.run_type == Run::RT_Aggregate;
      if (run.iterations <= 0 || run.error_occurred) continue;
      if (aggregate && run.aggregate_name != "median") continue;
      // In the benchmark's unit: microseconds.
      per_frame_us_[run.run_name.function_name + "/" + run.run_name.args] =
          run.GetAdjustedRealTime() / kBatch;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    auto find = [&](const char* name) {
      auto it = per_frame_us_.find(name);
      return it == per_frame_us_.end() ? 0.0 : it->second;
    };
    for (const Size& size : kSizes) {
      const std::string args = std::to_string(size.width) + "/" + std::to_string(size.height);
      const double direct = find(("BM_DirectRenderFrame/" + args).c_str());
      for (const char* name : {"BM_JniRenderByteBufferFrame", "BM_JniRenderFrame"}) {
        const double through_vm = find((std::string(name) + "/" + args).c_str());
        if (through_vm <= 0 || direct <= 0) continue;
        printf("%s %dx%d: %.1f us per frame, RenderFrame direct: %.1f us, ratio %.2f\n", name,
               size.width, size.height, through_vm, direct, through_vm / direct);
      }
      for (const char* way : {"BM_JniRenderFrame", "BM_HandOver"}) {
        const double planar = find((std::string(way) + "Planar/" + args).c_str());
        const double nv21 = find((std::string(way) + "Nv21/" + args).c_str());
        if (planar <= 0 || nv21 <= 0) continue;
        printf("%s %dx%d: NV21 %.1f us per frame, planar %.1f us, ratio %.2f\n", way, size.width,
               size.height, nv21, planar, nv21 / planar);
      }
    }
  }

 private:
  std::map<std::string, double> per_frame_us_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
