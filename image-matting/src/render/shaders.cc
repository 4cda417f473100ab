#include "image-matting/src/render/shaders.h"

#include <array>
#include <cstddef>
#include <string>

namespace ostra {

// Every fragment text gives sampler2D the precision of its floats. The default, lowp, would make
// texture() results lowp, and sums of several taps at lowp reach 4.0 where GLSL ES 3.00
// guarantees lowp only within (-2, 2): on a GPU that keeps to that minimum, opaque alpha would
// come out short of 1.0.

namespace {

// The parts' characters one after another, with one terminating zero.
template <size_t... N>
constexpr std::array<char, (N + ... + 0) - sizeof...(N) + 1> JoinText(const char (&... parts)[N]) {
  std::array<char, (N + ... + 0) - sizeof...(N) + 1> out{};
  size_t at = 0;
  for (const char* part : {static_cast<const char*>(parts)...}) {
    for (; *part != '\0'; ++part) out[at++] = *part;
  }
  return out;
}

// The YUV-to-RGB pass and the cutout pass share one vertex stage, so both constants point at
// this one stored text.
constexpr char kQuadVertexBody[] = R"(

layout (location = 0) in vec4 aPos;
layout (location = 1) in vec2 aTexCoord;

out vec2 tex_coord;

void main() {
    gl_Position = aPos;
    tex_coord = vec2(aTexCoord.x, aTexCoord.y);
}
)";

}  // namespace

const char* const kOpenGLVersion = "#version 300 es";

const char* const kVertexShaderSource = R"(
layout(location = 0) in vec4 a_position;
layout(location = 1) in vec2 a_texCoord;

out vec2 v_texCoord;

void main() {
    gl_Position = a_position;
    v_texCoord = a_texCoord;
}
)";

// The texts that sample the picture as `image` exist twice, joined from the same pieces: for a
// 2D texture, and for a camera's or video decoder's external texture (GL_TEXTURE_EXTERNAL_OES),
// whose extension line follows the version line.
constexpr char kExternalImage[] = "\n#extension GL_OES_EGL_image_external_essl3 : require";
constexpr char kSampler2D[] = "sampler2D";
constexpr char kSamplerExternal[] = "samplerExternalOES";

// The colour may stay at mediump; the texture coordinate may not. Phones' mediump is half
// precision, whose 11 bits stop reaching texel centres from 2048 texels across and blend in a
// neighbour well below that.
constexpr char kRGBAHead[] = R"(
precision mediump float;
precision mediump )";
constexpr char kRGBAMiddle[] = R"(;

in highp vec2 v_texCoord;

uniform )";
constexpr char kRGBATail[] = R"( image;

layout(location = 0) out vec4 outColor;

void main() {
    outColor = texture(image, v_texCoord);
}
)";
constexpr auto kRGBAText = JoinText(kRGBAHead, kSampler2D, kRGBAMiddle, kSampler2D, kRGBATail);
constexpr auto kRGBAExternalText =
    JoinText(kExternalImage, kRGBAHead, kSamplerExternal, kRGBAMiddle, kSamplerExternal, kRGBATail);
const char* const kRGBAFragmentShaderSource = kRGBAText.data();
const char* const kRGBAExternalFragmentShaderSource = kRGBAExternalText.data();

const char* const kYuv2RgbVertexShaderSource = kQuadVertexBody;

// The YUV texts, from pieces: the head up to the luma sampler, the chroma samplers, the luma
// tap, the chroma taps and the conversion.
constexpr char kYuvHead[] = R"(
precision highp float;
precision highp sampler2D;

in vec2 tex_coord;

uniform sampler2D y_image;
)";
constexpr char kYuvPlaneSamplers[] = R"(uniform sampler2D u_image;
uniform sampler2D v_image;
)";
constexpr char kYuvPairSamplers[] = R"(uniform sampler2D uv_image;
)";
constexpr char kYuvLumaTap[] = R"(
layout(location = 0) out vec4 color;

void main() {
    float y = texture(y_image, tex_coord).r;
)";
constexpr char kYuvPlaneTaps[] = R"(    float u = texture(u_image, tex_coord).r - 0.5;
    float v = texture(v_image, tex_coord).r - 0.5;
)";
// Both chroma samples from one texture of pairs (R = U, G = V): one filtered tap, each channel
// filtered as a plane of its own would be.
constexpr char kYuvPairTaps[] = R"(    vec2 uv = texture(uv_image, tex_coord).rg - 0.5;
    float u = uv.x;
    float v = uv.y;
)";
// Analogue BT.601: luma is taken as is, chroma is centred on 0. Triples outside the RGB gamut
// convert past [0, 1] (Y 235, V 240: red 1.42): clamped here, since a half-float target keeps
// what a normalised one would clamp. A normalised target gets the same bytes either way.
constexpr char kYuvToRgb[] = R"(    float r = y + 1.13983 * v;
    float g = y - 0.39465 * u - 0.58060 * v;
    float b = y + 2.03211 * u;
    color = vec4(clamp(vec3(r, g, b), 0.0, 1.0), 1.0);
}
)";
constexpr auto kYuv2RgbFragmentText =
    JoinText(kYuvHead, kYuvPlaneSamplers, kYuvLumaTap, kYuvPlaneTaps, kYuvToRgb);
const char* const kYuv2RgbFragmentShaderSource = kYuv2RgbFragmentText.data();
constexpr auto kYuv2RgbPairsFragmentText =
    JoinText(kYuvHead, kYuvPairSamplers, kYuvLumaTap, kYuvPairTaps, kYuvToRgb);
const char* const kYuv2RgbPairsFragmentShaderSource = kYuv2RgbPairsFragmentText.data();

const char* const kCutoutVertexShaderSource = kQuadVertexBody;

