// Tests of the image container kx::QMBImage and the raw allocation functions:
// the container's states and transitions (every release of an owned block is
// observed through a counting array allocator), the row layout, copies, views,
// reshaping, lock bits, allocation failures and the size limits.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <random>
#include <tuple>
#include <vector>

#include "softedge/kx_image.h"

// ---------------------------------------------------------------------------
// Counting array allocator. kx_alloc and kx_free use array allocation, so the
// replaced global array forms see every block of the container: how many were
// handed out, the size of the last one, which pointers were released, and a
// switch that makes the next allocation fail.
// ---------------------------------------------------------------------------

namespace {

// Counters are plain and unsynchronised, so the tests must allocate from one thread. Only array
// new and delete reach this log; std::vector gets its memory through ordinary operator new and
// stays out of it.
struct ArrayAllocLog {
  long news = 0;
  long deletes = 0;
  std::size_t last_size = 0;
  bool fail_next = false;
  static constexpr int kMaxFreed = 1024;
  // Holds the addresses of the first 1024 releases. nfreed keeps counting past that, so readers
  // must bound the index by both values.
  const void* freed[kMaxFreed] = {};
  int nfreed = 0;

  // Old entries in freed stay in the array and are hidden by nfreed being 0. A test that compares
  // news with deletes at its end must call this before it creates its first image, otherwise the
  // release of an earlier block unbalances the two.
  void reset() {
    news = deletes = 0;
    last_size = 0;
    fail_next = false;
    nfreed = 0;
  }
  // Counts by address, not by block: if malloc hands a released address out again and that block
  // is released too, the result is 2. Null gives 0 here, because releasing null is not logged.
  int times_freed(const void* p) const {
    int n = 0;
    for (int i = 0; i < nfreed && i < kMaxFreed; ++i) n += freed[i] == p;
    return n;
  }
};

// Constant-initialised, so the replaced operators can use it even when array allocation happens
// during dynamic initialisation elsewhere in the program.
ArrayAllocLog g_log;

}  // namespace

