// The demo's green-screen scene, drawn frame by frame with its true alpha.

#include "tools/korvo-render/demo_clip.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace korvo::render {

namespace {

constexpr double kPi = 3.14159265358979323846;
// One sway of the person takes three seconds.
constexpr double kPeriodFrames = 90.0;

struct Vec {
  double x, y;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(Vec a, double s) { return {a.x * s, a.y * s}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
double Length(Vec a) { return std::sqrt(Dot(a, a)); }

struct Colour {
  double r, g, b;
};
Colour Mix(Colour a, Colour b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Premultiplied colour and coverage of everything in front of the screen, built bottom up.
struct Layer {
  Colour premultiplied{0, 0, 0};
  double alpha = 0.0;
  void Over(Colour colour, double a) {
    if (a <= 0.0) return;
    premultiplied = {colour.r * a + premultiplied.r * (1 - a),
                     colour.g * a + premultiplied.g * (1 - a),
                     colour.b * a + premultiplied.b * (1 - a)};
    alpha = a + alpha * (1 - a);
  }
};

// Signed distance to a rounded box (negative inside).
double RoundedBox(Vec p, Vec centre, Vec half, double radius) {
  const Vec q{std::fabs(p.x - centre.x) - half.x + radius,
              std::fabs(p.y - centre.y) - half.y + radius};
  const Vec outside{std::max(q.x, 0.0), std::max(q.y, 0.0)};
  return Length(outside) + std::min(std::max(q.x, q.y), 0.0) - radius;
}

double DistanceToSegment(Vec p, Vec a, Vec b) {
  const Vec ab = b - a;
  const double t = std::clamp(Dot(p - a, ab) / std::max(Dot(ab, ab), 1e-12), 0.0, 1.0);
  return Length(p - (a + ab * t));
}

// Coverage of a one-pixel box by an edge at signed distance d, blurred over `width` pixels.
double EdgeCoverage(double d, double width) { return std::clamp(0.5 - d / width, 0.0, 1.0); }

// Coverage of a pixel by a line of `width` pixels whose centre line is `d` pixels away.
double LineCoverage(double d, double width) {
  const double lo = std::max(d - width / 2, -0.5);
  const double hi = std::min(d + width / 2, 0.5);
  return std::max(hi - lo, 0.0);
}

uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

struct Strand {
  std::vector<Vec> points;
  double width;   // at the root, in pixels; thins towards the tip
  Vec low, high;  // bounding box, padded
};

// One frame's scene, laid out for its size: where the person and the ball are, and the hair.
struct Scene {
  double w = 0;
  double h = 0;
  double unit = 0;  // the scene is laid out for 360 rows
  Vec head{0, 0};
  double head_radius = 0;
  Vec neck{0, 0};
  Vec torso{0, 0};
  double soft_edge = 0;  // shirt edge blurred by motion and focus
  double spill_depth = 0;
  // The yellow ball, on an ellipse in front of everything.
  Vec ball{0, 0};
  double ball_radius = 0;
  std::vector<Strand> strands;
};

const Colour kScreen{0.16, 0.68, 0.22};
const Colour kShirt{0.20, 0.30, 0.70};
const Colour kSkin{0.85, 0.62, 0.50};
const Colour kHair{0.26, 0.16, 0.10};
const Colour kYellow{1.00, 0.86, 0.12};

// Hair strands: curved from the upper half of the head outwards, swaying with the person.
std::vector<Strand> HairStrands(const Scene& s, double phase) {
  std::vector<Strand> strands;
  constexpr int kStrands = 40;
  for (int i = 0; i < kStrands; ++i) {
    const uint32_t seed = Hash(static_cast<uint32_t>(i) * 2654435761U + 17U);
    const double jitter = (seed & 0xFFFF) / 65535.0;
    const double angle = kPi * (1.08 + 0.84 * (i + jitter) / kStrands);  // upper arc
    const double length = s.h * (0.05 + 0.07 * ((seed >> 16) & 0xFF) / 255.0);
    const double bend = 0.5 * std::sin(phase + i * 0.7) + ((seed >> 24) / 255.0 - 0.5) * 0.6;
    Strand strand;
    strand.width = (0.35 + 0.55 * ((seed >> 8) & 0xFF) / 255.0) * s.unit;
    const Vec root = s.head + Vec{std::cos(angle), std::sin(angle)} * (s.head_radius * 0.97);
    constexpr int kSegments = 8;
    for (int k = 0; k <= kSegments; ++k) {
      const double t = static_cast<double>(k) / kSegments;
      const double a = angle + bend * t * t;
      strand.points.push_back(root + Vec{std::cos(a), std::sin(a)} * (length * t));
    }
    strand.low = strand.high = strand.points[0];
    for (const Vec& p : strand.points) {
      strand.low = {std::min(strand.low.x, p.x), std::min(strand.low.y, p.y)};
      strand.high = {std::max(strand.high.x, p.x), std::max(strand.high.y, p.y)};
    }
    strand.low = strand.low - Vec{2, 2};
    strand.high = strand.high + Vec{2, 2};
    strands.push_back(strand);
  }
  return strands;
}

Scene LayOut(int index, int width, int height) {
  Scene s;
  s.w = width;
  s.h = height;
  s.unit = s.h / 360.0;
  const double phase = 2 * kPi * index / kPeriodFrames;
  const double body_x = s.w * 0.42 + s.w * 0.10 * std::sin(phase);
  s.head = {body_x + 6 * s.unit * std::sin(phase * 2), s.h * 0.33};
  s.head_radius = s.h * 0.12;
  s.neck = {body_x, s.h * 0.47};
  s.torso = {body_x, s.h * 0.80};
  s.soft_edge = 4.0 * s.unit;
  s.spill_depth = 10.0 * s.unit;
  s.ball = {s.w * 0.70 + s.w * 0.16 * std::cos(phase), s.h * 0.62 + s.h * 0.18 * std::sin(phase)};
  s.ball_radius = s.h * 0.085;
  s.strands = HairStrands(s, phase);
  return s;
}

// The fraction of pixel `p` the strands leave open; they cover a fraction each.
double OpenBetweenStrands(const Scene& s, Vec p) {
  double open = 1.0;
  for (const Strand& strand : s.strands) {
    if (p.x < strand.low.x || p.x > strand.high.x || p.y < strand.low.y || p.y > strand.high.y) {
      continue;
    }
    double coverage = 0.0;
    const size_t n = strand.points.size() - 1;
    for (size_t k = 0; k < n; ++k) {
      const double taper = 1.0 - 0.6 * static_cast<double>(k) / n;
      const double d = DistanceToSegment(p, strand.points[k], strand.points[k + 1]);
      coverage = std::max(coverage, LineCoverage(d, strand.width * taper));
    }
    open *= 1.0 - coverage;
  }
  return open;
}

// The person and the ball at pixel `p`, over the screen's `background` colour there.
Layer Foreground(const Scene& s, Vec p, Colour background) {
  const double w = s.w;
  const double h = s.h;
  Layer layer;
  // Shirt and neck, their spill fading in from the outline.
  const double torso_d = RoundedBox(p, s.torso, {h * 0.21, h * 0.30}, h * 0.10);
  const double torso_a = EdgeCoverage(torso_d, s.soft_edge);
  if (torso_a > 0) {
    const double spill = 0.30 * std::clamp(1.0 + torso_d / s.spill_depth, 0.0, 1.0);
    const double fold = 0.9 + 0.1 * std::sin(p.y / h * 20.0 + p.x / w * 3.0);
    const Colour cloth{kShirt.r * fold, kShirt.g * fold, kShirt.b * fold};
    layer.Over(Mix(cloth, background, spill), torso_a);
  }
  const double neck_d = RoundedBox(p, s.neck, {h * 0.045, h * 0.06}, h * 0.02);
  const double neck_a = EdgeCoverage(neck_d, 1.0);
  if (neck_a > 0) {
    const double spill = 0.25 * std::clamp(1.0 + neck_d / s.spill_depth, 0.0, 1.0);
    layer.Over(Mix(kSkin, background, spill), neck_a);
  }
  // Head: a crisp edge, dark hair over its upper part.
  const double head_d = Length(p - s.head) - s.head_radius;
  const double head_a = EdgeCoverage(head_d, 1.0);
  if (head_a > 0) {
    const double hairline = s.head.y - s.head_radius * 0.25 + 4 * s.unit * std::sin(p.x / w * 40);
    const double hair_t = std::clamp((hairline - p.y) / (3 * s.unit) + 0.5, 0.0, 1.0);
    const double spill = 0.25 * std::clamp(1.0 + head_d / s.spill_depth, 0.0, 1.0);
    layer.Over(Mix(Mix(kSkin, kHair, hair_t), background, spill), head_a);
  }
  // Strands: they carry the most spill.
  const double open = OpenBetweenStrands(s, p);
  if (open < 1.0) layer.Over(Mix(kHair, background, 0.35), 1.0 - open);
  // The ball, shaded from above.
  const double ball_d = Length(p - s.ball) - s.ball_radius;
  const double ball_a = EdgeCoverage(ball_d, 1.0);
  if (ball_a > 0) {
    const double light = 1.0 - 0.25 * std::clamp((p.y - s.ball.y) / s.ball_radius, 0.0, 1.0);
    layer.Over({kYellow.r * light, kYellow.g * light, kYellow.b * light}, ball_a);
  }
  return layer;
}

}  // namespace

void DemoClip::Render(int index, RgbaImage* picture, Matte* truth) const {
  const Scene scene = LayOut(index, width_, height_);
  const double w = scene.w;
  const double h = scene.h;
  *picture = RgbaImage(width_, height_);
  *truth = Matte(width_, height_);
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      const Vec p{x + 0.5, y + 0.5};
      // The screen: brighter at the top, a soft fold across it.
      const double shade = 1.06 - 0.14 * (p.y / h) + 0.03 * std::sin(p.x / w * 7.0 + 1.3);
      const Colour background{kScreen.r * shade, kScreen.g * shade, kScreen.b * shade};
      const Layer layer = Foreground(scene, p, background);

      // Camera: foreground over the screen, plus a little sensor noise.
      const double keep = 1.0 - layer.alpha;
      const uint32_t noise_seed =
          Hash(static_cast<uint32_t>(x) * 73856093U ^ static_cast<uint32_t>(y) * 19349663U ^
               static_cast<uint32_t>(index) * 83492791U);
      const double noise = ((noise_seed & 0xFF) / 255.0 - 0.5) * (3.0 / 255.0);
      const Colour camera{layer.premultiplied.r + background.r * keep + noise,
                          layer.premultiplied.g + background.g * keep + noise,
                          layer.premultiplied.b + background.b * keep + noise};
      uint8_t* out = picture->At(x, y);
      out[0] = static_cast<uint8_t>(std::lround(std::clamp(camera.r, 0.0, 1.0) * 255));
      out[1] = static_cast<uint8_t>(std::lround(std::clamp(camera.g, 0.0, 1.0) * 255));
      out[2] = static_cast<uint8_t>(std::lround(std::clamp(camera.b, 0.0, 1.0) * 255));
      out[3] = 255;
      truth->At(x, y) = static_cast<float>(layer.alpha);
    }
  }
}

}  // namespace korvo::render
