#include "engine/expressions/token_text_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvt {
namespace token_text_store_test {
namespace {

TEST(TokenTextStore, StoredTextsKeepTheirPlace) {
  // Texts of every size, some larger than a block, some growing unit by
  // unit: every view handed out stays valid while later texts are added.
  TokenTextStore store;
  std::vector<std::u16string> expected;
  std::vector<std::u16string_view> views;
  for (int i = 0; i < 3000; ++i) {
    std::u16string text(static_cast<std::size_t>((i * 37) % 1500), static_cast<char16_t>(u'a' + i % 26));
    if (i % 7 == 0) {
      store.begin();
      for (const char16_t c : text) store.append(c);
      views.push_back(store.open_text());
    } else {
      views.push_back(store.store(text));
    }
    expected.push_back(std::move(text));
  }
  for (std::size_t i = 0; i < views.size(); ++i) ASSERT_EQ(views[i], expected[i]) << i;
}

TEST(TokenTextStore, GrowingTextCostsLinearCopies) {
  TokenTextStore store;
  constexpr std::size_t n = 1 << 20;
  store.begin();
  for (std::size_t i = 0; i < n; ++i) store.append(static_cast<char16_t>(u'0' + i % 10));
  EXPECT_EQ(store.open_text().size(), n);
  EXPECT_EQ(store.open_text()[n - 1], u'0' + (n - 1) % 10);
  EXPECT_LE(store.units_copied(), 3 * n);
  EXPECT_LE(store.units_allocated(), 4 * n);

  // A reserved text is copied once and allocated once.
  TokenTextStore exact;
  exact.begin();
  exact.reserve(n);
  exact.append(std::u16string(n, u'q'));
  EXPECT_EQ(exact.units_copied(), n);
  EXPECT_LE(exact.units_allocated(), n + 1024);
}

TEST(TokenTextStore, ClearAndMovesWipeTheText) {
  // Growing past the first block moves the open text; the copy it leaves
  // behind (in a block still holding an earlier text) is wiped.
  TokenTextStore mixed;
  const std::u16string_view kept = mixed.store(u"keep");
  mixed.begin();
  mixed.append(u"word");
  const std::u16string_view old_copy = mixed.open_text();
  mixed.append(std::u16string(5000, u'w'));
  EXPECT_EQ(kept, u"keep");
  EXPECT_EQ(old_copy, std::u16string(4, u'\xFFFF'));

  // clear() keeps the first block for reuse, wiped.
  mixed.clear();
  EXPECT_EQ(kept, std::u16string(4, u'\xFFFF'));
  EXPECT_TRUE(mixed.open_text().empty());
  EXPECT_EQ(mixed.store(u"again"), u"again");
}

}  // namespace
}  // namespace token_text_store_test
}  // namespace kvt