void* operator new[](std::size_t n) {
  if (g_log.fail_next) {
    // The switch is cleared before the throw, so one setting fails exactly one allocation. A test
    // that wants a second failure has to set it again.
    g_log.fail_next = false;
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which the next line would take for a failure. Asking for one byte
  // gives a zero-size request a distinct non-null block, while last_size still records the
  // requested 0.
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  ++g_log.news;
  g_log.last_size = n;
  return p;
}

void operator delete[](void* p) noexcept {
  // Null must not count as a release, otherwise destroying an empty image could upset the balance
  // of news and deletes.
  if (!p) return;
  ++g_log.deletes;
  // The address is stored before std::free, because a pointer value may not be used once its block
  // has been freed.
  if (g_log.nfreed < ArrayAllocLog::kMaxFreed) g_log.freed[g_log.nfreed] = p;
  ++g_log.nfreed;
  std::free(p);
}

// Compilers may call the sized form for a delete expression. Forwarding it keeps both forms in the
// same log and counts each release once.
void operator delete[](void* p, std::size_t) noexcept { operator delete[](p); }

namespace {

using kx::QMBImage;
using kx::RectT;

// A shallow snapshot of the image header. Equality means the same block pointer and the same
// numbers; it says nothing about the pixel bytes.
struct Fields {
  void* data;
  int width, height, step, type, flags;
  bool operator==(const Fields& o) const {
    return data == o.data && width == o.width && height == o.height && step == o.step && type == o.type &&
           flags == o.flags;
  }
};

Fields fields_of(const QMBImage& im) { return {im.data, im.width, im.height, im.step, im.type, im.flags}; }

// Writes only the bytes of the pixels and leaves row padding alone. For a 6-pixel row of type
// 0x311 that is 18 bytes of a 20-byte step. The fixed seed makes each run produce the same
// content.
void fill_random(QMBImage& im, unsigned seed) {
  std::mt19937 rng(seed);
  const int row = im.width * kx::kx_type_pixel_bytes(im.type);
  for (int y = 0; y < im.height; ++y) {
    auto* p = static_cast<unsigned char*>(im.data) + static_cast<long>(y) * im.step;
    for (int i = 0; i < row; ++i) p[i] = static_cast<unsigned char>(rng());
  }
}

// True when the first width x pixel-bytes bytes of every row agree.
bool same_pixels(const QMBImage& a, const QMBImage& b) {
  // The loop takes its row length and row count from a and applies them to b, so the shapes must
  // match before any byte of b is read. Steps may differ, which is why rows are compared one at a
  // time.
  if (a.width != b.width || a.height != b.height || a.type != b.type) return false;
  const int row = a.width * kx::kx_type_pixel_bytes(a.type);
  for (int y = 0; y < a.height; ++y) {
    const auto* pa = static_cast<const unsigned char*>(a.data) + static_cast<long>(y) * a.step;
    const auto* pb = static_cast<const unsigned char*>(b.data) + static_cast<long>(y) * b.step;
    if (std::memcmp(pa, pb, row) != 0) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// States and transitions
// ---------------------------------------------------------------------------

enum class State { Empty, Owning, View };

const char* state_name(State s) {
  switch (s) {
    case State::Empty: return "Empty";
    case State::Owning: return "Owning";
    case State::View: return "View";
  }
  return "?";
}

// The pointer is tested first, then ownership in bit 0 of flags. An owned zero-byte block has a
// non-null pointer and therefore counts as Owning, not Empty.
State state_of(const QMBImage& im) {
  if (!im.data) return State::Empty;
  return (im.flags & 1) ? State::Owning : State::View;
}

// Each value needs a case in the switch of the Transitions test and a row in kTransitions. A value
// without a case would run no operation and be checked against an unchanged image.
enum class Op {
  Clear,
  Attach,
  AttachRoiClipped,
  AttachRoiView,
  StepReset,
  Reset,
  ResetIfSame,
  ResetIfOther,
  AssignOwning,
  AssignView,
  AssignSelf,
  Swap,
  Reshape,
  LockUnlock,
  Destroy,
};

struct Transition {
  const char* name;
  Op op;
  std::optional<State> to;  // empty: the state does not change
  bool releases;            // an owned start buffer is released (exactly once)
};

// The releases column matters only when the start state is Owning; from Empty or View the test
// expects no release. ResetIfSame has no target state because an Empty image already matches its
// own 0 x 0 shape and stays Empty. Destroy has none because no image is left to inspect.
const Transition kTransitions[] = {
    {"Clear", Op::Clear, State::Empty, true},
    {"Attach", Op::Attach, State::View, true},
    {"AttachRoiClipped", Op::AttachRoiClipped, State::Empty, true},
    {"AttachRoiView", Op::AttachRoiView, State::View, true},
    {"StepReset", Op::StepReset, State::Owning, true},
    {"Reset", Op::Reset, State::Owning, true},
    {"ResetIfSame", Op::ResetIfSame, std::nullopt, false},
    {"ResetIfOther", Op::ResetIfOther, State::Owning, true},
    {"AssignOwning", Op::AssignOwning, State::Owning, true},
    {"AssignView", Op::AssignView, State::Owning, true},
    {"AssignSelf", Op::AssignSelf, std::nullopt, false},
    // The old buffer moves to the other image; it is released when that one dies.
    {"Swap", Op::Swap, State::Owning, false},
    {"Reshape", Op::Reshape, std::nullopt, false},
    {"LockUnlock", Op::LockUnlock, std::nullopt, false},
    {"Destroy", Op::Destroy, std::nullopt, true},
};

// Runs each of the 15 operations from each of the 3 start states, 45 cases in all.
class Transitions : public ::testing::TestWithParam<std::tuple<State, Transition>> {
 protected:
  void SetUp() override { g_log.reset(); }
};

// Each case builds the start state, records header and counters, applies one operation, then
// checks releases first and the resulting state second. The inner braces end the lifetime of the
// images before the final comparison of news and deletes.
TEST_P(Transitions, ReleaseOwnedBufferExactlyOnce) {
  const State from = std::get<0>(GetParam());
  const Transition& t = std::get<1>(GetParam());
  {
    std::vector<unsigned char> external(20 * 4, 7);  // viewed buffer, not from array allocation
    QMBImage owning_src(6, 3, 0x311, 4);
    fill_random(owning_src, 1);
    QMBImage view_src;
    // The step of 20 is wider than the 8 pixel bytes of a row, so a copy of this view has to
    // change the layout to reach the aligned step of 8.
    view_src.Attach(external.data(), 8, 4, 0x111, 20);
    // The partner for Swap. It owns a block, so the swapped image ends as Owning from any start
    // state.
    QMBImage other(3, 3, 0x111, 4);

    // Being optional lets the Destroy case run the destructor in the middle of the test, where its
    // release can still be counted. The im.reset() call there belongs to std::optional, while
    // im->Reset is the image's own method.
    std::optional<QMBImage> im;
    im.emplace();
    if (from == State::Owning) im->Reset(8, 4, 0x111, 4);
    if (from == State::View) im->Attach(external.data(), 8, 4, 0x111, 20);
    ASSERT_EQ(state_of(*im), from);
    const Fields before = fields_of(*im);
    const void* old = im->data;
    // Taken after the setup, so the later difference covers just the operation under test.
    const long frees_before = g_log.deletes;

    switch (t.op) {
      case Op::Clear: im->Clear(); break;
      // Moves to a 4 x 2 part of the same vector. The last byte used is 4 + 20 + 3 = 27, well
      // inside its 80 bytes.
      case Op::Attach: im->Attach(external.data() + 4, 4, 2, 0x111, 20); break;
      // x equals the source width of 6, the first column outside the image, so nothing is left
      // after clipping.
      case Op::AttachRoiClipped: im->AttachROI(owning_src, RectT<int>{owning_src.width, 0, 2, 2}); break;
      case Op::AttachRoiView: im->AttachROI(owning_src, RectT<int>{1, 1, 2, 2}); break;
      case Op::StepReset: im->StepReset(8, 4, 0x111, 12); break;
      case Op::Reset: im->Reset(8, 4, 0x111, 4); break;
      case Op::ResetIfSame: im->ResetIf(im->width, im->height, im->type); break;
      // From Empty this asks for a 1 x 0 image: the block has zero bytes, yet the image must still
      // end as Owning.
      case Op::ResetIfOther: im->ResetIf(im->width + 1, im->height, im->type); break;
      case Op::AssignOwning: *im = owning_src; break;
      case Op::AssignView: *im = view_src; break;
      // Must change nothing from any start state. Releasing the old block before copying would
      // destroy the very pixels being copied.
      case Op::AssignSelf: {
        QMBImage& self = *im;
        *im = self;
        break;
      }
      case Op::Swap: im->Swap(other); break;
      case Op::Reshape: im->Reshape(0x111, 0); break;
      // The mask also covers bits 0 to 7, which must not react: an ownership bit set on a view, or
      // cleared on an owner, would change who releases the block. The pair has to bring flags back
      // to the starting value.
      case Op::LockUnlock:
        im->Lock(0xffff);
        im->Unlock(0xffff);
        break;
      case Op::Destroy: im.reset(); break;
    }

    const int expected_frees = (from == State::Owning && t.releases) ? 1 : 0;
    // An Empty start has no old block to look up. The following check on the total catches the
    // release of a different block, for example that of the source image.
    if (old) EXPECT_EQ(g_log.times_freed(old), expected_frees) << "old buffer";
    EXPECT_EQ(g_log.deletes - frees_before, expected_frees) << "no other block may be released";
    EXPECT_EQ(g_log.times_freed(external.data()), 0) << "a viewed buffer is never released";

    // Empty after Destroy, so only the release checks above apply to that case.
    if (im) {
      const State want = t.to ? *t.to : from;
      EXPECT_EQ(state_of(*im), want);
      // IsExternData means that the image does not own its data, so it is also true for an Empty
      // image.
      EXPECT_EQ(im->IsExternData(), want != State::Owning);
      if (want == State::Empty) {
        EXPECT_EQ(im->width, 0);
        EXPECT_EQ(im->height, 0);
        EXPECT_EQ(im->step, 0);
        EXPECT_EQ(im->flags, 0);
        EXPECT_EQ(im->type, before.type) << "clearing keeps the image's own type";
      }
      // Reshape is left out because it may rewrite header fields within the same state; the
      // Reshape suite checks those values.
      if (!t.to && t.op != Op::Reshape) EXPECT_TRUE(fields_of(*im) == before);
      switch (t.op) {
        case Op::AttachRoiView:
          // The rectangle starts at (1, 1): one source step of 20 plus one 3-byte pixel gives an
          // offset of 23.
          EXPECT_EQ(im->data, static_cast<unsigned char*>(owning_src.data) + owning_src.step + 3);
          EXPECT_EQ(im->step, owning_src.step);
          break;
        case Op::AssignOwning:
          EXPECT_NE(im->data, owning_src.data);
          EXPECT_TRUE(same_pixels(*im, owning_src));
          break;
        case Op::AssignView:
          EXPECT_EQ(im->step, 8);
          EXPECT_TRUE(same_pixels(*im, view_src));
          break;
        case Op::Swap:
          // The complete old header, flags included, must arrive in the other image, so the duty
          // to release travels with the pointer.
          EXPECT_TRUE(fields_of(other) == before);
          break;
        default: break;
      }
    }
  }
  // Every block handed out during the case is released once all images are gone.
  EXPECT_EQ(g_log.news, g_log.deletes);
}

INSTANTIATE_TEST_SUITE_P(
    AllStates, Transitions,
    ::testing::Combine(::testing::Values(State::Empty, State::Owning, State::View),
                       ::testing::ValuesIn(kTransitions)),
    [](const ::testing::TestParamInfo<std::tuple<State, Transition>>& info) {
      // Builds names such as Owning_Swap. GoogleTest requires them to be unique and made of
      // letters, digits and underscores, which limits what the name strings may contain.
      return std::string(state_name(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    });

// A failing allocation leaves every start state exactly as it was and leaks nothing.
enum class AllocOp { Reset, StepReset, ResetIfOther, Assign };

class FailedAllocation : public ::testing::TestWithParam<std::tuple<State, AllocOp>> {
 protected:
  void SetUp() override { g_log.reset(); }
};

TEST_P(FailedAllocation, KeepsTheImage) {
  const State from = std::get<0>(GetParam());
  const AllocOp op = std::get<1>(GetParam());
  {
    std::vector<unsigned char> external(20 * 4, 7);
    QMBImage src(5, 5, 0x311, 4);
    QMBImage im;
    if (from == State::Owning) im.Reset(8, 4, 0x111, 4);
    if (from == State::View) im.Attach(external.data(), 8, 4, 0x111, 20);
    // A successful Reset clears the lock bits, so having them set here exposes a header that is
    // written before the allocation has succeeded.
    im.Lock(0x300);
    const Fields before = fields_of(im);
    // Set after the setup, since the next array allocation uses it up. The target shapes below
    // differ from each start shape, so ResetIf cannot skip its allocation.
    g_log.fail_next = true;
    switch (op) {
      case AllocOp::Reset: EXPECT_THROW(im.Reset(9, 9, 0x311, 4), std::bad_alloc); break;
      case AllocOp::StepReset: EXPECT_THROW(im.StepReset(9, 9, 0x311, 30), std::bad_alloc); break;
      case AllocOp::ResetIfOther: EXPECT_THROW(im.ResetIf(9, 9, 0x311), std::bad_alloc); break;
      case AllocOp::Assign: EXPECT_THROW(im = src, std::bad_alloc); break;
    }
    // This holds only if the new block is obtained before the old one is released and before any
    // field is written.
    EXPECT_TRUE(fields_of(im) == before);
  }
  EXPECT_EQ(g_log.news, g_log.deletes);
}

INSTANTIATE_TEST_SUITE_P(AllStates, FailedAllocation,
                         ::testing::Combine(::testing::Values(State::Empty, State::Owning, State::View),
                                            ::testing::Values(AllocOp::Reset, AllocOp::StepReset,
                                                              AllocOp::ResetIfOther, AllocOp::Assign)));

TEST(FailedAllocation, ConstructorsLeakNothing) {
  // A plain TEST does not use the fixture of the same name, so its SetUp does not run and the log
  // is reset here.
  g_log.reset();
  {
    QMBImage src(7, 3, 0x111, 4);
    g_log.fail_next = true;
    // When a constructor throws, the destructor of that object never runs. A block it had already
    // obtained would have to be released by the constructor itself.
    EXPECT_THROW(QMBImage copy(src), std::bad_alloc);
    g_log.fail_next = true;
    EXPECT_THROW(QMBImage sized(7, 3, 0x111, 4), std::bad_alloc);
  }
  EXPECT_EQ(g_log.news, g_log.deletes);
}

// ---------------------------------------------------------------------------
// Row layout and block sizes
// ---------------------------------------------------------------------------

struct LayoutCase {
  int width, height, type, align;
  int step;  // expected aligned step
};

class RowLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(RowLayout, ResetAndAllocImageDataAgree) {
  const LayoutCase& c = GetParam();
  g_log.reset();
  QMBImage im;
  // Lock bits can be set on an image without data; the later check for flags equal to 1 shows that
  // Reset removes them.
  im.Lock(0xff00);
  im.Reset(c.width, c.height, c.type, c.align);
  EXPECT_EQ(im.step, c.step);
  // last_size holds only the latest request, so it must be read before the next allocation.
  // Example: 5 pixels of type 0x311 give a row of 15, a step of 16 and, for 2 rows, 32 bytes.
  EXPECT_EQ(g_log.last_size, static_cast<std::size_t>(c.step) * c.height);
  EXPECT_EQ(im.width, c.width);
  EXPECT_EQ(im.height, c.height);
  EXPECT_EQ(im.type, c.type);
  EXPECT_EQ(im.flags, 1) << "owned, lock bits cleared";
  EXPECT_NE(im.data, nullptr);

  void* block = kx::zoAllocImageData(c.width, c.height, c.type, c.align);
  EXPECT_EQ(g_log.last_size, static_cast<std::size_t>(c.step) * c.height);
  kx::zoFree(block);

  // The sizing constructor is Reset on an empty header.
  QMBImage sized(c.width, c.height, c.type, c.align);
  EXPECT_EQ(sized.step, c.step);
  EXPECT_FALSE(sized.IsExternData());
}

INSTANTIATE_TEST_SUITE_P(Cases, RowLayout,
                         ::testing::Values(LayoutCase{5, 2, 0x311, 4, 16},   // row 15 -> 16, 32-byte block
                                           LayoutCase{4, 3, 0x111, 4, 4},    // already aligned
                                           LayoutCase{0, 0, 0x111, 4, 0},    // zero-byte owned block
                                           LayoutCase{0, 5, 0x311, 4, 0},
                                           LayoutCase{5, 2, 0x311, 1, 15},
                                           LayoutCase{3, 2, 0x145, 8, 16},   // 12 -> 16
                                           LayoutCase{7, 1, 0x344, 16, 96},  // 84 -> 96
                                           LayoutCase{3, 1, 0x123, 3, 6},
                                           LayoutCase{2, 2, 0x422, 4, 16},
                                           LayoutCase{9, 1, 0x10111, 4, 12},  // bits 16-31 ignored
                                           // An alignment below 1 counts as 1.
                                           LayoutCase{5, 2, 0x311, 0, 15},
                                           LayoutCase{5, 2, 0x311, -8, 15},
                                           // A negative width with a row layout that still fits
                                           // keeps its block of step x height bytes.
                                           LayoutCase{-1, 2, 0x111, 4, 4}));

// Block sizes that are negative or reach 2^31 fail before anything changes;
// the container never hands out a block smaller than step x height.
struct LimitCase {
  const char* name;
  bool step_reset;  // StepReset with `arg` as step, else Reset with `arg` as alignment
  int width, height, type, arg;
};

class SizeLimits : public ::testing::TestWithParam<LimitCase> {};

// The counter is saved after the 3 x 3 image exists, so its own block does not disturb the check
// that the refused call allocated nothing.
TEST_P(SizeLimits, ThrowBeforeAnythingChanges) {
  const LimitCase& c = GetParam();
  g_log.reset();
  {
    QMBImage im(3, 3, 0x111, 4);
    const Fields before = fields_of(im);
    const long news = g_log.news;
    if (c.step_reset)
      EXPECT_THROW(im.StepReset(c.width, c.height, c.type, c.arg), std::bad_alloc);
    else
      EXPECT_THROW(im.Reset(c.width, c.height, c.type, c.arg), std::bad_alloc);
    EXPECT_TRUE(fields_of(im) == before);
    EXPECT_EQ(g_log.news, news) << "nothing may be allocated";
  }
  EXPECT_EQ(g_log.news, g_log.deletes);
}

// The sizes sit on the edges of 32-bit arithmetic. 65536 x 32768 is exactly 2^31, 65536 x 65536
// wraps to 0, and 65537 x 65537 wraps to 131073, a small size that looks valid. StepBeyondInt has
// height 0, so its step alone must cause the failure. RowRoundsPastInt rounds INT_MAX up to 2^31.
// StepResetHuge multiplies 2^20 rows by a step of 2^11.
INSTANTIATE_TEST_SUITE_P(
    Cases, SizeLimits,
    ::testing::Values(LimitCase{"Exactly2Pow31", false, 1 << 16, 1 << 15, 0x111, 4},
                      LimitCase{"ProductWrapsTo0", false, 1 << 16, 1 << 16, 0x111, 1},
                      LimitCase{"ProductWrapsSmall", false, 65537, 65537, 0x111, 1},
                      LimitCase{"StepBeyondInt", false, INT_MAX, 0, 0x344, 4},
                      LimitCase{"RowRoundsPastInt", false, INT_MAX, 1, 0x111, 8},
                      LimitCase{"NegativeHeight", false, 4, -2, 0x111, 4},
                      LimitCase{"NegativeRow", false, -5, 2, 0x311, 4},
                      LimitCase{"StepResetNegativeStep", true, 4, 2, 0x111, -4},
                      LimitCase{"StepResetHuge", true, 4, 1 << 20, 0x111, 1 << 11}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST(RawAllocation, BlocksAndReleases) {
  g_log.reset();
  void* a = kx::kx_alloc(0);
  void* b = kx::kx_alloc(0);
  EXPECT_NE(a, nullptr);
  // Both blocks are still alive here, so equal addresses would mean that one block had been handed
  // out twice.
  EXPECT_NE(a, b) << "a zero-byte block is still distinct";
  void* c = kx::zoAlloc(0);
  EXPECT_NE(c, nullptr);
  void* d = kx::zoAllocImageData(7, 3);
  // With the default type and alignment, 7 x 3 gives 21 bytes: one byte per pixel and no row
  // padding. Alignment to 4 would give 24.
  EXPECT_EQ(g_log.last_size, 21u);
  std::memset(d, 1, 21);
  kx::kx_free(nullptr);
  kx::zoFree(nullptr);
  kx::kx_free(a);
  kx::kx_free(b);
  kx::zoFree(c);
  kx::zoFree(d);
  // Two calls to kx_alloc, one to zoAlloc and one to zoAllocImageData make four blocks. The two
  // releases of null must not appear in the count of deletes.
  EXPECT_EQ(g_log.news, 4);
  EXPECT_EQ(g_log.deletes, 4);
  EXPECT_EQ(g_log.times_freed(d), 1);
}

TEST(RawAllocation, ImageDataRefusesNegativeAndOversizedBlocks) {
  g_log.reset();
  EXPECT_THROW(kx::zoAllocImageData(-1, 4), std::bad_alloc);
  EXPECT_THROW(kx::zoAllocImageData(4, -1), std::bad_alloc);
  EXPECT_THROW(kx::zoAllocImageData(1 << 16, 1 << 15), std::bad_alloc);
  EXPECT_THROW(kx::zoAllocImageData(1 << 16, 1 << 16), std::bad_alloc);  // wraps to 0 in 32 bits
  EXPECT_THROW(kx::zoAllocImageData(INT_MAX, 1, 0x311, 4), std::bad_alloc);
  EXPECT_EQ(g_log.news, 0);
  // Two negative factors make a positive count, which is a valid block.
  void* p = kx::zoAllocImageData(-2, -3);
  EXPECT_EQ(g_log.last_size, 6u);
  kx::zoFree(p);
}

// ---------------------------------------------------------------------------
// Copies
// ---------------------------------------------------------------------------

TEST(Copy, EmptyImageGivesOwnedZeroByteBlock) {
  QMBImage empty;
  // Differs from the default type 0x111, so the check below shows that the type is copied even
  // when there are no pixels.
  empty.type = 0x145;
  QMBImage copy(empty);
  // Copying an Empty image does not give an Empty one: the copy holds a real block and must
  // release it.
  EXPECT_NE(copy.data, nullptr);
  EXPECT_FALSE(copy.IsExternData());
  EXPECT_EQ(copy.width, 0);
  EXPECT_EQ(copy.height, 0);
  EXPECT_EQ(copy.step, 0);
  EXPECT_EQ(copy.type, 0x145);
  EXPECT_EQ(copy.flags, 1);
}

struct CopyCase {
  int width, height, type, src_step;
};

class CopyRows : public ::testing::TestWithParam<CopyCase> {};

// Copies from a view whose step may exceed its row. The result must have its own step aligned to 4
// and equal pixel bytes; the padding is not compared.
TEST_P(CopyRows, ConstructorAndAssignmentCopyTheRowBytesOnly) {
  const CopyCase& c = GetParam();
  const int row = c.width * kx::kx_type_pixel_bytes(c.type);
  std::vector<unsigned char> buf(static_cast<std::size_t>(c.src_step) * c.height + 8);
  std::mt19937 rng(c.width * 31 + c.height);
  for (auto& v : buf) v = static_cast<unsigned char>(rng());
  QMBImage view;
  view.Attach(buf.data(), c.width, c.height, c.type, c.src_step);
  // The copy is expected to have flags equal to 1, so neither this lock bit nor the source's lack
  // of ownership may carry over.
  view.Lock(0x100);

  // Integer division rounds the row up to a multiple of 4: 30 gives 33 / 4 = 8 and so 32, while 7
  // gives 10 / 4 = 2 and so 8.
  const int want_step = (row + 3) / 4 * 4;
  QMBImage copy(view);
  EXPECT_EQ(copy.step, want_step);
  EXPECT_EQ(copy.flags, 1);
  EXPECT_EQ(copy.type, c.type);
  EXPECT_TRUE(same_pixels(copy, view));

  // Starts with a block of its own, so the assignment has to replace storage of another shape
  // instead of filling an empty image.
  QMBImage assigned(2, 2, 0x111, 4);
  assigned = view;
  EXPECT_EQ(assigned.step, want_step);
  EXPECT_FALSE(assigned.IsExternData()) << "a copy of a view owns its pixels";
  EXPECT_TRUE(same_pixels(assigned, view));

  // A copy of the copy: both layouts contiguous when the row is aligned.
  QMBImage again(copy);
  EXPECT_TRUE(same_pixels(again, view));
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyRows,
                         ::testing::Values(CopyCase{10, 4, 0x311, 100},  // 30 bytes of 100, step 32
                                           CopyCase{8, 5, 0x111, 8},     // contiguous: one block
                                           CopyCase{7, 3, 0x111, 7},     // contiguous source, padded copy
                                           CopyCase{3, 6, 0x145, 12},
                                           CopyCase{5, 1, 0x322, 40},
                                           CopyCase{1, 9, 0x411, 4}));

// The row byte count is -1 here. Passed to a memory copy it would turn into a huge unsigned
// length, so the copy has to treat it as nothing to do.
TEST(Copy, NegativeWidthCopiesNoBytes) {
  QMBImage im(-1, 2, 0x111, 4);
  EXPECT_EQ(im.step, 4);
  QMBImage copy(im);
  EXPECT_EQ(copy.width, -1);
  EXPECT_EQ(copy.step, 4);
  EXPECT_FALSE(copy.IsExternData());
}

// ---------------------------------------------------------------------------
// Views of a rectangle
// ---------------------------------------------------------------------------

struct RoiCase {
  const char* name;
  RectT<int> roi;
  bool cleared;
  int x0, y0, w, h;  // expected view when not cleared
};

class AttachRoi : public ::testing::TestWithParam<RoiCase> {};

TEST_P(AttachRoi, ClipsToTheSource) {
  const RoiCase& c = GetParam();
  g_log.reset();
  {
    QMBImage src(100, 100, 0x311, 4);
    // The type differs from the source's, which tells the two outcomes apart: a view takes over
    // the source type, a cleared image keeps this one.
    QMBImage im(3, 3, 0x145, 4);  // owning, with a type of its own
    void* old = im.data;
    im.AttachROI(src, c.roi);
    EXPECT_EQ(g_log.times_freed(old), 1);
    if (c.cleared) {
      EXPECT_EQ(state_of(im), State::Empty);
      EXPECT_EQ(im.type, 0x145) << "a cleared image keeps its own type";
    } else {
      EXPECT_EQ(state_of(im), State::View);
      // For PastBottomRight the step is 300, so the offset is 95 x 300 + 90 x 3 = 28770 and the 20
      // x 20 request shrinks to 10 x 5.
      EXPECT_EQ(im.data, static_cast<unsigned char*>(src.data) + c.y0 * src.step + c.x0 * 3);
      EXPECT_EQ(im.width, c.w);
      EXPECT_EQ(im.height, c.h);
      EXPECT_EQ(im.step, src.step);
      EXPECT_EQ(im.type, 0x311);
      EXPECT_EQ(im.flags, 0);
    }
  }
  EXPECT_EQ(g_log.news, g_log.deletes);
}

// NegativeCorner loses the part before 0: -5 + 10 leaves 5 pixels per axis. AboveImage ends at -10
// + 10 = 0, touching the edge without covering a row, so it clears the image. For HugeSize and
// HugeX, corner plus size exceeds int, so the clipping must not depend on that sum in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, AttachRoi,
    ::testing::Values(RoiCase{"NegativeCorner", {-5, -5, 10, 10}, false, 0, 0, 5, 5},
                      RoiCase{"Inside", {10, 20, 30, 40}, false, 10, 20, 30, 40},
                      RoiCase{"PastBottomRight", {90, 95, 20, 20}, false, 90, 95, 10, 5},
                      RoiCase{"Whole", {0, 0, 100, 100}, false, 0, 0, 100, 100},
                      RoiCase{"HugeSize", {1, 1, INT_MAX, INT_MAX}, false, 1, 1, 99, 99},
                      RoiCase{"LastPixel", {99, 99, 1, 1}, false, 99, 99, 1, 1},
                      RoiCase{"XAtWidth", {100, 0, 5, 5}, true, 0, 0, 0, 0},
                      RoiCase{"YAtHeight", {0, 100, 5, 5}, true, 0, 0, 0, 0},
                      RoiCase{"ZeroWidth", {5, 5, 0, 3}, true, 0, 0, 0, 0},
                      RoiCase{"NegativeWidth", {5, 5, -2, 3}, true, 0, 0, 0, 0},
                      RoiCase{"LeftOfImage", {-10, 0, 5, 5}, true, 0, 0, 0, 0},
                      RoiCase{"AboveImage", {0, -10, 5, 10}, true, 0, 0, 0, 0},
                      RoiCase{"HugeX", {INT_MAX, 0, INT_MAX, 5}, true, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<RoiCase>& info) { return std::string(info.param.name); });

// Without the early exit, attaching would release the image's own block and then point into it.
TEST(AttachRoi, SelfSourceDoesNothing) {
  QMBImage im(10, 10, 0x111, 4);
  const Fields before = fields_of(im);
  im.AttachROI(im, RectT<int>{2, 2, 3, 3});
  EXPECT_TRUE(fields_of(im) == before);
}

TEST(AttachRoi, ViewOfAViewKeepsTheOuterStep) {
  std::vector<unsigned char> buf(50 * 20);
  QMBImage outer;
  outer.Attach(buf.data(), 40, 20, 0x111, 50);
  QMBImage inner;
  inner.AttachROI(outer, RectT<int>{3, 4, 10, 10});
  // The inner view points straight into the vector at 4 x 50 + 3 = 203 and keeps the outer step,
  // because the rows are still 50 bytes apart in memory.
  EXPECT_EQ(inner.data, buf.data() + 4 * 50 + 3);
  EXPECT_EQ(inner.step, 50);
  inner.Clear();
  outer.Clear();  // neither releases the vector's memory (ASan would report it)
}

// ---------------------------------------------------------------------------
// Reshape, lock bits, ResetIf
// ---------------------------------------------------------------------------

struct ReshapeCase {
  const char* name;
  int width, height, type, step;  // start (a view of a large enough buffer)
  int new_type, new_width;
  int ew, eh, etype, estep;  // expected
};

class Reshape : public ::testing::TestWithParam<ReshapeCase> {};

// Reshape changes only how the bytes are described, so the data pointer must stay the same. As the
// image is a view, its flags consist of the lock bit alone.
TEST_P(Reshape, ReinterpretsThePixels) {
  const ReshapeCase& c = GetParam();
  std::vector<unsigned char> buf(4096);
  QMBImage im;
  im.Attach(buf.data(), c.width, c.height, c.type, c.step);
  im.Lock(0x200);
  im.Reshape(c.new_type, c.new_width);
  EXPECT_EQ(im.data, buf.data());
  EXPECT_EQ(im.width, c.ew);
  EXPECT_EQ(im.height, c.eh);
  EXPECT_EQ(im.type, c.etype);
  EXPECT_EQ(im.step, c.estep);
  EXPECT_EQ(im.flags, 0x200) << "ownership and lock bits stay";
}

// Rows can be regrouped only when no padding lies between them: 10 x 4 = 40 bytes become 2 rows of
// 20, but a step of 12 blocks this. A new width of 0 is derived from the row, 12 / 3 = 4. A width
// of 7 does not divide 40 and changes nothing. Types 0x100 and 0x001 have no pixel bytes and must
// be refused before they are used as a divisor.
INSTANTIATE_TEST_SUITE_P(
    Cases, Reshape,
    ::testing::Values(ReshapeCase{"ContiguousRegroup", 10, 4, 0x111, 10, 0x111, 20, 20, 2, 0x111, 20},
                      ReshapeCase{"PaddedRowsStay", 10, 4, 0x111, 12, 0x111, 20, 10, 4, 0x111, 12},
                      ReshapeCase{"WidthFromRow", 12, 3, 0x111, 16, 0x311, 0, 4, 3, 0x311, 16},
                      ReshapeCase{"SameRowBytes", 12, 3, 0x111, 16, 0x311, 4, 4, 3, 0x311, 16},
                      ReshapeCase{"NotDivisible", 10, 4, 0x111, 10, 0x111, 7, 10, 4, 0x111, 10},
                      ReshapeCase{"ToFloat", 8, 2, 0x111, 8, 0x145, 2, 2, 2, 0x145, 8},
                      ReshapeCase{"FloatToBytesRegroup", 2, 4, 0x145, 8, 0x111, 16, 16, 2, 0x111, 16},
                      ReshapeCase{"NoPixelBytes", 10, 4, 0x111, 10, 0x100, 0, 10, 4, 0x111, 10},
                      ReshapeCase{"NoPixelBytesWidth", 10, 4, 0x111, 10, 0x001, 5, 10, 4, 0x111, 10}),
    [](const ::testing::TestParamInfo<ReshapeCase>& info) { return std::string(info.param.name); });

TEST(LockBits, OnlyBits8To15AndNothingStops) {
  QMBImage im(4, 4, 0x111, 4);
  // Only 0x100 of this mask lies in bits 8 to 15; joined with the ownership bit it gives 0x101.
  im.Lock(0x1ff);
  EXPECT_EQ(im.flags, 0x101);
  im.Lock(0xffff0000 | 0x8000);
  EXPECT_EQ(im.flags, 0x8101);
  im.Unlock(0x0100);
  EXPECT_EQ(im.flags, 0x8001);
  im.Unlock(-1);
  EXPECT_EQ(im.flags, 1) << "unlock leaves the ownership bit";

  im.Lock(0xff00);
  void* old = im.data;
  // Cleared after the image got its block, so from here only the release by Reset is counted and
  // not the matching allocation.
  g_log.reset();
  im.Reset(5, 5, 0x111, 4);
  EXPECT_EQ(g_log.times_freed(old), 1) << "a locked image still reallocates";
  EXPECT_EQ(im.flags, 1);
  im.Lock(0xff00);
  im.Clear();
  EXPECT_EQ(im.flags, 0);
  EXPECT_EQ(im.data, nullptr);
  std::vector<unsigned char> buf(16);
  im.Lock(0x400);
  im.Attach(buf.data(), 4, 4, 0x111, 4);
  EXPECT_EQ(im.flags, 0) << "Attach writes flags as a whole";
}

TEST(ResetIf, SameShapeKeepsAViewAndItsStep) {
  std::vector<unsigned char> buf(30 * 5);
  QMBImage im;
  im.Attach(buf.data(), 7, 5, 0x311, 30);
  g_log.reset();
  im.ResetIf(7, 5, 0x311);
  EXPECT_EQ(g_log.news, 0);
  EXPECT_EQ(im.data, buf.data());
  EXPECT_EQ(im.step, 30);
  EXPECT_TRUE(im.IsExternData());
  // Any difference allocates an owned image aligned to 4.
  const int shapes[][3] = {{8, 5, 0x311}, {7, 4, 0x311}, {7, 5, 0x310}};
  for (const auto& shape : shapes) {
    // A fresh view for each shape, since ResetIf replaces the previous one with an owned block.
    QMBImage v;
    v.Attach(buf.data(), 7, 5, 0x311, 30);
    v.ResetIf(shape[0], shape[1], shape[2]);
    EXPECT_FALSE(v.IsExternData());
    EXPECT_EQ(v.width, shape[0]);
    // Both types used here have 3-byte pixels. A width of 7 gives 21 bytes and a step of 24; a
    // width of 8 gives exactly 24.
    const int row = shape[0] * 3;
    EXPECT_EQ(v.step, (row + 3) / 4 * 4);
  }
}

TEST(StepReset, StoresTheGivenStepAndAlwaysReallocates) {
  QMBImage im;
  g_log.reset();
  im.StepReset(4, 3, 0x111, 2);  // a step below the row is stored as given
  EXPECT_EQ(im.step, 2);
  // The size follows the given step, 2 x 3 = 6, and not the 4-byte row. Code that writes whole
  // rows needs a step of at least the row size.
  EXPECT_EQ(g_log.last_size, 6u);
  void* first = im.data;
  im.StepReset(4, 3, 0x111, 2);
  // The addresses are sure to differ only because the new block is obtained while the old one is
  // still held.
  EXPECT_NE(im.data, first) << "a new block on every call";
  EXPECT_EQ(g_log.times_freed(first), 1);
  im.StepReset(0, 0, 0x111, 0);
  EXPECT_NE(im.data, nullptr);
  EXPECT_FALSE(im.IsExternData());
}

TEST(Empty, DefaultState) {
  QMBImage im;
  EXPECT_EQ(im.data, nullptr);
  EXPECT_EQ(im.width, 0);
  EXPECT_EQ(im.height, 0);
  EXPECT_EQ(im.step, 0);
  EXPECT_EQ(im.type, 0x111);
  EXPECT_EQ(im.flags, 0);
  EXPECT_TRUE(im.IsExternData());
}

}  // namespace
