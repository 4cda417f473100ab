// The library's face towards the host VM: the native method table of the host class, one
// renderer per host object (its address kept in the object's long field), and the translation
// of the natives' arguments into frames and renderer calls.

#include <jni.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "image-matting/src/render/video_frame.h"
#include "log/ostra_log.h"

namespace ostra {
namespace {

constexpr const char* kTag = "VideoRenderJni";
constexpr const char* kClassPath = "com/varnex/avatar/media/sdk/android/VideoRenderer";
constexpr const char* kRendererField = "nativeVideoGLRenderer";

std::mutex g_mutex_;
jfieldID g_renderer_field_ = nullptr;
// The crop's staging buffer is shared by every host object, and each view may be fed from a
// thread of its own: its lock is held from filling the buffer until the call that reads it
// returns.
std::mutex g_crop_mutex_;
VideoFrame g_crop_frame_{};

jlong ToField(VideoRenderer* renderer) {
  return static_cast<jlong>(reinterpret_cast<uintptr_t>(renderer));
}

// The field and the frame natives carry native addresses as 64-bit integers by contract.
VideoRenderer* FromField(jlong value) {
  return reinterpret_cast<VideoRenderer*>(  // NOLINT(performance-no-int-to-ptr)
      static_cast<uintptr_t>(value));
}

// The renderer that the host object's field names, or null. Without the field (a host class
// that lacks it) no object can own a renderer.
VideoRenderer* FindRenderer(JNIEnv* env, jobject thiz) {
  if (g_renderer_field_ == nullptr) return nullptr;
  jlong value = 0;
  {
    std::lock_guard<std::mutex> lock(g_mutex_);
    value = env->GetLongField(thiz, g_renderer_field_);
  }
  return FromField(value);
}

VideoFormat ToVideoFormat(jint format) {
  const auto mapped = static_cast<VideoFormat>(format);
  return IsPixelFormat(mapped) ? mapped : kVideoFormatNone;
}

// The host's format code as a VideoFormat; an unsupported code goes on as kVideoFormatNone.
VideoFormat MapFormat(jint format) {
  const VideoFormat mapped = ToVideoFormat(format);
  if (mapped == kVideoFormatNone) {
    OSTRA_LOG(kLogWarning, kTag, "frame format is not support, format=%d", format);
  }
  return mapped;
}

uint8_t* ToPointer(jlong address) {
  return reinterpret_cast<uint8_t*>(  // NOLINT(performance-no-int-to-ptr)
      static_cast<uintptr_t>(address));
}

VideoFrame PlaneFrame(jint width, jint height, jlong data0, jlong data1, jlong data2, jint stride0,
                      jint stride1, jint stride2) {
  VideoFrame frame{};
  frame.width = width;
  frame.height = height;
  frame.data[0] = ToPointer(data0);
  frame.data[1] = ToPointer(data1);
  frame.data[2] = ToPointer(data2);
  frame.stride[0] = stride0;
  frame.stride[1] = stride1;
  frame.stride[2] = stride2;
  return frame;
}

// A frame that arrives as a Java array, copied once into the renderer's own buffer: the bytes
// its layout holds, which the length check made sure the array has. A buffer laid out as the
// array is takes a region copy; one whose chroma is kept as pairs gets the planes interleaved
// straight out of the array, read in place.
class ArraySource : public FrameSource {
 public:
  ArraySource(JNIEnv* env, jbyteArray array) : env_(env), array_(array) {}