// Chroma key against pure green: the distance in (Cb, Cr) between the key and a smoothed 3x3
// neighbourhood decides alpha; yellow is forced opaque; a tenth of the green spill is pulled out.
//
// The yellow rule (red and green above 100 and above 1.5 x blue) and the despill (green more
// than 10 above red and blue) compare colours that are whole bytes over 255, so their
// thresholds lie half a byte step off the bytes: 100.5 / 255, 1.5 b + 0.25 / 255 (2r - 3b is a
// whole number) and 10.5 / 255. A byte that sat exactly on a whole-byte threshold went either
// way with how the GPU turned it into a float (n * (1 / 255) or n / 255); half a step away it
// goes one way on every GPU, the way exact arithmetic takes it. `g > rb_mean` can sit on its
// threshold too (2g = r + b), but the two tests after it hold only where 2g - r - b >= 22, so it
// decides nothing. The matting passes' texts below keep the same thresholds.
constexpr char kCutoutHead[] = R"(
precision highp float;
precision highp )";
constexpr char kCutoutMiddle[] = R"(;

in vec2 tex_coord;

uniform )";
constexpr char kCutoutTail[] = R"( image;
uniform float similarity;
uniform float smoothness;
uniform float videoWidth;
uniform float videoHeight;

layout(location = 0) out vec4 color;

const float spill = 0.1;

// BT.709 studio-range RGB to YCbCr, column by column.
const mat4 yuv_mat = mat4(0.182586, -0.100644,  0.439216, 0.0,
                          0.614231, -0.338572, -0.398942, 0.0,
                          0.062007,  0.439216, -0.040274, 0.0,
                          0.062745,  0.501961,  0.501961, 1.0);

vec2 chroma(vec3 rgb) {
    return (yuv_mat * vec4(rgb, 1.0)).yz;
}

float chromaDistance(vec3 rgb) {
    vec2 key = chroma(vec3(0.0, 1.0, 0.0));
    return distance(chroma(rgb), key);
}

// Rotated cross at 2/9 per tap, centre at 1/9.
vec4 smoothedSample(vec2 uv, float px, float py) {
    vec4 taps = texture(image, uv + vec2(px, py * 0.5))
               + texture(image, uv - vec2(px, py * 0.5))
               + texture(image, uv + vec2(px * 0.5, -py))
               + texture(image, uv - vec2(px * 0.5, -py));
    return (2.0 * taps + texture(image, uv)) / 9.0;
}

void main() {
    vec4 camera_rgba = texture(image, tex_coord);
    vec3 rgb = camera_rgba.rgb;
    float px = 1.0 / videoWidth;
    float py = 1.0 / videoHeight;

    float dist_sum = chromaDistance(rgb);
    dist_sum += chromaDistance(smoothedSample(tex_coord + vec2(-px, -py), px, py).rgb);
    dist_sum += chromaDistance(smoothedSample(tex_coord + vec2(-px, 0.0), px, py).rgb);
    dist_sum += chromaDistance(smoothedSample(tex_coord + vec2(-px, py), px, py).rgb);
    dist_sum += chromaDistance(smoothedSample(tex_coord + vec2(0.0, -py), px, py).rgb);
    dist_sum += chromaDistance(smoothedSample(tex_coord + vec2(0.0, py), px, py).rgb);
    dist_sum += chromaDistance(smoothedSample(tex_coord + vec2(px, -py), px, py).rgb);
    dist_sum += chromaDistance(smoothedSample(tex_coord + vec2(px, 0.0), px, py).rgb);
    dist_sum += chromaDistance(smoothedSample(tex_coord + vec2(px, py), px, py).rgb);
    float filtered = dist_sum / 9.0;

    float base = filtered - similarity;
    if (rgb.r > 1.5 * rgb.b + 0.25 / 255.0 && rgb.g > 1.5 * rgb.b + 0.25 / 255.0 &&
        rgb.r > 100.5 / 255.0 && rgb.g > 100.5 / 255.0) {
        base = 1.0;
    }
    float alpha = pow(clamp(base / smoothness, 0.0, 1.0), 1.5);

    vec3 despilled = rgb;
    float rb_mean = (rgb.r + rgb.b) * 0.5;
    if (rgb.g > rb_mean && rgb.g - rgb.r > 10.5 / 255.0 && rgb.g - rgb.b > 10.5 / 255.0) {
        despilled.g = rb_mean;
    }
    vec3 out_rgb = clamp(spill * despilled + (1.0 - spill) * rgb, 0.0, 1.0);

    color = vec4(out_rgb, alpha);
}
)";
constexpr auto kCutoutText =
    JoinText(kCutoutHead, kSampler2D, kCutoutMiddle, kSampler2D, kCutoutTail);
constexpr auto kCutoutExternalText = JoinText(kExternalImage, kCutoutHead, kSamplerExternal,
                                              kCutoutMiddle, kSamplerExternal, kCutoutTail);
const char* const kCutoutFragmentShaderSource = kCutoutText.data();
const char* const kCutoutExternalFragmentShaderSource = kCutoutExternalText.data();

namespace {
// The erosion and edge-smoothing passes share one vertex text: the quad as it is.
const char* const kPassThroughVertexShader = R"(
layout (location = 0) in vec4 aPos;
layout (location = 1) in vec2 aTexCoord;

out vec2 tex_coord;

void main() {
    gl_Position = aPos;
    tex_coord = aTexCoord;
}
)";
}  // namespace

const char* const kEdgeSmoothVertexShader = kPassThroughVertexShader;

// 1-2-1 binomial blur of alpha over 3x3; colour passes through from the centre texel.
const char* const kEdgeSmoothFragmentShader = R"(
precision highp float;
precision highp sampler2D;

in vec2 tex_coord;

uniform sampler2D tex_in;
uniform float videoWidth;
uniform float videoHeight;

layout(location = 0) out vec4 color;

void main() {
    float px = 1.0 / videoWidth;
    float py = 1.0 / videoHeight;
    vec4 centre = texture(tex_in, tex_coord);

    float diagonal = texture(tex_in, tex_coord + vec2(-px, -py)).a
                   + texture(tex_in, tex_coord + vec2( px, -py)).a
                   + texture(tex_in, tex_coord + vec2(-px,  py)).a
                   + texture(tex_in, tex_coord + vec2( px,  py)).a;
    float axis = texture(tex_in, tex_coord + vec2(-px, 0.0)).a
               + texture(tex_in, tex_coord + vec2( px, 0.0)).a
               + texture(tex_in, tex_coord + vec2(0.0, -py)).a
               + texture(tex_in, tex_coord + vec2(0.0,  py)).a;
    float alpha = 0.0625 * diagonal + 0.1250 * axis + 0.2500 * centre.a;

    color = vec4(centre.rgb, alpha);
}
)";

