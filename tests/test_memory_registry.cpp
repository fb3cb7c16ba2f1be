// Tests of the memory registry and the single-block owner: the registry
// record's fields through scripted sequences of allocations and releases (on
// a record of the test's own, through the library's private header), the
// clean-up walk of kx_gfree_all, allocation failures, the exported functions
// on the process-wide registry and kx_mem. Every release is observed through
// a logging array allocator, which can also make a chosen allocation fail.

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "../imageops/memory_registry.h"
#include "array_alloc_log.h"
#include "softedge/kx_memory.h"

namespace {

using array_alloc::g_log;
using kx::GallocRegistry;

// Drives the registry through allocations, releases and clean-up calls and checks both the
// record's fields and the releases seen in g_log. That log is shared by all tests, so a test or
// its fixture resets it first, and a failure is armed through fail_in just before the call that
// should throw. Tests on a local record start from a zeroed GallocRegistry and empty it with
// registry_free_all at the end; those on the process-wide registry empty it before and after. The
// count of null entries below is what free_slots must match after every scripted step.
int null_entries(const GallocRegistry& r) {
  int n = 0;
  for (int i = 0; i < r.count; ++i) n += r.ptrs[i] == nullptr;
  return n;
}

// ---------------------------------------------------------------------------
// Record state through scripted blocks
// ---------------------------------------------------------------------------

enum class Op { Alloc, Free, FreeNull, FreeForeign, FreeAll };

// For Alloc an arg of 0 means one block, like 1. For Free, arg indexes the list of all blocks
// allocated so far, which keeps its numbering after releases.
struct Step {
  Op op;
  int arg = 0;     // Free: which block (in allocation order); Alloc: repeat count
  int entry = -1;  // Alloc: entry that the (last) block must land in, -1 unchecked
};

// The last three numbers are the record's fields after the final step. Emptied entries still
// belong to count, so seven allocations and two releases give count 7 with free_slots 2.
struct ScriptCase {
  const char* name;
  std::vector<Step> steps;
  int count, free_slots, capacity;
};

class RegistryScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(RegistryScript, FieldsFollowTheSteps) {
  const ScriptCase& c = GetParam();
  // An all-zero record is a valid empty registry; no set-up call is needed.
  GallocRegistry r = {};
  std::vector<void*> blocks;  // in allocation order; null once released
  g_log.reset();
  for (const Step& s : c.steps) {
    switch (s.op) {
      case Op::Alloc:
        // Only the last block of a repeated step is checked against entry. After one allocation,
        // {Alloc, 6, 6} adds six more, and the seventh block must be in entry 6.
        for (int k = 0; k < std::max(s.arg, 1); ++k) blocks.push_back(kx::registry_alloc(r, 0));
        ASSERT_NE(blocks.back(), nullptr);
        if (s.entry >= 0) {
          // Stops the test before ptrs is read beyond the used entries.
          ASSERT_LT(s.entry, r.count);
          EXPECT_EQ(r.ptrs[s.entry], blocks.back());
        }
        break;
      case Op::Free: {
        void* p = blocks.at(s.arg);
        // Taken before the release, so that the question put to the log concerns this step alone;
        // an address may be handed out again after an earlier release.
        const int from = g_log.nfreed;
        kx::registry_free(r, p);
        EXPECT_EQ(g_log.times_freed(p, from), 1);
        // A null marks the block as no longer live, so a later FreeAll step and the final search
        // leave it out.
        blocks[s.arg] = nullptr;
        break;
      }
      case Op::FreeNull:
        kx::registry_free(r, nullptr);
        break;
      case Op::FreeForeign: {
        // This block comes from kx_alloc and is not in the record. registry_free must still
        // release it, yet leave the fields as they are.
        void* p = kx::kx_alloc(8);
        const int nfreed = g_log.nfreed;
        kx::registry_free(r, p);
        EXPECT_EQ(g_log.nfreed, nfreed + 1);
        EXPECT_EQ(g_log.times_freed(p), 1);
        break;
      }
      case Op::FreeAll: {
        const int from = g_log.nfreed;
        kx::registry_free_all(r);
        // Iterates by reference because each pointer is set to null after its check. Blocks
        // released in earlier steps are null already and are skipped.
        for (void*& p : blocks) {
          if (p) {
            EXPECT_EQ(g_log.times_freed(p, from), 1);
          }
          p = nullptr;
        }
        break;
      }
    }
    // Checked after each step, so a wrong field is reported at the step that caused it and not
    // only at the end.
    ASSERT_EQ(r.free_slots, null_entries(r));
    ASSERT_LE(r.count, r.capacity);
  }
  EXPECT_EQ(r.count, c.count);
  EXPECT_EQ(r.free_slots, c.free_slots);
  EXPECT_EQ(r.capacity, c.capacity);
  // The array exists exactly when the capacity is not 0; registry_free_all gives it back along
  // with the blocks.
  EXPECT_EQ(r.ptrs == nullptr, c.capacity == 0);
  // Every live block is recorded exactly once.
  for (void* p : blocks) {
    if (!p) continue;
    int found = 0;
    for (int i = 0; i < r.count; ++i) found += r.ptrs[i] == p;
    EXPECT_EQ(found, 1);
  }
  kx::registry_free_all(r);
}

// In RefillsLowestEmptiedEntryFirst, seven blocks fill entries 0 to 6, then 5 and 2 are emptied in
// that order. The next block goes to entry 2, the one after to 5, and with no gap left the last is
// appended at 7. In GrowthKeepsEmptiedEntries the full array does not grow while entry 40 is
// empty; only the following block needs entry 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryScript,
    ::testing::Values(
        ScriptCase{"AppendsFromEntryZero", {{Op::Alloc, 1, 0}, {Op::Alloc, 6, 6}}, 7, 0, 100},
        ScriptCase{
            "RefillsLowestEmptiedEntryFirst",
            {{Op::Alloc, 7, 6}, {Op::Free, 5}, {Op::Free, 2}, {Op::Alloc, 1, 2}, {Op::Alloc, 1, 5}, {Op::Alloc, 1, 7}},
            8,
            0,
            100},
        ScriptCase{"EmptiedEntriesKeepTheCount", {{Op::Alloc, 7}, {Op::Free, 5}, {Op::Free, 2}}, 7, 2, 100},
        ScriptCase{"EveryEntryEmptied", {{Op::Alloc, 3}, {Op::Free, 0}, {Op::Free, 2}, {Op::Free, 1}}, 3, 3, 100},
        ScriptCase{"NullAndUnrecordedChangeNothing", {{Op::Alloc, 3}, {Op::FreeNull}, {Op::FreeForeign}}, 3, 0, 100},
        ScriptCase{"HundredFitTheFirstArray", {{Op::Alloc, 100, 99}}, 100, 0, 100},
        ScriptCase{"HundredAndFirstGrowsTo200", {{Op::Alloc, 101, 100}}, 101, 0, 200},
        ScriptCase{"GrowthKeepsEmptiedEntries",
                   {{Op::Alloc, 100}, {Op::Free, 40}, {Op::Alloc, 1, 40}, {Op::Alloc, 1, 100}},
                   101,
                   0,
                   200},
        ScriptCase{"FreeAllEmpties", {{Op::Alloc, 5}, {Op::Free, 1}, {Op::FreeAll}}, 0, 0, 0},
        ScriptCase{"FreeAllTwice", {{Op::Alloc, 2}, {Op::FreeAll}, {Op::FreeAll}}, 0, 0, 0},
        ScriptCase{"FreeAllOnEmpty", {{Op::FreeAll}}, 0, 0, 0},
        ScriptCase{"AllocAfterFreeAllStartsAgain", {{Op::Alloc, 150}, {Op::FreeAll}, {Op::Alloc, 1, 0}}, 1, 0, 100}),
    [](const ::testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

// The registry finds a block by its address, so two live blocks must differ even at size 0.
TEST(RegistryRecord, SizeZeroBlocksAreDistinct) {
  GallocRegistry r = {};
  void* a = kx::registry_alloc(r, 0);
  void* b = kx::registry_alloc(r, 0);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(a, b);
  kx::registry_free_all(r);
}

// A failed allocation of the block or of the larger array leaves the record as
// it was and leaks nothing.
TEST(RegistryRecord, AllocationFailureKeepsTheState) {
  GallocRegistry r = {};
  // Fills the first array completely, so the next allocation needs a block and a larger array.
  for (int i = 0; i < 100; ++i) kx::registry_alloc(r, 4);
  void** const ptrs = r.ptrs;

  g_log.reset();
  // fail_in counts allocations from here, and 1 makes the very next one throw.
  g_log.fail_in = 1;  // the block
  EXPECT_THROW(kx::registry_alloc(r, 4), std::bad_alloc);
  EXPECT_EQ(r.count, 100);
  EXPECT_EQ(r.capacity, 100);
  EXPECT_EQ(r.ptrs, ptrs);

  g_log.reset();
  g_log.fail_in = 2;  // the grown array, after the block
  EXPECT_THROW(kx::registry_alloc(r, 4), std::bad_alloc);
  EXPECT_EQ(r.count, 100);
  EXPECT_EQ(r.capacity, 100);
  EXPECT_EQ(r.ptrs, ptrs);
  // The block is requested before the array, so one allocation succeeded and had to be released
  // again when the second one threw.
  EXPECT_EQ(g_log.news, 1);
  EXPECT_EQ(g_log.nfreed, 1);  // the block went back

  g_log.reset();
  // The same request succeeds once nothing is set to fail, which shows that the record is still
  // usable after both exceptions.
  EXPECT_NE(kx::registry_alloc(r, 4), nullptr);
  EXPECT_EQ(r.capacity, 200);
  kx::registry_free_all(r);
}

// ---------------------------------------------------------------------------
// Clean-up functions
// ---------------------------------------------------------------------------

GallocRegistry* g_rec = nullptr;  // the record that the clean-up functions act on
// Each clean-up function appends its letter before doing anything else, so even one that throws
// leaves its mark and the string shows the order of the calls.
std::string g_calls;
// Stays -1 until cleanup_a has run, then holds the number of releases logged up to that call.
int g_blocks_freed_at_call = -1;

void cleanup_a() {
  g_calls += 'A';
  g_blocks_freed_at_call = g_log.nfreed;
}
void cleanup_b() { g_calls += 'B'; }
void cleanup_throws() {
  g_calls += 'T';
  throw std::runtime_error("clean-up failed");
}
// An int is not derived from std::exception, so the walk gets past this one only if it catches
// every type.
void cleanup_throws_int() {
  g_calls += 'I';
  throw 7;
}
void cleanup_late() { g_calls += 'L'; }
// Clean-up functions take no arguments, so this one reaches the record through g_rec, which must
// be set while the walk runs.
void cleanup_registers_late() {
  g_calls += 'R';
  kx::registry_add_func(*g_rec, &cleanup_late);
}
void* g_late_block = nullptr;
int g_freed_at_late_block = 0;
// The release count is read after the allocation, so the test can ask whether the new block was
// released from that moment on.
void cleanup_allocates() {
  g_calls += 'G';
  g_late_block = kx::registry_alloc(*g_rec, 16);
  g_freed_at_late_block = g_log.nfreed;
}

// Gives each test a fresh record and clears the globals that the clean-up functions write.
class CleanupWalk : public ::testing::Test {
 protected:
  GallocRegistry r = {};
  void SetUp() override {
    g_rec = &r;
    g_calls.clear();
    g_blocks_freed_at_call = -1;
    g_late_block = nullptr;
    g_log.reset();
  }
  // g_rec is reset last, because registry_free_all may still run functions that dereference it.
  void TearDown() override {
    kx::registry_free_all(r);
    g_rec = nullptr;
  }
  void expect_empty_funcs() const {
    EXPECT_EQ(r.funcs, nullptr);
    EXPECT_EQ(r.func_count, 0);
    EXPECT_EQ(r.func_capacity, 0);
  }
};

TEST_F(CleanupWalk, RunsInOrderPastThrowingFunctions) {
  for (kx::kx_gfree_func fn : {&cleanup_a, &cleanup_throws, &cleanup_b, &cleanup_throws_int, &cleanup_a})
    kx::registry_add_func(r, fn);
  kx::registry_add_func(r, nullptr);  // ignored
  // Five functions were added; the null pointer takes no entry.
  EXPECT_EQ(r.func_count, 5);
  EXPECT_EQ(r.func_capacity, 100);
  kx::registry_free_all(r);
  EXPECT_EQ(g_calls, "ATBIA");
  expect_empty_funcs();
  kx::registry_free_all(r);  // nothing is left to run
  EXPECT_EQ(g_calls, "ATBIA");
}

TEST_F(CleanupWalk, BlocksAreReleasedBeforeTheFirstFunction) {
  for (int i = 0; i < 3; ++i) kx::registry_alloc(r, 8);
  kx::registry_add_func(r, &cleanup_a);
  const int freed_before = g_log.nfreed;
  kx::registry_free_all(r);
  // Three blocks and the block array went back before the function ran.
  EXPECT_EQ(g_blocks_freed_at_call, freed_before + 4);
  EXPECT_EQ(r.count, 0);
}

// While R runs, L is appended behind B, giving the order R, B, L. The walk therefore has to look
// at the current count and not at the one it started with.
TEST_F(CleanupWalk, FunctionsRegisteredDuringTheWalkRunInIt) {
  kx::registry_add_func(r, &cleanup_registers_late);
  kx::registry_add_func(r, &cleanup_b);
  kx::registry_free_all(r);
  EXPECT_EQ(g_calls, "RBL");
  expect_empty_funcs();
}

// Registering during the walk may also grow the function array.
TEST_F(CleanupWalk, WalkSurvivesGrowthOfTheFunctionArray) {
  // With 99 entries of B and R in the last place, the array is full when R runs. Its registration
  // of L moves the list to a larger array in mid-walk, so the walk must fetch the array pointer
  // anew after each call.
  for (int i = 0; i < 99; ++i) kx::registry_add_func(r, &cleanup_b);
  kx::registry_add_func(r, &cleanup_registers_late);  // entry 99 of 100
  kx::registry_free_all(r);
  EXPECT_EQ(g_calls, std::string(99, 'B') + "RL");
  expect_empty_funcs();
}

// Blocks are released before the functions run, so a block allocated by a function is recorded in
// a new array at entry 0. It stays there until the next registry_free_all, here the one in
// TearDown.
TEST_F(CleanupWalk, BlockAllocatedDuringTheWalkStaysRecorded) {
  kx::registry_alloc(r, 8);
  kx::registry_add_func(r, &cleanup_allocates);
  kx::registry_free_all(r);
  EXPECT_EQ(g_calls, "G");
  ASSERT_EQ(r.count, 1);
  EXPECT_EQ(r.ptrs[0], g_late_block);
  EXPECT_EQ(g_log.times_freed(g_late_block, g_freed_at_late_block), 0);
}

TEST_F(CleanupWalk, FunctionArrayGrowsAtTheHundredAndFirst) {
  for (int i = 0; i < 100; ++i) kx::registry_add_func(r, &cleanup_b);
  EXPECT_EQ(r.func_capacity, 100);
  kx::registry_add_func(r, &cleanup_a);
  EXPECT_EQ(r.func_capacity, 200);
  EXPECT_EQ(r.func_count, 101);
  EXPECT_EQ(r.funcs[100], &cleanup_a);

  // A failed growth keeps the list.
  for (int i = 0; i < 99; ++i) kx::registry_add_func(r, &cleanup_b);
  // The 101 functions plus 99 more fill all 200 entries, so the next registration has to allocate
  // an array.
  g_log.fail_in = 1;
  EXPECT_THROW(kx::registry_add_func(r, &cleanup_b), std::bad_alloc);
  EXPECT_EQ(r.func_count, 200);
  EXPECT_EQ(r.func_capacity, 200);

  kx::registry_free_all(r);
  // 199 runs of B and one of A; the registration that threw added none.
  EXPECT_EQ(g_calls.size(), 200u);
  expect_empty_funcs();
  kx::registry_add_func(r, &cleanup_b);  // a fresh array of 100
  EXPECT_EQ(r.func_capacity, 100);
  EXPECT_EQ(r.func_count, 1);
}

// Registrations are not compared with each other, so a function runs once per registration.
TEST_F(CleanupWalk, FunctionRegisteredTwiceRunsTwice) {
  kx::registry_add_func(r, &cleanup_b);
  kx::registry_add_func(r, &cleanup_b);
  kx::registry_free_all(r);
  EXPECT_EQ(g_calls, "BB");
}

// ---------------------------------------------------------------------------
// The exported functions on the process-wide registry
// ---------------------------------------------------------------------------

std::string g_public_calls;
void public_first() { g_public_calls += '1'; }
// The exception must stay inside kx_gfree_all, or the functions after this one would not run.
void public_throws() {
  g_public_calls += 'T';
  throw std::bad_alloc();
}
void public_second() { g_public_calls += '2'; }

// This registry outlives the tests, so it is emptied first. Leftover functions may run during that
// call, which is why the string and the log are cleared only afterwards.
class ProcessRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    kx::kx_gfree_all();
    g_public_calls.clear();
    g_log.reset();
  }
  void TearDown() override { kx::kx_gfree_all(); }
};