  void Fill(VideoFrame* stored) const override {
    const int64_t bytes =
        VideoFramePlaneBytes(stored->format, stored->width, stored->height, stored->stride[0]);
    if (bytes <= 0) return;
    if (!ChromaPairsUFirst(*stored)) {
      env_->GetByteArrayRegion(array_, 0, static_cast<jsize>(bytes),
                               reinterpret_cast<jbyte*>(stored->data[0]));
      return;
    }
    // No JNI call and no allocation until the array is released: the copy is all there is.
    void* pinned = env_->GetPrimitiveArrayCritical(array_, nullptr);
    if (pinned != nullptr) {
      CopyFramePlanes(ArrayFrame(*stored, static_cast<uint8_t*>(pinned)), stored);
      env_->ReleasePrimitiveArrayCritical(array_, pinned, JNI_ABORT);
      return;
    }
    // The VM could not pin it (out of memory): a copy of its own first.
    env_->ExceptionClear();
    std::vector<uint8_t> copy(static_cast<size_t>(bytes));
    env_->GetByteArrayRegion(array_, 0, static_cast<jsize>(bytes),
                             reinterpret_cast<jbyte*>(copy.data()));
    CopyFramePlanes(ArrayFrame(*stored, copy.data()), stored);
  }

 private:
  // The array's planes as a frame of the stored frame's size: Y rows of the luma pitch, then U
  // and V of half that pitch and half the height, one after another.
  static VideoFrame ArrayFrame(const VideoFrame& stored, uint8_t* bytes) {
    VideoFrame frame{};
    frame.format = stored.format;
    frame.width = stored.width;
    frame.height = stored.height;
    frame.stride[0] = stored.stride[0];
    const int32_t chroma_pitch = ChromaSize(stored.pitch[0]);
    const size_t chroma =
        static_cast<size_t>(chroma_pitch) * static_cast<size_t>(ChromaSize(stored.height));
    frame.data[0] = bytes;
    frame.data[1] =
        bytes + static_cast<size_t>(stored.pitch[0]) * static_cast<size_t>(stored.height);
    frame.data[2] = frame.data[1] + chroma;
    frame.stride[1] = chroma_pitch;
    frame.stride[2] = chroma_pitch;
    return frame;
  }

  JNIEnv* env_;
  jbyteArray array_;
};

jlong NativeInit(JNIEnv* env, jobject thiz, jint type, jobject unused, jobject reference) {
  (void)unused;
  if (g_renderer_field_ == nullptr) return 0;
  VideoRenderer* renderer =
      VideoRenderer::GetInstance(type == 1 ? kVideoRenderTypeFbo : kVideoRenderTypeDefault);
  if (renderer == nullptr) return 0;

  void* previous_reference = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mutex_);
    VideoRenderer* previous = FromField(env->GetLongField(thiz, g_renderer_field_));
    env->SetLongField(thiz, g_renderer_field_, ToField(renderer));
    if (previous != nullptr) {
      previous_reference = previous->GetHostReference();
      delete previous;
    }
  }
  // The replaced renderer's global reference would otherwise keep its object alive for good.
  if (previous_reference != nullptr) env->DeleteGlobalRef(static_cast<jobject>(previous_reference));

  renderer->SetHostReference(env->NewGlobalRef(reference));
  renderer->SetVideoProcessType(kVideoProcessTypeNone);
  renderer->Init(nullptr);
  return ToField(renderer);
}

void NativeOnSurfaceCreated(JNIEnv* env, jobject thiz, jboolean enable_blend,
                            jboolean create_texture, jboolean green_bg) {
  VideoRenderer* renderer = FindRenderer(env, thiz);
  if (renderer == nullptr) return;
  renderer->Create(enable_blend != JNI_FALSE, create_texture != JNI_FALSE, green_bg != JNI_FALSE);
}

void NativeOnSurfaceChanged(JNIEnv* env, jobject thiz, jint width, jint height) {
  VideoRenderer* renderer = FindRenderer(env, thiz);
  if (renderer == nullptr) return;
  renderer->SetViewport(0, 0, width, height);
}

void NativeRenderFrame(JNIEnv* env, jobject thiz, jint format, jlong data0, jlong data1,
                       jlong data2, jint width, jint height, jint stride0, jint stride1,
                       jint stride2) {
  VideoRenderer* renderer = FindRenderer(env, thiz);
  if (renderer == nullptr) return;
  VideoFrame frame = PlaneFrame(width, height, data0, data1, data2, stride0, stride1, stride2);
  frame.format = MapFormat(format);
  renderer->RenderFrame(&frame);
}

