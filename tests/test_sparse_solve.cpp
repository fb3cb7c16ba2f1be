// Tests of the sparse solve adapter: small systems with known solutions, the
// mirrored column layout, singular and malformed systems (negative result, x
// untouched), and neighbourhood systems checked against a dense solve.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <superlu/slu_ddefs.h>  // SuperLU's types, for the driver comparison

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dense_solve.h"
#include "softedge/mat_system.h"

// The arrays that mn_sparse_solve_d hands to SparseLinearSys. The test
// program defines SparseLinearSys itself, so the library's call through its
// exported name lands here (the way a program's own malloc replaces the C
// library's); every call is passed on unchanged to the library's function.
namespace column_capture {
bool recording = false;
int calls = 0;
std::vector<int> rowind, colptr;
std::vector<double> nzval;
}  // namespace column_capture

extern "C" int SparseLinearSys(int* rowind, int* colptr, double* nzval, double* b, double* x, int n, int nnz) {
  using Fn = int (*)(int*, int*, double*, double*, double*, int, int);
  static const Fn library_solve = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "SparseLinearSys"));
  if (column_capture::recording) {
    ++column_capture::calls;
    column_capture::colptr.assign(colptr, colptr + n + 1);
    column_capture::rowind.assign(rowind, rowind + nnz);
    column_capture::nzval.assign(nzval, nzval + nnz);
  }
  return library_solve ? library_solve(rowind, colptr, nzval, b, x, n, nnz) : -1;
}

// The adapter factors with panel size 12 and relaxation 6, which SuperLU's
// expert driver reads from sp_ienv. The test program answers those two
// questions itself (every other one goes on to SuperLU's own sp_ienv), so
// that the driver below factors the same way and its solution can be
// compared bit for bit.
namespace driver_tuning {
bool active = false;
}  // namespace driver_tuning

extern "C" int sp_ienv(int ispec) {
  using Fn = int (*)(int);
  static const Fn superlu_ienv = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "sp_ienv"));
  if (driver_tuning::active && ispec == 1) return 12;
  if (driver_tuning::active && ispec == 2) return 6;
  return superlu_ienv ? superlu_ienv(ispec) : 0;
}

namespace {

// A symmetric system as the matting engine stores it: diagonal first, then
// the upper-triangle entries of the row, 1-based rows and columns.
struct UpperRows {
  int n = 0;
  std::vector<int> row_ptr{1};
  std::vector<int> col_idx;
  std::vector<double> values;

