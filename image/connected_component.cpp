// Labelling of the 4-connected regions of equal value of an 8-bit plane, by
// runs: bit rows mark where runs start, union-find joins the runs that touch
// a run of the same value in the row above, and the regions get their ids in
// the raster order of their first pixels, the numbering of the plain rule.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "image/connected_component.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "image/connected_component_plain.h"
#include "softedge/kx_image.h"

HWY_BEFORE_NAMESPACE();
namespace kx {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Bit x of the row's words (64 pixels a word, the words zeroed beforehand)
// set when pred(x) holds: the plain rule for the pixels no vector covers.
template <class Pred>
void set_bits_plain(int x0, int x1, uint64_t* words, Pred pred) {
  for (int x = x0; x < x1; ++x)
    if (pred(x)) words[x >> 6] |= uint64_t{1} << (x & 63);
}

// Run starts of one row: bit x set when x = 0 or s[x] != s[x - 1].
void RowRunStarts(const uint8_t* s, int w, uint64_t* words) {
  std::memset(words, 0, static_cast<size_t>((w + 63) >> 6) * sizeof(uint64_t));
  words[0] = 1;
  const auto differs = [s](int x) { return s[x] != s[x - 1]; };
#if HWY_TARGET == HWY_SCALAR
  set_bits_plain(1, w, words, differs);
#else
  const hn::ScalableTag<uint8_t> d;
  const int n = static_cast<int>(hn::Lanes(d));  // a multiple of 8: whole bytes of bits
  set_bits_plain(1, w < n ? w : n, words, differs);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(words);
  int x = n;
  for (; x + n <= w; x += n) hn::StoreMaskBits(d, hn::Ne(hn::LoadU(d, s + x), hn::LoadU(d, s + x - 1)), bytes + x / 8);
  set_bits_plain(x > w ? w : x, w, words, differs);
#endif
}

// Bit x set when the pixel above has the same value: s[x] == su[x].
void RowEqualAbove(const uint8_t* s, const uint8_t* su, int w, uint64_t* words) {
  std::memset(words, 0, static_cast<size_t>((w + 63) >> 6) * sizeof(uint64_t));
  const auto same = [s, su](int x) { return s[x] == su[x]; };
#if HWY_TARGET == HWY_SCALAR
  set_bits_plain(0, w, words, same);
#else
  const hn::ScalableTag<uint8_t> d;
  const int n = static_cast<int>(hn::Lanes(d));
  uint8_t* bytes = reinterpret_cast<uint8_t*>(words);
  int x = 0;
  for (; x + n <= w; x += n) hn::StoreMaskBits(d, hn::Eq(hn::LoadU(d, s + x), hn::LoadU(d, su + x)), bytes + x / 8);
  set_bits_plain(x, w, words, same);
#endif
}

// Writes the ids of one row's runs: run j (the j-th set bit) gets ids[j]
// from its start up to the next start. A short run is written as one whole
// vector that may run past its end; the runs after it overwrite the excess,
// and no store passes the row's last pixel.
void RowFillRuns(const uint64_t* words, const int32_t* ids, int w, int32_t* out) {
#if HWY_TARGET == HWY_SCALAR
  const auto fill = [out](int a, int b, int32_t id) {
    for (int x = a; x < b; ++x) out[x] = id;
  };
#else
  const hn::ScalableTag<int32_t> d;
  const int n = static_cast<int>(hn::Lanes(d));
  const auto fill = [out, d, n, w](int a, int b, int32_t id) {
    const auto v = hn::Set(d, id);
    int x = a;
    for (; x + n < b; x += n) hn::StoreU(v, d, out + x);
    if (x + n <= w) {
      hn::StoreU(v, d, out + x);
    } else {
      for (; x < b; ++x) out[x] = id;
    }
  };
#endif
  int start = 0;
  const int nwords = (w + 63) >> 6;
  for (int k = 0; k < nwords; ++k) {
    uint64_t bits = k == 0 ? words[0] & ~uint64_t{1} : words[k];
    while (bits) {
      const int x = 64 * k + static_cast<int>(hwy::Num0BitsBelowLS1Bit_Nonzero64(bits));
      bits &= bits - 1;
      fill(start, x, *ids++);
      start = x;
    }
  }
  fill(start, w, *ids);
}

}  // namespace HWY_NAMESPACE
}  // namespace kx
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kx {

HWY_EXPORT(RowRunStarts);
HWY_EXPORT(RowEqualAbove);
HWY_EXPORT(RowFillRuns);

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "mask bytes are read back as 64-bit words");

// Pixel counts from 2^30 on would overflow the 32-bit sizes of the pair
// array and of the neighbour lists of the plain rule; the limit holds for
// every form.
constexpr long long kMaxPixels = 1LL << 30;

