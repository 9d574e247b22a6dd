#include "engine/crypto/ppmd_model.h"

#include <cassert>
#include <cstring>

namespace kvt::ppmd {

// Layouts in the model memory, little-endian.
//
// Context (one unit):
//  off size field       meaning
//   0   2   num_stats   symbols in the context, 1 .. 256; 0: a pending
//                       context (not made yet), whose one_state holds the
//                       symbol that followed it and that symbol's successor
//   2   2   summ_freq   total frequency, escape included (num_stats > 1)
//   4   4   stats       offset of the symbol list (num_stats > 1)
//   2   6   one_state   the only state (num_stats <= 1), over summ_freq
//                       and stats
//   8   4   suffix      the context one symbol shorter; 0 for order 0
//                       (set once a pending context is made)
//
// State (6 bytes; a symbol list of n states takes (n + 1) / 2 units):
//   0   1   symbol
//   1   1   freq        1 .. 128 in a binary context; about 1 .. 128 in a
//                       list (a list is rescaled once its first state
//                       passes 124)
//   2   4   successor   the context that follows this symbol (made or
//                       pending), or 0: nothing yet
namespace {

constexpr std::uint32_t kOffNumStats = 0;
constexpr std::uint32_t kOffSummFreq = 2;
constexpr std::uint32_t kOffStats = 4;
constexpr std::uint32_t kOffOneState = 2;
constexpr std::uint32_t kOffSuffix = 8;
constexpr std::uint32_t kStateSize = 6;
constexpr std::uint32_t kOffSymbol = 0, kOffFreq = 1, kOffSuccessor = 2;
static_assert(kOffSuffix + 4 == kUnitSize);
static_assert(kOffOneState + kStateSize == kOffSuffix);
static_assert(2 * kStateSize == kUnitSize);

constexpr std::uint32_t kMaxFreq = 124;
constexpr unsigned kIntBits = 7;
constexpr unsigned kPeriodBits = 7;
constexpr unsigned kTotBits = kIntBits + kPeriodBits;
constexpr std::uint32_t kInterval = 1u << kIntBits;
constexpr std::uint32_t kBinScale = 1u << kTotBits;

// Initial escape estimates of binary contexts, by probability column.
constexpr std::array<std::uint16_t, 16> kInitBinEsc = {
    0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545, 0x63D1, 0x5D9D,
    0x64A1, 0x5ABC, 0x6632, 0x6051, 0x68F6, 0x549B, 0x6BCA, 0x3AB0};
// Initial escape frequency of a context made from a binary one, by the
// binary probability's top bits.
constexpr std::array<std::uint8_t, 16> kExpEscape = {25, 14, 9, 7, 5, 5, 4, 4,
                                                     4,  3,  3, 3, 2, 2, 2, 2};

// SEE row by the number of unmasked symbols - 1: one row each for 1 .. 4,
// then rows for runs of 2, 4 and 8.
constexpr std::array<std::uint8_t, 256> kSeeRow = [] {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t i = 0; i < 256; ++i) {
    t[i] = static_cast<std::uint8_t>(i < 4    ? i
                                     : i < 12 ? 4 + ((i - 4) >> 1)
                                     : i < 44 ? 8 + ((i - 12) >> 2)
                                              : 16 + ((i - 44) >> 3));
  }
  return t;
}();
static_assert(kSeeRow[255] == 42);

// Binary probability column part by the suffix's symbol count - 1.
constexpr std::array<std::uint8_t, 256> kSuffixClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t i = 0; i < 256; ++i) {
    t[i] = static_cast<std::uint8_t>(i < 6 ? 2 * i : i < 50 ? 12 : 14);
  }
  return t;
}();

// The binary probabilities a model starts with: row = frequency - 1,
// column = context class.
using BinTable = std::array<std::array<std::uint16_t, 16>, 128>;
constexpr BinTable kInitBinSumm = [] {
  BinTable t{};
  for (std::size_t i = 0; i < t.size(); ++i) {
    for (std::size_t k = 0; k < 16; ++k) {
      t[i][k] = static_cast<std::uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
    }
  }
  return t;
}();