  void add_row(double diag, const std::vector<std::pair<int, double>>& upper) {
    col_idx.push_back(n + 1);
    values.push_back(diag);
    for (const auto& e : upper) {
      col_idx.push_back(e.first + 1);
      values.push_back(e.second);
    }
    ++n;
    row_ptr.push_back(static_cast<int>(values.size()) + 1);
  }
};

// The full symmetric matrix of an UpperRows system (row-major n x n).
std::vector<double> dense_matrix(const UpperRows& s) {
  std::vector<double> a(static_cast<size_t>(s.n) * s.n, 0.0);
  for (int i = 0; i < s.n; ++i) {
    const int start = s.row_ptr[i] - 1, end = s.row_ptr[i + 1] - 1;
    a[static_cast<size_t>(i) * s.n + i] += s.values[start];
    for (int j = start + 1; j < end; ++j) {
      const int c = s.col_idx[j] - 1;
      a[static_cast<size_t>(i) * s.n + c] += s.values[j];
      a[static_cast<size_t>(c) * s.n + i] += s.values[j];
    }
  }
  return a;
}

// Runs mn_sparse_solve_d on copies and checks that it left the matrix alone.
int solve(const UpperRows& s, std::vector<double> rhs, std::vector<double>& x) {
  UpperRows copy = s;
  const int rc = mn_sparse_solve_d(copy.values.data(), copy.col_idx.data(), copy.row_ptr.data(), s.n, 4, rhs.data(),
                                   x.data());
  EXPECT_EQ(copy.values, s.values);
  EXPECT_EQ(copy.col_idx, s.col_idx);
  EXPECT_EQ(copy.row_ptr, s.row_ptr);
  return rc;
}

// Entries of column c of the full matrix.
int column_entries(const UpperRows& s, int c) {
  int count = s.row_ptr[c + 1] - s.row_ptr[c];
  for (int i = 0; i < c; ++i)
    for (int j = s.row_ptr[i]; j < s.row_ptr[i + 1] - 1; ++j) count += s.col_idx[j] - 1 == c;
  return count;
}

// A w x h grid of unknowns in raster order, each row listing its forward
// neighbours within a 5 x 5 neighbourhood (as the matting system does), with
// random negative affinities and a diagonal that dominates them.
UpperRows grid_system(int w, int h, std::mt19937& rng) {
  static const int kDy[12] = {0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2};
  static const int kDx[12] = {1, 2, -2, -1, 0, 1, 2, -2, -1, 0, 1, 2};
  std::uniform_real_distribution<double> aff(-1.0, -0.01);
  const int n = w * h;
  std::vector<std::vector<std::pair<int, double>>> upper(n);
  std::vector<double> diag(n, 0.5);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int s = 0; s < 12; ++s) {
        const int nx = x + kDx[s], ny = y + kDy[s];
        if (nx < 0 || nx >= w || ny >= h) continue;
        const double v = aff(rng);
        upper[y * w + x].push_back({ny * w + nx, v});
        diag[y * w + x] -= v;
        diag[ny * w + nx] -= v;
      }
  UpperRows s;
  for (int i = 0; i < n; ++i) s.add_row(diag[i], upper[i]);
  return s;
}

void expect_near_all(const std::vector<double>& got, const std::vector<double>& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol * (1.0 + std::fabs(want[i]))) << "i=" << i;
}

struct SmallCase {
  const char* name;
  UpperRows sys;
  std::vector<double> rhs;
  std::vector<double> x;
};

std::vector<SmallCase> small_cases() {
  std::vector<SmallCase> cases;
  {
    SmallCase c{"one_by_one", {}, {2.0}, {0.5}};
    c.sys.add_row(4.0, {});
    cases.push_back(c);
  }
  {
    // [[4 1] [1 3]] x = [1 2]
    SmallCase c{"two_by_two", {}, {1.0, 2.0}, {1.0 / 11.0, 7.0 / 11.0}};
    c.sys.add_row(4.0, {{1, 1.0}});
    c.sys.add_row(3.0, {});
    cases.push_back(c);
  }
  {
    // [[2 -1 0] [-1 2 -1] [0 -1 2]] x = [1 0 1] gives x = [1 1 1]; the
    // diagonal's stored column is not read.
    SmallCase c{"tridiagonal", {}, {1.0, 0.0, 1.0}, {1.0, 1.0, 1.0}};
    c.sys.add_row(2.0, {{1, -1.0}});
    c.sys.add_row(2.0, {{2, -1.0}});
    c.sys.add_row(2.0, {});
    c.sys.col_idx[0] = 99;
    cases.push_back(c);
  }
  {
    // A row whose first entry pivots badly: [[1e-8 1] [1 1]] x = [1 2].
    SmallCase c{"small_pivot", {}, {1.0, 2.0}, {}};
    c.sys.add_row(1e-8, {{1, 1.0}});
    c.sys.add_row(1.0, {});
    const double det = 1e-8 - 1.0;
    c.x = {(1.0 - 2.0) / det, (1e-8 * 2.0 - 1.0) / det};
    cases.push_back(c);
  }
  return cases;
}

TEST(SparseSolve, SmallSystemsHaveTheirKnownSolutions) {
  for (const SmallCase& c : small_cases()) {
    SCOPED_TRACE(c.name);
    std::vector<double> x(c.sys.n, -7.0);
    EXPECT_EQ(solve(c.sys, c.rhs, x), 0);
    expect_near_all(x, c.x, 1e-14);
  }
}