const char* const kErosionVertexShader = kPassThroughVertexShader;

// Minimum alpha over the (2 * erosion_size + 1)^2 window; colour from the centre texel. The
// window's offsets are ints, at highp like every value a texture coordinate is made of.
const char* const kErosionFragmentShader = R"(
precision highp float;
precision highp int;
precision highp sampler2D;

in vec2 tex_coord;

uniform sampler2D tex_in;
uniform float videoWidth;
uniform float videoHeight;

layout(location = 0) out vec4 color;

int erosion_size = 1;

void main() {
    float px = 1.0 / videoWidth;
    float py = 1.0 / videoHeight;
    float a = 1.0;
    for (int ix = -erosion_size; ix <= erosion_size; ++ix) {
        for (int iy = -erosion_size; iy <= erosion_size; ++iy) {
            float tap = texture(tex_in, tex_coord + vec2(float(ix) * px, float(iy) * py)).a;
            if (a > tap) {
                a = tap;
            }
        }
    }
    vec4 centre = texture(tex_in, tex_coord);
    color = vec4(centre.rgb, a);
}
)";

namespace {

std::string WithVersion(const char* body) {
  std::string source(kOpenGLVersion);
  source.append(body);
  return source;
}

}  // namespace

std::string getVertexShader() { return WithVersion(kVertexShaderSource); }
std::string getRGBAFragmentShader() { return WithVersion(kRGBAFragmentShaderSource); }
std::string getRGBAExternalFragmentShader() {
  return WithVersion(kRGBAExternalFragmentShaderSource);
}
std::string getYuv2RgbVertexShader() { return WithVersion(kYuv2RgbVertexShaderSource); }
std::string getYuv2RgbFragmentShader() { return WithVersion(kYuv2RgbFragmentShaderSource); }
std::string getYuv2RgbPairsFragmentShader() {
  return WithVersion(kYuv2RgbPairsFragmentShaderSource);
}
std::string getCutoutVertexShader() { return WithVersion(kCutoutVertexShaderSource); }
std::string getCutoutFragmentShader() { return WithVersion(kCutoutFragmentShaderSource); }
std::string getCutoutExternalFragmentShader() {
  return WithVersion(kCutoutExternalFragmentShaderSource);
}
std::string getEdgeSmoothVertexShader() { return WithVersion(kEdgeSmoothVertexShader); }
std::string getEdgeSmoothFragmentShader() { return WithVersion(kEdgeSmoothFragmentShader); }
std::string getErosionVertexShader() { return WithVersion(kErosionVertexShader); }
std::string getErosionFragmentShader() { return WithVersion(kErosionFragmentShader); }

// ---------------------------------------------------------------------------------------------
// The matting passes with the smoothed chroma distance computed once per texel.
//
// The cutout text above computes, for each of a fragment's eight neighbours, the chroma distance
// of the neighbour's smoothed sample: nine fragments compute each texel's distance again. Here a
// distance pass computes it once per texel into an RGBA8 target, the float's four bytes (R32F is
// not colour-renderable in plain ES 3.0; R32UI is, but reads back at half the speed on Mesa's
// llvmpipe), and the cutout adds the stored values. The texts keep the expressions and their
// order: the same five bilinear taps, the same float sums, the same minimum and the same 1-2-1
// weights, so the bytes that reach the surface are the same (tests/fbo/matting_passes_test
// compares every one; a compiler may group sums by the shape of the code, see below).
//
// The passes run band by band; each band's targets are windows onto the frame, a few rows larger
// than the band, and the texts address them with gl_FragCoord and integer offsets. texelFetch
// reads the texels the older texts sampled at texel centres, and the frame's edge clamps are
// written out where a window's edge is not the frame's.

namespace {

// Functions that several of the texts below share. A text that takes them is joined at compile
// time into one constant string.

// The cutout text's chroma and chroma distance to the key.
constexpr char kChromaDistanceText[] = R"(// BT.709 studio-range RGB to YCbCr, column by column.
const mat4 yuv_mat = mat4(0.182586, -0.100644,  0.439216, 0.0,
                          0.614231, -0.338572, -0.398942, 0.0,
                          0.062007,  0.439216, -0.040274, 0.0,
                          0.062745,  0.501961,  0.501961, 1.0);

vec2 chroma(vec3 rgb) {
    return (yuv_mat * vec4(rgb, 1.0)).yz;
}

float chromaDistance(vec3 rgb) {
    vec2 key = chroma(vec3(0.0, 1.0, 0.0));
    return distance(chroma(rgb), key);
}
)";

// The distances stored by the distance pass for one row of a four-texel cutout fragment.
constexpr char kStoredDistanceText[] = R"(
// stored[3 * c + r]: distance texel (4 * x + c, row + r), c < 6, as its float; two fetches a row.
void storedDistances(int x, int row, out float stored[18]) {
    int high = min(x + 1, textureSize(distances, 0).x - 1);
    for (int r = 0; r < 3; ++r) {
        uvec4 low_bits = texelFetch(distances, ivec2(x, row + r), 0);
        uvec4 high_bits = texelFetch(distances, ivec2(high, row + r), 0);
        for (int c = 0; c < 4; ++c) stored[3 * c + r] = uintBitsToFloat(low_bits[c]);
        stored[12 + r] = uintBitsToFloat(high_bits.x);
        stored[15 + r] = uintBitsToFloat(high_bits.y);
    }
}
)";

// The cutout text's alpha with the yellow rule, in its order and with its thresholds (half a
// byte step off the bytes): needs the uniforms similarity and smoothness.
constexpr char kCutoutAlphaText[] = R"(
// One cutout texel's alpha from its colour and the mean of its nine distances.
float cutoutAlpha(vec3 rgb, float filtered) {
    float base = filtered - similarity;
    if (rgb.r > 1.5 * rgb.b + 0.25 / 255.0 && rgb.g > 1.5 * rgb.b + 0.25 / 255.0 &&
        rgb.r > 100.5 / 255.0 && rgb.g > 100.5 / 255.0) {
        base = 1.0;
    }
    return pow(clamp(base / smoothness, 0.0, 1.0), 1.5);
}
)";

