/*
 * Draws known bytes and floats through GL and decides whether the driver's linear filter and RGBA8
 * store agree, bit for bit, with byte arithmetic done on the CPU. LearnUnitFilter runs Calibrate
 * under a mutex, and Calibrate hands each read-back to a UnitFilterJudge: the taps by rising
 * index, then the stores, then the layer check. Verdict turns what the judge gathered into a
 * UnitFilter. JudgeUnitFilter feeds the same judge from a read-back already in memory, without GL.
 * The result, a failure included, stays in g_learnt until SetUnitFilter replaces or clears it.
 */
#include "image-matting/src/render/unit_filter.h"

#include <GLES3/gl3.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "image-matting/src/opengl/gl_frame_buffer.h"
#include "image-matting/src/opengl/gl_name.h"
#include "image-matting/src/opengl/gl_program.h"
#include "image-matting/src/opengl/gl_state.h"
#include "image-matting/src/render/matting_bands.h"
#include "image-matting/src/render/shaders.h"
#include "log/ostra_log.h"

namespace ostra {

namespace {

const char* const TAG = "UnitFilter";
constexpr int kPictureSize = 2 * kUnitFilterBlocks;
constexpr int kStoreSide = 64;  // the store check's square: 4 floats a texel

// The bits of the float a texel's byte n is read as.
uint32_t UnitBits(int n) {
  // Multiplied by the rounded reciprocal instead of divided by 255: the two can differ in the last
  // bit, and Differs compares bits.
  const float value = static_cast<float>(n) * (1.0f / 255.0f);
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// Weight 0 gives `a` back whatever `round` is, as 128 >> 8 adds nothing. Half-way between 0 and 1
// the rounding shows: (128 + 128) >> 8 = 1, but (128 + 0) >> 8 = 0.
int Lerp(int a, int b, int weight, int round) {
  return (a * (256 - weight) + b * weight + round) >> 8;
}

// The byte an RGBA8 store of `value` (in [0, 1]) holds, as the lean passes compute it.
int StoreByte(float value) { return static_cast<int>(std::nearbyint(value * 255.0f)); }

// The calibration's program: the band vertex text and `fragment`; unbuilt where GL refuses it.
std::unique_ptr<GLProgram> Program(const std::string& fragment) {
  auto program = std::make_unique<GLProgram>();
  if (!program->CreateProgram(getMattingBandVertexShader().c_str(), fragment.c_str())) {
    return nullptr;
  }
  return program;
}

// A target texture of `format`, `side` texels square, holding `pixels` where given.
GLTextureName Texture(GLenum format, int side, GLenum filter, GLenum pixel_format, GLenum type,
                      const void* pixels) {
  GLTextureName texture = GLFrameBuffer::MakeTarget(filter, side, side, format);
  if (texture && pixels != nullptr) {
    glBindTexture(GL_TEXTURE_2D, texture.get());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, side, side, pixel_format, type, pixels);
  }
  return texture;
}

// Draws the calibration and reads it back; false where GL would not run it.
bool Calibrate(const GLVertexBuffer::Binding& prime, GLStateGuard* state, UnitFilterJudge* judge) {
  const std::vector<uint8_t>& picture = judge->picture();
  std::vector<float> floats = UnitFilterStoreFloats();
  // The 255 * 64 = 16,320 floats do not fill the 64 x 64 x 4 = 16,384 channels of the square, so
  // 64 zeros pad the upload; the judge does not look at them.
  floats.resize(size_t{kStoreSide} * kStoreSide * 4, 0.0f);

  // Uploads from client memory (Create's guard prepared the unpack state) and read-backs into
  // it; the guard puts the app's back.
  state->PrepareReadback();

  // Texture and the later binds act on the active unit, and both programs' samplers are set to 0,
  // so unit 0 has to be the active one from here on.
  glActiveTexture(GL_TEXTURE0);
  const GLTextureName image =
      Texture(GL_RGBA8, kPictureSize, GL_LINEAR, GL_RGBA, GL_UNSIGNED_BYTE, picture.data());
  // The floats travel as raw bits in an integer texture, so no conversion can alter them before
  // the shader. Integer textures cannot be filtered, hence GL_NEAREST.
  const GLTextureName store_input =
      Texture(GL_RGBA32UI, kStoreSide, GL_NEAREST, GL_RGBA_INTEGER, GL_UNSIGNED_INT, floats.data());
  const GLTextureName taps = Texture(GL_RGBA32UI, kUnitFilterBlocks, GL_NEAREST, GL_RGBA_INTEGER,
                                     GL_UNSIGNED_INT, nullptr);
  const GLTextureName stores =
      Texture(GL_RGBA8, kStoreSide, GL_NEAREST, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  GLFramebufferName framebuffer;
  const std::unique_ptr<GLProgram> tap_program = Program(getUnitFilterTapFragmentShader());
  const std::unique_ptr<GLProgram> store_program = Program(getUnitFilterStoreFragmentShader());
  bool ran =
      image && store_input && taps && stores && framebuffer.Make() && tap_program && store_program;
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.get());
  // Any of these three left on could drop fragments, and the read-back would then hold texels that
  // the draw did not write.
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_RASTERIZER_DISCARD);
  glDisable(GL_CULL_FACE);
  // Blending off for the store check, on draw buffer 0 alone where the context keeps it per
  // draw buffer (the guard puts it back); draw buffer 0's colour mask is every channel already:
  // Create's guard set it.
  state->SetBlend(false);
  if (ran) {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, taps.get(), 0);
    ran = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  }
  if (ran) {
    glUseProgram(tap_program->GetId());
    glUniform1i(tap_program->GetUniformLocation("image"), 0);
    const GLint place = tap_program->GetUniformLocation("place");
    glBindTexture(GL_TEXTURE_2D, image.get());
    // One fragment a block: pixel (i, j) of the target is the tap of block (i, j), which is the
    // order Differs indexes the bits in.
    glViewport(0, 0, kUnitFilterBlocks, kUnitFilterBlocks);
    // One tap's read-back at a time, judged as it comes.
    std::vector<uint32_t> bits(size_t{kUnitFilterBlocks} * kUnitFilterBlocks * 4);
    // The taps go in by rising index because the judge refuses any other order. They share one
    // buffer of 256 * 256 * 4 words (1 MiB), so the judge has to finish with a tap before the next
    // is read.
    for (int t = 0; t < kUnitFilterTaps; ++t) {
      glUniform2f(place, kUnitFilterTapPlaces[t].across, kUnitFilterTapPlaces[t].up);
      prime.Draw();
      glReadPixels(0, 0, kUnitFilterBlocks, kUnitFilterBlocks, GL_RGBA_INTEGER, GL_UNSIGNED_INT,
                   bits.data());
      judge->Tap(t, bits.data());
    }
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, stores.get(), 0);
    ran = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  }
  if (ran) {
    glUseProgram(store_program->GetId());
    glUniform1i(store_program->GetUniformLocation("floats"), 0);
    glBindTexture(GL_TEXTURE_2D, store_input.get());
    glViewport(0, 0, kStoreSide, kStoreSide);
    prime.Draw();
    std::vector<uint8_t> bytes(size_t{kStoreSide} * kStoreSide * 4);
    glReadPixels(0, 0, kStoreSide, kStoreSide, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    // Passes the number of floats under test, not bytes.size(): the padding is left out, and
    // Stores accepts no other count.
    judge->Stores(bytes.data(), kUnitFilterStores);
  }
  if (ran) {
    // The lean distances' target, as their passes attach it: four layers of an RGBA32UI array
    // on the four attachments of a frame buffer of their own.
    const GLTextureName layers = GLFrameBuffer::MakeLayers(1, 1, MattingBands::kDistanceLayers);
    GLPassFramebuffer layered;
    layered.Bind(state);
    layered.AttachLayers(layers.get(), MattingBands::kDistanceLayers);
    // An incomplete frame buffer here does not make Calibrate fail; the judge records it and
    // Verdict gives it a reason of its own.
    judge->Layers(layers &&
                  glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE);
  }
  return ran;
}

}  // namespace

