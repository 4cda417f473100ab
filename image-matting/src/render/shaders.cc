#include "image-matting/src/render/shaders.h"
