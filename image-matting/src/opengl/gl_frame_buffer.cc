#include "image-matting/src/opengl/gl_frame_buffer.h"
