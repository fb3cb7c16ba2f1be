// Tests of the geodesic segmentation classes: weights and four-pass distances
// against plain references written here (the passes spelled out one by one, a
// Dijkstra search where four passes are exact and as a lower bound elsewhere),
// the ratio and top-tenth values, the worked examples and the edge cases
// (tiny images, barriers, invalid modes, missing images).

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <new>
#include <queue>
#include <random>
#include <utility>
#include <vector>

#include "softedge/geo_seg.h"

namespace {

constexpr unsigned kFar = 100000000u;
constexpr unsigned char kPadByte = 0xA5;
constexpr unsigned kPadDist = 0xDEADBEEFu;
constexpr float kPadFloat = -7.25f;

// ---------------------------------------------------------------------------
// Inputs
// ---------------------------------------------------------------------------

// An interleaved colour image with pixelStep bytes per pixel (bytes beyond the
// third hold junk that must not be read into any result) and padded rows.
struct Image {
  int W = 0, H = 0, pixelStep = 3, step = 0;
  std::vector<unsigned char> buf;
  const unsigned char* data() const { return buf.data(); }
  const unsigned char* px(int x, int y) const { return buf.data() + y * step + x * pixelStep; }
  unsigned char* px(int x, int y) { return buf.data() + y * step + x * pixelStep; }
};

enum class Content { Noise, Uniform, Blocky };

// Blocky: 6 x 6 blocks of random colours with a little noise, so most edges are
// cheap and block edges very dear (distances spread over a wide range).
Image make_image(int W, int H, int pixelStep, int rowPad, Content content, std::mt19937& rng) {
  Image im;
  im.W = W;
  im.H = H;
  im.pixelStep = pixelStep;
  im.step = W * pixelStep + rowPad;
  im.buf.assign(static_cast<size_t>(std::max(1, im.step * H)), kPadByte);
  std::uniform_int_distribution<int> byte(0, 255), small(0, 3);
  std::vector<int> blockColour(3 * ((W / 6 + 1) * (H / 6 + 1)));
  for (int& c : blockColour) c = byte(rng);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      unsigned char* p = im.px(x, y);
      for (int c = 0; c < pixelStep; ++c) p[c] = static_cast<unsigned char>(byte(rng));
      for (int c = 0; c < 3; ++c) {
        if (content == Content::Uniform) p[c] = static_cast<unsigned char>(40 + 50 * c);
        if (content == Content::Blocky) {
          const int b = (y / 6) * (W / 6 + 1) + x / 6;
          p[c] = static_cast<unsigned char>(std::min(255, blockColour[3 * b + c] + small(rng)));
        }
      }
    }
  return im;
}

// A label plane with padded rows.
struct Labels {
  int W = 0, H = 0, step = 0;
  std::vector<unsigned char> buf;
  const unsigned char* data() const { return buf.data(); }
  unsigned char at(int x, int y) const { return buf[y * step + x]; }
  unsigned char& at(int x, int y) { return buf[y * step + x]; }
};

Labels make_labels(int W, int H, int rowPad) {
  Labels l;
  l.W = W;
  l.H = H;
  l.step = W + rowPad;
  l.buf.assign(static_cast<size_t>(std::max(1, l.step * H)), 0);
  for (int y = 0; y < H; ++y)
    for (int x = W; x < l.step; ++x) l.buf[y * l.step + x] = kPadByte;
  return l;
}

// Every pixel gets label 1, 2 or 3 with the given per-mille chances, else 0.
Labels random_labels(int W, int H, int rowPad, int p1, int p2, int p3, std::mt19937& rng) {
  Labels l = make_labels(W, H, rowPad);
  std::uniform_int_distribution<int> u(0, 999);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int r = u(rng);
      l.at(x, y) = r < p1 ? 1 : r < p1 + p2 ? 2 : r < p1 + p2 + p3 ? 3 : 0;
    }
  return l;
}

int colour_sq(const Image& im, int x0, int y0, int x1, int y1) {
  int s = 0;
  for (int c = 0; c < 3; ++c) {
    const int d = im.px(x0, y0)[c] - im.px(x1, y1)[c];
    s += d * d;
  }
  return s;
}

bool inside(int x, int y, int W, int H) { return x >= 0 && y >= 0 && x < W && y < H; }

// A strided output map: W x H values inside rows of W + pad, the padding holding
// a marker that the code under test must leave alone.
template <typename T>
struct OutMap {
  int W, H, stride;
  std::vector<T> buf;
  OutMap(int w, int h, int pad, T marker)
      : W(w), H(h), stride(w + pad), buf(static_cast<size_t>(std::max(1, (w + pad) * h)), marker) {}
  T* data() { return buf.data(); }
  T at(int x, int y) const { return buf[y * stride + x]; }
  bool padding_is(T marker) const {
    for (int y = 0; y < H; ++y)
      for (int x = W; x < stride; ++x)
        if (!(buf[y * stride + x] == marker)) return false;
    return true;
  }
};

// ---------------------------------------------------------------------------
// References: four-neighbour
// ---------------------------------------------------------------------------

// Slots left, upper, right, lower: squared colour difference across the edge,
// limited to 65535, 0 -> 1 (so every border slot is 1).
std::vector<unsigned> ref_weights4(const Image& im) {
  const int W = im.W, H = im.H;
  std::vector<unsigned> w(4 * static_cast<size_t>(W) * H);
  const int nx[4] = {-1, 0, 1, 0}, ny[4] = {0, -1, 0, 1};
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int k = 0; k < 4; ++k) {
        const int sq = inside(x + nx[k], y + ny[k], W, H) ? colour_sq(im, x, y, x + nx[k], y + ny[k]) : 0;
        w[4 * (y * W + x) + k] = sq == 0 ? 1u : static_cast<unsigned>(std::min(sq, 65535));
      }
  return w;
}