TEST(SparseSolve, OneByOneIsTheQuotient) {
  UpperRows s;
  s.add_row(3.0, {});
  std::vector<double> x(1, 0.0);
  ASSERT_EQ(solve(s, {7.0}, x), 0);
  EXPECT_DOUBLE_EQ(x[0], 7.0 / 3.0);
}

// The mirrored layout of row 0 = {d0, a}, row 1 = {d1} is colptr {0, 2, 4},
// rowind {0, 1, 0, 1}, nzval {d0, a, a, d1}: the driver solving those arrays
// gives exactly what the adapter gives.
TEST(SparseSolve, TwoByTwoMirrorsIntoFullColumns) {
  const double d0 = 5.0, a = -2.0, d1 = 3.0;
  UpperRows s;
  s.add_row(d0, {{1, a}});
  s.add_row(d1, {});
  std::vector<double> x_adapter(2, 0.0);
  ASSERT_EQ(solve(s, {1.0, 4.0}, x_adapter), 0);

  int colptr[3] = {0, 2, 4};
  int rowind[4] = {0, 1, 0, 1};
  double nzval[4] = {d0, a, a, d1};
  double b[2] = {1.0, 4.0};
  double x[2] = {0.0, 0.0};
  ASSERT_EQ(SparseLinearSys(rowind, colptr, nzval, b, x, 2, 4), 0);
  EXPECT_EQ(x[0], x_adapter[0]);
  EXPECT_EQ(x[1], x_adapter[1]);
  EXPECT_EQ(colptr[2], 4);
  EXPECT_EQ(rowind[2], 0);
  expect_near_all({x[0], x[1]}, dense_solve(dense_matrix(s), {1.0, 4.0}), 1e-14);
}

// Singular systems: the result is negative, x keeps its values and nothing
// is printed.
TEST(SparseSolve, SingularSystemLeavesXUnchanged) {
  struct Case {
    const char* name;
    UpperRows sys;
  };
  std::vector<Case> cases;
  {
    Case c{"zero_one_by_one", {}};
    c.sys.add_row(0.0, {});
    cases.push_back(c);
  }
  {
    Case c{"zero_diagonals", {}};
    for (int i = 0; i < 4; ++i) c.sys.add_row(0.0, {});
    cases.push_back(c);
  }
  {
    Case c{"rank_one", {}};  // [[1 1] [1 1]]
    c.sys.add_row(1.0, {{1, 1.0}});
    c.sys.add_row(1.0, {});
    cases.push_back(c);
  }
  {
    Case c{"zero_row_sums", {}};  // a Laplacian without pins is singular
    c.sys.add_row(1.0, {{1, -1.0}});
    c.sys.add_row(2.0, {{2, -1.0}});
    c.sys.add_row(1.0, {});
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> x(c.sys.n, 42.5);
    std::vector<double> rhs(c.sys.n, 1.0);
    testing::internal::CaptureStdout();
    const int rc = solve(c.sys, rhs, x);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_LT(rc, 0);
    EXPECT_EQ(x, std::vector<double>(c.sys.n, 42.5));
  }
}

TEST(SparseSolve, DriverReportsSingularFactorDirectly) {
  int colptr[3] = {0, 1, 2};
  int rowind[2] = {0, 1};
  double nzval[2] = {0.0, 0.0};
  double b[2] = {1.0, 1.0};
  double x[2] = {3.0, 4.0};
  EXPECT_LT(SparseLinearSys(rowind, colptr, nzval, b, x, 2, 2), 0);
  EXPECT_EQ(x[0], 3.0);
  EXPECT_EQ(x[1], 4.0);
}

