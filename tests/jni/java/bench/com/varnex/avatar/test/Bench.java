package com.varnex.avatar.test;

import com.varnex.avatar.media.sdk.android.VideoRenderer;

/** Frame loops on the Java side, so a measured call is one the app itself would make. */
public final class Bench {
  private Bench() {}

  public static void renderBytes(VideoRenderer renderer, int format, byte[] data, int width,
      int height, int count) {
    for (int i = 0; i < count; i++) {
      renderer.nativeRenderByteBufferFrame(format, data, width, height, 0, 0, 0);
    }
  }

  public static void renderPlanes(VideoRenderer renderer, int format, long data0, long data1,
      long data2, int width, int height, int count) {
    for (int i = 0; i < count; i++) {
      renderer.nativeRenderFrame(format, data0, data1, data2, width, height, 0, 0, 0);
    }
  }

  /** As an app hands over an Image's planes: each plane's address and row stride. */
  public static void renderStrided(VideoRenderer renderer, int format, long data0, long data1,
      long data2, int width, int height, int stride0, int stride1, int count) {
    for (int i = 0; i < count; i++) {
      renderer.nativeRenderFrame(format, data0, data1, data2, width, height, stride0, stride1,
          stride1);
    }
  }
}
