#include "image-matting/src/opengl/gl_vertex_buffer.h"