// The order matters, since UnitFilterJudge::Tap goes by index: 0 is the plain read, 1 and 2 are
// the half-way taps, the rest are chroma. Index 1 has to stay the half-way tap across, because the
// rounding is learnt from it.
const UnitFilterTap kUnitFilterTapPlaces[kUnitFilterTaps] = {
    {0.0f, 0.0f},                                                    // a texel's own byte
    {0.5f, 0.0f},   {0.0f, 0.5f},                                    // half-way across, up
    {0.25f, 0.0f},  {0.75f, 0.0f},  {0.0f, 0.25f},  {0.0f, 0.75f},   // the chroma weights alone
    {0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f}, {0.75f, 0.75f},  // and together
};

std::vector<uint8_t> UnitFilterPicture() {
  std::vector<uint8_t> picture(size_t{kPictureSize} * kPictureSize * 4);
  uint32_t sequence = 0x2545f491u;
  // A fixed seed makes every call return the same picture, so a judge built later compares against
  // the very bytes that were drawn.
  for (uint8_t& byte : picture) {
    sequence = sequence * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(sequence >> 24);
  }
  const auto at = [&](int x, int y) { return (size_t(y) * kPictureSize + size_t(x)) * 4; };
  // Runs after the random fill, overwriting channel 0 of three texels a block. Block (3, 7) gets 3
  // at texel (6, 14) and 7 at (7, 14) and (6, 15), while (7, 15) keeps its sequence byte.
  for (int j = 0; j < kUnitFilterBlocks; ++j) {
    for (int i = 0; i < kUnitFilterBlocks; ++i) {
      picture[at(2 * i, 2 * j)] = static_cast<uint8_t>(i);
      picture[at(2 * i + 1, 2 * j)] = static_cast<uint8_t>(j);
      picture[at(2 * i, 2 * j + 1)] = static_cast<uint8_t>(j);
    }
  }
  return picture;
}

