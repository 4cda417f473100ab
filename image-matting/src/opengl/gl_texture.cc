#include "image-matting/src/opengl/gl_texture.h"
