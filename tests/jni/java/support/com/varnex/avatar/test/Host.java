package com.varnex.avatar.test;

import java.lang.ref.WeakReference;
import java.nio.ByteBuffer;

/** What the app side does around the renderer: loading the library, native buffers. */
public final class Host {
  private Host() {}

  /** Loads the library as an app class would, so its JNI_OnLoad sees this class loader. */
  public static void load(String path) {
    System.load(path);
  }

  /** Native memory owned by the VM, as the app's decoder output would be. */
  public static ByteBuffer direct(int size) {
    return ByteBuffer.allocateDirect(size);
  }

  /** Collects until `ref` is cleared; false if it is still reachable after several rounds. */
  public static boolean collected(WeakReference<?> ref) throws InterruptedException {
    for (int i = 0; i < 20 && ref.get() != null; i++) {
      System.gc();
      Thread.sleep(10);
    }
    return ref.get() == null;
  }
}
