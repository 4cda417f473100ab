#include "image-matting/src/render/opengl_fbo_renderer.h"