constexpr std::uint32_t bin_mean(std::uint32_t bs) {
  return (bs + (1u << (kPeriodBits - 2))) >> kPeriodBits;
}

}  // namespace

// ---------------------------------------------------------------------------
// Model memory access

inline std::uint8_t Model::u8(std::uint32_t off) const noexcept {
  assert(off < mem_.size());
  return m_[off];
}
inline std::uint16_t Model::u16(std::uint32_t off) const noexcept {
  assert(off + 2 <= mem_.size());
  std::uint16_t v;
  std::memcpy(&v, m_ + off, 2);
  return v;
}
inline std::uint32_t Model::u32(std::uint32_t off) const noexcept {
  assert(off + 4 <= mem_.size());
  std::uint32_t v;
  std::memcpy(&v, m_ + off, 4);
  return v;
}
inline void Model::set_u8(std::uint32_t off, std::uint8_t v) noexcept {
  assert(off < mem_.size());
  m_[off] = v;
}
inline void Model::set_u16(std::uint32_t off, std::uint16_t v) noexcept {
  assert(off + 2 <= mem_.size());
  std::memcpy(m_ + off, &v, 2);
}
inline void Model::set_u32(std::uint32_t off, std::uint32_t v) noexcept {
  assert(off + 4 <= mem_.size());
  std::memcpy(m_ + off, &v, 4);
}
inline Model::State Model::load_state(std::uint32_t s) const noexcept {
  return {u8(s + kOffSymbol), u8(s + kOffFreq), u32(s + kOffSuccessor)};
}
inline void Model::store_state(std::uint32_t s, const State& v) noexcept {
  set_u8(s + kOffSymbol, v.symbol);
  set_u8(s + kOffFreq, v.freq);
  set_u32(s + kOffSuccessor, v.successor);
}
inline void Model::swap_states(std::uint32_t a, std::uint32_t b) noexcept {
  const State t = load_state(a);
  store_state(a, load_state(b));
  store_state(b, t);
}
// Totals are 16-bit and wrap as the format's do; the range coder refuses a
// total it cannot code.
inline void Model::add_summ(std::uint32_t ctx, std::uint32_t amount) noexcept {
  set_u16(ctx + kOffSummFreq, static_cast<std::uint16_t>(u16(ctx + kOffSummFreq) + amount));
}

// ---------------------------------------------------------------------------
// Start and restart

Model::Model(int max_order, SubAllocator& memory)
    : mem_(memory), m_(memory.base()), max_order_(max_order) {
  if (max_order < kMinModelOrder || max_order > kMaxModelOrder || m_ == nullptr) ppm_fail();
  start_model();
}

void Model::clear_mask() noexcept {
  char_mask_.fill(0);
  esc_count_ = 1;
}

// A context of one state on top of `suffix`, entered from `state`; 0 when
// the memory ran out.
std::uint32_t Model::new_context(std::uint32_t state, std::uint32_t suffix) {
  const std::uint32_t ctx = mem_.alloc_context();
  if (ctx == 0) return 0;
  set_u16(ctx + kOffNumStats, 1);
  set_u32(ctx + kOffSuffix, suffix);
  set_u32(state + kOffSuccessor, ctx);
  return ctx;
}

// The order-0 context with every symbol at frequency 1, a chain of binary
// contexts of the symbol 0 up to the maximum order (the top one pending),
// the probability tables at their initial values, empty memory otherwise.
// Coding starts one order below the top.
void Model::start_model() {
  mem_.restart();
  const std::uint32_t root = mem_.alloc_context();
  if (root == 0) ppm_fail();
  set_u32(root + kOffSuffix, 0);
  set_u16(root + kOffNumStats, 256);
  set_u16(root + kOffSummFreq, 257);
  const std::uint32_t stats = mem_.alloc_units(256 / 2);
  if (stats == 0) ppm_fail();
  set_u32(root + kOffStats, stats);
  for (std::uint32_t i = 0; i < 256; ++i) {
    store_state(stats + i * kStateSize, {static_cast<std::uint8_t>(i), 1, 0});
  }
  prev_success_ = 0;
  std::uint32_t state = stats;
  std::uint32_t ctx = root;
  for (int order = 1;; ++order) {
    ctx = new_context(state, ctx);
    if (ctx == 0) ppm_fail();
    if (order == max_order_) break;
    state = ctx + kOffOneState;
    set_u8(state + kOffSymbol, 0);
    set_u8(state + kOffFreq, 1);
  }
  set_u16(ctx + kOffNumStats, 0);
  pending_ctx_ = ctx;
  order_fall_ = 1;
  min_ctx_ = start_ctx_ = u32(ctx + kOffSuffix);
  found_ = 0;
  bin_summ_ = kInitBinSumm;
  for (std::size_t i = 0; i < see_.size(); ++i) {
    for (See2& see : see_[i]) {
      see.shift = kPeriodBits - 4;
      see.summ = static_cast<std::uint16_t>((4 * i + 10) << see.shift);
      see.count = 3;
    }
  }
  clear_mask();
}