// The cutout text's despill, in its order and with its thresholds. The passes after the cutout
// compute it again from pass 1's colour rather than store it: a colour that reaches the blender or
// an RGBA8 target is turned into the byte that storing it would have given.
constexpr char kDespillText[] = R"(
const float spill = 0.1;

// A tenth of the green spill pulled out of pass 1's colour.
vec3 despill(vec3 rgb) {
    vec3 despilled = rgb;
    float rb_mean = (rgb.r + rgb.b) * 0.5;
    if (rgb.g > rb_mean && rgb.g - rgb.r > 10.5 / 255.0 && rgb.g - rgb.b > 10.5 / 255.0) {
        despilled.g = rb_mean;
    }
    return clamp(spill * despilled + (1.0 - spill) * rgb, 0.0, 1.0);
}
)";

// One row of the fused erosion and smoothing.
constexpr char kErodedRowText[] =
    R"(// Eroded alpha of columns x - 1, x, x + 1 of one row, from the minima of columns x - 2 .. x + 2.
void erodedRow(float m[5], bool left, bool right, out float l, out float c, out float r) {
    c = min(min(m[1], m[2]), m[3]);
    l = left ? min(min(m[0], m[1]), m[2]) : c;
    r = right ? min(min(m[2], m[3]), m[4]) : c;
}
)";

constexpr char kMattingBandVertexBody[] = R"(
layout (location = 0) in vec4 aPos;

void main() {
    gl_Position = aPos;
}
)";

}  // namespace

const char* const kMattingBandVertexShader = kMattingBandVertexBody;

// Pass 1 of I420 frames into the colour window: the YUV text of chroma pairs with luma read by
// texelFetch. The window is the frame's size across, its texel centres the luma plane's, where
// the YUV text's filtered tap reads the texel itself; chroma, at half the size, is filtered as
// there.
constexpr auto kMattingColorFragmentText = JoinText(R"(
precision highp float;
precision highp int;
precision highp sampler2D;

in vec2 tex_coord;

uniform sampler2D y_image;
uniform sampler2D uv_image;
// The frame row of the window's row 0.
uniform int color_row;

layout(location = 0) out vec4 color;

void main() {
    ivec2 at = ivec2(gl_FragCoord.xy) + ivec2(0, color_row);
    float y = texelFetch(y_image, at, 0).r;
)",
                                                    kYuvPairTaps, kYuvToRgb);
const char* const kMattingColorFragmentShader = kMattingColorFragmentText.data();

std::string getMattingColorFragmentShader() { return WithVersion(kMattingColorFragmentShader); }

// Four texels of the distance target per fragment, texels 4x .. 4x + 3 of a row: the chroma
// distance of the smoothed sample at each, the cutout text's smoothedSample and chromaDistance
// as they are, the floats' bits in the four channels of one RGBA32UI texel (R32F is not
// colour-renderable in plain ES 3.0; four distances a texel let the cutout read the six columns
// of its four texels in two fetches a row). The target stands for a window one texel wider than
// the frame on each side, because the cutout's neighbours reach there; the taps beyond the frame
// clamp at the window's edges, which are the frame's edges wherever a tap can reach them.
constexpr auto kMattingDistanceFragmentText = JoinText(R"(
precision highp float;
precision highp int;
precision highp sampler2D;

// Pass 1's colour: a window of whole rows of the frame.
uniform sampler2D image;
// Added to a distance texel's centre, gives its centre in image's texels.
uniform vec2 origin;
// 1 / image's size in texels.
uniform vec2 texel;

// The distances' float bits: channel i is distance texel 4x + i.
layout(location = 0) out uvec4 distance_bits;

)",
                                                       kChromaDistanceText,
                                                       R"(
// Rotated cross at 2/9 per tap, centre at 1/9. The centre tap lies on a texel's centre, where
// the filter gives that texel (clamped to the edge as the filter clamps): it is fetched.
vec4 smoothedSample(vec2 uv, ivec2 centre, float px, float py) {
    vec4 taps = texture(image, uv + vec2(px, py * 0.5))
               + texture(image, uv - vec2(px, py * 0.5))
               + texture(image, uv + vec2(px * 0.5, -py))
               + texture(image, uv - vec2(px * 0.5, -py));
    return (2.0 * taps + texelFetch(image, centre, 0)) / 9.0;
}

float distanceAt(float column) {
    vec2 at = vec2(column, gl_FragCoord.y) + origin;
    ivec2 centre = clamp(ivec2(at), ivec2(0), textureSize(image, 0) - 1);
    return chromaDistance(smoothedSample(at * texel, centre, texel.x, texel.y).rgb);
}

void main() {
    // The centre of distance texel 4x, whose gl_FragCoord.x would be 4x + 0.5.
    float first = float(4 * int(gl_FragCoord.x)) + 0.5;
    distance_bits = floatBitsToUint(vec4(distanceAt(first), distanceAt(first + 1.0),
                                         distanceAt(first + 2.0), distanceAt(first + 3.0)));
}
)");
const char* const kMattingDistanceFragmentShader = kMattingDistanceFragmentText.data();

std::string getMattingBandVertexShader() { return WithVersion(kMattingBandVertexShader); }
std::string getMattingDistanceFragmentShader() {
  return WithVersion(kMattingDistanceFragmentShader);
}

// The end of the four-texel cutouts' lane loop, from lane i's colour `rgb`: the cutout text's
// sum of the centre's distance and its eight neighbours' stored ones, in the text's order, and
// its alpha. One text for both cutouts, so that a compiler meets the sum in one shape.
constexpr char kCutoutLanesText[] = R"(
        float dist_sum = chromaDistance(rgb);
        dist_sum += stored[3 * i];
        dist_sum += stored[3 * i + 1];
        dist_sum += stored[3 * i + 2];
        dist_sum += stored[3 * i + 3];
        dist_sum += stored[3 * i + 5];
        dist_sum += stored[3 * i + 6];
        dist_sum += stored[3 * i + 7];
        dist_sum += stored[3 * i + 8];
        float filtered = dist_sum / 9.0;

        lane_alpha[i] = cutoutAlpha(rgb, filtered);
    }
    alphas = lane_alpha;
}
)";