// Neighbourhood systems of several grid sizes against the dense solve; the
// 5 x 5 grid's middle column holds a full neighbourhood of 25 entries.
TEST(SparseSolve, NeighbourhoodSystemsMatchDenseSolve) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{1, 1}, {2, 1}, {1, 4}, {3, 3}, {5, 5}, {7, 6}, {12, 9}};
  std::mt19937 rng(12345);
  for (const Size& sz : sizes) {
    SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h));
    const UpperRows s = grid_system(sz.w, sz.h, rng);
    if (sz.w == 5 && sz.h == 5) {
      ASSERT_EQ(column_entries(s, 12), 25);
    }
    std::uniform_real_distribution<double> val(-1.0, 1.0);
    std::vector<double> rhs(s.n);
    for (double& v : rhs) v = val(rng);
    std::vector<double> x(s.n, 0.0);
    ASSERT_EQ(solve(s, rhs, x), 0);
    expect_near_all(x, dense_solve(dense_matrix(s), rhs), 1e-10);
  }
}

// Columns are sized by counting, so a column with more entries than a 5 x 5
// neighbourhood solves too.
TEST(SparseSolve, ColumnWithMoreThan25EntriesSolves) {
  const int n = 40;
  UpperRows s;
  std::vector<std::pair<int, double>> first;
  for (int c = 1; c < n; ++c) first.push_back({c, -0.5});
  s.add_row(n, first);
  for (int i = 1; i < n; ++i) s.add_row(2.0 + i * 0.1, i + 1 < n ? std::vector<std::pair<int, double>>{{i + 1, 0.25}}
                                                                  : std::vector<std::pair<int, double>>{});
  ASSERT_EQ(column_entries(s, 0), n);
  std::vector<double> rhs(n);
  for (int i = 0; i < n; ++i) rhs[i] = std::sin(i + 1.0);
  std::vector<double> x(n, 0.0);
  ASSERT_EQ(solve(s, rhs, x), 0);
  expect_near_all(x, dense_solve(dense_matrix(s), rhs), 1e-12);
}