void Model::restart() {
  ++restarts_;
  start_model();
}

// ---------------------------------------------------------------------------
// Symbol loop

namespace {

// The two directions of one coding step. Both see the same candidate
// intervals in the same order; the encoder picks the one of its symbol,
// the decoder the one its count falls in.
class EncodeStep {
 public:
  EncodeStep(RangeEncoder& rc, int symbol) noexcept : rc_(rc), symbol_(symbol) {}
  void begin(std::uint32_t /*total*/) noexcept {}
  void begin_bits(unsigned /*bits*/) noexcept {}
  bool pick(std::uint32_t /*cum*/, std::uint32_t /*freq*/, std::uint8_t symbol) const noexcept {
    return symbol == symbol_;
  }
  void take(std::uint32_t cum, std::uint32_t freq, std::uint32_t total) {
    rc_.encode(cum, freq, total);
  }
  void take_bits(std::uint32_t cum, std::uint32_t freq, unsigned bits) {
    rc_.encode_bits(cum, freq, bits);
  }

 private:
  RangeEncoder& rc_;
  const int symbol_;
};

class DecodeStep {
 public:
  explicit DecodeStep(RangeDecoder& rc) noexcept : rc_(rc) {}
  void begin(std::uint32_t total) { count_ = rc_.count(total); }
  void begin_bits(unsigned bits) { count_ = rc_.count_bits(bits); }
  bool pick(std::uint32_t cum, std::uint32_t freq, std::uint8_t /*symbol*/) const noexcept {
    return count_ < cum + freq;
  }
  void take(std::uint32_t cum, std::uint32_t freq, std::uint32_t /*total*/) {
    rc_.decode(cum, freq);
  }
  void take_bits(std::uint32_t cum, std::uint32_t freq, unsigned /*bits*/) {
    rc_.decode(cum, freq);
  }

 private:
  RangeDecoder& rc_;
  std::uint32_t count_ = 0;
};

}  // namespace

void Model::encode_symbol(RangeEncoder& rc, int symbol) {
  EncodeStep step(rc, symbol);
  // Only the end symbol may leave the order-0 context.
  if (code_symbol(step) != symbol) ppm_fail();
}

int Model::decode_symbol(RangeDecoder& rc) {
  DecodeStep step(rc);
  return code_symbol(step);
}

// Codes in the current context and, after each escape, in the next shorter
// one with unmasked symbols; returns the symbol coded, or kEndSymbol when
// the escapes left the order-0 context.
template <class Step>
int Model::code_symbol(Step& step) {
  if (u16(min_ctx_ + kOffNumStats) != 1) {
    code_first(step);
  } else {
    code_binary(step);
  }
  while (found_ == 0) {
    if (!leave_context()) return kEndSymbol;
    code_masked(step);
  }
  const int symbol = u8(found_ + kOffSymbol);
  after_symbol();
  return symbol;
}

bool Model::leave_context() noexcept {
  do {
    ++order_fall_;
    min_ctx_ = u32(min_ctx_ + kOffSuffix);
    if (min_ctx_ == 0) return false;
  } while (u16(min_ctx_ + kOffNumStats) == num_masked_);
  return true;
}

