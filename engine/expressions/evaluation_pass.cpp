/*
 * Numbers passes from one shared counter plus one, so the first pass is 1, not the 0 that means
 * none. The current pass is kept per thread, and the outer pass is saved to restore.
 */
#include "engine/expressions/evaluation_pass.h"

#include <atomic>

namespace kvt {

namespace {

std::atomic<TKVTEvaluationPass> g_last_pass{0};
thread_local TKVTEvaluationPass t_current_pass = 0;

}  // namespace

TKVTEvaluationPass CurrentEvaluationPass() noexcept { return t_current_pass; }

EvaluationPassScope::EvaluationPassScope() noexcept
    : pass_(g_last_pass.fetch_add(1, std::memory_order_relaxed) + 1), outer_(t_current_pass) {
  t_current_pass = pass_;
}

EvaluationPassScope::~EvaluationPassScope() { t_current_pass = outer_; }

}  // namespace kvt