// The four passes of the four-neighbour sweep, written out one by one.
std::vector<unsigned> ref_sweep4(const std::vector<unsigned>& w, const Labels& lab, unsigned char seed) {
  const int W = lab.W, H = lab.H;
  std::vector<unsigned> d(static_cast<size_t>(W) * H, kFar);
  auto visit = [&](int x, int y, int ax, int ay, int aSlot, int bx, int by, int bSlot) {
    unsigned& v = d[y * W + x];
    if (lab.at(x, y) == seed) {
      v = 0;
      return;
    }
    v = std::min({v, d[ay * W + ax] + w[4 * (y * W + x) + aSlot], d[by * W + bx] + w[4 * (y * W + x) + bSlot]});
  };
  for (int y = 1; y <= H - 1; ++y)
    for (int x = 1; x <= W - 1; ++x) visit(x, y, x - 1, y, 0, x, y - 1, 1);
  for (int y = H - 2; y >= 0; --y)
    for (int x = W - 2; x >= 0; --x) visit(x, y, x + 1, y, 2, x, y + 1, 3);
  for (int y = 1; y <= H - 1; ++y)
    for (int x = W - 2; x >= 0; --x) visit(x, y, x + 1, y, 2, x, y - 1, 1);
  for (int y = H - 2; y >= 0; --y)
    for (int x = 1; x <= W - 1; ++x) visit(x, y, x - 1, y, 0, x, y + 1, 3);
  return d;
}

// Shortest paths from every seed over a graph of the W x H pixels; blocked
// pixels are neither entered nor left and keep kFar.
using Edges = std::function<void(int, int, const std::function<void(int, int, unsigned)>&)>;
std::vector<unsigned> dijkstra(int W, int H, const std::function<bool(int, int)>& isSeed,
                               const std::function<bool(int, int)>& blocked, const Edges& edges) {
  std::vector<unsigned long long> best(static_cast<size_t>(W) * H, ULLONG_MAX);
  using Item = std::pair<unsigned long long, int>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (isSeed(x, y)) {
        best[y * W + x] = 0;
        q.push({0, y * W + x});
      }
  while (!q.empty()) {
    const auto [dv, i] = q.top();
    q.pop();
    if (dv != best[i]) continue;
    edges(i % W, i / W, [&](int nx, int ny, unsigned wt) {
      if (blocked(nx, ny) || isSeed(nx, ny)) return;
      const int j = ny * W + nx;
      if (dv + wt < best[j]) {
        best[j] = dv + wt;
        q.push({best[j], j});
      }
    });
  }
  std::vector<unsigned> out(best.size());
  for (size_t i = 0; i < best.size(); ++i) out[i] = best[i] == ULLONG_MAX ? kFar : static_cast<unsigned>(best[i]);
  return out;
}

std::vector<unsigned> dijkstra4(const std::vector<unsigned>& w, const Labels& lab, unsigned char seed) {
  const int W = lab.W, H = lab.H;
  const int nx[4] = {-1, 0, 1, 0}, ny[4] = {0, -1, 0, 1};
  return dijkstra(
      W, H, [&](int x, int y) { return lab.at(x, y) == seed; }, [](int, int) { return false; },
      [&](int x, int y, const std::function<void(int, int, unsigned)>& f) {
        for (int k = 0; k < 4; ++k)
          if (inside(x + nx[k], y + ny[k], W, H)) f(x + nx[k], y + ny[k], w[4 * (y * W + x) + k]);
      });
}

std::vector<unsigned> get_dist(GeoSeg& g, const Labels& lab, unsigned char seed) {
  OutMap<unsigned> out(lab.W, lab.H, 0, kPadDist);
  EXPECT_EQ(g.GetDist(lab.data(), lab.step, out.data(), out.stride, seed), 0);
  return out.buf;
}

// ---------------------------------------------------------------------------
// References: twenty-four-neighbour
// ---------------------------------------------------------------------------

// Slot k of the 5 x 5 window in raster order without its centre.
struct Offset {
  int dx, dy;
};
std::vector<Offset> window_slots() {
  std::vector<Offset> s;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx)
      if (dx != 0 || dy != 0) s.push_back({dx, dy});
  return s;
}
const std::vector<Offset> kSlot = window_slots();

int trunc_sat(float v) {
  if (v != v) return 0;
  if (v >= 2147483648.0f) return INT_MAX;
  if (v < -2147483648.0f) return INT_MIN;
  return static_cast<int>(v);
}

// Weights of the 24-neighbour graph; slots 12-23 whose neighbour lies outside
// the image hold 1.
std::vector<unsigned short> ref_weights24(const Image& im) {
  const int W = im.W, H = im.H;
  const size_t n = static_cast<size_t>(W) * H;
  std::vector<float> val(12 * n);
  double sum = 0.0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int k = 0; k < 12; ++k) {
        const int nx = x + kSlot[k].dx, ny = y + kSlot[k].dy;
        const float v = inside(nx, ny, W, H) ? static_cast<float>(colour_sq(im, x, y, nx, ny)) : 0.0f;
        val[12 * (y * W + x) + k] = v;
        sum += v;
      }
  const float scale = static_cast<float>(128.0 / (sum / (12.0 * W * H)));
  std::vector<unsigned short> w(24 * n, 1);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int k = 0; k < 12; ++k) {
        int t = trunc_sat(scale * val[12 * (y * W + x) + k]);
        if (t > 65535) t = 65535;
        if (t == 0) t = 1;
        w[24 * (y * W + x) + k] = static_cast<unsigned short>(t);
        const int nx = x + kSlot[k].dx, ny = y + kSlot[k].dy;
        if (inside(nx, ny, W, H)) w[24 * (ny * W + nx) + 23 - k] = static_cast<unsigned short>(t);
      }
  return w;
}