// At the top order, coding goes on in the found symbol's successor when
// that is made already; otherwise the model learns the symbol first.
void Model::after_symbol() {
  const std::uint32_t successor = u32(found_ + kOffSuccessor);
  if (order_fall_ == 0 && successor != 0 && u16(successor + kOffNumStats) != 0) {
    min_ctx_ = start_ctx_ = successor;
  } else {
    update_model();
    if (esc_count_ == 0) clear_mask();
  }
}

// ---------------------------------------------------------------------------
// Contexts of several symbols, nothing masked

template <class Step>
void Model::code_first(Step& step) {
  const std::uint32_t ctx = min_ctx_;
  const std::uint32_t total = u16(ctx + kOffSummFreq);
  const std::uint32_t n = u16(ctx + kOffNumStats);
  if (n == 0) ppm_fail();
  step.begin(total);
  std::uint32_t s = u32(ctx + kOffStats);
  std::uint32_t cum = 0;
  for (std::uint32_t i = 0; i < n; ++i, s += kStateSize) {
    const std::uint32_t freq = u8(s + kOffFreq);
    if (step.pick(cum, freq, u8(s + kOffSymbol))) {
      step.take(cum, freq, total);
      if (i == 0) {
        found_first(s);
      } else {
        found_later(s);
      }
      return;
    }
    cum += freq;
  }
  if (cum >= total) ppm_fail();
  step.take(cum, total - cum, total);
  escaped_first();
}

void Model::found_first(std::uint32_t s) {
  const std::uint32_t freq = u8(s + kOffFreq);
  prev_success_ = 2 * freq > u16(min_ctx_ + kOffSummFreq) ? 1 : 0;
  set_u8(s + kOffFreq, static_cast<std::uint8_t>(freq + 4));
  add_summ(min_ctx_, 4);
  found_ = s;
  if (freq + 4 > kMaxFreq) rescale();
}

// A symbol further down the list moves up one place when it overtakes the
// symbol before it (and only then may the list be rescaled).
void Model::found_later(std::uint32_t s) {
  prev_success_ = 0;
  set_u8(s + kOffFreq, static_cast<std::uint8_t>(u8(s + kOffFreq) + 4));
  add_summ(min_ctx_, 4);
  found_ = s;
  if (u8(s + kOffFreq) > u8(s - kStateSize + kOffFreq)) {
    swap_states(s, s - kStateSize);
    found_ = s - kStateSize;
    if (u8(found_ + kOffFreq) > kMaxFreq) rescale();
  }
}

void Model::escaped_first() {
  const std::uint32_t ctx = min_ctx_;
  prev_success_ = 0;
  const std::uint32_t n = u16(ctx + kOffNumStats);
  std::uint32_t s = u32(ctx + kOffStats);
  for (std::uint32_t i = 0; i < n; ++i, s += kStateSize) char_mask_[u8(s + kOffSymbol)] = esc_count_;
  num_masked_ = n;
  found_ = 0;
}

// ---------------------------------------------------------------------------
// Binary contexts

// The hit probability (out of 2^14) for the current binary context, chosen
// by the state's frequency, the last outcome and the suffix's size.
std::uint16_t& Model::binary_probability() {
  const std::uint32_t s = min_ctx_ + kOffOneState;
  const std::uint32_t suffix = u32(min_ctx_ + kOffSuffix);
  const std::uint32_t freq = u8(s + kOffFreq);
  if (suffix == 0 || freq == 0 || freq > bin_summ_.size()) ppm_fail();
  const std::uint32_t suffix_stats = u16(suffix + kOffNumStats);
  if (suffix_stats == 0 || suffix_stats > 256) ppm_fail();
  return bin_summ_[freq - 1][prev_success_ + kSuffixClass[suffix_stats - 1]];
}

template <class Step>
void Model::code_binary(Step& step) {
  std::uint16_t& bs = binary_probability();
  if (bs == 0 || bs >= kBinScale) ppm_fail();
  step.begin_bits(kTotBits);
  if (step.pick(0, bs, u8(min_ctx_ + kOffOneState + kOffSymbol))) {
    step.take_bits(0, bs, kTotBits);
    found_binary(bs);
  } else {
    step.take_bits(bs, kBinScale - bs, kTotBits);
    escaped_binary(bs);
  }
}

