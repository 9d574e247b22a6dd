#include "link/tests/sim/sim_faults.h"

#include <algorithm>

namespace logger::sim {
namespace {

bool in_window(int seen, const Fault& f) {
  // seen >= 0, nth >= 1, count >= 0 (FaultPlan::add); no sum can overflow.
  return seen >= f.nth && seen - f.nth < f.count;
}

}  // namespace

void FaultHits::patch(Payload& payload) const {
  for (const PayloadPatch& p : patches) {
    for (std::size_t i = 0; i < p.bytes.size() && p.offset < payload.size() - i; ++i) {
      payload[p.offset + i] = p.bytes[i];
    }
  }
}

bool FaultPlan::all_fired() const {
  return std::all_of(faults_.begin(), faults_.end(), [](const Entry& e) {
    return e.fault.count == 0 || (e.seen >= e.fault.nth && e.seen - e.fault.nth + 1 >= e.fault.count);
  });
}

void FaultPlan::add(const Fault& fault) {
  Fault f = fault;
  f.nth = std::max(f.nth, 1);
  f.count = std::max(f.count, 0);
  faults_.push_back({f, 0});
}

FaultHits FaultPlan::on_write(std::uint8_t code) { return count(Stage::Write, code); }
FaultHits FaultPlan::on_handshake() { return count(Stage::Handshake, 0); }
FaultHits FaultPlan::on_command(std::uint8_t code) { return count(Stage::Command, code); }

FaultHits FaultPlan::count(Stage stage, std::uint8_t code) {
  FaultHits hits;
  for (Entry& e : faults_) {
    const FaultAction a = e.fault.action;
    const Stage watches = a == FaultAction::FailWrite   ? Stage::Write
                          : a == FaultAction::WrongEcho ? Stage::Handshake
                                                        : Stage::Command;
    if (watches != stage) continue;
    if (stage != Stage::Handshake && e.fault.code != kAnyCode && e.fault.code != code) continue;
    if (e.seen < e.fault.nth || e.seen - e.fault.nth < e.fault.count) ++e.seen;  // stops once past
    if (!in_window(e.seen, e.fault)) continue;
    switch (a) {
      case FaultAction::Drop: hits.drop = true; break;
      case FaultAction::Status: hits.status = e.fault.status; break;
      case FaultAction::Delay: hits.delay = e.fault.delay; break;
      case FaultAction::Duplicate: hits.duplicate = true; break;
      case FaultAction::Stale: hits.stale = true; break;
      case FaultAction::Truncate: hits.truncate = e.fault.length; break;
      case FaultAction::FailWrite: hits.fail_write = true; break;
      case FaultAction::WrongEcho: hits.wrong_echo = true; break;
      case FaultAction::Patch: hits.patches.push_back({e.fault.offset, e.fault.bytes}); break;
      case FaultAction::NoEcho: hits.no_echo = true; break;
      case FaultAction::Previous: hits.previous = true; break;
    }
  }
  return hits;
}

}  // namespace logger::sim
