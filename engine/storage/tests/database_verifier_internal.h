#pragma once
// Shared by the verifier's files: the walk state (page owners, the report)
// and the page helpers each part of the walk uses.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/KVTPage.h"
#include "engine/storage/tests/database_verifier.h"

namespace kvt {
class TKVTDiskPageManager;
class TKVTInternalDBFile;
}  // namespace kvt

namespace kvt::test::verifier {

struct Walk {
  explicit Walk(TKVTDiskPageManager& pm);

  void fail(const std::string& what);
  // Records `who` as the owner of page; false (and an error) when the page
  // is outside the database or owned already.
  bool own(std::int32_t page, const std::string& who);
  // The page's bytes, decrypted unless the page is stored plain.
  std::vector<std::uint8_t> page_image(std::int32_t page);
  TKVTDiskPageHeader header(std::int32_t page);
  bool expect_header(std::int32_t page, std::uint16_t type, std::int32_t object,
                     const std::string& who);
  // Reads an internal file without a cache and owns its pages; null (and
  // an error) when it cannot be read.
  std::unique_ptr<TKVTInternalDBFile> internal_file(std::int32_t start, std::uint16_t type,
                                                    std::int32_t object, const std::string& who,
                                                    bool direct = false);
  void own_map_pages();
  void check_maps();

  TKVTDiskPageManager& pm;
  const std::int32_t total;
  std::vector<std::string> owner;
  VerifierReport report;
};

// The tables list at StartPageNo and every table it lists.
void walk_tables(Walk& w, std::int32_t StartPageNo);

}  // namespace kvt::test::verifier