// The cutout's alpha of four texels of a row per fragment, in one RGBA8 target a quarter of the
// frame's width, channel i holding texel 4x + i. Each texel's sums are the cutout text's; the
// fragment reads the 6 x 3 distances its four texels share once. The despilled colour is not
// stored: the passes that need it compute it again.
constexpr auto kMattingCutout4FragmentText =
    JoinText(R"(
precision highp float;
precision highp int;
precision highp sampler2D;

// Pass 1's colour, read at each texel's own.
uniform sampler2D image;
// The distance target, four distances a texel: distance (x + 1, y + 1) is cutout texel (x, y)'s.
uniform highp usampler2D distances;
// Added to a cutout texel, gives its texel in image (clamped into image).
uniform ivec2 image_offset;
uniform float similarity;
uniform float smoothness;

layout(location = 0) out vec4 alphas;

)",
             kChromaDistanceText, kStoredDistanceText, kCutoutAlphaText,
             R"(
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    int first = 4 * p.x;
    ivec2 image_last = textureSize(image, 0) - 1;

    // stored[3 * c + r]: distance window texel (first + c, p.y + r), which is the distance of
    // cutout texel (first + c - 1, p.y + r - 1).
    float stored[18];
    storedDistances(p.x, p.y, stored);

    // Fragment outputs take constant indices only: the lanes gather here first.
    vec4 lane_alpha;
    for (int i = 0; i < 4; ++i) {
        ivec2 at = clamp(ivec2(first + i, p.y) + image_offset, ivec2(0), image_last);
        vec3 rgb = texelFetch(image, at, 0).rgb;
)",
             kCutoutLanesText);
const char* const kMattingCutout4FragmentShader = kMattingCutout4FragmentText.data();

// Erosion then 1-2-1 smoothing of four texels of a row per fragment, from the 5 x 8 cutout
// alphas around them (three packed texels a row, 15 fetches), into an RGBA8 target a quarter of
// the frame's width that keeps the frame's row order, channel i holding texel 4x + i. The minimum
// over each eroded texel's 3x3, column minima first. An eroded texel beyond the frame's edge is
// the edge's own (the smoothing's clamp), and its 3x3 clamps again (the erosion's).
constexpr auto kMattingErodeSmooth4FragmentText = JoinText(R"(
precision highp float;
precision highp int;
precision highp sampler2D;

// The cutout's alphas, four a texel: its row y holds frame row y + cutout_row. The target's row
// y holds frame row y + cutout_row + 2.
uniform sampler2D alphas;
uniform int cutout_row;
uniform ivec2 frame_size;

layout(location = 0) out vec4 smoothed;

)",
                                                           kErodedRowText,
                                                           R"(
void main() {
    ivec2 last = frame_size - 1;
    int p = int(gl_FragCoord.x);
    int first = 4 * p;
    int y = int(gl_FragCoord.y) + cutout_row + 2;
    int texel_last = textureSize(alphas, 0).x - 1;
    // Index in a row's twelve alphas (texels p - 1, p, p + 1) of the frame's last column, where
    // the row's columns clamp on the right.
    int right_edge = clamp(last.x - first + 4, 0, 11);

    // a[8 * r + j]: alpha of column first + j - 2 in row y + r - 2, both clamped to the frame.
    float a[40];
    for (int r = 0; r < 5; ++r) {
        int row = clamp(y + r - 2, 0, last.y) - cutout_row;
        vec4 left = texelFetch(alphas, ivec2(max(p - 1, 0), row), 0);
        vec4 centre = texelFetch(alphas, ivec2(p, row), 0);
        vec4 right = texelFetch(alphas, ivec2(min(p + 1, texel_last), row), 0);
        float row_alphas[12] = float[12](left.x, left.y, left.z, left.w, centre.x, centre.y,
                                         centre.z, centre.w, right.x, right.y, right.z, right.w);
        float right_alpha = row_alphas[right_edge];
        for (int j = 0; j < 8; ++j) {
            int column = first + j - 2;
            a[8 * r + j] = column < 0         ? centre.x
                           : column > last.x ? right_alpha
                                             : row_alphas[j + 2];
        }
    }

    // Column minima over the rows of the eroded rows y - 1, y and y + 1.
    float below[8];
    float level[8];
    float above[8];
    for (int j = 0; j < 8; ++j) {
        level[j] = min(min(a[8 + j], a[16 + j]), a[24 + j]);
        below[j] = y > 0 ? min(min(a[j], a[8 + j]), a[16 + j]) : level[j];
        above[j] = y < last.y ? min(min(a[16 + j], a[24 + j]), a[32 + j]) : level[j];
    }

    // Fragment outputs take constant indices only: the lanes gather here first.
    vec4 lane_alpha;
    for (int i = 0; i < 4; ++i) {
        int x = first + i;
        bool left = x > 0;
        bool right = x < last.x;
        // The eroded 3x3, row by row from row y - 1, each row from column x - 1.
        float m[5];
        float eroded[9];
        for (int k = 0; k < 5; ++k) m[k] = below[i + k];
        erodedRow(m, left, right, eroded[0], eroded[1], eroded[2]);
        for (int k = 0; k < 5; ++k) m[k] = level[i + k];
        erodedRow(m, left, right, eroded[3], eroded[4], eroded[5]);
        for (int k = 0; k < 5; ++k) m[k] = above[i + k];
        erodedRow(m, left, right, eroded[6], eroded[7], eroded[8]);

        // The smoothing text's sums in its order. Written with separate scalars (or vector
        // lanes) instead of array elements, the same sums came out grouped otherwise on Mesa, a
        // few float steps off, which moves alpha by one step where it lies half-way.
        float diagonal = eroded[0] + eroded[2] + eroded[6] + eroded[8];
        float axis = eroded[3] + eroded[5] + eroded[1] + eroded[7];
        lane_alpha[i] = 0.0625 * diagonal + 0.1250 * axis + 0.2500 * eroded[4];
    }
    smoothed = lane_alpha;
}
)");
const char* const kMattingErodeSmooth4FragmentShader = kMattingErodeSmooth4FragmentText.data();