TEST_F(ProcessRegistry, FreeAllReleasesEveryRecordedBlockOnce) {
  std::vector<void*> blocks;
  for (unsigned long size : {0ul, 1ul, 64ul, 1000ul}) blocks.push_back(kx::kx_galloc(size));
  kx::kx_gfree(blocks[1]);
  EXPECT_EQ(g_log.times_freed(blocks[1]), 1);
  kx::kx_gfree(nullptr);
  kx::enable_memory_leak_report(true);  // no effect
  kx::enable_memory_leak_report(false);
  kx::kx_gfree_all();
  // blocks[1] was released by kx_gfree before, and a total of one shows that kx_gfree_all did not
  // release it again.
  for (void* p : blocks) EXPECT_EQ(g_log.times_freed(p), 1);
  const int nfreed = g_log.nfreed;
  kx::kx_gfree_all();
  EXPECT_EQ(g_log.nfreed, nfreed);
}

TEST_F(ProcessRegistry, FreeOfUnrecordedBlockOnlyReleasesIt) {
  void* kept = kx::kx_galloc(8);
  void* foreign = kx::kx_alloc(8);
  kx::kx_gfree(foreign);
  EXPECT_EQ(g_log.times_freed(foreign), 1);
  EXPECT_EQ(g_log.times_freed(kept), 0);
  kx::kx_gfree_all();
  EXPECT_EQ(g_log.times_freed(kept), 1);
  EXPECT_EQ(g_log.times_freed(foreign), 1);
}