void Model::found_binary(std::uint16_t& bs) {
  const std::uint32_t s = min_ctx_ + kOffOneState;
  const std::uint8_t freq = u8(s + kOffFreq);
  set_u8(s + kOffFreq, static_cast<std::uint8_t>(freq + (freq < 128 ? 1 : 0)));
  bs = static_cast<std::uint16_t>(bs + kInterval - bin_mean(bs));
  found_ = s;
  prev_success_ = 1;
}

void Model::escaped_binary(std::uint16_t& bs) {
  bs = static_cast<std::uint16_t>(bs - bin_mean(bs));
  init_esc_ = kExpEscape[(bs >> 10) & 15];
  num_masked_ = 1;
  char_mask_[u8(min_ctx_ + kOffOneState + kOffSymbol)] = esc_count_;
  prev_success_ = 0;
  found_ = 0;
}

// ---------------------------------------------------------------------------
// Contexts with masked symbols (after an escape)

// Collects the unmasked states and their total, and estimates the escape
// frequency from the SEE class of the context (a context of all 256
// symbols uses the fixed estimate 1).
void Model::prepare_masked() {
  const std::uint32_t ctx = min_ctx_;
  const std::uint32_t n = u16(ctx + kOffNumStats);
  if (n <= num_masked_ || n > 256) ppm_fail();
  const std::uint32_t unmasked = n - num_masked_;
  if (n != 256) {
    const std::uint32_t suffix = u32(ctx + kOffSuffix);
    if (suffix == 0) ppm_fail();
    const auto suffix_more = static_cast<std::int32_t>(u16(suffix + kOffNumStats)) -
                             static_cast<std::int32_t>(n);
    const std::uint32_t column =
        (static_cast<std::int32_t>(unmasked) < suffix_more ? 1u : 0u) +
        2u * (u16(ctx + kOffSummFreq) < 11 * n ? 1u : 0u) +
        4u * (num_masked_ > unmasked ? 1u : 0u);
    See2& see = see_[kSeeRow[unmasked - 1]][column];
    std::uint32_t mean = see.summ >> see.shift;
    see.summ = static_cast<std::uint16_t>(see.summ - mean);
    mean &= 0x3FF;
    masked_escape_ = mean + (mean == 0 ? 1 : 0);
    masked_see_ = &see;
  } else {
    masked_see_ = nullptr;
    masked_escape_ = 1;
  }
  masked_count_ = 0;
  masked_sum_ = 0;
  std::uint32_t s = u32(ctx + kOffStats);
  for (std::uint32_t i = 0; i < n; ++i, s += kStateSize) {
    if (char_mask_[u8(s + kOffSymbol)] != esc_count_) {
      masked_states_[masked_count_++] = s;
      masked_sum_ += u8(s + kOffFreq);
    }
  }
  if (masked_count_ != unmasked) ppm_fail();
}

template <class Step>
void Model::code_masked(Step& step) {
  prepare_masked();
  const std::uint32_t total = masked_sum_ + masked_escape_;
  step.begin(total);
  std::uint32_t cum = 0;
  for (std::uint32_t i = 0; i < masked_count_; ++i) {
    const std::uint32_t s = masked_states_[i];
    const std::uint32_t freq = u8(s + kOffFreq);
    if (step.pick(cum, freq, u8(s + kOffSymbol))) {
      step.take(cum, freq, total);
      found_masked(s);
      return;
    }
    cum += freq;
  }
  step.take(cum, masked_escape_, total);
  escaped_masked();
}

void Model::found_masked(std::uint32_t s) {
  if (masked_see_ != nullptr && masked_see_->shift < kPeriodBits && --masked_see_->count == 0) {
    masked_see_->summ = static_cast<std::uint16_t>(masked_see_->summ * 2);
    masked_see_->count = static_cast<std::uint8_t>(3u << masked_see_->shift++);
  }
  const std::uint32_t freq = u8(s + kOffFreq) + 4u;
  set_u8(s + kOffFreq, static_cast<std::uint8_t>(freq));
  add_summ(min_ctx_, 4);
  found_ = s;
  if (freq > kMaxFreq) rescale();
  ++esc_count_;
}

