#pragma once
// Evaluation passes: one walk over a node tree in which every node's value
// belongs to the same row. A node that computes its value within a pass
// records the pass number; a later look at the node within the same pass
// (HasNullValues asks every node of a subtree) reads that value instead of
// evaluating the subtree again.
//
// Pass numbers come from one process-wide counter, so no two passes share
// a number whatever thread they run on. The pass under way is a property
// of the thread; passes nest (a sub-query evaluated inside a pass opens its
// own) and the outer one is under way again when the inner one ends.
// Outside any pass the number is 0, and nothing is taken from a cache.
// Thread safety: any thread; each thread sees its own pass under way.
#include <cstdint>

namespace kvt {

using TKVTEvaluationPass = std::uint64_t;

// The pass under way on this thread, 0 when none.
TKVTEvaluationPass CurrentEvaluationPass() noexcept;

// Opens a new pass on this thread for its lifetime.
class EvaluationPassScope {
 public:
  EvaluationPassScope() noexcept;
  ~EvaluationPassScope();
  EvaluationPassScope(const EvaluationPassScope&) = delete;
  EvaluationPassScope& operator=(const EvaluationPassScope&) = delete;

  TKVTEvaluationPass pass() const noexcept { return pass_; }

 private:
  TKVTEvaluationPass pass_;
  TKVTEvaluationPass outer_;
};

}  // namespace kvt
