// The plain labelling rule of the 4-connected regions of equal value: one
// raster pass of provisional labels and equivalence pairs, a depth-first walk
// over the pairs and a relabelling pass. Private to the library, which runs it
// when label rows overlap; the tests include it to check the fast labelling.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace kx {
namespace {

// One provisional label's slice of the shared neighbour array.
struct ComponentNode {
  int* nbrs;  // labels this one is paired with
  int count;  // number of pairs that name this label
  int fill;   // entries of nbrs written so far
};

// Equivalence pairs, two ints each. Starts with the sentinel (0, 0), which
// never occurs as a real pair because the two labels of a pair differ.
class PairList {
 public:
  PairList() : v_{0, 0} {}
  // Appends (a, b) unless it repeats the pair appended last: along a long
  // shared boundary the same pair comes up at every pixel.
  void add(int a, int b) {
    const std::size_t n = v_.size();
    if (v_[n - 2] == a && v_[n - 1] == b) return;
    v_.push_back(a);
    v_.push_back(b);
  }
  // Real pairs, sentinel excluded.
  const int* begin() const { return v_.data() + 2; }
  std::size_t count() const { return v_.size() / 2 - 1; }

 private:
  std::vector<int> v_;
};

// First pass: provisional labels in raster order, pairs where a pixel's left
// and upper neighbours of its value carry different labels. Returns the
// number of provisional labels.
int label_first_pass(const unsigned char* src, int width, int height, int src_step, int* labels,
                     std::ptrdiff_t label_step, PairList& pairs) {
  int next = 0;
  // First row: only a left neighbour.
  {
    const unsigned char* s = src;
    int* l = labels;
    l[0] = next++;
    for (int x = 1; x < width; ++x) l[x] = s[x] == s[x - 1] ? l[x - 1] : next++;
  }
  for (int y = 1; y < height; ++y) {
    const unsigned char* s = src + static_cast<std::ptrdiff_t>(y) * src_step;
    const unsigned char* su = s - src_step;
    int* l = labels + y * label_step;
    const int* lu = l - label_step;
    // First column: only an upper neighbour.
    l[0] = s[0] == su[0] ? lu[0] : next++;
    for (int x = 1; x < width; ++x) {
      const unsigned char v = s[x];
      if (s[x - 1] == v) {
        const int left = l[x - 1];
        l[x] = left;
        if (su[x] == v && lu[x] != left) pairs.add(left, lu[x]);
      } else if (su[x] == v) {
        l[x] = lu[x];
      } else {
        l[x] = next++;
      }
    }
  }
  return next;
}

// Final id of every provisional label: a depth-first walk over the pair
// adjacency from each label not reached yet, in increasing label order.
// Returns the number of ids handed out.
int resolve_ids(int nlabels, const PairList& pairs, int* ids) {
  const std::size_t npairs = pairs.count();
  const int* pv = pairs.begin();

  std::unique_ptr<ComponentNode[]> nodes(new ComponentNode[nlabels]);
  for (int i = 0; i < nlabels; ++i) nodes[i] = ComponentNode{nullptr, 0, 0};
  for (std::size_t p = 0; p < 2 * npairs; ++p) ++nodes[pv[p]].count;

  // Slices of the shared array by prefix sums of the counts.
  std::unique_ptr<int[]> shared(new int[2 * npairs + 1]);
  int* slice = shared.get();
  for (int i = 0; i < nlabels; ++i) {
    nodes[i].nbrs = slice;
    slice += nodes[i].count;
  }
  for (std::size_t p = 0; p < npairs; ++p) {
    const int a = pv[2 * p], b = pv[2 * p + 1];
    ComponentNode& na = nodes[a];
    ComponentNode& nb = nodes[b];
    na.nbrs[na.fill++] = b;
    nb.nbrs[nb.fill++] = a;
  }

  // The id table doubles as the mark: -1 until the label is pushed. A label
  // is pushed only once, so the stack never exceeds the label count.
  for (int i = 0; i < nlabels; ++i) ids[i] = -1;
  std::unique_ptr<int[]> stack(new int[nlabels]);
  int next_id = 0;
  for (int start = 0; start < nlabels; ++start) {
    if (ids[start] >= 0) continue;
    int top = 0;
    stack[top++] = start;
    ids[start] = next_id;
    while (top > 0) {
      const ComponentNode& n = nodes[stack[--top]];
      for (int k = 0; k < n.count; ++k) {
        const int m = n.nbrs[k];
        if (ids[m] < 0) {
          ids[m] = next_id;
          stack[top++] = m;
        }
      }
    }
    ++next_id;
  }
  return next_id;
}

// The whole rule on a plane with at least one pixel; returns the region count.
int label_components_plain(const unsigned char* src, int width, int height, int src_step, int* labels,
                           int label_step) {
  const std::ptrdiff_t lstep = label_step;
  PairList pairs;
  const int nlabels = label_first_pass(src, width, height, src_step, labels, lstep, pairs);

  std::unique_ptr<int[]> ids(new int[nlabels]);
  const int count = resolve_ids(nlabels, pairs, ids.get());

  // Without pairs every provisional label is its own region, and ids equal
  // the provisional labels already.
  if (pairs.count() != 0) {
    const int* id = ids.get();
    for (int y = 0; y < height; ++y) {
      int* l = labels + y * lstep;
      for (int x = 0; x < width; ++x) l[x] = id[l[x]];
    }
  }
  return count;
}

}  // namespace
}  // namespace kx