// The band's rows onto the surface: the smoothed alpha, and pass 1's colour despilled again.
// Both reach the blender as the bytes the older texts' RGBA8 targets held: alpha as the stored
// byte's own value, the colour unquantised, which the blender turns into that byte.
constexpr auto kMattingSurfaceFragmentText = JoinText(R"(
precision highp float;
precision highp int;
precision highp sampler2D;

// Pass 1's colour: its row 0 is frame row rows.x.
uniform sampler2D image;
// The smoothed alphas, four a texel: its row 0 is frame row rows.y.
uniform sampler2D smoothed;
uniform ivec2 rows;
// The viewport is the frame's size, the frame's first row at its top.
uniform int frame_height;

layout(location = 0) out vec4 color;

)",
                                                      kDespillText,
                                                      R"(
void main() {
    int x = int(gl_FragCoord.x);
    int y = frame_height - 1 - int(gl_FragCoord.y);
    float alpha = texelFetch(smoothed, ivec2(x >> 2, y - rows.y), 0)[x & 3];
    vec3 rgb = texelFetch(image, ivec2(x, y - rows.x), 0).rgb;
    color = vec4(despill(rgb), alpha);
}
)");
const char* const kMattingSurfaceFragmentShader = kMattingSurfaceFragmentText.data();

// The erosion text's minimum over the clamped 3x3 on the cutout's alphas, for one band of a
// frame-sized target that keeps the frame's row order, with pass 1's colour despilled again.
constexpr auto kMattingErosion4FragmentText = JoinText(R"(
precision highp float;
precision highp int;
precision highp sampler2D;

// Pass 1's colour: its row 0 is frame row image_row.
uniform sampler2D image;
// The cutout's alphas, four a texel: its row y holds frame row y + cutout_row.
uniform sampler2D alphas;
uniform int cutout_row;
uniform ivec2 frame_size;
uniform int image_row;

layout(location = 0) out vec4 color;

)",
                                                       kDespillText,
                                                       R"(
void main() {
    ivec2 last = frame_size - 1;
    int x = int(gl_FragCoord.x);
    int y = int(gl_FragCoord.y);
    int low_texel = max(x - 1, 0) >> 2;
    int high_texel = min(low_texel + 1, textureSize(alphas, 0).x - 1);
    float a = 1.0;
    for (int ix = -1; ix <= 1; ++ix) {
        int column = clamp(x + ix, 0, last.x);
        int lane = column & 3;
        for (int iy = -1; iy <= 1; ++iy) {
            int row = clamp(y + iy, 0, last.y) - cutout_row;
            float tap = (column >> 2) == low_texel
                            ? texelFetch(alphas, ivec2(low_texel, row), 0)[lane]
                            : texelFetch(alphas, ivec2(high_texel, row), 0)[lane];
            if (a > tap) {
                a = tap;
            }
        }
    }
    vec3 rgb = texelFetch(image, ivec2(x, y - image_row), 0).rgb;
    color = vec4(despill(rgb), a);
}
)");
const char* const kMattingErosion4FragmentShader = kMattingErosion4FragmentText.data();

// ---------------------------------------------------------------------------------------------
// The lean passes of I420 frames: no colour window. Each pass that needs pass 1's colour computes
// it again from the planes, as the bytes pass 1 would have stored; the distance pass computes the
// colour window's filtered taps from those bytes in arithmetic.

namespace {

// Pass 1's colour of a frame texel from the planes, as the bytes an RGBA8 store of it holds, and
// those bytes as the texture unit reads them. The texts add the floats a texture unit hands them;
// here each is a product n * (1 / 255), and a compiler that saw the product would fuse it into
// the sum it feeds (Mesa makes a * b + c one fused multiply-add, rounded once, and regroups
// a * s + b * s into (a + b) * s): so each float passes through an integer add of a uniform that
// is never set (0), which no compiler can see through, and reaches the sums as a texel's float
// does. The scales are uniforms too.
constexpr char kPlaneColourText[] = R"(
uniform sampler2D y_image;
uniform sampler2D uv_image;
// 1 / the frame's size: the YUV text's texture coordinate of a texel's centre.
uniform vec2 frame_texel;
// 255: the RGBA8 store's scale, which rounds to the nearest byte, ties to even.
uniform float store_scale;
// 1 / 255: a byte as the texture unit turns it into a float.
uniform float unit_scale;
// Never set: 0.
uniform int opaque_zero;

// Bytes as the texture unit reads them, each float as a value of its own.
vec3 unitFloats(ivec3 bytes) {
    return intBitsToFloat(floatBitsToInt(vec3(bytes) * unit_scale) + opaque_zero);
}

// The bytes pass 1 stores for frame texel `at`: the YUV text with luma by texelFetch, as pass 1
// has it, and chroma by the same filtered tap at the texel's centre.
// The bytes pass 1 stores for luma `y` and the chroma tap's value `tap`.
ivec3 colourOf(float y, vec2 tap) {
    vec2 uv = tap - 0.5;
    float u = uv.x;
    float v = uv.y;
    float r = y + 1.13983 * v;
    float g = y - 0.39465 * u - 0.58060 * v;
    float b = y + 2.03211 * u;
    return ivec3(roundEven(clamp(vec3(r, g, b), 0.0, 1.0) * store_scale));
}

ivec3 colourBytes(ivec2 at) {
    return colourOf(texelFetch(y_image, at, 0).r,
                    texture(uv_image, (vec2(at) + 0.5) * frame_texel).rg);
}
)";

}  // namespace

// The smoothed sample's chroma distance of 4 x 4 distance texels a fragment, from the planes: the
// frame's colour bytes of the 6 x 6 texels around them first, then each of the text's five taps
// from them. The centre tap is a texel's bytes as the texture unit reads them; each of the four
// others lies half-way between two texels (on a texel centre across), where the text's filtered
// tap is the texture unit's lerp of the two texels at weight 128 / 256. That lerp is computed
// here as the context's texture unit was proven to compute it over every byte pair
// (LEAN_LERP_ROUND, defined before this text: (a 128 + b 128 + LEAN_LERP_ROUND) >> 8, 128 where
// the unit rounds to the nearest, 0 where it cuts). The distance window is four layers of
// RGBA32UI: texel (x, y) of layer j holds distances 4x .. 4x + 3 of window row 4y + j, one
// attachment each.
constexpr auto kMattingLeanDistanceFragmentText = JoinText(R"(
precision highp float;
precision highp int;
precision highp sampler2D;
)",
                                                           kPlaneColourText, R"(
// Frame row of the window's row 0 (may lie outside the frame); window column i is frame column
// i - 1.
uniform int distance_row;

