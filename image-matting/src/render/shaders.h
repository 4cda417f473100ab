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
// The YUV text for chroma kept as pairs (sampler "uv_image": R = U, G = V), as the renderers
// keep their frames.
extern const char* const kYuv2RgbPairsFragmentShaderSource;
extern const char* const kCutoutVertexShaderSource;  // the same stored text as the YUV one
extern const char* const kCutoutFragmentShaderSource;
extern const char* const kEdgeSmoothVertexShader;
extern const char* const kEdgeSmoothFragmentShader;
extern const char* const kErosionVertexShader;
extern const char* const kErosionFragmentShader;
// The RGBA and cutout texts for a camera's external texture (GL_OES_EGL_image_external_essl3).
extern const char* const kRGBAExternalFragmentShaderSource;
extern const char* const kCutoutExternalFragmentShaderSource;

// Each returns a new string: kOpenGLVersion followed by the body.
std::string getVertexShader();
std::string getRGBAFragmentShader();
std::string getYuv2RgbVertexShader();
std::string getYuv2RgbFragmentShader();
std::string getYuv2RgbPairsFragmentShader();
std::string getCutoutVertexShader();
std::string getCutoutFragmentShader();
std::string getEdgeSmoothVertexShader();
std::string getEdgeSmoothFragmentShader();
std::string getErosionVertexShader();
std::string getErosionFragmentShader();
std::string getRGBAExternalFragmentShader();
std::string getCutoutExternalFragmentShader();

// ---------------------------------------------------------------------------------------------
// The matting passes with the smoothed chroma distance computed once per texel. The passes run
// band by band over the frame (rows [y0, y1) of it); each band's targets hold a few rows more
// than the band, as the texts below say. Together with the YUV and RGBA texts above they give
// the same bytes as the cutout, erosion and edge-smoothing texts.

// Vertex stage of the passes below: the quad's positions only; the fragments find their texels
// from gl_FragCoord.
extern const char* const kMattingBandVertexShader;
// Pass 1 of I420 frames (chroma as pairs, "uv_image") into the colour window, as the YUV text
// gives it.
extern const char* const kMattingColorFragmentShader;
// The chroma distance of the smoothed sample, four texels a fragment, the floats' bits in one
// RGBA32UI texel.
extern const char* const kMattingDistanceFragmentShader;
// The cutout's alpha from the stored distances and the centre texel, four texels of a row per
// fragment, in an RGBA8 target a quarter of the frame wide (channel i texel 4x + i).
extern const char* const kMattingCutout4FragmentShader;
// Erosion and edge smoothing in one, four texels per fragment, into an RGBA8 target of alphas
// like the cutout's, for a viewport of the frame's size.
extern const char* const kMattingErodeSmooth4FragmentShader;
// The smoothed alphas and pass 1's colour despilled, onto the surface.
extern const char* const kMattingSurfaceFragmentShader;
// Erosion alone, band by band into a frame-sized target that the edge-smoothing text reads.
extern const char* const kMattingErosion4FragmentShader;

// The lean passes of I420 frames at a viewport of the frame's size: no colour window; the passes
// that need pass 1's colour compute its bytes again from the planes ("y_image", "uv_image").
// The lean distances' text before its outputs and main(), which its getters write out for the
// block: distances of 4 x 4 texels a fragment into four layers of RGBA32UI, one attachment each.
extern const char* const kMattingLeanDistanceFragmentShader;
// The cutout as kMattingCutout4FragmentShader, from the planes and the layered distances.
extern const char* const kMattingLeanCutoutFragmentShader;
// The smoothed alphas and the planes' colour despilled, onto the surface.
extern const char* const kMattingLeanSurfaceFragmentShader;

std::string getMattingColorFragmentShader();
// The lean distances, 4 x 4 a fragment (one output a row): the half-way taps as the mean of the
// two bytes rounded up, as a byte, and the chroma taps the texture unit's; the same with the
// chroma taps computed from the chroma bytes as 8-bit lerps, across then up (frames of even width
// and height, bands of even rows); and with the half-way taps the lerp of the two floats at 1/2.
// Which one a context draws with is learnt from its texture unit at Create.
// `lerp_round`: how the texture unit rounds its lerp of two bytes (UnitFilter::lerp_round).
std::string getMattingLeanDistanceFragmentShader(int lerp_round);
std::string getMattingLeanDistanceChromaBytesFragmentShader(int lerp_round);
std::string getMattingLeanCutoutFragmentShader();
std::string getMattingLeanSurfaceFragmentShader();
// The texture unit's and the RGBA8 store's calibration (UnitFilter): the float bits of a filtered
// tap of 2 x 2 blocks of "image" at "place", into RGBA32UI; and the floats whose bits "floats"
// holds (RGBA32UI), into an RGBA8 target.
std::string getUnitFilterTapFragmentShader();
std::string getUnitFilterStoreFragmentShader();
std::string getMattingBandVertexShader();
std::string getMattingDistanceFragmentShader();
std::string getMattingCutout4FragmentShader();
std::string getMattingErodeSmooth4FragmentShader();
std::string getMattingErosion4FragmentShader();
std::string getMattingSurfaceFragmentShader();

}  // namespace ostra

#endif  // OSTRA_RENDER_SHADERS_H_