std::vector<float> UnitFilterStoreFloats() {
  std::vector<float> floats;
  floats.reserve(kUnitFilterStores);
  for (int k = 0; k < 255; ++k) {
    const float middle = static_cast<float>((k + 0.5) / 255.0);
    uint32_t bits = 0;
    std::memcpy(&bits, &middle, sizeof(bits));
    // Adjacent bit patterns of positive floats are adjacent floats, so this takes the 32 floats
    // just below the middle, the middle itself and the 31 above. The smallest middle, 0.5 / 255,
    // is far enough from zero for the subtraction to stay positive.
    for (int step = -32; step < 32; ++step) {
      // A negative step wraps to a large unsigned number, and the sum wraps back to bits - 32 and
      // so on.
      const uint32_t near = bits + static_cast<uint32_t>(step);
      float value = 0.0f;
      std::memcpy(&value, &near, sizeof(value));
      floats.push_back(value);
    }
  }
  return floats;
}

UnitFilterJudge::UnitFilterJudge() : picture_(UnitFilterPicture()) {}

std::string UnitFilterJudge::Differs(int t, const uint32_t* bits, int round) const {
  // Exact for the places in the table: 0.25, 0.5 and 0.75 become 64, 128 and 192.
  const int across = static_cast<int>(kUnitFilterTapPlaces[t].across * 256.0f);
  const int up = static_cast<int>(kUnitFilterTapPlaces[t].up * 256.0f);
  const size_t row = size_t{kPictureSize} * 4;
  for (int j = 0; j < kUnitFilterBlocks; ++j) {
    for (int i = 0; i < kUnitFilterBlocks; ++i) {
      const size_t first_texel = (size_t(2 * j) * kPictureSize + size_t(2 * i)) * 4;
      for (int c = 0; c < 4; ++c) {
        const uint8_t* p = &picture_[first_texel + size_t(c)];
        // Two steps, each cut back to a byte, as one wide lerp could give another result. Bytes
        // 10, 20 over 30, 40 at (0.25, 0.75) with round 128 give low 13, high 33 and then 28; with
        // round 0 they give 12, 32 and 27.
        const int low = Lerp(p[0], p[4], across, round);
        const int high = Lerp(p[row], p[row + 4], across, round);
        const uint32_t got = bits[(size_t(j) * kUnitFilterBlocks + size_t(i)) * 4 + size_t(c)];
        // Bits are compared, not nearest bytes: a tap one float step away from n * (1 / 255)
        // already counts as different.
        if (got == UnitBits(Lerp(low, high, up, round))) continue;
        float value = 0.0f;
        std::memcpy(&value, &got, sizeof(value));
        return "the tap at (" + std::to_string(kUnitFilterTapPlaces[t].across) + ", " +
               std::to_string(kUnitFilterTapPlaces[t].up) + ") of bytes " + std::to_string(p[0]) +
               ", " + std::to_string(p[4]) + ", " + std::to_string(p[row]) + ", " +
               std::to_string(p[row + 4]) + " is " + std::to_string(value * 255.0f) + " / 255";
      }
    }
  }
  return "";
}

void UnitFilterJudge::Tap(int t, const uint32_t* bits) {
  // A skipped, repeated or surplus tap marks the whole run for good, and Verdict then reports that
  // the calibration did not run.
  if (t != taps_ || t >= kUnitFilterTaps) {
    out_of_order_ = true;
    return;
  }
  // Counted even after an earlier tap has failed, so that Verdict reaches the recorded reason
  // instead of taking the run for incomplete.
  ++taps_;
  if (!why_.empty()) return;
  if (t == 0) {
    const std::string where = Differs(t, bits, 0);
    if (!where.empty()) why_ = "a texel's byte n is not read as n / 255: " + where;
  } else if (t < 3) {
    // The rounding, from the tap half-way between bytes 0 and 1 (block (0, 1), channel 0); then
    // every tap half-way, across and up, of every pair.
    if (t == 1) round_ = bits[size_t{kUnitFilterBlocks} * 4] == UnitBits(1) ? 128 : 0;
    // A wrong guess cannot slip through: if the sampled block held neither byte 0 nor byte 1,
    // round_ is 0 and that same block fails here. Tap 2 has to fit the rounding learnt at tap 1.
    const std::string where = Differs(t, bits, round_);
    if (!where.empty()) why_ = "its taps half-way between two texels are not byte lerps: " + where;
  } else if (chroma_bytes_) {
    // One mismatch settles it, and later chroma taps are not compared. why_ stays empty, so the
    // filter can still be proven, with chroma left to the texture unit.
    chroma_bytes_ = Differs(t, bits, round_).empty();
  }
}