// The outputs and main() follow, written out for the block's rows (getMattingLeanDistance...):
// one output a row, and every colour and distance a value of its own rather than an array
// element, so that no compiler keeps them in memory.
)",
                                                           kChromaDistanceText, R"(
// The filtered tap half-way between two texels' bytes, as a float.
vec3 halfway(ivec3 a, ivec3 b) {
    return unitFloats((a * 128 + b * 128 + LEAN_LERP_ROUND) >> 8);
}

// The smoothed sample's chroma distance at a texel of bytes `c`, from its neighbours' bytes: the
// text's taps in its order, (x + 1, y + 1/2), (x - 1, y - 1/2), (x + 1/2, y - 1), (x - 1/2, y + 1).
float distanceOf(ivec3 c, ivec3 right, ivec3 right_below, ivec3 left_above, ivec3 left,
                 ivec3 above, ivec3 right_above, ivec3 left_below, ivec3 below) {
    vec3 taps = halfway(right, right_below)
              + halfway(left_above, left)
              + halfway(above, right_above)
              + halfway(left_below, below);
    vec3 smoothed = (2.0 * taps + unitFloats(c)) / 9.0;
    return chromaDistance(smoothed);
}

// Colour bytes of frame texel `at` clamped to the frame, as the colour window's sampler clamps.
ivec3 clampedBytes(ivec2 at, ivec2 last) {
    return colourBytes(clamp(at, ivec2(0), last));
}

// The chroma pair bytes of chroma texel `at`, clamped to the plane as its sampler clamps.
ivec2 chromaBytes(ivec2 at, ivec2 last) {
    return ivec2(roundEven(texelFetch(uv_image, clamp(at, ivec2(0), last), 0).rg * store_scale));
}

// The texture unit's lerp of two bytes at weight w / 256 of `b`.
ivec2 lerpBytes(ivec2 a, ivec2 b, int w) {
    return (a * (256 - w) + b * w + LEAN_LERP_ROUND) >> 8;
}

// Chroma bytes as the texture unit reads them, each float a value of its own (unitFloats).
vec2 chromaFloats(ivec2 bytes) {
    return intBitsToFloat(floatBitsToInt(vec2(bytes) * unit_scale) + opaque_zero);
}
)");
const char* const kMattingLeanDistanceFragmentShader = kMattingLeanDistanceFragmentText.data();

// The cutout's alpha of four texels of a row per fragment, as kMattingCutout4FragmentShader, with
// the colour from the planes and the distances from the layered window.
constexpr auto kMattingLeanCutoutFragmentText = JoinText(R"(
precision highp float;
precision highp int;
precision highp sampler2D;
)",
                                                         kPlaneColourText, R"(
// The distance window: distance (x + 1, y + 1) is cutout texel (x, y)'s; window row r is row
// r >> 2 of layer r & 3.
uniform highp usampler2DArray distances;
// Frame row of the cutout window's row 0 (may lie outside the frame).
uniform int cutout_row;
uniform float similarity;
uniform float smoothness;

layout(location = 0) out vec4 alphas;

)",
                                                         kChromaDistanceText, R"(
// stored[3 * c + r]: distance texel (4 * x + c, row + r), c < 6, as its float; two fetches a row.
void storedDistances(int x, int row, out float stored[18]) {
    int high = min(x + 1, textureSize(distances, 0).x - 1);
    for (int r = 0; r < 3; ++r) {
        ivec3 at = ivec3(x, (row + r) >> 2, (row + r) & 3);
        uvec4 low_bits = texelFetch(distances, at, 0);
        uvec4 high_bits = texelFetch(distances, ivec3(high, at.yz), 0);
        for (int c = 0; c < 4; ++c) stored[3 * c + r] = uintBitsToFloat(low_bits[c]);
        stored[12 + r] = uintBitsToFloat(high_bits.x);
        stored[15 + r] = uintBitsToFloat(high_bits.y);
    }
}
)",
                                                         kCutoutAlphaText, R"(
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    int first = 4 * p.x;
    ivec2 last = textureSize(y_image, 0) - 1;

    float stored[18];
    storedDistances(p.x, p.y, stored);

    // Fragment outputs take constant indices only: the lanes gather here first.
    vec4 lane_alpha;
    for (int i = 0; i < 4; ++i) {
        ivec2 at = clamp(ivec2(first + i, p.y + cutout_row), ivec2(0), last);
        vec3 rgb = unitFloats(colourBytes(at));
)",
                                                         kCutoutLanesText);
const char* const kMattingLeanCutoutFragmentShader = kMattingLeanCutoutFragmentText.data();

// The band's rows onto the surface, as kMattingSurfaceFragmentShader, with the colour from the
// planes.
constexpr auto kMattingLeanSurfaceFragmentText = JoinText(R"(
precision highp float;
precision highp int;
precision highp sampler2D;
)",
                                                          kPlaneColourText, R"(
// The smoothed alphas, four a texel: its row 0 is frame row smoothed_row.
uniform sampler2D smoothed;
uniform int smoothed_row;
// The viewport is the frame's size, the frame's first row at its top.
uniform int frame_height;

layout(location = 0) out vec4 color;

)",
                                                          kDespillText, R"(
void main() {
    int x = int(gl_FragCoord.x);
    int y = frame_height - 1 - int(gl_FragCoord.y);
    float alpha = texelFetch(smoothed, ivec2(x >> 2, y - smoothed_row), 0)[x & 3];
    // Where alpha is 0 the blender would leave the cleared target as it is, whatever the
    // colour: nothing is drawn there, and the colour is computed only where it shows.
    if (alpha == 0.0) discard;
    color = vec4(despill(unitFloats(colourBytes(ivec2(x, y)))), alpha);
}
)");
const char* const kMattingLeanSurfaceFragmentShader = kMattingLeanSurfaceFragmentText.data();

