// The video call's pace, through the natives on a real VM: a VM-attached producer thread hands
// 1280x720 I420 byte arrays to nativeRenderByteBufferFrame at 30 frames a second while the GL
// thread draws with nativeDrawFrame as fast as it can, at most 60 times a second, onto a
// 1280x720 surface. Each frame carries its number in a row of black and white blocks; after
// every draw one row of the surface is read back (as a swap would wait for the draw) and the
// number shown is decoded.
//
// Counters, per renderer:
//   delivered     frames handed over
//   dropped_pct   frames turned away ("drop frame due to render busy"), share of delivered
//   unshown_pct   frames taken in but replaced before any draw showed them, share of delivered
//   draws_per_s   draws the GL thread managed
//
// --seconds=N sets the run's length (10 by default; the smoke test runs 1).

#include <android/log.h>
#include <benchmark/benchmark.h>
#include <jni.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/egl_host.h"
#include "tests/jni/jvm.h"

namespace {

using korvo::EglHost;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrameBytes = kWidth * kHeight * 3 / 2;
constexpr int kBits = 12;  // frame numbers up to 4095: 136 s at 30 frames a second
constexpr auto kFrameInterval = std::chrono::microseconds(1000000 / 30);
constexpr auto kDrawInterval = std::chrono::microseconds(1000000 / 60);
int g_seconds = 10;

std::atomic<int> g_drops{0};

void CountDrops(const __android_logger_data* data, const char* message) {
  (void)data;
  if (message != nullptr && std::strstr(message, "drop frame due to render busy") != nullptr) {
    g_drops.fetch_add(1);
  }
}

// Frame n: bit i of n as block i of the picture's width, white (Y 235) or black (Y 16), chroma
// neutral, so every renderer shows it opaque and unchanged.
void WriteFrame(int n, std::vector<uint8_t>* frame) {
  uint8_t row[kWidth];
  for (int x = 0; x < kWidth; ++x) {
    const int bit = x * kBits / kWidth;
    row[x] = ((n >> bit) & 1) != 0 ? 235 : 16;
  }
  for (int y = 0; y < kHeight; ++y) std::memcpy(frame->data() + y * kWidth, row, kWidth);
  std::memset(frame->data() + kWidth * kHeight, 128, kFrameBytes - kWidth * kHeight);
}

// The frame number in one row of the surface, RGBA, or -1 when a block is neither black nor
// white (a torn or blended picture).
int ReadNumber(const std::vector<uint8_t>& row) {
  int n = 0;
  for (int bit = 0; bit < kBits; ++bit) {
    const int x = (2 * bit + 1) * kWidth / (2 * kBits);
    const int value = row[static_cast<size_t>(x) * 4];
    if (value > 200) {
      n |= 1 << bit;
    } else if (value > 55) {
      return -1;
    }
  }
  return n;
}

struct Vm {
  JNIEnv* env = nullptr;
  JavaVM* vm = nullptr;
  jclass host_class = nullptr;
  jmethodID constructor = nullptr, init = nullptr, created = nullptr, changed = nullptr,
            render_bytes = nullptr, draw = nullptr, destroy = nullptr;
  std::string error;
};

Vm* GetVm() {
  static Vm* vm = [] {
    auto* v = new Vm();
    JNIEnv* env = korvo::test::StartJvmWithLibrary(&v->error, false);
    if (env == nullptr) return v;
    jclass local = env->FindClass("com/varnex/avatar/media/sdk/android/VideoRenderer");
    if (local == nullptr) {
      env->ExceptionClear();
      v->error = "host class not found";
      return v;
    }
    v->host_class = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    v->constructor = env->GetMethodID(v->host_class, "<init>", "()V");
    v->init =
        env->GetMethodID(v->host_class, "nativeInit", "(ILjava/lang/Object;Ljava/lang/Object;)J");
    v->created = env->GetMethodID(v->host_class, "nativeOnSurfaceCreated", "(ZZZ)V");
    v->changed = env->GetMethodID(v->host_class, "nativeOnSurfaceChanged", "(II)V");
    v->render_bytes = env->GetMethodID(v->host_class, "nativeRenderByteBufferFrame", "(I[BIIIII)V");
    v->draw = env->GetMethodID(v->host_class, "nativeDrawFrame", "()V");
    v->destroy = env->GetMethodID(v->host_class, "nativeDestroy", "()V");
    env->GetJavaVM(&v->vm);
    v->env = env;
    return v;
  }();
  return vm;
}

void BM_PacedVideoCall(benchmark::State& state) {
  Vm* vm = GetVm();
  if (vm->env == nullptr) return state.SkipWithError(vm->error.c_str());
  std::string error;
  std::unique_ptr<EglHost> host = EglHost::Create(kWidth, kHeight, &error);
  if (host == nullptr) return state.SkipWithError(error.c_str());
  JNIEnv* env = vm->env;
  const jint renderer_type = static_cast<jint>(state.range(0));

  jobject renderer = env->NewGlobalRef(env->NewObject(vm->host_class, vm->constructor));
  env->CallLongMethod(renderer, vm->init, renderer_type, nullptr, nullptr);
  env->CallVoidMethod(renderer, vm->created, JNI_TRUE, JNI_TRUE, JNI_FALSE);
  env->CallVoidMethod(renderer, vm->changed, kWidth, kHeight);
  __android_log_set_logger(CountDrops);

  int delivered = 0, draws = 0, torn = 0;
  std::set<int> shown;
  for (auto _ : state) {
    g_drops = 0;
    shown.clear();
    std::atomic<bool> done{false};
    const auto start = std::chrono::steady_clock::now();
    const int frames = g_seconds * 30;
    std::thread producer([&] {
      JNIEnv* penv = nullptr;
      vm->vm->AttachCurrentThread(reinterpret_cast<void**>(&penv), nullptr);
      jbyteArray array = penv->NewByteArray(kFrameBytes);
      std::vector<uint8_t> frame(kFrameBytes);
      for (int n = 0; n < frames; ++n) {
        std::this_thread::sleep_until(start + n * kFrameInterval);
        WriteFrame(n, &frame);
        penv->SetByteArrayRegion(array, 0, kFrameBytes, reinterpret_cast<jbyte*>(frame.data()));
        penv->CallVoidMethod(renderer, vm->render_bytes, 1, array, kWidth, kHeight, 0, 0, 0);
      }
      penv->DeleteLocalRef(array);
      vm->vm->DetachCurrentThread();
      done = true;
    });
    draws = 0;
    torn = 0;
    auto next = start;
    while (!done.load()) {
      std::this_thread::sleep_until(next);
      next = std::max(next + kDrawInterval, std::chrono::steady_clock::now());
      env->CallVoidMethod(renderer, vm->draw);
      const int n = ReadNumber(EglHost::ReadPixels(0, kHeight / 2, kWidth, 1));
      ++draws;
      if (n < 0) {
        ++torn;
      } else {
        shown.insert(n);
      }
    }
    producer.join();
    // The last frame taken in gets its draw too.
    env->CallVoidMethod(renderer, vm->draw);
    const int last = ReadNumber(EglHost::ReadPixels(0, kHeight / 2, kWidth, 1));
    if (last >= 0) shown.insert(last);
    delivered = frames;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed);
    state.counters["draws_per_s"] = draws / elapsed;
  }
  __android_log_set_logger(__android_log_stderr_logger);
  env->CallVoidMethod(renderer, vm->destroy);
  env->DeleteGlobalRef(renderer);

  const int dropped = g_drops.load();
  int unshown = 0;
  for (int n = 0; n < delivered; ++n) {
    if (shown.count(n) == 0) ++unshown;
  }
  unshown -= dropped;  // a dropped frame was never taken in
  state.counters["delivered"] = delivered;
  state.counters["dropped_pct"] = 100.0 * dropped / delivered;
  state.counters["unshown_pct"] = 100.0 * unshown / delivered;
  state.counters["torn"] = torn;
  state.SetLabel(renderer_type == 1 ? "matting" : "direct");
}

BENCHMARK(BM_PacedVideoCall)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  // --seconds=N before the library's own flags.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) {
      g_seconds = std::max(1, std::atoi(argv[i] + 10));
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