// The four passes of the 24-neighbour sweep over a padded map, written out one
// by one with the slot lists of each pass.
std::vector<unsigned> ref_sweep24(const std::vector<unsigned short>& w, const Labels& lab, unsigned char seed) {
  const int W = lab.W, H = lab.H, P = W + 4;
  std::vector<unsigned> pad(static_cast<size_t>(P) * (H + 4), kFar);
  auto cell = [&](int x, int y) -> unsigned& { return pad[(y + 2) * P + x + 2]; };
  auto visit = [&](int x, int y, const std::vector<int>& slots) {
    unsigned& v = cell(x, y);
    const unsigned char l = lab.at(x, y);
    if (l == seed) {
      v = 0;
    } else if (l != 0) {
      v = kFar;
    } else {
      for (int k : slots) v = std::min(v, cell(x + kSlot[k].dx, y + kSlot[k].dy) + w[24 * (y * W + x) + k]);
    }
  };
  std::vector<int> s1, s2, s3, s4;
  for (int k = 0; k <= 11; ++k) s1.push_back(k);
  for (int k = 12; k <= 23; ++k) s2.push_back(k);
  for (int k = 0; k <= 9; ++k) s3.push_back(k);
  s3.push_back(12);
  s3.push_back(13);
  s4.push_back(10);
  s4.push_back(11);
  for (int k = 14; k <= 23; ++k) s4.push_back(k);
  for (int y = 2; y <= H - 1; ++y)
    for (int x = 2; x <= W - 1; ++x) visit(x, y, s1);
  for (int y = H - 3; y >= 0; --y)
    for (int x = W - 3; x >= 0; --x) visit(x, y, s2);
  for (int y = 2; y <= H - 1; ++y)
    for (int x = W - 3; x >= 0; --x) visit(x, y, s3);
  for (int y = H - 3; y >= 0; --y)
    for (int x = 2; x <= W - 1; ++x) visit(x, y, s4);
  std::vector<unsigned> d(static_cast<size_t>(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) d[y * W + x] = cell(x, y);
  return d;
}

// Pixels of labels other than 0 and the seed are impassable.
std::vector<unsigned> dijkstra24(const std::vector<unsigned short>& w, const Labels& lab, unsigned char seed) {
  const int W = lab.W, H = lab.H;
  return dijkstra(
      W, H, [&](int x, int y) { return lab.at(x, y) == seed; },
      [&](int x, int y) { return lab.at(x, y) != 0 && lab.at(x, y) != seed; },
      [&](int x, int y, const std::function<void(int, int, unsigned)>& f) {
        for (int k = 0; k < 24; ++k) {
          const int nx = x + kSlot[k].dx, ny = y + kSlot[k].dy;
          if (inside(nx, ny, W, H)) f(nx, ny, w[24 * (y * W + x) + k]);
        }
      });
}

// The normalising distance of modes 1 and 2, counted literally: one counter
// per bin of 8 up to the largest distance, walked down from the top until a
// tenth of the pixels is reached; T = 8 * (f - 1), where a walk that ends
// below bin 0 gives 0.
unsigned ref_threshold(const std::vector<unsigned>& d) {
  const unsigned M = *std::max_element(d.begin(), d.end());
  std::vector<int> counter((M >> 3) + 1, 0);
  for (unsigned v : d) ++counter[v >> 3];
  int g = static_cast<int>(d.size()) / 10;
  long long f = M >> 3;
  while (g > 0) {
    g -= counter[f];
    f -= 1;
  }
  return f < 0 ? 0u : static_cast<unsigned>(8 * f);
}

std::vector<float> ref_ratio(const std::vector<unsigned>& d1, const std::vector<unsigned>& d2) {
  std::vector<float> p(d1.size());
  for (size_t i = 0; i < p.size(); ++i) {
    const float a = static_cast<float>(d1[i]);
    p[i] = a / (a + static_cast<float>(d2[i]));
  }
  return p;
}

std::vector<float> ref_one_sided(const std::vector<unsigned>& d, int mode) {
  const unsigned T = ref_threshold(d);
  const float s = 1.0f / static_cast<float>(T + 1);
  std::vector<float> p(d.size());
  for (size_t i = 0; i < p.size(); ++i) {
    const float v = static_cast<float>(std::min(d[i], T));
    p[i] = mode == 2 ? std::fma(-s, v, 1.0f) : s * v;
  }
  return p;
}

std::vector<unsigned> get_dist(GeoSegN24& g, const Labels& lab, unsigned char seed) {
  OutMap<unsigned> out(lab.W, lab.H, 0, kPadDist);
  EXPECT_EQ(g.GetDist(lab.data(), lab.step, out.data(), out.stride, seed), 0);
  return out.buf;
}

// Compares a strided float map with a packed reference, bit for bit.
void expect_floats(const OutMap<float>& out, const std::vector<float>& ref) {
  for (int y = 0; y < out.H; ++y)
    for (int x = 0; x < out.W; ++x) ASSERT_EQ(out.at(x, y), ref[y * out.W + x]) << "pixel (" << x << ", " << y << ")";
  EXPECT_TRUE(out.padding_is(kPadFloat));
}

struct Shape {
  int W, H, pixelStep, rowPad;
};

// ===========================================================================
// Distances of both classes against the plain passes and shortest paths
// ===========================================================================

// What the distance tests need of each class: its set-up, the reference weights,
// the reference passes and shortest paths, and the width of the border that no
// pass starts a path from.
struct FourNeighbours {
  using Geo = GeoSeg;
  static constexpr int kBorder = 1;
  static int set(Geo& g, const Image& im) { return g.SetImage(im.data(), im.W, im.H, im.step, im.pixelStep); }
  static std::vector<unsigned> weights(const Image& im) { return ref_weights4(im); }
  static std::vector<unsigned> sweep(const std::vector<unsigned>& w, const Labels& l, unsigned char v) {
    return ref_sweep4(w, l, v);
  }
  static std::vector<unsigned> shortest(const std::vector<unsigned>& w, const Labels& l, unsigned char v) {
    return dijkstra4(w, l, v);
  }
};

struct TwentyFourNeighbours {
  using Geo = GeoSegN24;
  static constexpr int kBorder = 2;
  static int set(Geo& g, const Image& im) { return g.SetImage(im.data(), im.W, im.H, im.step, im.pixelStep, nullptr); }
  static std::vector<unsigned short> weights(const Image& im) { return ref_weights24(im); }
  static std::vector<unsigned> sweep(const std::vector<unsigned short>& w, const Labels& l, unsigned char v) {
    return ref_sweep24(w, l, v);
  }
  static std::vector<unsigned> shortest(const std::vector<unsigned short>& w, const Labels& l, unsigned char v) {
    return dijkstra24(w, l, v);
  }
};

// A geodesic object set up on a fresh image, a label plane of its size (all
// 0, padded rows) and the reference weights of the image.
template <typename Kind>
class Loaded : public testing::Test {
 protected:
  void Load(int W, int H, Content c, int pixelStep = 3, int rowPad = 0) {
    im = make_image(W, H, pixelStep, rowPad, c, rng);
    ASSERT_EQ(Kind::set(g, im), 0);
    lab = make_labels(W, H, 1);
    w = Kind::weights(im);
  }
  std::mt19937 rng{2024};
  typename Kind::Geo g;
  Image im;
  Labels lab;
  decltype(Kind::weights(std::declval<const Image&>())) w;
};

class GeoSegTest : public Loaded<FourNeighbours> {};
class GeoSegN24Test : public Loaded<TwentyFourNeighbours> {};

template <typename T>
class GeoDistanceTest : public testing::Test {};
using GeoKinds = testing::Types<FourNeighbours, TwentyFourNeighbours>;
TYPED_TEST_SUITE(GeoDistanceTest, GeoKinds);

TYPED_TEST(GeoDistanceTest, MatchThePasses) {
  const Shape shapes[] = {{1, 1, 3, 0}, {1, 6, 3, 1}, {6, 1, 3, 0}, {2, 2, 4, 0}, {2, 6, 3, 2},   {3, 3, 3, 0},
                          {3, 8, 4, 0}, {8, 3, 3, 2}, {4, 4, 3, 0}, {5, 7, 3, 1}, {23, 16, 4, 0}, {31, 17, 3, 1}};
  std::mt19937 rng(5);
  for (const Shape& s : shapes)
    for (Content c : {Content::Noise, Content::Blocky}) {
      SCOPED_TRACE(testing::Message() << s.W << "x" << s.H);
      const Image im = make_image(s.W, s.H, s.pixelStep, s.rowPad, c, rng);
      typename TypeParam::Geo g;
      ASSERT_EQ(TypeParam::set(g, im), 0);
      const auto w = TypeParam::weights(im);
      // No seeds, sparse seeds among other labels, dense seeds.
      const int chances[][3] = {{0, 0, 0}, {20, 20, 100}, {300, 100, 50}};
      for (const auto& ch : chances) {
        const Labels lab = random_labels(s.W, s.H, 2, ch[0], ch[1], ch[2], rng);
        for (unsigned char seed : {1, 3, 0}) {
          OutMap<unsigned> out(s.W, s.H, 3, kPadDist);
          ASSERT_EQ(g.GetDist(lab.data(), lab.step, out.data(), out.stride, seed), 0);
          const std::vector<unsigned> ref = TypeParam::sweep(w, lab, seed);
          for (int y = 0; y < s.H; ++y)
            for (int x = 0; x < s.W; ++x) ASSERT_EQ(out.at(x, y), ref[y * s.W + x]) << x << "," << y;
          EXPECT_TRUE(out.padding_is(kPadDist));
        }
      }
    }
}

TYPED_TEST(GeoDistanceTest, ExactOnUniformImageWithInnerSeeds) {
  // Equal weights make every shortest path a monotone staircase that one of
  // the four passes follows, as long as the seeds lie off the border that the
  // passes visit last or not at all.
  constexpr int W = 14, H = 11, B = TypeParam::kBorder;
  std::mt19937 rng(6);
  const Image im = make_image(W, H, 3, 0, Content::Uniform, rng);
  typename TypeParam::Geo g;
  ASSERT_EQ(TypeParam::set(g, im), 0);
  const auto w = TypeParam::weights(im);
  std::uniform_int_distribution<int> ux(B, W - 1 - B), uy(B, H - 1 - B);
  for (int trial = 0; trial < 5; ++trial) {
    Labels lab = make_labels(W, H, 0);
    for (int i = 0; i <= trial; ++i) lab.at(ux(rng), uy(rng)) = 2;
    EXPECT_EQ(get_dist(g, lab, 2), TypeParam::shortest(w, lab, 2));
  }
}

TYPED_TEST(GeoDistanceTest, NeverBelowTheShortestPath) {
  // Every distance the passes find is the length of a real path.
  std::mt19937 rng(7);
  for (int trial = 0; trial < 6; ++trial) {
    const int W = 4 + trial * 3, H = 3 + trial * 2;
    const Image im = make_image(W, H, 3, 1, trial % 2 ? Content::Blocky : Content::Noise, rng);
    typename TypeParam::Geo g;
    ASSERT_EQ(TypeParam::set(g, im), 0);
    const Labels lab = random_labels(W, H, 0, 30, 60, 60, rng);
    const std::vector<unsigned> d = get_dist(g, lab, 1), best = TypeParam::shortest(TypeParam::weights(im), lab, 1);
    for (size_t i = 0; i < d.size(); ++i) ASSERT_GE(d[i], best[i]) << i;
  }
}

// ===========================================================================
// GeoSeg
// ===========================================================================

TEST_F(GeoSegTest, WeightsMatchReference) {
  const Shape shapes[] = {{1, 1, 3, 0}, {1, 5, 3, 2}, {5, 1, 4, 0}, {2, 2, 3, 1}, {7, 5, 3, 3}, {16, 9, 4, 0}};
  for (const Shape& s : shapes) {
    SCOPED_TRACE(testing::Message() << s.W << "x" << s.H << " pixelStep " << s.pixelStep);
    for (Content c : {Content::Noise, Content::Uniform, Content::Blocky}) {
      Load(s.W, s.H, c, s.pixelStep, s.rowPad);
      EXPECT_EQ(g.width, s.W);
      EXPECT_EQ(g.height, s.H);
      EXPECT_EQ(g.weight_stride, s.W);
      ASSERT_NE(g.dist, nullptr);
      EXPECT_EQ(std::vector<unsigned>(g.weights, g.weights + w.size()), w);
    }
  }
}

TEST_F(GeoSegTest, WeightLimits) {
  // Two pixels that differ by 255 in every byte, then two identical ones.
  im = make_image(2, 2, 3, 0, Content::Uniform, rng);
  for (int c = 0; c < 3; ++c) {
    im.px(0, 0)[c] = 0;
    im.px(1, 0)[c] = 255;
    im.px(0, 1)[c] = 9;
    im.px(1, 1)[c] = 9;
  }
  ASSERT_EQ(g.SetImage(im.data(), 2, 2, im.step, 3), 0);
  const unsigned* slot = g.weights;  // slots left, upper, right, lower of each pixel
  EXPECT_EQ(slot[2], 65535u);        // (0,0) -> right
  EXPECT_EQ(slot[4 + 0], 65535u);    // (1,0) -> left, the same edge
  EXPECT_EQ(slot[8 + 2], 1u);        // (0,1) -> right: identical colours
  EXPECT_EQ(slot[12 + 0], 1u);       // (1,1) -> left
  EXPECT_EQ(slot[0], 1u);            // border slots
  EXPECT_EQ(slot[1], 1u);
  EXPECT_EQ(slot[12 + 2], 1u);
  EXPECT_EQ(slot[12 + 3], 1u);
  EXPECT_EQ(slot[3], 9u * 9u * 3u);  // (0,0) -> lower: 3 x 9^2
  EXPECT_EQ(slot[8 + 1], 9u * 9u * 3u);
}

TEST_F(GeoSegTest, WithoutImageWritesNothing) {
  EXPECT_EQ(g.weights, nullptr);
  EXPECT_EQ(g.dist, nullptr);
  EXPECT_EQ(g.width, 0);
  EXPECT_EQ(g.height, 0);
  EXPECT_EQ(g.weight_stride, 0);
  lab = make_labels(3, 3, 0);
  OutMap<unsigned> d(3, 3, 0, kPadDist);
  OutMap<float> p(3, 3, 0, kPadFloat);
  EXPECT_EQ(g.GetDist(lab.data(), lab.step, d.data(), d.stride, 1), 0);
  EXPECT_EQ(g.GetProb(lab.data(), lab.step, p.data(), p.stride), 0);
  EXPECT_TRUE(std::all_of(d.buf.begin(), d.buf.end(), [](unsigned v) { return v == kPadDist; }));
  EXPECT_TRUE(std::all_of(p.buf.begin(), p.buf.end(), [](float v) { return v == kPadFloat; }));

  // A null image drops the arrays of the earlier image but keeps its size.
  Load(4, 3, Content::Noise);
  EXPECT_EQ(g.SetImage(nullptr, 8, 8, 24, 3), -1);
  EXPECT_EQ(g.weights, nullptr);
  EXPECT_EQ(g.dist, nullptr);
  EXPECT_EQ(g.width, 4);
  EXPECT_EQ(g.height, 3);
  EXPECT_EQ(g.GetDist(lab.data(), lab.step, d.data(), d.stride, 1), 0);
  EXPECT_EQ(g.GetProb(lab.data(), lab.step, p.data(), p.stride), 0);
  EXPECT_TRUE(std::all_of(d.buf.begin(), d.buf.end(), [](unsigned v) { return v == kPadDist; }));
  EXPECT_TRUE(std::all_of(p.buf.begin(), p.buf.end(), [](float v) { return v == kPadFloat; }));
}

TEST_F(GeoSegTest, FailedAllocationLeavesNoArrays) {
  // A negative size is an allocation failure; the earlier arrays are gone.
  Load(4, 3, Content::Noise);
  std::vector<unsigned char> img(64, 0);
  EXPECT_THROW(g.SetImage(img.data(), -5, 3, 16, 3), std::bad_alloc);
  EXPECT_EQ(g.weights, nullptr);
  EXPECT_EQ(g.dist, nullptr);
  OutMap<unsigned> d(4, 3, 0, kPadDist);
  EXPECT_EQ(g.GetDist(lab.data(), lab.step, d.data(), d.stride, 1), 0);
  EXPECT_TRUE(std::all_of(d.buf.begin(), d.buf.end(), [](unsigned v) { return v == kPadDist; }));
}

TEST_F(GeoSegTest, TwoByTwoWithTopLeftSeed) {
  Load(2, 2, Content::Noise);
  lab.at(0, 0) = 1;
  const std::vector<unsigned> d = get_dist(g, lab, 1);
  EXPECT_EQ(d[0], 0u);            // made 0 in pass 2
  EXPECT_EQ(d[2], w[4 * 2 + 1]);  // bottom-left: its upper edge, pass 3
  EXPECT_EQ(d[1], w[4 * 1 + 0]);  // top-right: its left edge, pass 4
  EXPECT_EQ(d[3], kFar);          // bottom-right: only pass 1, too early
}

TEST_F(GeoSegTest, ProbMatchesReference) {
  const Shape shapes[] = {{1, 4, 3, 0}, {2, 2, 3, 0}, {9, 7, 4, 2}, {24, 15, 3, 1}};
  for (const Shape& s : shapes) {
    SCOPED_TRACE(testing::Message() << s.W << "x" << s.H);
    Load(s.W, s.H, Content::Noise, s.pixelStep, s.rowPad);
    lab = random_labels(s.W, s.H, 1, 40, 40, 40, rng);
    OutMap<float> p(s.W, s.H, 2, kPadFloat);
    ASSERT_EQ(g.GetProb(lab.data(), lab.step, p.data(), p.stride), 0);
    const std::vector<float> ref = ref_ratio(ref_sweep4(w, lab, 1), ref_sweep4(w, lab, 2));
    expect_floats(p, ref);
    // Inner seeds are visited: 0 on label 1, 1 on label 2.
    for (int y = 1; y + 1 < s.H; ++y)
      for (int x = 1; x + 1 < s.W; ++x) {
        if (lab.at(x, y) == 1) {
          EXPECT_EQ(p.at(x, y), 0.0f);
        } else if (lab.at(x, y) == 2) {
          EXPECT_EQ(p.at(x, y), 1.0f);
        }
      }
  }
}

TEST_F(GeoSegTest, OtherLabelsPassDistancesOn) {
  // A label-3 pixel between the seeds gives the same values as an unlabelled one.
  Load(8, 5, Content::Noise);
  lab.at(1, 2) = 1;
  lab.at(6, 2) = 2;
  OutMap<float> plain(8, 5, 0, kPadFloat), marked(8, 5, 0, kPadFloat);
  ASSERT_EQ(g.GetProb(lab.data(), lab.step, plain.data(), plain.stride), 0);
  for (int y = 0; y < 5; ++y) lab.at(3, y) = 3;
  ASSERT_EQ(g.GetProb(lab.data(), lab.step, marked.data(), marked.stride), 0);
  EXPECT_EQ(marked.buf, plain.buf);
  EXPECT_GT(marked.at(3, 2), 0.0f);
  EXPECT_LT(marked.at(3, 2), 1.0f);
}

TEST_F(GeoSegTest, SideOfOneVisitsNothing) {
  for (const auto& [W, H] : {std::pair<int, int>{1, 6}, {6, 1}, {1, 1}}) {
    Load(W, H, Content::Noise);
    lab.at(0, 0) = 1;
    lab.at(W - 1, H - 1) = 2;
    const std::vector<unsigned> d = get_dist(g, lab, 1);
    EXPECT_TRUE(std::all_of(d.begin(), d.end(), [](unsigned v) { return v == kFar; }));
    OutMap<float> p(W, H, 0, kPadFloat);
    ASSERT_EQ(g.GetProb(lab.data(), lab.step, p.data(), p.stride), 0);
    EXPECT_TRUE(std::all_of(p.buf.begin(), p.buf.end(), [](float v) { return v == 0.5f; }));
  }
}

TEST_F(GeoSegTest, SetImageReplacesTheImage) {
  Load(4, 4, Content::Noise);
  Load(6, 3, Content::Noise, 4, 2);  // on the same object
  EXPECT_EQ(g.width, 6);
  EXPECT_EQ(g.height, 3);
  EXPECT_EQ(std::vector<unsigned>(g.weights, g.weights + w.size()), w);
  lab = random_labels(6, 3, 0, 100, 0, 0, rng);
  EXPECT_EQ(get_dist(g, lab, 1), ref_sweep4(w, lab, 1));
}

// ===========================================================================
// GeoSegN24
// ===========================================================================

std::vector<unsigned short> weights_of(const GeoSegN24& g) {
  return std::vector<unsigned short>(g.weights, g.weights + 24 * static_cast<size_t>(g.width) * g.height);
}

TEST_F(GeoSegN24Test, WeightsMatchReference) {
  const Shape shapes[] = {{1, 1, 3, 0}, {1, 5, 3, 1}, {5, 1, 4, 0},  {2, 3, 3, 0},
                          {4, 4, 3, 2}, {7, 6, 4, 1}, {19, 13, 3, 0}};
  for (const Shape& s : shapes)
    for (Content c : {Content::Noise, Content::Blocky}) {
      SCOPED_TRACE(testing::Message() << s.W << "x" << s.H);
      Load(s.W, s.H, c, s.pixelStep, s.rowPad);
      EXPECT_EQ(g.width, s.W);
      EXPECT_EQ(g.height, s.H);
      EXPECT_EQ(g.weight_stride, s.W);
      ASSERT_NE(g.dist, nullptr);
      const std::vector<unsigned short> got = weights_of(g);
      EXPECT_EQ(got, w);
      // Each edge weighs the same from both ends.
      for (int y = 0; y < s.H; ++y)
        for (int x = 0; x < s.W; ++x)
          for (int k = 0; k < 24; ++k) {
            const int nx = x + kSlot[k].dx, ny = y + kSlot[k].dy;
            if (inside(nx, ny, s.W, s.H)) {
              ASSERT_EQ(got[24 * (y * s.W + x) + k], got[24 * (ny * s.W + nx) + 23 - k]);
            }
          }
    }
}

TEST_F(GeoSegN24Test, ScaledToMeanOf128) {
  // One pixel that differs from a uniform rest: the mean over all upper-left
  // slots (the out-of-image ones counting 0) is brought to 128.
  im = make_image(6, 6, 3, 0, Content::Uniform, rng);
  for (int c = 0; c < 3; ++c) im.px(5, 5)[c] = static_cast<unsigned char>(im.px(5, 5)[c] + 30);
  ASSERT_EQ(g.SetImage(im.data(), 6, 6, im.step, 3, nullptr), 0);
  // The corner pixel (5,5) differs from its 8 upper-left in-image neighbours by
  // 3 x 30^2: a sum of 8 x 2700 over 12 x 36 slots, a mean of 50, a scale of 2.56.
  const unsigned short dear = static_cast<unsigned short>(static_cast<int>(2.56f * 2700.0f));
  const unsigned short* corner = g.weights + 24 * 35;
  for (int k : {0, 1, 2, 5, 6, 7, 10, 11}) EXPECT_EQ(corner[k], dear) << k;
  for (int k : {3, 4, 8, 9}) EXPECT_EQ(corner[k], 1) << k;  // outside the image
  EXPECT_EQ(g.weights[24 * (3 * 6 + 3) + 23], dear);        // (3,3) -> (5,5), mirrored
  EXPECT_EQ(g.weights[24 * (3 * 6 + 3) + 22], 1);           // (3,3) -> (4,5): same colour
}

TEST_F(GeoSegN24Test, UniformImageWeighsOne) {
  Load(9, 7, Content::Uniform, 4, 3);
  const std::vector<unsigned short> got = weights_of(g);
  EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](unsigned short v) { return v == 1; }));
}