namespace {

// The lean distance text for blocks of `rows` rows, main() written out for the block.
std::string LeanDistanceText(int lerp_round, int rows, bool chroma_bytes) {
  std::string source(kOpenGLVersion);
  source.append("\n#define LEAN_LERP_ROUND " + std::to_string(lerp_round));
  source.append(kMattingLeanDistanceFragmentShader);
  const auto number = [](int n) { return std::to_string(n); };
  // c_j_i: the bytes of frame texel first + (i - 1, j - 1), i < 6, j < rows + 2.
  const auto colour = [&](int i, int j) { return "c_" + number(j) + "_" + number(i); };
  for (int row = 0; row < rows; ++row) {
    source += "layout(location = " + number(row) + ") out uvec4 row" + number(row) + ";\n";
  }
  source +=
      "\nvoid main() {\n"
      "    ivec2 block = ivec2(gl_FragCoord.xy);\n"
      "    // Frame texel of the block's first distance.\n"
      "    ivec2 first = ivec2(4 * block.x - 1, " +
      number(rows) +
      " * block.y + distance_row);\n"
      "    ivec2 last = textureSize(y_image, 0) - 1;\n";
  if (!chroma_bytes) {
    for (int j = 0; j < rows + 2; ++j) {
      for (int i = 0; i < 6; ++i) {
        source += "    ivec3 " + colour(i, j) + " = clampedBytes(first + ivec2(" + number(i - 1) +
                  ", " + number(j - 1) + "), last);\n";
      }
    }
  } else {
    // The frame's size and the region's first texel (first - 1) are even: texel i of the
    // region's 6 across takes chroma texels k and k + 1 of the 5 from chroma column
    // (first.x - 2) >> 1, at weight 192 for even i (k = i / 2) and 64 for odd i
    // (k = (i + 1) / 2); rows alike. The chroma texels are clamped to the plane, which gives
    // the texels beyond the frame's edge the edge texel's chroma, as clamping them first does.
    const auto pair = [](int i) { return i % 2 == 0 ? i / 2 : (i + 1) / 2; };
    const auto weight = [](int i) { return i % 2 == 0 ? "192" : "64"; };
    const int chroma_rows = rows / 2 + 3;
    source +=
        "    ivec2 chroma_first = ((first - ivec2(1)) >> 1) - ivec2(1);\n"
        "    ivec2 chroma_last = textureSize(uv_image, 0) - 1;\n";
    const auto chroma = [&](int k, int r) { return "k_" + number(r) + "_" + number(k); };
    const auto across = [&](int i, int r) { return "x_" + number(r) + "_" + number(i); };
    for (int r = 0; r < chroma_rows; ++r) {
      for (int k = 0; k < 5; ++k) {
        source += "    ivec2 " + chroma(k, r) + " = chromaBytes(chroma_first + ivec2(" + number(k) +
                  ", " + number(r) + "), chroma_last);\n";
      }
      for (int i = 0; i < 6; ++i) {
        source += "    ivec2 " + across(i, r) + " = lerpBytes(" + chroma(pair(i), r) + ", " +
                  chroma(pair(i) + 1, r) + ", " + weight(i) + ");\n";
      }
    }
    for (int j = 0; j < rows + 2; ++j) {
      for (int i = 0; i < 6; ++i) {
        source += "    ivec3 " + colour(i, j) +
                  " = colourOf(texelFetch(y_image, clamp(first + ivec2(" + number(i - 1) + ", " +
                  number(j - 1) + "), ivec2(0), last), 0).r, chromaFloats(lerpBytes(" +
                  across(i, pair(j)) + ", " + across(i, pair(j) + 1) + ", " + weight(j) + ")));\n";
      }
    }
  }
  for (int j = 1; j <= rows; ++j) {
    source += "    row" + number(j - 1) + " = floatBitsToUint(vec4(";
    for (int i = 1; i <= 4; ++i) {
      source += std::string(i > 1 ? ",\n        " : "\n        ") + "distanceOf(" + colour(i, j) +
                ", " + colour(i + 1, j) + ", " + colour(i + 1, j + 1) + ", " +
                colour(i - 1, j - 1) + ", " + colour(i - 1, j) + ", " + colour(i, j - 1) + ", " +
                colour(i + 1, j - 1) + ", " + colour(i - 1, j + 1) + ", " + colour(i, j + 1) + ")";
    }
    source += "));\n";
  }
  source += "}\n";
  return source;
}

}  // namespace

std::string getMattingLeanDistanceFragmentShader(int lerp_round) {
  return LeanDistanceText(lerp_round, 4, false);
}
std::string getMattingLeanDistanceChromaBytesFragmentShader(int lerp_round) {
  return LeanDistanceText(lerp_round, 4, true);
}
// The texture unit's filtered tap at `place` in each 2 x 2 block of the calibration picture, as
// its float bits; and the RGBA8 store of given floats (UnitFilter).
const char* const kUnitFilterTapFragmentShader = R"(
precision highp float;
precision highp int;
precision highp sampler2D;

uniform sampler2D image;
// The tap's place in its block, in texels from the block's first texel's centre.
uniform vec2 place;

layout(location = 0) out uvec4 bits;

void main() {
    vec2 at = (2.0 * floor(gl_FragCoord.xy) + 0.5 + place) / vec2(textureSize(image, 0));
    bits = floatBitsToUint(texture(image, at));
}
)";

const char* const kUnitFilterStoreFragmentShader = R"(
precision highp float;
precision highp int;
precision highp usampler2D;

uniform usampler2D floats;

layout(location = 0) out vec4 color;

void main() {
    color = uintBitsToFloat(texelFetch(floats, ivec2(gl_FragCoord.xy), 0));
}
)";

std::string getUnitFilterTapFragmentShader() { return WithVersion(kUnitFilterTapFragmentShader); }
std::string getUnitFilterStoreFragmentShader() {
  return WithVersion(kUnitFilterStoreFragmentShader);
}
std::string getMattingLeanCutoutFragmentShader() {
  return WithVersion(kMattingLeanCutoutFragmentShader);
}
std::string getMattingLeanSurfaceFragmentShader() {
  return WithVersion(kMattingLeanSurfaceFragmentShader);
}

std::string getMattingCutout4FragmentShader() { return WithVersion(kMattingCutout4FragmentShader); }
std::string getMattingErodeSmooth4FragmentShader() {
  return WithVersion(kMattingErodeSmooth4FragmentShader);
}
std::string getMattingErosion4FragmentShader() {
  return WithVersion(kMattingErosion4FragmentShader);
}
std::string getMattingSurfaceFragmentShader() { return WithVersion(kMattingSurfaceFragmentShader); }

}  // namespace ostra
