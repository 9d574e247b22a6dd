/*
 * Gives every caller the same process-wide PlanChoices, built on first use.
 */
#include "engine/sql/plan_choices.h"

namespace kvt::sql {

PlanChoices& plan_choices() noexcept {
  // A function-local static is initialised once, even with concurrent first calls.
  static PlanChoices choices;
  return choices;
}

}  // namespace kvt::sql