TEST_F(GeoSegN24Test, UnitStepsOverTheWindow) {
  // On a uniform image every step of the 5 x 5 window costs 1, so an inner
  // seed is ceil(max(|dx|, |dy|) / 2) away.
  Load(14, 11, Content::Uniform);
  lab.at(5, 4) = 1;
  const std::vector<unsigned> d = get_dist(g, lab, 1);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 14; ++x)
      EXPECT_EQ(d[y * 14 + x], (std::max(std::abs(x - 5), std::abs(y - 4)) + 1) / 2u) << x << "," << y;
}

TEST_F(GeoSegN24Test, BarriersBlockPaths) {
  // A seed on the left, a wall of label 3 down the middle: two columns thick it
  // cuts the image in two, one column thick the 5 x 5 steps reach over it.
  Load(12, 6, Content::Uniform);
  for (int thickness : {1, 2}) {
    SCOPED_TRACE(thickness);
    lab = make_labels(12, 6, 0);
    lab.at(2, 3) = 1;
    for (int y = 0; y < 6; ++y)
      for (int x = 5; x < 5 + thickness; ++x) lab.at(x, y) = 3;
    const std::vector<unsigned> d = get_dist(g, lab, 1);
    for (int y = 0; y < 6; ++y) {
      for (int x = 5; x < 5 + thickness; ++x) EXPECT_EQ(d[y * 12 + x], kFar);
      for (int x = 0; x < 5; ++x) EXPECT_LT(d[y * 12 + x], kFar);
      for (int x = 5 + thickness; x < 12; ++x) {
        if (thickness == 2)
          EXPECT_EQ(d[y * 12 + x], kFar) << x << "," << y;
        else
          EXPECT_LT(d[y * 12 + x], kFar) << x << "," << y;
      }
    }
  }
}

