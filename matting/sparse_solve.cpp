// The adapter to the sparse direct solver (SuperLU): mirrors the upper
// triangle of a symmetric matting system into the full matrix in 0-based
// compressed columns and solves it with the steps of SuperLU's expert driver
// (equilibration, COLAMD ordering, LU factorisation, triangular solves). This
// is the only file of the library that calls SuperLU; its memory is kept in
// a per-solve arena (solver_memory.h), so that running out of memory inside
// the solver is reported and leaves nothing behind.
#include "softedge/mat_system.h"

#include <slu_ddefs.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "matting/solver_memory.h"

namespace {

// The full matrix in 0-based compressed columns, in calloc'ed buffers.
struct ColumnMatrix {
  int* colptr = nullptr;
  int* rowind = nullptr;
  double* nzval = nullptr;
  ~ColumnMatrix() {
    std::free(colptr);
    std::free(rowind);
    std::free(nzval);
  }
};

void* calloc_or_throw(std::size_t count, std::size_t size) {
  void* p = std::calloc(count, size);
  if (!p) throw std::bad_alloc();
  return p;
}

// Checks the row layout: every row holds at least its diagonal and every
// further column lies after the row and inside the matrix. A row outside this
// layout would send the mirroring outside its buffers.
bool rows_are_valid(const int* col_idx, const int* row_ptr, int n) {
  int j = 0;
  for (int i = 0; i < n; ++i) {
    const int len = row_ptr[i + 1] - row_ptr[i];
    if (len < 1) return false;
    for (int t = 1; t < len; ++t) {
      const int c = col_idx[j + t] - 1;
      if (c <= i || c >= n) return false;
    }
    j += len;
  }
  return true;
}

// Mirrors every entry after a row's diagonal into the full matrix. Each
// column receives, in scan order, the entries that earlier rows list for it
// (ascending rows), then its diagonal, then the entries its own row lists;
// rows whose columns ascend therefore give sorted columns. The columns are
// sized by counting their entries first, so no column has a fixed room.
void mirror_upper_rows(const double* values, const int* col_idx, const int* row_ptr, int n, ColumnMatrix& m) {
  m.colptr = static_cast<int*>(calloc_or_throw(static_cast<std::size_t>(n) + 1, sizeof(int)));
  int* count = m.colptr + 1;  // counted in place, then turned into starts
  int j = 0;
  for (int i = 0; i < n; ++i) {
    const int len = row_ptr[i + 1] - row_ptr[i];
    count[i] += len;  // diagonal and the entries its row lists
    for (int t = 1; t < len; ++t) ++count[col_idx[j + t] - 1];
    j += len;
  }
  for (int c = 0; c < n; ++c) m.colptr[c + 1] += m.colptr[c];
  const int nnz = m.colptr[n];

  m.rowind = static_cast<int*>(calloc_or_throw(static_cast<std::size_t>(nnz), sizeof(int)));
  m.nzval = static_cast<double*>(calloc_or_throw(static_cast<std::size_t>(nnz), sizeof(double)));
  std::unique_ptr<int[]> fill(new int[n]);
  std::memcpy(fill.get(), m.colptr, sizeof(int) * static_cast<std::size_t>(n));

  j = 0;
  for (int i = 0; i < n; ++i) {
    const int len = row_ptr[i + 1] - row_ptr[i];
    int k = fill[i]++;
    m.rowind[k] = i;
    m.nzval[k] = values[j];
    for (int t = 1; t < len; ++t) {
      const int c = col_idx[j + t] - 1;
      const double v = values[j + t];
      k = fill[c]++;
      m.rowind[k] = i;
      m.nzval[k] = v;
      k = fill[i]++;
      m.rowind[k] = c;
      m.nzval[k] = v;
    }
    j += len;
  }
}

// Tuning of the factorisation that dgstrf takes as arguments (the other
// tuning values are read process-wide through sp_ienv and stay the build's).
constexpr int kPanelSize = 12;
constexpr int kRelax = 6;

// Everything one solve hands to SuperLU and gets back. Only trivially
// destructible members: a fatal error inside SuperLU leaves the frames that
// work on it with longjmp.
struct SolverRun {
  int* rowind;
  int* colptr;
  double* nzval;
  double* b;
  double* x;  // the scratch solution under X
  int n;
  int nnz;
  int info;  // 0 after a solve, else the failing step's status
  bool out_of_memory;
};

// The steps of SuperLU's expert driver dgssvx for one right-hand side, with
// Fact DOFACT, Equil YES, ColPerm COLAMD, Trans NOTRANS and no refinement,
// pivot growth or condition estimate: equilibrate A, order its columns,
// factor, scale b, solve into X and undo the column scaling. They are run
// one by one because SuperLU 5's dgssvx returns without releasing its
// column-permuted copy of A when the factorisation meets a zero pivot; here
// that copy is released on every path. Returns the factorisation's status
// (0 after a solve; above n when it ran out of memory).
int expert_solve(superlu_options_t& options, SuperMatrix& A, double* b, SuperMatrix& X, double* x, int* perm_c,
                 int* perm_r, int* etree, double* R, double* C, SuperMatrix& L, SuperMatrix& U, SuperLUStat_t& stat) {
  const int n = A.ncol;
  char equed[1] = {'N'};
  double rowcnd = 0.0, colcnd = 0.0, amax = 0.0;
  int info = 0;
  dgsequ(&A, R, C, &rowcnd, &colcnd, &amax, &info);
  if (info == 0) dlaqgs(&A, R, C, rowcnd, colcnd, amax, equed);
  const bool rowequ = equed[0] == 'R' || equed[0] == 'B';
  const bool colequ = equed[0] == 'C' || equed[0] == 'B';

  get_perm_c(options.ColPerm, &A, perm_c);
  SuperMatrix AC;
  std::memset(&AC, 0, sizeof(AC));
  sp_preorder(&options, &A, perm_c, etree, &AC);
  GlobalLU_t glu;
  std::memset(&glu, 0, sizeof(glu));
  info = 0;
  dgstrf(&options, &AC, kRelax, kPanelSize, etree, nullptr, 0, perm_c, perm_r, &L, &U, &glu, &stat, &info);
  if (AC.Store) Destroy_CompCol_Permuted(&AC);
  if (info != 0) return info;

  if (rowequ)
    for (int i = 0; i < n; ++i) b[i] *= R[i];
  std::memcpy(x, b, sizeof(double) * static_cast<std::size_t>(n));
  dgstrs(options.Trans, &L, &U, perm_c, perm_r, &X, &stat, &info);
  if (info != 0) return info;
  if (colequ)
    for (int i = 0; i < n; ++i) x[i] *= C[i];
  return 0;
}

// Makes the SuperLU objects of one solve, runs it and releases them again.
// Every SuperLU allocation it makes is listed in the open arena.
void run_solver(SolverRun& run) {
  superlu_options_t options;
  set_default_options(&options);
  options.Fact = DOFACT;
  options.Equil = YES;
  options.ColPerm = COLAMD;
  options.Trans = NOTRANS;
  options.IterRefine = NOREFINE;
  options.DiagPivotThresh = 1.0;
  options.SymmetricMode = NO;
  options.PivotGrowth = NO;
  options.ConditionNumber = NO;

  const int n = run.n;
  SuperMatrix A, B, X, L, U;
  std::memset(&L, 0, sizeof(L));
  std::memset(&U, 0, sizeof(U));
  dCreate_CompCol_Matrix(&A, n, n, run.nnz, run.nzval, run.rowind, run.colptr, SLU_NC, SLU_D, SLU_GE);
  dCreate_Dense_Matrix(&B, n, 1, run.b, n, SLU_DN, SLU_D, SLU_GE);
  dCreate_Dense_Matrix(&X, n, 1, run.x, n, SLU_DN, SLU_D, SLU_GE);
  int* perm_c = intMalloc(n);
  int* perm_r = intMalloc(n);
  int* etree = intMalloc(n);
  double* R = static_cast<double*>(SUPERLU_MALLOC(sizeof(double) * static_cast<std::size_t>(A.nrow)));
  double* C = static_cast<double*>(SUPERLU_MALLOC(sizeof(double) * static_cast<std::size_t>(A.ncol)));
  SuperLUStat_t stat;
  StatInit(&stat);

  if (perm_c && perm_r && etree && R && C) {
    run.info = expert_solve(options, A, run.b, X, run.x, perm_c, perm_r, etree, R, C, L, U, stat);
    run.out_of_memory = run.info > n;
  } else {
    run.info = -1;
    run.out_of_memory = true;
  }

  StatFree(&stat);
  Destroy_SuperMatrix_Store(&A);
  Destroy_SuperMatrix_Store(&B);
  // The factors exist only when the factorisation ran to its end.
  if (L.Store) Destroy_SuperNode_Matrix(&L);
  if (U.Store) Destroy_CompCol_Matrix(&U);
  SUPERLU_FREE(perm_c);
  SUPERLU_FREE(perm_r);
  SUPERLU_FREE(etree);
  SUPERLU_FREE(R);
  SUPERLU_FREE(C);
  Destroy_SuperMatrix_Store(&X);
}

// Runs the solve below the arena's recovery point. Returns false when
// SuperLU met a fatal error (an allocation it does not recover from): the
// arena then still lists what the solve had allocated. Kept out of line:
// the objects it touches belong to the caller, so they keep their values
// across the jump back.
__attribute__((noinline)) bool guarded_run(softedge_solver::SolverArena& arena, SolverRun& run) {
  if (setjmp(arena.recovery) != 0) return false;
  run_solver(run);
  return true;
}

}  // namespace