void UnitFilterJudge::Stores(const uint8_t* bytes, size_t count) {
  const std::vector<float> floats = UnitFilterStoreFloats();
  stored_ = count == floats.size();
  if (!stored_ || !why_.empty()) return;
  for (size_t k = 0; k < floats.size(); ++k) {
    // The floats about 0.5 / 255 should split between bytes 0 and 1. Where the product lands
    // exactly on a half, nearbyint goes to the even byte in the default rounding mode, so 1.5
    // gives 2.
    if (bytes[k] != StoreByte(floats[k])) {
      why_ = "the RGBA8 store of " + std::to_string(floats[k] * 255.0f) + " / 255 is " +
             std::to_string(bytes[k]) + ", not the nearest byte";
      return;
    }
  }
}

void UnitFilterJudge::Layers(bool drawable) { layers_ = drawable; }

UnitFilter UnitFilterJudge::Verdict() const {
  UnitFilter filter;
  // Checked first, since the other findings mean little for a partial run. lerp_round and
  // chroma_bytes are filled in only on the proven path; otherwise they keep their defaults.
  if (out_of_order_ || taps_ != kUnitFilterTaps) {
    filter.why = "the calibration did not run";
  } else if (!why_.empty()) {
    filter.why = why_;
  } else if (!stored_) {
    filter.why = "the store check did not run";
  } else if (!layers_) {
    filter.why = "four layers of an RGBA32UI array cannot be drawn into at once";
  } else {
    filter.proven = true;
    filter.lerp_round = round_;
    filter.chroma_bytes = chroma_bytes_;
  }
  return filter;
}

UnitFilter JudgeUnitFilter(const UnitFilterReadback& readback) {
  UnitFilterJudge judge;
  const size_t per_tap = size_t{kUnitFilterBlocks} * kUnitFilterBlocks * 4;
  for (int t = 0; t < kUnitFilterTaps; ++t) {
    // Tap takes a bare pointer and reads per_tap words from it, so the size has to be checked
    // before the call. Leaving early keeps the tap count short, which Verdict reports as not run.
    if (readback.taps[t].size() != per_tap) return judge.Verdict();
    judge.Tap(t, readback.taps[t].data());
  }
  judge.Stores(readback.stores.data(), readback.stores.size());
  judge.Layers(readback.layers);
  return judge.Verdict();
}

namespace {

// Guards g_learnt, where an empty optional means that nothing has been learnt yet.
std::mutex g_mutex;
std::optional<UnitFilter> g_learnt;

}  // namespace

void SetUnitFilter(const UnitFilter* filter) {
  const std::lock_guard<std::mutex> lock(g_mutex);
  if (filter != nullptr) {
    g_learnt = *filter;
  } else {
    g_learnt.reset();
  }
}

UnitFilter LearnUnitFilter(const GLVertexBuffer::Binding& prime, GLStateGuard* state) {
  // Held through the drawing, so a second thread waits and then takes the stored result. The mutex
  // is not recursive: nothing called from here may enter SetUnitFilter or LearnUnitFilter.
  const std::lock_guard<std::mutex> lock(g_mutex);
  std::optional<UnitFilter>& learnt = g_learnt;
  if (!learnt) {
    UnitFilterJudge judge;
    if (Calibrate(prime, state, &judge)) {
      learnt = judge.Verdict();
    } else {
      // A calibration that could not be drawn is stored as well, unproven, so later calls do not
      // try again unless SetUnitFilter(nullptr) clears it.
      learnt = UnitFilter{};
      learnt->why = "the calibration could not be drawn";
    }
    if (learnt->proven) {
      OSTRA_LOG(kLogInfo, TAG, "matting: lean passes, taps rounded %s, chroma %s",
                learnt->lerp_round != 0 ? "to the nearest" : "down",
                learnt->chroma_bytes ? "from the bytes" : "by the texture unit");
    } else {
      OSTRA_LOG(kLogInfo, TAG, "matting: the colour window is kept: %s", learnt->why.c_str());
    }
  }
  // The copy is made before the lock is released, so a concurrent SetUnitFilter cannot change it
  // half-way.
  return *learnt;
}

}  // namespace ostra
