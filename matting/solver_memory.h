// Memory of the sparse solves: SuperLU sends every allocation through
// superlu_malloc/superlu_free and ends the process through
// superlu_abort_and_exit when one fails. The library takes those three hooks
// over so that a solve that runs out of memory returns instead: while a
// SolverArena is open on a thread, every block SuperLU allocates on that
// thread is listed in the arena and released when it closes, and a fatal
// error jumps back to the arena's recovery point. Outside an arena the hooks
// pass every call on to SuperLU's own functions.
#pragma once

#include <csetjmp>
#include <cstddef>

namespace softedge_solver {

// Header in front of every block allocated inside an arena; its size keeps
// the block at malloc's alignment.
struct alignas(alignof(std::max_align_t)) ArenaBlock {
  ArenaBlock* prev;
  ArenaBlock* next;
};

// One solve's SuperLU memory on the calling thread. Open it, set the
// recovery point with setjmp(arena.recovery) in a function that does
// nothing else, and make every SuperLU call of the solve below that point.
// Frames between the recovery point and SuperLU must hold only objects with
// trivial destructors, since a fatal error leaves them with longjmp.
class SolverArena {
 public:
  SolverArena();
  // Releases every block that is still listed and closes the arena.
  ~SolverArena();
  SolverArena(const SolverArena&) = delete;
  SolverArena& operator=(const SolverArena&) = delete;

  // True when an allocation inside the arena failed (whether or not SuperLU
  // recovered from it).
  bool allocation_failed() const { return failed_; }

  std::jmp_buf recovery;

  // Used by the hooks.
  void* allocate(std::size_t size);
  void release(void* p);

 private:
  ArenaBlock* head_ = nullptr;
  SolverArena* outer_;
  bool failed_ = false;
};

// The arena open on the calling thread, or null.
SolverArena* current_arena();

}  // namespace softedge_solver
