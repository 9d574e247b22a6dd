#pragma once
// Native error codes the program's database services raise (texts in the
// engine's message table).
#include <cstdint>

namespace app {

// A flight record value that a tFlights column cannot hold unchanged.
inline constexpr std::int32_t kErrFlightRecordValue = 41001;
// A firmware image size outside 1..65,536 words given to the writer.
inline constexpr std::int32_t kErrFirmwareImageSize = 41002;
// A service table name that is not a model's (12 to 16 upper-case
// hexadecimal digits); such a name is never put into SQL text.
inline constexpr std::int32_t kErrServiceTableName = 41003;
// A database file that another open holds (another copy of the program
// working in the same folder); the file was left as it is.
inline constexpr std::int32_t kErrDatabaseInUse = 41004;

}  // namespace app
