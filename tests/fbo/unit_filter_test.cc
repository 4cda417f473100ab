// The judge of the texture unit's calibration, on read-backs made by models of drivers: the
// lean passes run only where every tap and store is their arithmetic's.
#include "image-matting/src/render/unit_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace korvo::test {
namespace {

using ostra::kUnitFilterBlocks;
using ostra::kUnitFilterTapPlaces;
using ostra::kUnitFilterTaps;
using ostra::UnitFilter;
using ostra::UnitFilterReadback;

uint32_t Bits(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

float Unit(int n) { return static_cast<float>(n) * (1.0f / 255.0f); }

int ByteLerp(int a, int b, int weight, int round) {
  return (a * (256 - weight) + b * weight + round) >> 8;
}

// A driver: the float its unit returns for a tap of bytes `q` (first, across, up, across and up)
// at weights (across, up) / 256, and the byte its store makes of a float.
struct Driver {
  std::function<float(const int q[4], int across, int up)> tap;
  std::function<uint8_t(float)> store;
  bool layers = true;  // four RGBA32UI layers can be drawn into at once
};

float BytesTap(const int q[4], int across, int up, int round) {
  return Unit(ByteLerp(ByteLerp(q[0], q[1], across, round), ByteLerp(q[2], q[3], across, round), up,
                       round));
}

uint8_t NearestStore(float value) { return static_cast<uint8_t>(std::nearbyint(value * 255.0f)); }

UnitFilterReadback Readback(const Driver& driver) {
  const std::vector<uint8_t> picture = ostra::UnitFilterPicture();
  const size_t side = 2 * kUnitFilterBlocks;
  UnitFilterReadback readback;
  for (int t = 0; t < kUnitFilterTaps; ++t) {
    const int across = static_cast<int>(kUnitFilterTapPlaces[t].across * 256.0f);
    const int up = static_cast<int>(kUnitFilterTapPlaces[t].up * 256.0f);
    readback.taps[t].resize(size_t{kUnitFilterBlocks} * kUnitFilterBlocks * 4);
    for (int j = 0; j < kUnitFilterBlocks; ++j) {
      for (int i = 0; i < kUnitFilterBlocks; ++i) {
        for (int c = 0; c < 4; ++c) {
          const size_t first = (size_t(2 * j) * side + size_t(2 * i)) * 4 + size_t(c);
          const int q[4] = {picture[first], picture[first + 4], picture[first + side * 4],
                            picture[first + side * 4 + 4]};
          readback.taps[t][(size_t(j) * kUnitFilterBlocks + size_t(i)) * 4 + size_t(c)] =
              Bits(driver.tap(q, across, up));
        }
      }
    }
  }
  for (float value : ostra::UnitFilterStoreFloats()) readback.stores.push_back(driver.store(value));
  readback.layers = driver.layers;
  return readback;
}

struct Case {
  const char* name;
  Driver driver;
  bool proven;
  int lerp_round;
  bool chroma_bytes;
  const char* why;  // a part of the reason given where not proven
};

const Case kCases[] = {
    {"RoundsToTheNearest",  // llvmpipe on x86-64
     {[](const int q[4], int a, int u) { return BytesTap(q, a, u, 128); }, NearestStore},
     true,
     128,
     true,
     ""},
    {"Cuts",  // llvmpipe on aarch64
     {[](const int q[4], int a, int u) { return BytesTap(q, a, u, 0); }, NearestStore},
     true,
     0,
     true,
     ""},
    {"FloatWeights",  // softpipe
     {[](const int q[4], int a, int u) {
        const float low = Unit(q[0]) + (Unit(q[1]) - Unit(q[0])) * (a / 256.0f);
        const float high = Unit(q[2]) + (Unit(q[3]) - Unit(q[2])) * (a / 256.0f);
        return low + (high - low) * (u / 256.0f);
      },
      NearestStore},
     false,
     0,
     false,
     "half-way"},
    {"KeepsTheFractionBetweenItsTwoLerps",
     {[](const int q[4], int a, int u) {
        if (a == 0 || u == 0) return BytesTap(q, a, u, 128);
        const int low = q[0] * (256 - a) + q[1] * a;  // 16 bits, not rounded to a byte
        const int high = q[2] * (256 - a) + q[3] * a;
        return Unit((low * (256 - u) + high * u + (1 << 15)) >> 16);
      },
      NearestStore},
     true,
     128,
     false,
     ""},
    {"RoundsHalfWayOneWayAcrossAndAnotherUp",
     {[](const int q[4], int a, int u) { return BytesTap(q, a, u, u == 0 ? 128 : 0); },
      NearestStore},
     false,
     128,
     false,
     "half-way"},
    {"StoresHalfUp",
     {[](const int q[4], int a, int u) { return BytesTap(q, a, u, 128); },
      [](float value) { return static_cast<uint8_t>(std::floor(value * 255.0f + 0.5f)); }},
     false,
     128,
     false,
     "store"},
    {"ReadsBytesByDivision",
     {[](const int q[4], int a, int u) {
        const int n = ByteLerp(ByteLerp(q[0], q[1], a, 128), ByteLerp(q[2], q[3], a, 128), u, 128);
        return static_cast<float>(n) / 255.0f;
      },
      NearestStore},
     false,
     0,
     false,
     "byte"},
    {"CannotDrawIntoFourLayers",
     {[](const int q[4], int a, int u) { return BytesTap(q, a, u, 128); }, NearestStore, false},
     false,
     0,
     false,
     "four layers"},
};

class UnitFilterJudgeTest : public ::testing::TestWithParam<Case> {};

TEST_P(UnitFilterJudgeTest, LeanPassesOnlyWhereEveryTapAndStoreIsTheirs) {
  const Case& c = GetParam();
  const UnitFilter filter = ostra::JudgeUnitFilter(Readback(c.driver));
  EXPECT_EQ(filter.proven, c.proven) << filter.why;
  EXPECT_NE(filter.why.find(c.why), std::string::npos) << filter.why;
  if (c.proven) {
    EXPECT_EQ(filter.lerp_round, c.lerp_round);
    EXPECT_EQ(filter.chroma_bytes, c.chroma_bytes);
    EXPECT_EQ(filter.why, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, UnitFilterJudgeTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The drivers above differ from the arithmetic somewhere the calibration looks, or their cases
// would prove nothing: a store rounding half up differs from the nearest-even one on one of the
// calibration's floats, and a division on one of the bytes.
TEST(UnitFilterCalibrationTest, MeetsWhereTheModelsDiffer) {
  int store_differs = 0;
  for (float value : ostra::UnitFilterStoreFloats()) {
    store_differs += std::floor(value * 255.0f + 0.5f) != std::nearbyint(value * 255.0f);
  }
  EXPECT_GT(store_differs, 0);
  int division_differs = 0;
  for (int n = 0; n < 256; ++n) division_differs += Bits(n / 255.0f) != Bits(Unit(n));
  EXPECT_GT(division_differs, 0);
}

TEST(UnitFilterCalibrationTest, NotProvenWithoutAReadback) {
  const UnitFilter filter = ostra::JudgeUnitFilter(UnitFilterReadback{});
  EXPECT_FALSE(filter.proven);
  EXPECT_NE(filter.why.find("did not run"), std::string::npos) << filter.why;
}

}  // namespace
}  // namespace korvo::test