void Model::escaped_masked() {
  if (masked_see_ != nullptr) {
    masked_see_->summ =
        static_cast<std::uint16_t>(masked_see_->summ + masked_sum_ + masked_escape_);
  }
  for (std::uint32_t i = 0; i < masked_count_; ++i) {
    char_mask_[u8(masked_states_[i] + kOffSymbol)] = esc_count_;
  }
  num_masked_ = u16(min_ctx_ + kOffNumStats);
}

// ---------------------------------------------------------------------------
// Frequency rescaling

// Moves the found symbol to the front and raises it once more, halves every
// frequency (rounding up except at the top order) with the list kept
// sorted, drops symbols that fall to 0 (a context left with one symbol
// becomes binary) and halves the escape part.
void Model::rescale() {
  const std::uint32_t ctx = min_ctx_;
  const std::uint32_t stats = u32(ctx + kOffStats);
  const std::uint32_t old_n = u16(ctx + kOffNumStats);
  if (old_n < 2) ppm_fail();
  for (std::uint32_t s = found_; s != stats; s -= kStateSize) swap_states(s, s - kStateSize);

  set_u8(stats + kOffFreq, static_cast<std::uint8_t>(u8(stats + kOffFreq) + 4));
  add_summ(ctx, 4);
  std::int32_t escape = static_cast<std::int32_t>(u16(ctx + kOffSummFreq)) - u8(stats + kOffFreq);
  const std::uint32_t adder = order_fall_ != 0 ? 1 : 0;
  std::uint32_t sum = (u8(stats + kOffFreq) + adder) >> 1;
  set_u8(stats + kOffFreq, static_cast<std::uint8_t>(sum));
  for (std::uint32_t i = 1; i < old_n; ++i) {
    const std::uint32_t s = stats + i * kStateSize;
    const std::uint32_t old_freq = u8(s + kOffFreq);
    escape -= static_cast<std::int32_t>(old_freq);
    const std::uint32_t freq = (old_freq + adder) >> 1;
    set_u8(s + kOffFreq, static_cast<std::uint8_t>(freq));
    sum += freq;
    if (freq > u8(s - kStateSize + kOffFreq)) {
      const State moving = load_state(s);
      std::uint32_t q = s;
      do {
        store_state(q, load_state(q - kStateSize));
        q -= kStateSize;
      } while (q != stats && moving.freq > u8(q - kStateSize + kOffFreq));
      store_state(q, moving);
    }
  }

  std::uint32_t new_n = old_n;
  std::uint32_t last = stats + (old_n - 1) * kStateSize;
  if (u8(last + kOffFreq) == 0) {
    std::uint32_t zeros = 0;
    do {
      ++zeros;
      last -= kStateSize;
    } while (u8(last + kOffFreq) == 0);
    escape += static_cast<std::int32_t>(zeros);
    new_n = old_n - zeros;
    set_u16(ctx + kOffNumStats, static_cast<std::uint16_t>(new_n));
    if (new_n == 1) {
      State only = load_state(stats);
      do {
        only.freq = static_cast<std::uint8_t>(only.freq - (only.freq >> 1));
        escape >>= 1;
      } while (escape > 1);
      mem_.free_units(stats, (old_n + 1) / 2);
      store_state(ctx + kOffOneState, only);
      found_ = ctx + kOffOneState;
      return;
    }
  }
  escape -= escape >> 1;
  set_u16(ctx + kOffSummFreq, static_cast<std::uint16_t>(sum + static_cast<std::uint32_t>(escape)));
  const std::uint32_t old_units = (old_n + 1) / 2;
  const std::uint32_t new_units = (new_n + 1) / 2;
  if (old_units != new_units) {
    set_u32(ctx + kOffStats, mem_.shrink_units(stats, old_units, new_units));
  }
  found_ = u32(ctx + kOffStats);
}

// ---------------------------------------------------------------------------
// Learning

// The state of `symbol` in a made context; a broken model fails.
std::uint32_t Model::find_state(std::uint32_t ctx, std::uint8_t symbol) const {
  if (ctx == 0) ppm_fail();
  const std::uint32_t n = u16(ctx + kOffNumStats);
  if (n == 1) {
    if (u8(ctx + kOffOneState + kOffSymbol) != symbol) ppm_fail();
    return ctx + kOffOneState;
  }
  if (n == 0 || n > 256) ppm_fail();
  std::uint32_t s = u32(ctx + kOffStats);
  for (std::uint32_t i = 0; i < n; ++i, s += kStateSize) {
    if (u8(s + kOffSymbol) == symbol) return s;
  }
  ppm_fail();
}