// Rows outside the layout (no diagonal, a column outside the upper triangle
// or the matrix) and empty systems are refused before any solve.
TEST(SparseSolve, MalformedRowsAreRefused) {
  struct Case {
    const char* name;
    std::vector<int> row_ptr, col_idx;
    std::vector<double> values;
    int n;
  };
  const Case cases[] = {
      {"row_without_diagonal", {1, 2, 2, 3}, {1, 3}, {1.0, 1.0}, 3},
      {"column_beyond_matrix", {1, 3, 4}, {1, 3, 2}, {2.0, 1.0, 2.0}, 2},
      {"column_in_lower_triangle", {1, 2, 4}, {1, 2, 1}, {2.0, 2.0, 1.0}, 2},
      {"column_on_diagonal", {1, 3, 4}, {1, 1, 2}, {2.0, 1.0, 2.0}, 2},
      {"no_rows", {1}, {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> row_ptr = c.row_ptr, col_idx = c.col_idx;
    std::vector<double> values = c.values;
    std::vector<double> rhs(c.n + 1, 1.0), x(c.n + 1, 9.0);
    EXPECT_LT(mn_sparse_solve_d(values.data(), col_idx.data(), row_ptr.data(), c.n, 4, rhs.data(), x.data()), 0);
    EXPECT_EQ(x, std::vector<double>(c.n + 1, 9.0));
  }
}

// The same arrays solve again after their diagonal is raised and lowered,
// as the pinning of the matting solve does around each call.
TEST(SparseSolve, ArraysSolveAgainAfterDiagonalChange) {
  std::mt19937 rng(7);
  UpperRows s = grid_system(4, 4, rng);
  std::vector<double> rhs(s.n, 1.0), x1(s.n), x2(s.n);
  ASSERT_EQ(solve(s, rhs, x1), 0);
  UpperRows pinned = s;
  for (int i = 0; i < s.n; i += 3) pinned.values[pinned.row_ptr[i] - 1] += 1000.0;
  ASSERT_EQ(solve(pinned, rhs, x2), 0);
  expect_near_all(x2, dense_solve(dense_matrix(pinned), rhs), 1e-10);
  ASSERT_EQ(solve(s, rhs, x2), 0);
  EXPECT_EQ(x1, x2);
}

// SuperLU's own expert driver, loaded at run time: the adapter runs the
// driver's steps one by one and must give exactly the driver's solution (and
// scaled right-hand side) with the same options.
class DriverReference {
 public:
  DriverReference() {
    lib_ = dlopen("libsuperlu.so.5", RTLD_NOW);
    if (!lib_) return;
    gssvx_ = reinterpret_cast<Gssvx>(dlsym(lib_, "dgssvx"));
    stat_init_ = reinterpret_cast<StatFn>(dlsym(lib_, "StatInit"));
    stat_free_ = reinterpret_cast<StatFn>(dlsym(lib_, "StatFree"));
    destroy_l_ = reinterpret_cast<DestroyFn>(dlsym(lib_, "Destroy_SuperNode_Matrix"));
    destroy_u_ = reinterpret_cast<DestroyFn>(dlsym(lib_, "Destroy_CompCol_Matrix"));
    defaults_ = reinterpret_cast<OptionsFn>(dlsym(lib_, "set_default_options"));
  }
  ~DriverReference() {
    if (lib_) dlclose(lib_);
  }
  bool ok() const { return gssvx_ && stat_init_ && stat_free_ && destroy_l_ && destroy_u_ && defaults_; }

  // Solves the full matrix in compressed columns; returns the driver's info.
  int solve(std::vector<int> rowind, std::vector<int> colptr, std::vector<double>& nzval, std::vector<double>& b,
            std::vector<double>& x) const {
    const int n = static_cast<int>(b.size());
    superlu_options_t options;
    defaults_(&options);
    options.Equil = YES;
    options.ColPerm = COLAMD;
    options.IterRefine = NOREFINE;
    options.DiagPivotThresh = 1.0;
    options.PivotGrowth = NO;
    options.ConditionNumber = NO;
    NCformat a_store{colptr[n], nzval.data(), rowind.data(), colptr.data()};
    DNformat b_store{n, b.data()}, x_store{n, x.data()};
    SuperMatrix A{SLU_NC, SLU_D, SLU_GE, n, n, &a_store};
    SuperMatrix B{SLU_DN, SLU_D, SLU_GE, n, 1, &b_store};
    SuperMatrix X{SLU_DN, SLU_D, SLU_GE, n, 1, &x_store};
    SuperMatrix L{}, U{};
    std::vector<int> perm_c(n), perm_r(n), etree(n);
    std::vector<double> R(n), C(n);
    double ferr = 0, berr = 0, rpg = 0, rcond = 0;
    char equed[1] = {'N'};
    GlobalLU_t glu{};
    mem_usage_t mem{};
    SuperLUStat_t stat;
    stat_init_(&stat);
    int info = 0;
    driver_tuning::active = true;
    gssvx_(&options, &A, perm_c.data(), perm_r.data(), etree.data(), equed, R.data(), C.data(), &L, &U, nullptr, 0,
           &B, &X, &rpg, &rcond, &ferr, &berr, &glu, &mem, &stat, &info);
    driver_tuning::active = false;
    stat_free_(&stat);
    if (L.Store) destroy_l_(&L);
    if (U.Store) destroy_u_(&U);
    return info;
  }

 private:
  using Gssvx = void (*)(superlu_options_t*, SuperMatrix*, int*, int*, int*, char*, double*, double*, SuperMatrix*,
                         SuperMatrix*, void*, int, SuperMatrix*, SuperMatrix*, double*, double*, double*, double*,
                         GlobalLU_t*, mem_usage_t*, SuperLUStat_t*, int*);
  using StatFn = void (*)(SuperLUStat_t*);
  using DestroyFn = void (*)(SuperMatrix*);
  using OptionsFn = void (*)(superlu_options_t*);
  void* lib_ = nullptr;
  Gssvx gssvx_ = nullptr;
  StatFn stat_init_ = nullptr, stat_free_ = nullptr;
  DestroyFn destroy_l_ = nullptr, destroy_u_ = nullptr;
  OptionsFn defaults_ = nullptr;
};

// The full matrix of an UpperRows system in compressed columns, built from
// the dense matrix (rows ascending in every column).
void dense_to_columns(const UpperRows& s, std::vector<int>& rowind, std::vector<int>& colptr,
                      std::vector<double>& nzval) {
  const std::vector<double> a = dense_matrix(s);
  std::vector<char> present(a.size(), 0);
  for (int i = 0; i < s.n; ++i)
    for (int j = s.row_ptr[i] - 1; j < s.row_ptr[i + 1] - 1; ++j) {
      const int c = j == s.row_ptr[i] - 1 ? i : s.col_idx[j] - 1;
      present[static_cast<size_t>(i) * s.n + c] = present[static_cast<size_t>(c) * s.n + i] = 1;
    }
  colptr.assign(1, 0);
  rowind.clear();
  nzval.clear();
  for (int c = 0; c < s.n; ++c) {
    for (int r = 0; r < s.n; ++r)
      if (present[static_cast<size_t>(r) * s.n + c]) {
        rowind.push_back(r);
        nzval.push_back(a[static_cast<size_t>(r) * s.n + c]);
      }
    colptr.push_back(static_cast<int>(rowind.size()));
  }
}

TEST(SparseSolve, GivesExactlyTheExpertDriversSolution) {
  const DriverReference driver;
  if (!driver.ok()) GTEST_SKIP() << "SuperLU's driver could not be loaded";
  std::mt19937 rng(99);
  struct Case {
    const char* name;
    int w, h;
    double spread;  // symmetric scaling D A D with D in [1/spread, spread]
  };
  const Case cases[] = {{"grid", 6, 5, 1.0}, {"grid_scaled", 7, 7, 1e3}, {"chain", 20, 1, 30.0},
                        {"single", 1, 1, 1.0}, {"wide", 16, 9, 1e5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpperRows s = grid_system(c.w, c.h, rng);
    std::uniform_real_distribution<double> logd(-std::log(c.spread), std::log(c.spread));
    std::vector<double> d(s.n);
    for (double& v : d) v = std::exp(logd(rng));
    for (int i = 0; i < s.n; ++i)
      for (int j = s.row_ptr[i] - 1; j < s.row_ptr[i + 1] - 1; ++j) {
        const int col = j == s.row_ptr[i] - 1 ? i : s.col_idx[j] - 1;
        s.values[j] *= d[i] * d[col];
      }
    std::vector<double> rhs(s.n);
    for (int i = 0; i < s.n; ++i) rhs[i] = std::cos(1.0 + i);

    std::vector<int> rowind, colptr;
    std::vector<double> nzval;
    dense_to_columns(s, rowind, colptr, nzval);
    std::vector<double> b_ref = rhs, x_ref(s.n, 0.0);
    ASSERT_EQ(driver.solve(rowind, colptr, nzval, b_ref, x_ref), 0);

    std::vector<double> b = rhs, x(s.n, 0.0);
    UpperRows copy = s;
    ASSERT_EQ(mn_sparse_solve_d(copy.values.data(), copy.col_idx.data(), copy.row_ptr.data(), s.n, 4, b.data(),
                                x.data()),
              0);
    EXPECT_EQ(x, x_ref);
    EXPECT_EQ(b, b_ref);
    if (c.spread >= 1e3) EXPECT_NE(b, rhs);  // the equilibration scaled the rows
  }
}

// The full matrix that the adapter passes to the solver, read where the
// adapter calls SparseLinearSys: rows {d0, a} and {d1} mirror into colptr
// {0, 2, 4}, rowind {0, 1, 0, 1}, nzval {d0, a, a, d1}; a neighbourhood
// system gives every column sorted by row (rows before the diagonal, the
// diagonal, then the rows its own row lists), with both copies of every
// stored entry.
TEST(SparseSolve, MirroredColumnsAreTheFullMatrixSortedByRow) {
  std::mt19937 rng(5);
  struct Case {
    const char* name;
    UpperRows sys;
  };
  std::vector<Case> cases;
  {
    Case c{"two_by_two", {}};
    c.sys.add_row(5.0, {{1, -2.0}});
    c.sys.add_row(3.0, {});
    cases.push_back(c);
  }
  cases.push_back({"grid_5x5", grid_system(5, 5, rng)});
  cases.push_back({"grid_7x4", grid_system(7, 4, rng)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> rowind, colptr;
    std::vector<double> nzval;
    dense_to_columns(c.sys, rowind, colptr, nzval);
    if (std::string(c.name) == "two_by_two") {
      ASSERT_EQ(colptr, (std::vector<int>{0, 2, 4}));
      ASSERT_EQ(rowind, (std::vector<int>{0, 1, 0, 1}));
      ASSERT_EQ(nzval, (std::vector<double>{5.0, -2.0, -2.0, 3.0}));
    }
    column_capture::calls = 0;
    column_capture::recording = true;
    std::vector<double> x(c.sys.n, 0.0);
    const int rc = solve(c.sys, std::vector<double>(c.sys.n, 1.0), x);
    column_capture::recording = false;
    if (column_capture::calls == 0) GTEST_SKIP() << "the library binds SparseLinearSys internally";
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(column_capture::calls, 1);
    EXPECT_EQ(column_capture::colptr, colptr);
    EXPECT_EQ(column_capture::rowind, rowind);
    EXPECT_EQ(column_capture::nzval, nzval);
  }
}

// The library takes SuperLU's allocation and fatal-error hooks over for its
// own solves only. Everywhere else they must do what SuperLU's own do: a
// block is a malloc block, and a fatal error prints its message and ends the
// process with status 255. A SuperLU user on another thread must see that
// while the library solves.
TEST(SolverHooks, OutsideTheLibrarysSolvesTheyActAsSuperLUsOwn) {
  std::mt19937 rng(5);
  const UpperRows s = grid_system(9, 8, rng);
  const std::vector<double> rhs(s.n, 1.0);
  std::vector<double> want(s.n, 0.0);
  ASSERT_EQ(solve(s, rhs, want), 0);

  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0}, solves{0};
  std::thread solver([&] {
    while (!stop) {
      std::vector<double> x(s.n, 0.0);
      if (solve(s, rhs, x) != 0 || x != want) ++wrong;
      ++solves;
    }
  });
  // SuperLU's own allocator of int arrays, which calls the hooks.
  using IntMalloc = int* (*)(int);
  const auto int_malloc = reinterpret_cast<IntMalloc>(dlsym(RTLD_DEFAULT, "intMalloc"));
  ASSERT_NE(int_malloc, nullptr);
  for (int i = 0; i < 2000 || solves < 50; ++i) {
    // A block from the hook may be released with free, and one from malloc
    // with the hook, as with SuperLU's own definitions.
    void* a = superlu_malloc(64 + i % 100);
    ASSERT_NE(a, nullptr);
    static_cast<char*>(a)[0] = 1;
    std::free(a);
    superlu_free(std::malloc(32));
    int* ints = int_malloc(10);
    ints[9] = 9;
    SUPERLU_FREE(ints);
  }
  stop = true;
  solver.join();
  EXPECT_EQ(wrong, 0);
}

TEST(SolverHooksDeathTest, FatalErrorOutsideASolveEndsTheProcessAsSuperLUDoes) {
  char msg[] = "a fatal error of another SuperLU user\n";
  EXPECT_EXIT(superlu_abort_and_exit(msg), ::testing::ExitedWithCode(255), "a fatal error of another SuperLU user");
}

}  // namespace