TEST_F(GeoSegN24Test, SmallSidesLeavePixelsUnvisited) {
  struct Case {
    int W, H;
  };
  for (const Case& c : {Case{2, 7}, Case{7, 2}, Case{1, 1}, Case{3, 6}, Case{6, 3}, Case{3, 3}}) {
    SCOPED_TRACE(testing::Message() << c.W << "x" << c.H);
    Load(c.W, c.H, Content::Noise);
    for (int y = 0; y < c.H; ++y) lab.at(c.W / 2, y) = 1;  // seeds down the middle column
    for (int x = 0; x < c.W; ++x) lab.at(x, c.H / 2) = 1;  // and along the middle row
    const std::vector<unsigned> d = get_dist(g, lab, 1);
    const std::vector<unsigned> ref = ref_sweep24(w, lab, 1);
    for (int y = 0; y < c.H; ++y)
      for (int x = 0; x < c.W; ++x) {
        const bool never = c.W <= 2 || c.H <= 2 || (c.W == 3 && x == 1) || (c.H == 3 && y == 1);
        if (never) {
          EXPECT_EQ(d[y * c.W + x], kFar) << x << "," << y;  // seeds included
        }
        EXPECT_EQ(d[y * c.W + x], ref[y * c.W + x]) << x << "," << y;
      }
    if (c.W == 6 || c.H == 6) {  // the seeds that are visited turn 0
      EXPECT_EQ(*std::min_element(d.begin(), d.end()), 0u);
    }
    if (c.W <= 2 || c.H <= 2) {
      OutMap<float> p(c.W, c.H, 1, kPadFloat);
      EXPECT_EQ(g.GetProb(lab.data(), lab.step, p.data(), p.stride, 3, nullptr), -1);
      for (int y = 0; y < c.H; ++y)
        for (int x = 0; x < c.W; ++x) EXPECT_EQ(p.at(x, y), 0.5f);
    }
  }
}