void NativeRenderByteBufferFrame(JNIEnv* env, jobject thiz, jint format, jbyteArray array,
                                 jint width, jint height, jint stride0, jint stride1,
                                 jint stride2) {
  VideoRenderer* renderer = FindRenderer(env, thiz);
  if (renderer == nullptr) return;
  if (array == nullptr) return;
  const jsize length = env->GetArrayLength(array);
  if (length <= 0) return;

  // The array holds the planes one after another in the renderer's stored layout: Y rows of the
  // luma pitch, then U and V with rows of half that pitch and half the height (both rounded
  // down). The renderer copies no more than that.
  VideoFrame frame{};
  frame.format = ToVideoFormat(format);
  frame.width = width;
  frame.height = height;
  frame.stride[0] = stride0;
  // Chroma strides follow from the luma's in the array; a format without chroma keeps the host's.
  if (!HasChroma(BaseLayout(frame.format))) {
    frame.stride[1] = stride1;
    frame.stride[2] = stride2;
  }
  const FrameFault fault = CheckFrame(frame, 0);
  if (fault.kind == FrameFault::kNoBuffer) {
    // Before the format's own warning, and naming the host's code: the array's length cannot
    // even be compared.
    frame.format = static_cast<VideoFormat>(format);
    OSTRA_LOG_FRAME_FAULT(frame, fault, kTag);
    return;
  }
  const int64_t needed = VideoFramePlaneBytes(frame.format, width, height, stride0);
  if (length < needed) {
    OSTRA_LOG(kLogWarning, kTag,
              "frame buffer too short, length=%d, need=%d, format=%d, width=%d, height=%d, "
              "stride=%d",
              length, static_cast<int32_t>(needed), format, width, height, stride0);
    return;
  }
  // Any other fault is the renderer's to report, with the texture limit it knows.
  frame.format = MapFormat(format);
  renderer->RenderFrameFilled(&frame, ArraySource(env, array));
}

void NativeRenderTexture(JNIEnv* env, jobject thiz, jint format, jint texture) {
  VideoRenderer* renderer = FindRenderer(env, thiz);
  if (renderer == nullptr) return;
  VideoFrame frame{};
  frame.texture_id = static_cast<uint32_t>(texture);
  frame.format = MapFormat(format);
  renderer->RenderFrame(&frame);
}

void NativeDrawFrame(JNIEnv* env, jobject thiz) {
  VideoRenderer* renderer = FindRenderer(env, thiz);
  if (renderer == nullptr) return;
  renderer->DrawFrame();
}

jbyteArray NativeCropImageStride(JNIEnv* env, jobject thiz, jint format, jlong data0, jlong data1,
                                 jlong data2, jint width, jint height, jint stride0, jint stride1,
                                 jint stride2) {
  VideoRenderer* renderer = FindRenderer(env, thiz);
  if (renderer == nullptr) return nullptr;
  VideoFrame frame = PlaneFrame(width, height, data0, data1, data2, stride0, stride1, stride2);
  frame.format = MapFormat(format);

  const std::lock_guard<std::mutex> staging(g_crop_mutex_);
  if (width != g_crop_frame_.width || height != g_crop_frame_.height) {
    g_crop_frame_.FreeFrame();
    g_crop_frame_.format = frame.format;
    g_crop_frame_.width = width;
    g_crop_frame_.height = height;
    g_crop_frame_.stride[0] = 0;
    // Refuses (with its own line) a size whose byte count does not fit in int32.
    g_crop_frame_.AllocFrame();
    // Nothing writes the staging frame: the host must not get what the heap held before.
    if (g_crop_frame_.data[0] != nullptr) {
      memset(g_crop_frame_.data[0], 0, static_cast<size_t>(g_crop_frame_.data_size));
    }
  }

  const int32_t size = g_crop_frame_.data_size;
  if (renderer->CropImageStride(&frame, g_crop_frame_.data[0], static_cast<unsigned>(size)) < 0) {
    return nullptr;
  }
  jbyteArray result = env->NewByteArray(size);
  if (result == nullptr) return nullptr;
  if (size > 0) {
    env->SetByteArrayRegion(result, 0, size, reinterpret_cast<const jbyte*>(g_crop_frame_.data[0]));
  }
  return result;
}