TEST_F(ProcessRegistry, FailedAllocationRecordsNothing) {
  void* kept = kx::kx_galloc(8);
  g_log.fail_in = 1;
  EXPECT_THROW(kx::kx_galloc(8), std::bad_alloc);
  // Read after the failed call, so only the releases made by kx_gfree_all count towards the
  // difference.
  const int nfreed = g_log.nfreed;
  kx::kx_gfree_all();
  // The kept block and the block array; nothing else was recorded.
  EXPECT_EQ(g_log.nfreed, nfreed + 2);
  EXPECT_EQ(g_log.times_freed(kept), 1);
}

TEST_F(ProcessRegistry, CleanupFunctionsRunOnceInOrder) {
  kx::kx_add_gfree_func(&public_first);
  kx::kx_add_gfree_func(nullptr);
  kx::kx_add_gfree_func(&public_throws);
  kx::kx_add_gfree_func(&public_second);
  kx::kx_gfree_all();
  EXPECT_EQ(g_public_calls, "1T2");
  kx::kx_gfree_all();
  EXPECT_EQ(g_public_calls, "1T2");
  // A finished walk forgets its functions but does not close the registry. This adds a single 2 to
  // the string, not another 1T2.
  kx::kx_add_gfree_func(&public_second);  // works as on a fresh registry
  kx::kx_gfree_all();
  EXPECT_EQ(g_public_calls, "1T22");
}