TEST_F(GeoSegN24Test, RatioMatchesReference) {
  for (const Shape& s : {Shape{4, 4, 3, 0}, Shape{10, 7, 4, 1}, Shape{26, 19, 3, 2}}) {
    SCOPED_TRACE(testing::Message() << s.W << "x" << s.H);
    Load(s.W, s.H, Content::Noise, s.pixelStep, s.rowPad);
    lab = random_labels(s.W, s.H, 2, 40, 40, 40, rng);
    lab.at(1, 1) = 3;
    OutMap<float> p(s.W, s.H, 3, kPadFloat);
    EXPECT_EQ(g.GetProb(lab.data(), lab.step, p.data(), p.stride, 3, nullptr), -1);
    expect_floats(p, ref_ratio(ref_sweep24(w, lab, 1), ref_sweep24(w, lab, 2)));
    EXPECT_EQ(p.at(1, 1), 0.5f);  // a barrier to both seeds
  }
}

TEST_F(GeoSegN24Test, OneSidedValuesMatchReference) {
  struct Case {
    Shape s;
    Content content;
    int p1, p2, p3;  // label chances per mille
  };
  const Case cases[] = {
      {{12, 9, 3, 0}, Content::Noise, 30, 0, 0},   // one seed label only: every pixel reached
      {{12, 9, 3, 1}, Content::Noise, 30, 30, 0},  // the other label's barriers hold 100000000
      {{40, 30, 4, 0}, Content::Blocky, 3, 3, 0},  // distances over many coarse bins
      {{64, 48, 3, 2}, Content::Blocky, 1, 0, 0},
      {{33, 21, 3, 0}, Content::Blocky, 10, 10, 150},  // barriers over more than a tenth
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.s.W << "x" << c.s.H);
    Load(c.s.W, c.s.H, c.content, c.s.pixelStep, c.s.rowPad);
    lab = random_labels(c.s.W, c.s.H, 1, c.p1, c.p2, c.p3, rng);
    lab.at(c.s.W / 2, c.s.H / 2) = 1;
    lab.at(c.s.W / 3, c.s.H / 3) = 2;
    for (int mode : {1, 2}) {
      SCOPED_TRACE(mode);
      OutMap<float> p(c.s.W, c.s.H, 2, kPadFloat);
      EXPECT_EQ(g.GetProb(lab.data(), lab.step, p.data(), p.stride, mode, nullptr), -1);
      expect_floats(p, ref_one_sided(ref_sweep24(w, lab, mode == 1 ? 1 : 2), mode));
    }
  }
}

