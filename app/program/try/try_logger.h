#pragma once
// What ZuMEK_try shows: a simulated logger with a model whose flights the
// flight database does not hold yet, and a flight database that already
// holds other models with their flights, so that connecting, reading the
// new flights and the database page all have something to show.
// Thread safety: plain functions; the GUI thread (the engine's components
// are used on one thread).
#include <filesystem>

#include "link/tests/sim/sim_state.h"

namespace app::trial {

// Flights on the simulated logger, none of them in the database yet.
inline constexpr int kLoggerFlights = 150;

// The pilot, the model "Pilatus" and its kLoggerFlights flights.
void fill_logger(logger::sim::DeviceState& device);

// Creates the flight database in `folder` holding three other models and
// their flights. Does nothing when the database file exists (false then).
// Engine errors propagate.
bool seed_flight_database(const std::filesystem::path& folder);

}  // namespace app::trial