// ---------------------------------------------------------------------------
// kx_mem
// ---------------------------------------------------------------------------

enum class MemOp { SetA, SetB, SetNull };

// The two counters cover releases made by set_mem while the owner is alive. The release at
// destruction is left out and follows from held.
struct MemCase {
  const char* name;
  std::vector<MemOp> ops;
  int held;            // 0 none, 1 A, 2 B after the ops
  int freed_a_before;  // times A was released before destruction
  int freed_b_before;
};

class KxMem : public ::testing::TestWithParam<MemCase> {};

TEST_P(KxMem, ReleasesExactlyTheReplacedBlocks) {
  const MemCase& c = GetParam();
  g_log.reset();
  void* a = kx::kx_alloc(16);
  void* b = kx::kx_alloc(16);
  // Once a block has been handed over, the owner is responsible for it. These flags record that,
  // so the test frees only blocks the owner never received.
  bool a_given = false, b_given = false;
  {
    // The inner scope ends the owner's life before the second set of checks, which need the
    // releases made by its destructor.
    kx::kx_mem m;
    EXPECT_EQ(m.mem, nullptr);
    for (MemOp op : c.ops) {
      void* p = op == MemOp::SetA ? a : (op == MemOp::SetB ? b : nullptr);
      a_given |= p == a;
      b_given |= p == b;
      m.set_mem(p);
      EXPECT_EQ(m.mem, p);
    }
    EXPECT_EQ(m.mem, c.held == 1 ? a : (c.held == 2 ? b : nullptr));
    EXPECT_EQ(g_log.times_freed(a), c.freed_a_before);
    EXPECT_EQ(g_log.times_freed(b), c.freed_b_before);
  }
  // Destruction released the held block; blocks never handed over are ours.
  EXPECT_EQ(g_log.times_freed(a), c.freed_a_before + (c.held == 1));
  EXPECT_EQ(g_log.times_freed(b), c.freed_b_before + (c.held == 2));
  if (!a_given) kx::kx_free(a);
  if (!b_given) kx::kx_free(b);
}

// SetA followed by SetB releases A once at the second call and B once at destruction. Setting A
// twice must release nothing in between, or the owner would be left holding a block that is
// already gone.
INSTANTIATE_TEST_SUITE_P(Cases, KxMem,
                         ::testing::Values(MemCase{"DestroyedEmpty", {}, 0, 0, 0},
                                           MemCase{"HeldBlockReleasedAtDestruction", {MemOp::SetA}, 1, 0, 0},
                                           MemCase{"NewBlockReleasesPrevious", {MemOp::SetA, MemOp::SetB}, 2, 1, 0},
                                           MemCase{"SameBlockAgainChangesNothing", {MemOp::SetA, MemOp::SetA}, 1, 0, 0},
                                           MemCase{"NullReleasesAndEmpties", {MemOp::SetA, MemOp::SetNull}, 0, 1, 0},
                                           MemCase{"NullOnEmptyDoesNothing", {MemOp::SetNull}, 0, 0, 0}),
                         [](const ::testing::TestParamInfo<MemCase>& info) { return std::string(info.param.name); });

}  // namespace
