#include "image-matting/src/opengl/gl_types.h"