// Bits set in x. A plain form, since the library's baseline has no popcount
// instruction and the compiler would call a helper per use.
int bit_count(uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555u;
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int>((x * 0x0101010101010101u) >> 56);
}

// Root of a run's set, halving the path on the way. Every link points to a
// smaller run, so a set's root is its first run in raster order.
int find_root(int* parent, int r) {
  while (parent[r] != r) {
    parent[r] = parent[parent[r]];
    r = parent[r];
  }
  return r;
}

// Joins the runs of row y with the runs above them where the values agree.
// The two rows' run starts split the row into segments, each below one run
// and above one run; a segment whose pixels equal those above joins its two
// runs. A run's first join takes the root from above directly.
void join_with_row_above(const uint64_t* starts, const uint64_t* starts_above, const uint64_t* equal, int nwords,
                         int first_run, int first_run_above, int* parent) {
  int below = first_run, above = first_run_above;  // runs started before the current word
  int last = -1, root = 0;                         // latest run joined and its set's root
  for (int k = 0; k < nwords; ++k) {
    const uint64_t c = starts[k], p = starts_above[k];
    uint64_t segs = (c | p) & equal[k];
    while (segs) {
      const int b = static_cast<int>(hwy::Num0BitsBelowLS1Bit_Nonzero64(segs));
      segs &= segs - 1;
      const uint64_t upto = (uint64_t{2} << b) - 1;  // bits 0..b (all bits for b = 63)
      const int rc = below + bit_count(c & upto) - 1;
      const int rp = above + bit_count(p & upto) - 1;
      const int r = find_root(parent, rp);
      if (rc != last) {
        parent[rc] = r;
        last = rc;
        root = r;
      } else if (r < root) {
        parent[root] = r;
        root = r;
      } else if (r > root) {
        parent[r] = root;
      }
    }
    below += bit_count(c);
    above += bit_count(p);
  }
}

int label_components_runs(const unsigned char* src, int width, int height, int src_step, int* labels, int label_step) {
  const std::ptrdiff_t sstep = src_step, lstep = label_step;
  const int nwords = (width + 63) >> 6;
  const std::size_t row_words = static_cast<std::size_t>(nwords);
  std::unique_ptr<uint64_t[]> starts(new uint64_t[row_words * height]);
  std::unique_ptr<int[]> first_run(new int[static_cast<std::size_t>(height) + 1]);
  first_run[0] = 0;
  for (int y = 0; y < height; ++y) {
    uint64_t* row = starts.get() + y * row_words;
    HWY_DYNAMIC_DISPATCH(RowRunStarts)(src + y * sstep, width, row);
    int runs = 0;
    for (int k = 0; k < nwords; ++k) runs += bit_count(row[k]);
    first_run[y + 1] = first_run[y] + runs;
  }

  const int nruns = first_run[height];
  std::unique_ptr<int[]> parent(new int[nruns]);
  std::unique_ptr<uint64_t[]> equal(new uint64_t[row_words]);
  for (int r = first_run[0]; r < first_run[1]; ++r) parent[r] = r;
  for (int y = 1; y < height; ++y) {
    for (int r = first_run[y]; r < first_run[y + 1]; ++r) parent[r] = r;
    const unsigned char* s = src + y * sstep;
    HWY_DYNAMIC_DISPATCH(RowEqualAbove)(s, s - sstep, width, equal.get());
    join_with_row_above(starts.get() + y * row_words, starts.get() + (y - 1) * row_words, equal.get(), nwords,
                        first_run[y], first_run[y - 1], parent.get());
  }

  // Ids in run order: a root takes the next id, any other run its parent's,
  // which is smaller and already resolved.
  int count = 0;
  for (int r = 0; r < nruns; ++r) parent[r] = parent[r] == r ? count++ : parent[parent[r]];

  for (int y = 0; y < height; ++y)
    HWY_DYNAMIC_DISPATCH(RowFillRuns)
    (starts.get() + y * row_words, parent.get() + first_run[y], width, labels + y * lstep);
  return count;
}

}  // namespace

int ipf_connected_component(const unsigned char* src, int width, int height, int src_step, int* labels,
                            int label_step) {
  if (!src || !labels || width <= 0 || height <= 0) return 0;
  if (static_cast<long long>(width) * height >= kMaxPixels) throw std::bad_alloc();
  // Label rows that overlap each other: the plain rule, whose provisional
  // labels live in the map itself, decides what such a map ends up holding.
  const long long lstep = label_step;
  if (height > 1 && (lstep < 0 ? -lstep : lstep) < width)
    return label_components_plain(src, width, height, src_step, labels, label_step);
  return label_components_runs(src, width, height, src_step, labels, label_step);
}

}  // namespace kx
#endif  // HWY_ONCE
