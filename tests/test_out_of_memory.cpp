// Running out of memory anywhere inside a request: every allocation that the
// library or SuperLU makes during one request (operator new, malloc, calloc,
// realloc) is failed in turn, one per child process, and the child checks
// that the request neither ends the process nor reports success with a wrong
// result: it throws std::bad_alloc (the sparse solve adapter returns its
// out-of-memory value), or completes with exactly the result of a run
// without failures. A repeated request then gives a fresh object's result,
// and under LeakSanitizer nothing may be left allocated.
//
// The program replaces the C allocation functions and operator new/delete
// (a program's own definitions take the place of the C library's and the
// sanitizer's for the whole process) and counts only the calls made directly
// from libsoftedge or libsuperlu, so that the OpenMP runtime, the C library
// and the test itself are never failed. The parent process runs no library
// code: OpenMP's worker threads do not survive a fork.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <omp.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "softedge.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define SOFTEDGE_REAL_ALLOC(fn) __interceptor_##fn
#else
#define SOFTEDGE_REAL_ALLOC(fn) __libc_##fn
#endif

extern "C" {
void* SOFTEDGE_REAL_ALLOC(malloc)(std::size_t);
void* SOFTEDGE_REAL_ALLOC(calloc)(std::size_t, std::size_t);
void* SOFTEDGE_REAL_ALLOC(realloc)(void*, std::size_t);
void SOFTEDGE_REAL_ALLOC(free)(void*);
}