TEST_F(GeoSegN24Test, ThresholdOfFewerThanTenPixels) {
  // 3 x 3: the middle row and column are never visited, so the largest
  // distance is 100000000 and T = 8 * (100000000 >> 3) = 100000000.
  Load(3, 3, Content::Noise);
  lab.at(0, 0) = 1;
  const std::vector<unsigned> d = get_dist(g, lab, 1);
  const float s = 1.0f / static_cast<float>(kFar + 1);
  OutMap<float> p(3, 3, 0, kPadFloat);
  EXPECT_EQ(g.GetProb(lab.data(), lab.step, p.data(), p.stride, 1, nullptr), -1);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(p.buf[i], s * static_cast<float>(d[i])) << i;
  // (0,0) turns 0 in pass 2, which reaches (0,2) in pass 3 and (2,0) in pass 4;
  // (2,2) is visited only by pass 1, before that.
  EXPECT_EQ(p.buf[0], 0.0f);
  EXPECT_LT(d[2], kFar);
  EXPECT_LT(d[6], kFar);
  EXPECT_EQ(d[8], kFar);
}

TEST_F(GeoSegN24Test, ThresholdBelowTheFirstBin) {
  // Every pixel within 8 of a seed: fewer than a tenth of the pixels reach
  // bin 1, the count from the top runs past bin 0, and T is taken as 0, so the
  // one-sided values are 0 (mode 1) and 1 (mode 2) everywhere.
  Load(10, 10, Content::Uniform);
  for (int mode : {1, 2}) {
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) lab.at(x, y) = static_cast<unsigned char>(mode);
    lab.at(5, 5) = 0;
    lab.at(3, 6) = 0;
    OutMap<float> p(10, 10, 0, kPadFloat);
    EXPECT_EQ(g.GetProb(lab.data(), lab.step, p.data(), p.stride, mode, nullptr), -1);
    const float expected = mode == 1 ? 0.0f : 1.0f;
    EXPECT_TRUE(std::all_of(p.buf.begin(), p.buf.end(), [&](float v) { return v == expected; }));
  }
}