// Makes the contexts that lead into the found symbol's pending successor
// (the "up branch"): walks down the suffixes of the current context while
// their state of the symbol still points at the up branch, then, on top of
// the first context that the walk reaches by another successor (or the
// order-0 context), builds one binary context per state collected, each
// predicting the up branch's symbol with a frequency inherited from that
// context. At the top order the up branch itself becomes a made context on
// top of them. `skip` 0 collects the found state too; 1 starts the walk at
// the suffix; 2 skips the suffix. `suffix_state` is the symbol's state in
// the suffix when the caller has it (else 0). False when the memory ran out.
bool Model::make_successors(int skip, std::uint32_t suffix_state) {
  std::uint32_t pc = min_ctx_;
  const std::uint32_t up_branch = u32(found_ + kOffSuccessor);
  if (up_branch == 0) ppm_fail();
  const std::uint8_t symbol = u8(found_ + kOffSymbol);
  std::array<std::uint32_t, kMaxModelOrder + 2> pending{};
  std::size_t depth = 0;
  const auto push = [&](std::uint32_t s) {
    if (depth == pending.size()) ppm_fail();
    pending[depth++] = s;
  };

  bool walk = true;
  if (skip == 0) {
    push(found_);
    walk = u32(pc + kOffSuffix) != 0;
  } else if (skip == 2) {
    pc = u32(pc + kOffSuffix);
  }
  if (walk) {
    std::uint32_t p = 0;
    if (suffix_state != 0) {
      p = suffix_state;
      pc = u32(pc + kOffSuffix);
    }
    for (;;) {
      if (p == 0) {
        pc = u32(pc + kOffSuffix);
        p = find_state(pc, symbol);
      }
      const std::uint32_t next = u32(p + kOffSuccessor);
      if (next != up_branch) {
        pc = next;
        break;
      }
      push(p);
      p = 0;
      if (u32(pc + kOffSuffix) == 0) break;
    }
  }

  if (pc == 0) ppm_fail();
  State up = load_state(up_branch + kOffOneState);
  const std::uint32_t n = u16(pc + kOffNumStats);
  if (n != 1) {
    const std::uint32_t s = find_state(pc, up.symbol);
    const std::uint32_t cf = u8(s + kOffFreq) - 1u;
    const std::uint32_t s0 = u16(pc + kOffSummFreq) - n - cf;
    if (2 * cf <= s0) {
      up.freq = static_cast<std::uint8_t>(1 + (5 * cf > s0 ? 1 : 0));
    } else {
      up.freq = static_cast<std::uint8_t>(1 + (2 * cf + 3 * s0 - 1) / (2 * s0));
    }
  } else {
    up.freq = u8(pc + kOffOneState + kOffFreq);
  }
  set_u8(up_branch + kOffOneState + kOffFreq, up.freq);

  while (depth != 0) {
    pc = new_context(pending[--depth], pc);
    if (pc == 0) return false;
    store_state(pc + kOffOneState, up);
  }
  if (order_fall_ == 0) {
    set_u16(up_branch + kOffNumStats, 1);
    set_u32(up_branch + kOffSuffix, pc);
  }
  return true;
}

