// A library that imports one ES 3.1 entry point, for the import check to find.
#include <GLES3/gl31.h>

extern "C" __attribute__((visibility("default"))) void KorvoProbeDispatch() {
  glDispatchCompute(1, 1, 1);
}
