#include "image-matting/src/opengl/gl_program.h"