void NativeDestroy(JNIEnv* env, jobject thiz) {
  VideoRenderer* renderer = FindRenderer(env, thiz);
  if (renderer == nullptr) return;
  renderer->Release();
  void* reference = renderer->GetHostReference();
  if (reference != nullptr) {
    env->DeleteGlobalRef(static_cast<jobject>(reference));
    renderer->SetHostReference(nullptr);
  }
  std::lock_guard<std::mutex> lock(g_mutex_);
  VideoRenderer* current = FromField(env->GetLongField(thiz, g_renderer_field_));
  if (current != nullptr) {
    delete current;
    env->SetLongField(thiz, g_renderer_field_, 0);
  }
}

// JNINativeMethod's name and signature are char* in the JDK's header, const char* in others.
JNINativeMethod Native(const char* name, const char* signature, void* function) {
  return JNINativeMethod{const_cast<char*>(name), const_cast<char*>(signature), function};
}

}  // namespace
}  // namespace ostra

extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void* reserved) {
  using namespace ostra;  // NOLINT(google-build-using-namespace)
  (void)reserved;
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4) != JNI_OK) {
    OSTRA_LOG(kLogError, kTag, "failed to get jni env from jni version 1.4");
    return -1;
  }
  if (env == nullptr) {
    OSTRA_LOG(kLogError, kTag, "failed to get jni env");
    return -1;
  }

  jclass clazz = env->FindClass(kClassPath);
  if (clazz == nullptr) {
    // The VM then reports the refused library (UnsatisfiedLinkError), not the lookup's error.
    env->ExceptionClear();
    OSTRA_LOG(kLogError, kTag, "failed to find class=%s", kClassPath);
    return -1;
  }

  const JNINativeMethod methods[] = {
      Native("nativeInit", "(ILjava/lang/Object;Ljava/lang/Object;)J",
             reinterpret_cast<void*>(&NativeInit)),
      Native("nativeOnSurfaceCreated", "(ZZZ)V", reinterpret_cast<void*>(&NativeOnSurfaceCreated)),
      Native("nativeOnSurfaceChanged", "(II)V", reinterpret_cast<void*>(&NativeOnSurfaceChanged)),
      Native("nativeRenderFrame", "(IJJJIIIII)V", reinterpret_cast<void*>(&NativeRenderFrame)),
      Native("nativeRenderByteBufferFrame", "(I[BIIIII)V",
             reinterpret_cast<void*>(&NativeRenderByteBufferFrame)),
      Native("nativeRenderTexture", "(II)V", reinterpret_cast<void*>(&NativeRenderTexture)),
      Native("nativeDrawFrame", "()V", reinterpret_cast<void*>(&NativeDrawFrame)),
      Native("nativeCropImageStride", "(IJJJIIIII)[B",
             reinterpret_cast<void*>(&NativeCropImageStride)),
      Native("nativeDestroy", "()V", reinterpret_cast<void*>(&NativeDestroy)),
  };
  if (env->RegisterNatives(clazz, methods, sizeof(methods) / sizeof(methods[0])) < 0) {
    env->ExceptionClear();
    env->DeleteLocalRef(clazz);
    OSTRA_LOG(kLogError, kTag, "failed to register native methods");
    return -1;
  }

  g_renderer_field_ = env->GetFieldID(clazz, kRendererField, "J");
  if (g_renderer_field_ == nullptr) {
    // The library still loads, so the app does; without the field every native does nothing.
    env->ExceptionClear();
    OSTRA_LOG(kLogError, kTag, "failed to find field=%s, natives do nothing", kRendererField);
  }
  env->DeleteLocalRef(clazz);
  return JNI_VERSION_1_4;
}

extern "C" JNIEXPORT void JNI_OnUnload(JavaVM* vm, void* reserved) {
  (void)vm;
  (void)reserved;
}
