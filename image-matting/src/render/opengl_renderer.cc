#include "image-matting/src/render/opengl_renderer.h"