namespace inject {

struct Range {
  std::uintptr_t lo, hi;
};
Range g_ranges[32];
int g_range_count = 0;

bool g_armed = false;
long g_countdown = 0;  // the allocation that counts this down to 0 fails
bool g_injected = false;

// Executable segments of the library and of SuperLU.
int collect_ranges(dl_phdr_info* info, std::size_t, void*) {
  const char* name = info->dlpi_name ? info->dlpi_name : "";
  if (!std::strstr(name, "libsoftedge.so") && !std::strstr(name, "libsuperlu.so")) return 0;
  for (int i = 0; i < info->dlpi_phnum && g_range_count < 32; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
    const std::uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
    g_ranges[g_range_count++] = {lo, lo + ph.p_memsz};
  }
  return 0;
}

bool from_library(const void* caller) {
  const auto a = reinterpret_cast<std::uintptr_t>(caller);
  for (int i = 0; i < g_range_count; ++i)
    if (a >= g_ranges[i].lo && a < g_ranges[i].hi) return true;
  return false;
}

bool fail_now(const void* caller) {
  if (!g_armed || !from_library(caller)) return false;
  if (--g_countdown != 0) return false;
  g_injected = true;
  return true;
}

void* checked_new(std::size_t n, const void* caller) {
  if (fail_now(caller)) throw std::bad_alloc();
  void* p = SOFTEDGE_REAL_ALLOC(malloc)(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace inject

extern "C" {
void* malloc(std::size_t n) {
  return inject::fail_now(__builtin_return_address(0)) ? nullptr : SOFTEDGE_REAL_ALLOC(malloc)(n);
}
void* calloc(std::size_t n, std::size_t size) {
  return inject::fail_now(__builtin_return_address(0)) ? nullptr : SOFTEDGE_REAL_ALLOC(calloc)(n, size);
}
void* realloc(void* p, std::size_t n) {
  return inject::fail_now(__builtin_return_address(0)) ? nullptr : SOFTEDGE_REAL_ALLOC(realloc)(p, n);
}
void free(void* p) { SOFTEDGE_REAL_ALLOC(free)(p); }
}

void* operator new(std::size_t n) { return inject::checked_new(n, __builtin_return_address(0)); }
void* operator new[](std::size_t n) { return inject::checked_new(n, __builtin_return_address(0)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (inject::fail_now(__builtin_return_address(0))) return nullptr;
  return SOFTEDGE_REAL_ALLOC(malloc)(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  if (inject::fail_now(__builtin_return_address(0))) return nullptr;
  return SOFTEDGE_REAL_ALLOC(malloc)(n ? n : 1);
}
void operator delete(void* p) noexcept { SOFTEDGE_REAL_ALLOC(free)(p); }
void operator delete[](void* p) noexcept { SOFTEDGE_REAL_ALLOC(free)(p); }
void operator delete(void* p, std::size_t) noexcept { SOFTEDGE_REAL_ALLOC(free)(p); }
void operator delete[](void* p, std::size_t) noexcept { SOFTEDGE_REAL_ALLOC(free)(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { SOFTEDGE_REAL_ALLOC(free)(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { SOFTEDGE_REAL_ALLOC(free)(p); }

namespace {

using Bytes = std::vector<unsigned char>;

// A small photograph with a soft-edged disc, its rough segmentation and a
// trimap in the stored convention, made in the parent.
struct Photo {
  static constexpr int W = 60, H = 44;
  Bytes image, seg, stored_trimap;
  Photo() : image(W * H * 3), seg(W * H), stored_trimap(W * H) {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const double d = std::hypot(x - 28.0, y - 21.0);
        const double a = std::fmin(1.0, std::fmax(0.0, (15.0 - d) / 4.0));
        for (int c = 0; c < 3; ++c)
          image[(y * W + x) * 3 + c] =
              static_cast<unsigned char>(a * (190 + 20 * c) + (1 - a) * (40 + 30 * c) + (x * 7 + y * 13 + c) % 11);
        seg[y * W + x] = d < 15.0 ? 255 : 0;
        stored_trimap[y * W + x] = d < 11.0 ? 0 : d > 19.0 ? 255 : 128;
      }
  }
};
const Photo& photo() {
  static const Photo p;
  return p;
}

// A symmetric system as the matting engine stores it (diagonal first, then
// the upper triangle, 1-based): a 5 x 5 neighbourhood grid of unknowns.
struct System {
  int n = 0;
  std::vector<int> row_ptr{1}, col_idx;
  std::vector<double> values, rhs;
  System(int w, int h) {
    static const int kDy[12] = {0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2};
    static const int kDx[12] = {1, 2, -2, -1, 0, 1, 2, -2, -1, 0, 1, 2};
    n = w * h;
    std::vector<double> diag(n, 0.5);
    std::vector<std::vector<std::pair<int, double>>> upper(n);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int s = 0; s < 12; ++s) {
          const int nx = x + kDx[s], ny = y + kDy[s];
          if (nx < 0 || nx >= w || ny >= h) continue;
          const double v = -0.05 - 0.01 * ((x * 3 + y * 5 + s) % 7);
          upper[y * w + x].push_back({ny * w + nx, v});
          diag[y * w + x] -= v;
          diag[ny * w + nx] -= v;
        }
    for (int i = 0; i < n; ++i) {
      col_idx.push_back(i + 1);
      values.push_back(diag[i]);
      for (const auto& e : upper[i]) {
        col_idx.push_back(e.first + 1);
        values.push_back(e.second);
      }
      row_ptr.push_back(static_cast<int>(values.size()) + 1);
      rhs.push_back(std::sin(0.3 * i));
    }
  }
};
const System& system_14x11() {
  static const System s(14, 11);
  return s;
}

enum class Outcome { kCompleted, kOutOfMemory, kOtherFailure };

// One kind of request. `setup` builds the state (not failed), `request`
// runs the request whose allocations are failed and writes its result into
// the given buffer. Running `request` twice on one state is the follow-up.
struct State {
  std::unique_ptr<TRQMatting> matting;
};
struct Kind {
  const char* name;
  std::function<void(State&)> setup;
  std::function<Outcome(State&, Bytes&)> request;
  std::size_t result_bytes;
};

constexpr int kW = Photo::W, kH = Photo::H;
constexpr int kMaxSize = 40;  // both sides scaled: the working grid is 40 x 29

std::unique_ptr<TRQMatting> with_segmentation() {
  const Photo& p = photo();
  return std::make_unique<TRQMatting>(p.image.data(), kW, kH, kW * 3, p.seg.data(), kW, kMaxSize, 6, 0.5, 3, 5, 50,
                                      1);
}
std::unique_ptr<TRQMatting> without_segmentation() {
  const Photo& p = photo();
  return std::make_unique<TRQMatting>(p.image.data(), kW, kH, kW * 3, kMaxSize);
}
// An object that has made its matte once (not failed).
void with_matte(State& s) {
  s.matting = with_segmentation();
  Bytes matte(kW * kH);
  s.matting->MakeMatte(matte.data(), kW, kH, kW, 5, 1);
}
Outcome completed_if(bool ok) { return ok ? Outcome::kCompleted : Outcome::kOtherFailure; }

const Kind kKinds[] = {
    {"SparseSolveAdapter", [](State&) {},
     [](State&, Bytes& out) {
       const System& s = system_14x11();
       std::vector<int> row_ptr = s.row_ptr, col_idx = s.col_idx;
       std::vector<double> values = s.values, rhs = s.rhs, x(s.n, 0.0);
       const int rc = mn_sparse_solve_d(values.data(), col_idx.data(), row_ptr.data(), s.n, 4, rhs.data(), x.data());
       std::memcpy(out.data(), x.data(), out.size());
       return rc == 0 ? Outcome::kCompleted : rc == kSparseSolveOutOfMemory ? Outcome::kOutOfMemory : Outcome::kOtherFailure;
     },
     sizeof(double) * 14 * 11},
    {"Init", [](State& s) { s.matting = std::make_unique<TRQMatting>(); },
     [](State& s, Bytes& out) {
       const Photo& p = photo();
       s.matting->Init(p.image.data(), kW, kH, kW * 3, p.seg.data(), kW, kMaxSize, 6, 0.5, 3, 5, 50, 1);
       s.matting->GetAlpha(out.data(), kW);
       return Outcome::kCompleted;
     },
     kW * kH},
    {"MakeMatteFromSegmRes", [](State& s) { s.matting = without_segmentation(); },
     [](State& s, Bytes& out) {
       return completed_if(
           s.matting->MakeMatteFromSegmRes(photo().seg.data(), kW, kH, kW, out.data(), kW, 6, 0.5, 5, 1));
     },
     kW * kH},
    {"MakeMatte", [](State& s) { s.matting = with_segmentation(); },
     [](State& s, Bytes& out) { return completed_if(s.matting->MakeMatte(out.data(), kW, kH, kW, 5, 1)); }, kW * kH},
    {"RefineWithTrimap", [](State& s) { s.matting = without_segmentation(); },
     [](State& s, Bytes& out) {
       s.matting->Refine(photo().stored_trimap.data(), kW, kH, kW, out.data(), kW, 5, 1);
       return Outcome::kCompleted;
     },
     kW * kH},
    {"RefineStoredTrimap", [](State& s) { s.matting = with_segmentation(); },
     [](State& s, Bytes& out) { return completed_if(s.matting->Refine(out.data(), kW, kH, kW, 5, 1)); }, kW * kH},
    {"SmoothBoundary",
     with_matte,
     [](State& s, Bytes& out) {
       s.matting->SmoothBoundary(7, 1);
       s.matting->GetAlpha(out.data(), kW);
       return Outcome::kCompleted;
     },
     kW * kH},
    {"GetFImage",
     with_matte,
     [](State& s, Bytes& out) {
       // Mode -1 recomputes only after a change of the matte: a failed
       // estimate must not leave the cache looking current.
       s.matting->GetFImage(out.data(), kW * 3, -1);
       return Outcome::kCompleted;
     },
     kW * kH * 3},
};

// Results of the run without failures, and one child's report; in memory
// shared with the children.
struct Shared {
  static constexpr std::size_t kMaxBytes = kW * kH * 3 + 64;
  unsigned char first[kMaxBytes];   // the request on a fresh object
  unsigned char second[kMaxBytes];  // the same request repeated
  bool injected;                    // the counted allocation was reached
  char message[512];
};

void report(Shared& sh, const char* text) { std::snprintf(sh.message, sizeof sh.message, "%s", text); }

// Runs one kind in the calling child: with countdown 0 nothing is failed and
// the results are stored as the reference. Returns the child's exit status.
int run_child(const Kind& kind, long countdown, Shared& sh) {
  alarm(120);
  omp_set_num_threads(4);
  const int devnull = open("/dev/null", O_WRONLY);
  if (devnull >= 0) dup2(devnull, STDOUT_FILENO);  // the solve's count lines
  int status = 0;
  {
    State state;
    kind.setup(state);
    Bytes result(kind.result_bytes), again(kind.result_bytes);
    Outcome outcome = Outcome::kCompleted;
    bool threw = false;
    inject::g_countdown = countdown;
    inject::g_injected = false;
    inject::g_armed = countdown > 0;
    try {
      outcome = kind.request(state, result);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    inject::g_armed = false;
    sh.injected = inject::g_injected;
    kind.request(state, again);
    if (countdown == 0) {
      std::memcpy(sh.first, result.data(), result.size());
      std::memcpy(sh.second, again.data(), again.size());
      if (outcome != Outcome::kCompleted || threw) {
        report(sh, "the request fails without any allocation failure");
        status = 1;
      }
    } else if (threw || outcome == Outcome::kOutOfMemory) {
      // Reported as it should be: the object (or the arrays) must work as
      // if the failed request had not happened.
      if (std::memcmp(again.data(), sh.first, again.size()) != 0) {
        report(sh, "after the failure, the repeated request differs from a fresh object's");
        status = 1;
      }
    } else if (outcome == Outcome::kOtherFailure) {
      report(sh, "the allocation failure is reported as another failure (or as false)");
      status = 1;
    } else if (std::memcmp(result.data(), sh.first, result.size()) != 0) {
      report(sh, "the request reports success with a result that differs from a run without failure");
      status = 1;
    } else if (std::memcmp(again.data(), sh.second, again.size()) != 0) {
      report(sh, "the request completed but the repeated request differs");
      status = 1;
    }
  }
#if defined(__SANITIZE_ADDRESS__)
  if (__lsan_do_recoverable_leak_check() != 0) {
    const std::string before = status ? std::string(sh.message) + "; and " : std::string();
    report(sh, (before + "memory leaked (LeakSanitizer's report is on standard error)").c_str());
    status = 1;
  }
#endif
  return status;
}

// Forks a child for one countdown; returns a description of what went
// wrong, or an empty string. *injected tells whether the child reached the
// counted allocation.
std::string fork_child(const Kind& kind, long countdown, Shared& sh, bool* injected) {
  sh.injected = false;
  sh.message[0] = 0;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) _exit(run_child(kind, countdown, sh));
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return "waitpid failed";
  *injected = sh.injected;
  const std::string at = "allocation " + std::to_string(countdown) + ": ";
  if (WIFSIGNALED(status)) return at + "the process was ended by signal " + std::to_string(WTERMSIG(status));
  if (!WIFEXITED(status)) return at + "the process stopped abnormally";
  if (WEXITSTATUS(status) == 0) return "";
  if (sh.message[0]) return at + sh.message;
  *injected = true;  // it ended before reporting, so it got past the counted allocation
  return at + "the process exited with status " + std::to_string(WEXITSTATUS(status));
}

// Test names and ctest's listing show the kind by its name.
void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

class OutOfMemory : public ::testing::TestWithParam<Kind> {};

TEST_P(OutOfMemory, EveryAllocationOfTheRequestCanFail) {
  const Kind& kind = GetParam();
#if defined(SOFTEDGE_UNDER_EMULATOR)
  if (std::strcmp(kind.name, "SparseSolveAdapter") != 0)
    GTEST_SKIP() << "the whole requests run on the native build; under emulation only the adapter";
#endif
  ASSERT_LE(kind.result_bytes, Shared::kMaxBytes);
  (void)photo();
  (void)system_14x11();
  inject::g_range_count = 0;
  dl_iterate_phdr(inject::collect_ranges, nullptr);
  ASSERT_GE(inject::g_range_count, 2) << "libsoftedge and libsuperlu must be loaded";

  void* mem = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  Shared& sh = *static_cast<Shared*>(mem);

  bool injected = false;
  const std::string reference = fork_child(kind, 0, sh, &injected);
  ASSERT_EQ(reference, "") << "the run without failures";

  std::vector<std::string> faults;
  long points = 0;
  for (long k = 1; k < 100000; ++k) {
    const std::string fault = fork_child(kind, k, sh, &injected);
    if (!injected) break;
    points = k;
    if (!fault.empty()) faults.push_back(fault);
  }
  munmap(mem, sizeof(Shared));
  EXPECT_GT(points, 10) << "too few allocations were counted: are the allocation functions replaced?";
  std::string text;
  for (std::size_t i = 0; i < faults.size() && i < 12; ++i) text += "\n  " + faults[i];
  EXPECT_TRUE(faults.empty()) << faults.size() << " of " << points << " allocation points fail badly:" << text;
  std::printf("%s: %ld allocation points\n", kind.name, points);
}

INSTANTIATE_TEST_SUITE_P(Requests, OutOfMemory, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace
