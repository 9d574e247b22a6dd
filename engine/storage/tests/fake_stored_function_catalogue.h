#pragma once
// A small in-memory stored-function catalogue for the storage tests: the
// concrete catalogue is the SQL layer's, above storage. A function is a
// name and a script; the script's text before ':' is the function's name.
// Saved form (little-endian): the 8-byte header unless skipped, then per
// function its name and script as wide strings. Counts the loads so tests
// can see when the disk manager reloaded.
// Thread safety: Lock/Unlock guard nothing beyond counting (tests are
// single-threaded).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/KVTExcept.h"
#include "engine/foundation/KVTStream.h"
#include "engine/foundation/KVTWideStringList.h"
#include "engine/schema/KVTStoredFunctionManager.h"

namespace kvt::test {

class FakeStoredFunctionCatalogue final : public TKVTStoredFunctionManager {
 public:
  // Raised for a duplicate or missing function.
  static constexpr std::int32_t kFakeError = 99001;

  FakeStoredFunctionCatalogue() : TKVTStoredFunctionManager(nullptr) {}

  // Parsing gives no object: the fake keys its functions by the text.
  TKVTStoredFunctionPtr ParseDefinitionText(TKVTBaseSession*, std::u16string_view,
                                            std::int32_t) override {
    return TKVTStoredFunctionPtr(nullptr, nullptr);
  }
  void Lock(bool) override { ++locks; }
  void Unlock(bool) override {
    ++unlocks;
    if (fail_unlock) RaiseKVTError(kFakeError, u"unlock failed");
  }
  void InternalCreateStoredFunction(TKVTStoredFunctionPtr, std::u16string_view SQLScript) override {
    const std::u16string name(SQLScript.substr(0, SQLScript.find(u':')));
    if (functions.count(name)) RaiseKVTError(kFakeError, u"exists");
    functions[name] = std::u16string(SQLScript);
    changed();
  }
  void InternalDropStoredFunction(std::u16string_view FunctionName) override {
    if (functions.erase(std::u16string(FunctionName)) == 0) RaiseKVTError(kFakeError, u"missing");
    changed();
  }
  void InternalAlterStoredFunction(TKVTStoredFunctionPtr, std::u16string_view FunctionName,
                                   std::u16string_view NewSQLScript) override {
    auto it = functions.find(std::u16string(FunctionName));
    if (it == functions.end()) RaiseKVTError(kFakeError, u"missing");
    it->second = std::u16string(NewSQLScript);
    changed();
  }
  void InternalAlterStoredFunctionRename(std::u16string_view FunctionName,
                                         std::u16string_view NewFunctionName) override {
    auto it = functions.find(std::u16string(FunctionName));
    if (it == functions.end()) RaiseKVTError(kFakeError, u"missing");
    std::u16string script = it->second;
    functions.erase(it);
    functions[std::u16string(NewFunctionName)] = script;
    changed();
  }
  void Load(TKVTStream& Stream, bool SkipSFMHeader) override {
    ++loads;
    if (!SkipSFMHeader) {
      Header.Count = load_le_from_stream<std::int32_t>(Stream, 1);
      Header.State = load_le_from_stream<std::uint32_t>(Stream, 1);
    }
    std::map<std::u16string, std::u16string> read;
    for (std::int32_t i = 0; i < Header.Count; ++i) {
      std::u16string name, script;
      LoadWideStringFromStream(name, Stream, 2);
      LoadWideStringFromStream(script, Stream, 2);
      read[name] = script;
    }
    functions = std::move(read);
  }
  void Save(TKVTMemoryStream& MemoryStream, bool bSkipSFMHeader) override {
    MemoryStream.SetSize(0);
    if (!bSkipSFMHeader) {
      save_le_to_stream(Header.Count, MemoryStream, 3);
      save_le_to_stream(Header.State, MemoryStream, 3);
    }
    for (const auto& [name, script] : functions) {
      SaveWideStringToStream(name, MemoryStream, 3);
      SaveWideStringToStream(script, MemoryStream, 3);
    }
  }
  bool ExecuteStoredFunction(TKVTBaseSession*, std::u16string_view FunctionName, TKVTVariant&,
                             TKVTSQLParams*) override {
    return functions.count(std::u16string(FunctionName)) != 0;
  }
  std::u16string FindStoredFunction(std::u16string_view FunctionName) override {
    auto it = functions.find(std::u16string(FunctionName));
    return it == functions.end() ? std::u16string() : it->second;
  }
  TKVTStoredFunction* GetStoredFunctionByName(std::u16string_view, TKVTBaseSession*) override { return nullptr; }
  TKVTStoredFunction* ParseStoredFunctionParams(TKVTBaseSession*, TKVTLexer&, TKVTStoredFunction*, TToken&,
                                                std::unique_ptr<TKVTExpressions>&) override {
    return nullptr;
  }
  void GetStoredFunctions(std::vector<std::u16string>& FunctionNames,
                          std::vector<std::u16string>* FunctionSQLScripts, bool) override {
    for (const auto& [name, script] : functions) {
      FunctionNames.push_back(name);
      if (FunctionSQLScripts) FunctionSQLScripts->push_back(script);
    }
  }
  void GetStoredFunctions(TKVTWideStringList& FunctionNames, TKVTWideStringList* FunctionSQLScripts,
                          bool) override {
    for (const auto& [name, script] : functions) {
      FunctionNames.Add(name);
      if (FunctionSQLScripts) FunctionSQLScripts->Add(script);
    }
  }
  void ExportStoredFunctionsToSQL(std::u16string& SQL) override {
    for (const auto& entry : functions) SQL += entry.second + u";";
  }

  std::map<std::u16string, std::u16string> functions;
  int loads = 0;
  int locks = 0;
  int unlocks = 0;
  bool fail_unlock = false;  // Unlock raises kFakeError

 private:
  void changed() {
    Header.Count = static_cast<std::int32_t>(functions.size());
    ChangeState();
  }
};

// A null function object for InternalCreateStoredFunction.
inline TKVTStoredFunctionPtr no_function() { return TKVTStoredFunctionPtr(nullptr, nullptr); }

}  // namespace kvt::test
