#pragma once
// A number rounded to a few significant digits and written with a fixed
// count of decimals, as grids and labels show measured values: 12.345 with
// three significant digits and two decimals is "12.30". A value with as
// many integer digits as significant ones, or more, is written in the
// exponent form of the general number text (value_text.h) of its rounded
// digits: 12345 gives "1.23E4", 999.6 gives "1E3". The one routine for this
// in the engine and the program, so both write the same text for a number.
// Thread safety: a pure function reading the process-wide format settings.
#include <string>

namespace kvt {

// v rounded once, at its Significant-th significant digit or at its
// Decimals-th decimal, whichever comes first, then padded with zeros to
// Decimals decimals; a value that rounds to zero has no sign. NAN, INF and
// -INF as in float_text. The decimal separator of the format settings.
// ERangeError for Decimals outside 0 .. 18 or Significant outside 1 .. 18.
std::u16string significant_fixed_text(long double v, int Significant, int Decimals);

}  // namespace kvt
