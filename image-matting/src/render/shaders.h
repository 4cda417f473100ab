#ifndef OSTRA_RENDER_SHADERS_H_
#define OSTRA_RENDER_SHADERS_H_

#include <string>

namespace ostra {

extern const char* const kOpenGLVersion;

// Bodies: each begins with a line break and has no version line.
extern const char* const kVertexShaderSource;
extern const char* const kRGBAFragmentShaderSource;
extern const char* const kYuv2RgbVertexShaderSource;
extern const char* const kYuv2RgbFragmentShaderSource;
extern const char* const kCutoutVertexShaderSource;  // the same stored text as the YUV one
extern const char* const kCutoutFragmentShaderSource;
extern const char* const kEdgeSmoothVertexShader;
extern const char* const kEdgeSmoothFragmentShader;
extern const char* const kErosionVertexShader;
extern const char* const kErosionFragmentShader;

// Each returns a new string: kOpenGLVersion followed by the body.
std::string getVertexShader();
std::string getRGBAFragmentShader();
std::string getYuv2RgbVertexShader();
std::string getYuv2RgbFragmentShader();
std::string getCutoutVertexShader();
std::string getCutoutFragmentShader();
std::string getEdgeSmoothVertexShader();
std::string getEdgeSmoothFragmentShader();
std::string getErosionVertexShader();
std::string getErosionFragmentShader();

}  // namespace ostra

#endif  // OSTRA_RENDER_SHADERS_H_
