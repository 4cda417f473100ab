package com.varnex.avatar.media.sdk.android;

/** The app's renderer object as the library expects it: nine natives and the renderer field. */
public class VideoRenderer {
  /** Address of this object's native renderer; written by the library only. */
  private long nativeVideoGLRenderer;

  public native long nativeInit(int renderType, Object unused, Object reference);

  public native void nativeOnSurfaceCreated(boolean enableBlend, boolean createTexture,
      boolean greenBackground);

  public native void nativeOnSurfaceChanged(int width, int height);

  public native void nativeRenderFrame(int format, long data0, long data1, long data2, int width,
      int height, int stride0, int stride1, int stride2);

  public native void nativeRenderByteBufferFrame(int format, byte[] data, int width, int height,
      int stride0, int stride1, int stride2);

  public native void nativeRenderTexture(int format, int texture);

  public native void nativeDrawFrame();

  public native byte[] nativeCropImageStride(int format, long data0, long data1, long data2,
      int width, int height, int stride0, int stride1, int stride2);

  public native void nativeDestroy();
}
