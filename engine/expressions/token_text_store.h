#pragma once
// The text store of one SQL command: where the lexer keeps its token texts,
// so that a token refers to its text (a view) and copying a token never
// copies the text.
//
// Texts are written one at a time: begin() opens a new text at the end of
// the store and append() adds to it. Only the open text can move (when its
// block is full it is carried over into a larger block); every earlier text
// keeps its address until clear(), so views of them stay valid however many
// texts follow. A text that grows by single characters moves to a block
// twice its size, so building a text of n units costs O(n) copies.
//
// The store may hold parts of SQL scripts (passwords among them): clear()
// and the destructor overwrite everything ever written into a block,
// moved-from and cut-off copies included, with 0xFF bytes before the block
// is freed or reused. Only written units are wiped, so releasing an empty
// or small command costs little whatever the block size.
// Thread safety: one thread at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace kvt {

class TokenTextStore {
 public:
  TokenTextStore() = default;
  TokenTextStore(const TokenTextStore&) = delete;
  TokenTextStore& operator=(const TokenTextStore&) = delete;
  ~TokenTextStore();

  // Closes the open text (it keeps its address from now on) and opens a new,
  // empty one.
  void begin() noexcept;
  // Appends to the open text. Throws std::bad_alloc when memory runs out
  // (the texts stored so far stay valid).
  void append(char16_t c);
  void append(std::u16string_view s);
  // Makes room for n more units in the open text, so that appending them
  // moves nothing.
  void reserve(std::size_t n);
  // Cuts the open text to its first `length` units (no-op when shorter).
  void truncate_open(std::size_t length) noexcept;
  // The open text; valid until the next append or clear.
  std::u16string_view open_text() const noexcept;

  // Stores `text` as a new text and returns its stable view (valid until
  // clear). The text that was open before is closed.
  std::u16string_view store(std::u16string_view text);

  // Wipes and frees every block; every view handed out becomes invalid.
  // One first-size block is kept (wiped) for the next command.
  void clear() noexcept;

  // Work counters, for tests that show the work stays linear: units written
  // into blocks (moves of an open text included), units allocated and units
  // wiped.
  std::uint64_t units_copied() const noexcept { return units_copied_; }
  std::uint64_t units_allocated() const noexcept { return units_allocated_; }
  std::uint64_t units_wiped() const noexcept { return units_wiped_; }

 private:
  struct Block {
    std::unique_ptr<char16_t[]> data;
    std::size_t capacity = 0;
    std::size_t written = 0;  // units ever written from the start: what a wipe covers
  };

  // Overwrites n units of b from `from` with 0xFF bytes.
  void wipe(Block& b, std::size_t from, std::size_t n) noexcept;

  // Ensures the open text can grow by n units in the last block; a new block
  // is twice the size needed unless `exact` (the final size is known).
  void make_room(std::size_t n, bool exact);

  std::vector<Block> blocks_;
  std::size_t used_ = 0;        // units used in the last block
  std::size_t open_start_ = 0;  // where the open text begins in the last block
  std::uint64_t units_copied_ = 0;
  std::uint64_t units_allocated_ = 0;
  std::uint64_t units_wiped_ = 0;
};

}  // namespace kvt