extern "C" SOFTEDGE_API int mn_sparse_solve_d(double* values, int* col_idx, int* row_ptr, int n, int /*unused*/,
                                              double* rhs, double* x) {
  if (n < 1 || !rows_are_valid(col_idx, row_ptr, n)) return -1;
  ColumnMatrix m;
  mirror_upper_rows(values, col_idx, row_ptr, n, m);
  return SparseLinearSys(m.rowind, m.colptr, m.nzval, rhs, x, n, m.colptr[n]);
}

extern "C" SOFTEDGE_API int SparseLinearSys(int* rowind, int* colptr, double* nzval, double* b, double* x, int n,
                                            int nnz) {
  if (n < 1) return -1;
  // A failed factorisation leaves X undefined: solve into a scratch vector
  // and copy it to x only after a successful solve.
  std::unique_ptr<double[]> xs(new double[n]);
  SolverRun run = {rowind, colptr, nzval, b, xs.get(), n, nnz, 0, false};
  bool completed;
  bool allocation_failed;
  {
    // Whatever SuperLU still holds when the arena closes (after a fatal
    // error, or work arrays that a failed factorisation keeps) is released.
    softedge_solver::SolverArena arena;
    completed = guarded_run(arena, run);
    allocation_failed = arena.allocation_failed();
  }
  if (!completed) return allocation_failed ? kSparseSolveOutOfMemory : -1;
  if (run.info != 0) {
    if (run.out_of_memory) return kSparseSolveOutOfMemory;
    return run.info > 0 ? -run.info : run.info;
  }
  std::memcpy(x, xs.get(), sizeof(double) * static_cast<std::size_t>(n));
  return 0;
}
