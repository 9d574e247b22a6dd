#pragma once
// The PPM model of the engine's PPM coder, PPMd variant G: prediction by
// partial matching with information inheritance. Contexts up to the
// maximum order each hold the symbols seen after them with adaptive
// frequencies; a symbol a context lacks is coded as an escape to the
// context one order shorter, with the symbols already excluded masked out.
// Contexts of one symbol ("binary") code hit or escape with an adaptive
// probability table; escapes from masked contexts take their frequency from
// secondary escape estimation (SEE). A context about to be entered is first
// made as a pending context that only knows the symbol that followed it; it
// is made real, with a frequency inherited from the shorter context, when
// the model comes back to it. When the model memory runs out the model
// starts again (the decoder does the same at the same symbol). Context and
// symbol-list layouts are tabled in ppmd_model.cpp.
//
// Every rule here decides the coded bytes: the model must stay variant G
// exactly, or other coders of the format cannot read our data nor we theirs.
// Encoder and decoder run the same model code; only the choice of interval
// differs, so both sides change the model identically.
//
// Ownership: borrows the SubAllocator, which must outlive the model.
// Thread safety: one thread at a time. All state is per model (no globals),
// so separate models may run in parallel.
#include <array>
#include <cstdint>

#include "engine/crypto/ppmd_suballocator.h"
#include "engine/crypto/range_coder.h"

namespace kvt::ppmd {

// The end symbol: a symbol no context holds, so coding it escapes out of
// every context.
inline constexpr int kEndSymbol = -1;
inline constexpr int kMinModelOrder = 2;
inline constexpr int kMaxModelOrder = 16;

class Model {
 public:
  // Starts the model. REQUIRES: kMinModelOrder <= max_order <=
  // kMaxModelOrder; `memory` started.
  Model(int max_order, SubAllocator& memory);
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // Codes `symbol` (0 .. 255, or kEndSymbol) and updates the model.
  // Throws PpmError when the output cannot grow or a model invariant
  // is found broken.
  void encode_symbol(RangeEncoder& rc, int symbol);
  // Decodes the next symbol: 0 .. 255, or kEndSymbol at the coded end.
  // Throws PpmError on corrupt input.
  int decode_symbol(RangeDecoder& rc);

  // How often the model memory ran out and the model started again.
  std::uint32_t restart_count() const noexcept { return restarts_; }

 private:
  struct State {
    std::uint8_t symbol;
    std::uint8_t freq;
    std::uint32_t successor;
  };
  // Adaptive escape estimate of one class of masked contexts.
  struct See2 {
    std::uint16_t summ;
    std::uint8_t shift;
    std::uint8_t count;
  };

  // Model memory access (offsets into the sub-allocator's block).
  std::uint8_t u8(std::uint32_t off) const noexcept;
  std::uint16_t u16(std::uint32_t off) const noexcept;
  std::uint32_t u32(std::uint32_t off) const noexcept;
  void set_u8(std::uint32_t off, std::uint8_t v) noexcept;
  void set_u16(std::uint32_t off, std::uint16_t v) noexcept;
  void set_u32(std::uint32_t off, std::uint32_t v) noexcept;
  State load_state(std::uint32_t s) const noexcept;
  void store_state(std::uint32_t s, const State& v) noexcept;
  void swap_states(std::uint32_t a, std::uint32_t b) noexcept;
  void add_summ(std::uint32_t ctx, std::uint32_t amount) noexcept;

  void start_model();
  void restart();
  void clear_mask() noexcept;
  std::uint32_t new_context(std::uint32_t state, std::uint32_t suffix);

  // One symbol, and one coding step in the current context for each context
  // kind; Step is the encoder's or the decoder's side (ppmd_model.cpp).
  template <class Step>
  int code_symbol(Step& step);
  template <class Step>
  void code_first(Step& step);
  template <class Step>
  void code_binary(Step& step);
  template <class Step>
  void code_masked(Step& step);
  // Moves to the next shorter context that has unmasked symbols; false when
  // the order-0 context is left (the end symbol).
  bool leave_context() noexcept;
  void after_symbol();

  // Model changes after each outcome, shared by both directions.
  void found_first(std::uint32_t s);
  void found_later(std::uint32_t s);
  void escaped_first();
  std::uint16_t& binary_probability();
  void found_binary(std::uint16_t& bs);
  void escaped_binary(std::uint16_t& bs);
  void prepare_masked();
  void found_masked(std::uint32_t s);
  void escaped_masked();
  void rescale();
  void update_model();
  bool make_successors(int skip, std::uint32_t suffix_state);
  std::uint32_t find_state(std::uint32_t ctx, std::uint8_t symbol) const;

  SubAllocator& mem_;
  std::uint8_t* const m_;
  const int max_order_;

  std::uint32_t min_ctx_ = 0;      // the context being coded in
  std::uint32_t start_ctx_ = 0;    // the context coding of the symbol started in
  std::uint32_t pending_ctx_ = 0;  // the newest pending context
  std::uint32_t found_ = 0;        // the state of the last symbol; 0 after an escape
  int order_fall_ = 0;
  std::uint32_t num_masked_ = 0;
  std::uint8_t init_esc_ = 0;
  std::uint8_t esc_count_ = 1;
  std::uint8_t prev_success_ = 0;
  std::uint32_t restarts_ = 0;

  // The unmasked symbols of the current masked context.
  std::array<std::uint32_t, 256> masked_states_{};
  std::uint32_t masked_count_ = 0;
  std::uint32_t masked_sum_ = 0;
  std::uint32_t masked_escape_ = 0;
  See2* masked_see_ = nullptr;  // nullptr: the fixed estimate of full contexts

  std::array<std::uint8_t, 256> char_mask_{};
  std::array<std::array<std::uint16_t, 16>, 128> bin_summ_{};
  std::array<std::array<See2, 8>, 43> see_{};
};

}  // namespace kvt::ppmd