TEST_F(GeoSegN24Test, OtherModesWriteNothing) {
  Load(6, 6, Content::Noise);
  lab = random_labels(6, 6, 0, 100, 100, 0, rng);
  for (int mode : {0, 4, 7, -1, -3}) {
    OutMap<float> p(6, 6, 0, kPadFloat);
    EXPECT_EQ(g.GetProb(lab.data(), lab.step, p.data(), p.stride, mode, nullptr), -1);
    EXPECT_TRUE(std::all_of(p.buf.begin(), p.buf.end(), [](float v) { return v == kPadFloat; })) << mode;
  }
}

TEST_F(GeoSegN24Test, FailedAllocationLeavesNoArrays) {
  // -6 x -1: the weights (24 x 6) could be allocated, the distance map
  // ((-6 + 4) x (-1 + 4)) cannot; neither array is kept.
  Load(5, 5, Content::Noise);
  std::vector<unsigned char> img(64, 0);
  EXPECT_THROW(g.SetImage(img.data(), -6, -1, 16, 3, nullptr), std::bad_alloc);
  EXPECT_EQ(g.weights, nullptr);
  EXPECT_EQ(g.dist, nullptr);
  OutMap<float> p(5, 5, 0, kPadFloat);
  EXPECT_EQ(g.GetProb(lab.data(), lab.step, p.data(), p.stride, 3, nullptr), -1);
  EXPECT_TRUE(std::all_of(p.buf.begin(), p.buf.end(), [](float v) { return v == kPadFloat; }));
}

TEST_F(GeoSegN24Test, WithoutImageWritesNothing) {
  EXPECT_EQ(g.weights, nullptr);
  EXPECT_EQ(g.dist, nullptr);
  lab = make_labels(5, 5, 0);
  OutMap<unsigned> d(5, 5, 0, kPadDist);
  OutMap<float> p(5, 5, 0, kPadFloat);
  auto untouched = [&] {
    EXPECT_TRUE(std::all_of(d.buf.begin(), d.buf.end(), [](unsigned v) { return v == kPadDist; }));
    EXPECT_TRUE(std::all_of(p.buf.begin(), p.buf.end(), [](float v) { return v == kPadFloat; }));
  };
  Load(5, 5, Content::Noise);
  // A null image releases the arrays; the sizes stay.
  EXPECT_EQ(g.SetImage(nullptr, 5, 5, 15, 3, nullptr), -1);
  EXPECT_EQ(g.weights, nullptr);
  EXPECT_EQ(g.dist, nullptr);
  EXPECT_EQ(g.width, 5);
  EXPECT_EQ(g.GetDist(lab.data(), lab.step, d.data(), d.stride, 1), 0);
  EXPECT_EQ(g.GetProb(lab.data(), lab.step, p.data(), p.stride, 3, nullptr), -1);
  untouched();
  GeoSegN24 fresh;
  EXPECT_EQ(fresh.GetDist(lab.data(), lab.step, d.data(), d.stride, 1), 0);
  EXPECT_EQ(fresh.GetProb(lab.data(), lab.step, p.data(), p.stride, 1, nullptr), -1);
  untouched();
}

}  // namespace