// Teaches the model the symbol just coded: raises it in the suffix of the
// context it was found in, adds it to every longer context that escaped
// (each entered with a new pending context as its successor), makes the
// found symbol's successor when it is pending, and moves on. When memory
// runs out the model restarts.
void Model::update_model() {
  const State fs = load_state(found_);
  std::uint32_t suffix_state = 0;
  const std::uint32_t suffix = u32(min_ctx_ + kOffSuffix);
  if (fs.freq < kMaxFreq / 4 && suffix != 0) {
    if (u16(suffix + kOffNumStats) != 1) {
      std::uint32_t p = u32(suffix + kOffStats);
      if (u8(p + kOffSymbol) != fs.symbol) {
        p = find_state(suffix, fs.symbol);
        if (u8(p + kOffFreq) >= u8(p - kStateSize + kOffFreq)) {
          swap_states(p, p - kStateSize);
          p -= kStateSize;
        }
      }
      if (u8(p + kOffFreq) < 7 * kMaxFreq / 8) {
        set_u8(p + kOffFreq, static_cast<std::uint8_t>(u8(p + kOffFreq) + 2));
        add_summ(suffix, 2);
      }
      suffix_state = p;
    } else {
      const std::uint32_t p = suffix + kOffOneState;
      const std::uint8_t freq = u8(p + kOffFreq);
      set_u8(p + kOffFreq, static_cast<std::uint8_t>(freq + (freq < 32 ? 1 : 0)));
      suffix_state = p;
    }
  }

  int skip = 0;
  std::uint32_t successor = 0;
  if (order_fall_ == 0) {
    if (!make_successors(2, 0)) {
      restart();
      return;
    }
    min_ctx_ = start_ctx_ = fs.successor;
    return;
  }
  if (--order_fall_ == 0) {
    successor = fs.successor;
    skip = 1;
  } else {
    successor = mem_.alloc_context();
    if (successor == 0) {
      restart();
      return;
    }
    set_u16(successor + kOffNumStats, 0);
  }
  if (u16(pending_ctx_ + kOffNumStats) == 0) {
    set_u8(pending_ctx_ + kOffOneState + kOffSymbol, fs.symbol);
    set_u32(pending_ctx_ + kOffOneState + kOffSuccessor, successor);
  }

  const std::uint32_t ns = u16(min_ctx_ + kOffNumStats);
  const std::uint32_t s0 = u16(min_ctx_ + kOffSummFreq) - ns - (fs.freq - 1u);
  for (std::uint32_t pc = start_ctx_; pc != min_ctx_; pc = u32(pc + kOffSuffix)) {
    if (pc == 0) ppm_fail();
    const std::uint32_t ns1 = u16(pc + kOffNumStats);
    if (ns1 == 0 || ns1 >= 256) ppm_fail();
    if (ns1 != 1) {
      if ((ns1 & 1) == 0) {
        const std::uint32_t stats = mem_.expand_units(u32(pc + kOffStats), ns1 >> 1);
        if (stats == 0) {
          restart();
          return;
        }
        set_u32(pc + kOffStats, stats);
      }
      const std::uint32_t summ = u16(pc + kOffSummFreq);
      add_summ(pc, (2 * ns1 < ns ? 1u : 0u) + 2u * ((4 * ns1 <= ns && summ <= 8 * ns1) ? 1u : 0u));
    } else {
      const std::uint32_t stats = mem_.alloc_units(1);
      if (stats == 0) {
        restart();
        return;
      }
      State one = load_state(pc + kOffOneState);
      one.freq = static_cast<std::uint8_t>(one.freq < kMaxFreq / 4 - 1 ? one.freq * 2 : kMaxFreq - 4);
      store_state(stats, one);
      set_u32(pc + kOffStats, stats);
      set_u16(pc + kOffSummFreq, static_cast<std::uint16_t>(one.freq + init_esc_ + (ns > 3 ? 1 : 0)));
    }
    const std::uint32_t summ = u16(pc + kOffSummFreq);
    std::uint32_t cf = 2u * fs.freq * (summ + 6);
    const std::uint32_t sf = s0 + summ;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
      add_summ(pc, 3);
    } else {
      cf = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
      add_summ(pc, cf);
    }
    store_state(u32(pc + kOffStats) + ns1 * kStateSize,
                {fs.symbol, static_cast<std::uint8_t>(cf), successor});
    set_u16(pc + kOffNumStats, static_cast<std::uint16_t>(ns1 + 1));
  }

  if (fs.successor != 0) {
    if (u16(fs.successor + kOffNumStats) == 0 && !make_successors(skip, suffix_state)) {
      restart();
      return;
    }
    min_ctx_ = u32(found_ + kOffSuccessor);
  } else {
    set_u32(found_ + kOffSuccessor, successor);
    ++order_fall_;
  }
  start_ctx_ = min_ctx_;
  pending_ctx_ = successor;
}

}  // namespace kvt::ppmd
