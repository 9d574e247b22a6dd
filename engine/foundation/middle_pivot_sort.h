#pragma once
// The quicksort the engine has always sorted its lists with (string lists,
// table lists): partition around the middle item, recurse into the left
// part, loop on the right part. Items equal in the order therefore end up
// where they always did, which a library sort does not promise.
// Thread safety: works only on what the callbacks touch.
#include <cstdint>

namespace kvt {

// Sorts positions L .. R. compare(a, b) compares the items at positions a
// and b (negative, 0 or positive); swap(a, b) exchanges them; stuck(i, j,
// L, R) is called when a partition makes no progress, which only a compare
// that is not a consistent order can cause, and must throw. The scans stay
// within L .. R whatever compare answers.
template <typename Compare, typename Swap, typename Stuck>
void middle_pivot_sort(std::int32_t L, std::int32_t R, Compare& compare, Swap& swap, Stuck& stuck) {
  std::int32_t i;
  do {
    i = L;
    std::int32_t j = R;
    std::int32_t p = L + (R - L) / 2;
    do {
      while (i < R && compare(i, p) < 0) ++i;
      while (j > L && compare(j, p) > 0) --j;
      if (i <= j) {
        if (i != j) {
          swap(i, j);
          if (p == i) {
            p = j;
          } else if (p == j) {
            p = i;
          }
        }
        ++i;
        --j;
      }
    } while (i <= j);
    if (L < j) {
      if (j == R) stuck(i, j, L, R);
      middle_pivot_sort(L, j, compare, swap, stuck);
    }
    L = i;
  } while (i < R);
}

}  // namespace kvt
