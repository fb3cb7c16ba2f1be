// SuperLU's allocation and fatal-error hooks, defined here so that they take
// the place of SuperLU's own for the whole process, and the per-thread solve
// arena they serve. Outside an arena every call goes on unchanged to the
// definition that SuperLU would have used without this library (found with
// dlsym(RTLD_NEXT)), so other SuperLU users in the host see no difference.
#include "matting/solver_memory.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace softedge_solver {

namespace {

thread_local SolverArena* t_arena = nullptr;

using MallocFn = void* (*)(std::size_t);
using FreeFn = void (*)(void*);
using AbortFn = void (*)(char*);

// SuperLU's own definitions, looked up once; when none is found the plain
// behaviour of SuperLU 5 stands in for it.
template <class Fn>
Fn next_definition(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

void* own_malloc(std::size_t size) {
  static const MallocFn next = next_definition<MallocFn>("superlu_malloc");
  return next ? next(size) : std::malloc(size);
}

void own_free(void* p) {
  static const FreeFn next = next_definition<FreeFn>("superlu_free");
  if (next)
    next(p);
  else
    std::free(p);
}

[[noreturn]] void own_abort(char* msg) {
  static const AbortFn next = next_definition<AbortFn>("superlu_abort_and_exit");
  if (next) next(msg);
  std::fputs(msg, stderr);
  std::exit(-1);
}

}  // namespace

SolverArena::SolverArena() : outer_(t_arena) { t_arena = this; }

SolverArena::~SolverArena() {
  while (head_) {
    ArenaBlock* b = head_;
    head_ = b->next;
    std::free(b);
  }
  t_arena = outer_;
}

void* SolverArena::allocate(std::size_t size) {
  ArenaBlock* b = nullptr;
  if (size <= SIZE_MAX - sizeof(ArenaBlock)) b = static_cast<ArenaBlock*>(std::malloc(sizeof(ArenaBlock) + size));
  if (!b) {
    failed_ = true;
    return nullptr;
  }
  b->prev = nullptr;
  b->next = head_;
  if (head_) head_->prev = b;
  head_ = b;
  return b + 1;
}

void SolverArena::release(void* p) {
  if (!p) return;
  ArenaBlock* b = static_cast<ArenaBlock*>(p) - 1;
  if (b->prev)
    b->prev->next = b->next;
  else
    head_ = b->next;
  if (b->next) b->next->prev = b->prev;
  std::free(b);
}

SolverArena* current_arena() { return t_arena; }

}  // namespace softedge_solver

// The hooks. They must be in the dynamic symbol table to take SuperLU's
// place, but they are not part of the library's interface.
extern "C" {

__attribute__((visibility("default"))) void* superlu_malloc(std::size_t size) {
  softedge_solver::SolverArena* a = softedge_solver::t_arena;
  return a ? a->allocate(size) : softedge_solver::own_malloc(size);
}

__attribute__((visibility("default"))) void superlu_free(void* p) {
  softedge_solver::SolverArena* a = softedge_solver::t_arena;
  if (a)
    a->release(p);
  else
    softedge_solver::own_free(p);
}

// Inside an arena SuperLU's fatal errors come from failed allocations (or
// from checks that the solves of this library never trip); the arena's
// owner reports them instead of the process ending.
__attribute__((visibility("default"))) void superlu_abort_and_exit(char* msg) {
  softedge_solver::SolverArena* a = softedge_solver::t_arena;
  if (a) std::longjmp(a->recovery, 1);
  softedge_solver::own_abort(msg);
}

}  // extern "C"
