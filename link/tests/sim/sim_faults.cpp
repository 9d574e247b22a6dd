/*
 * Counts occurrences for each fault and merges the faults whose window covers the present
 * occurrence into one FaultHits. on_write, on_handshake and on_command all go through count with
 * their stage. An entry's `seen` counter rises only for occurrences of its own stage (and code),
 * so nth and count are measured per fault from when it was added. all_fired reads the same
 * counters to tell whether every window has been passed.
 */
#include "link/tests/sim/sim_faults.h"

#include <algorithm>

namespace logger::sim {
namespace {

// Example: nth 3, count 2 hits seen 3 and 4; at seen 5, 5 - 3 = 2 is not below 2. With count 0, no
// seen value is in the window.
bool in_window(int seen, const Fault& fault) {
  // seen >= 0, nth >= 1, count >= 0 (FaultPlan::add); no sum can overflow.
  return seen >= fault.nth && seen - fault.nth < fault.count;
}

}  // namespace

void FaultHits::patch(Payload& payload) const {
  for (const PayloadPatch& patch : patches) {
    // The test `offset < size - i` is `offset + i < size` without overflow: bytes past the
    // payload's end are left out, and an offset past the end writes nothing. A later patch
    // overwrites an earlier one where they overlap.
    for (std::size_t i = 0; i < patch.bytes.size() && patch.offset < payload.size() - i; ++i) {
      payload[patch.offset + i] = patch.bytes[i];
    }
  }
}

bool FaultPlan::all_fired() const {
  return std::all_of(faults_.begin(), faults_.end(), [](const Entry& entry) {
    const Fault& fault = entry.fault;
    // A count-0 fault counts as fired. Otherwise the last occurrence must have been seen: nth 3,
    // count 2 is done once seen reaches 4 (4 - 3 + 1 = 2).
    return fault.count == 0 || (entry.seen >= fault.nth && entry.seen - fault.nth + 1 >= fault.count);
  });
}

void FaultPlan::add(const Fault& fault) {
  Fault added = fault;
  // Each entry's counter starts at 0, so the first occurrence after add makes seen 1.
  added.nth = std::max(added.nth, 1);
  added.count = std::max(added.count, 0);
  faults_.push_back({added, 0});
}

FaultHits FaultPlan::on_write(std::uint8_t code) { return count(Stage::Write, code); }
FaultHits FaultPlan::on_handshake() { return count(Stage::Handshake, 0); }
FaultHits FaultPlan::on_command(std::uint8_t code) { return count(Stage::Command, code); }

FaultHits FaultPlan::count(Stage stage, std::uint8_t code) {
  FaultHits hits;
  for (Entry& entry : faults_) {
    const Fault& fault = entry.fault;
    // The action alone decides which stage's occurrences a fault counts.
    const Stage watches = fault.action == FaultAction::FailWrite   ? Stage::Write
                          : fault.action == FaultAction::WrongEcho ? Stage::Handshake
                                                                   : Stage::Command;
    if (watches != stage) continue;
    // Handshakes carry no command code, so a WrongEcho fault's code is ignored.
    if (stage != Stage::Handshake && fault.code != kAnyCode && fault.code != code) continue;
    // `seen` stops at nth + count (at nth for count 0), one past the window, so it cannot grow
    // without bound.
    if (entry.seen < fault.nth || entry.seen - fault.nth < fault.count) ++entry.seen;  // stops once past
    if (!in_window(entry.seen, fault)) continue;
    // Several faults can hit one occurrence. For status, delay and truncate, the fault added last
    // wins, because the loop runs in order of addition.
    switch (fault.action) {
      case FaultAction::Drop: hits.drop = true; break;
      case FaultAction::Status: hits.status = fault.status; break;
      case FaultAction::Delay: hits.delay = fault.delay; break;
      case FaultAction::Duplicate: hits.duplicate = true; break;
      case FaultAction::Stale: hits.stale = true; break;
      case FaultAction::Truncate: hits.truncate = fault.length; break;
      case FaultAction::FailWrite: hits.fail_write = true; break;
      case FaultAction::WrongEcho: hits.wrong_echo = true; break;
      case FaultAction::Patch: hits.patches.push_back({fault.offset, fault.bytes}); break;
      case FaultAction::NoEcho: hits.no_echo = true; break;
      case FaultAction::Previous: hits.previous = true; break;
    }
  }
  return hits;
}

}  // namespace logger::sim
