/*
 * Runs IniFile against real files in the temporary directory. Each test writes raw bytes, opens an
 * IniFile on that path, and then checks the values it reads or the exact bytes UpdateFile() leaves
 * behind.
 */
#include "platform/core/ini_file.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace plat {
namespace ini_file_test {
namespace {

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The run's random seed and the test name keep each test's file apart.
    path_ = (std::filesystem::temp_directory_path() /
             ("ini_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".ini"))
                .string();
    // Starts from no file, so a leftover from an earlier run cannot leak into the results.
    std::filesystem::remove(path_);
  }
  void TearDown() override { std::filesystem::remove(path_); }
  // Binary mode, so "\r\n" and bare "\n" reach the file byte for byte.
  void write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string read() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string path_;
};

TEST_F(IniFileTest, LooksUpWithoutCaseAndFirstMatchWins) {
  // The second "name" line in [Pilot] matches too, but the first match wins. The spaces around
  // "Jan" are trimmed.
  write("; comment\r\n[Pilot]\r\nName = Jan  \r\nname=second\r\n[Other]\r\nName=x\r\n");
  IniFile ini(path_);
  EXPECT_EQ(ini.ReadString("PILOT", "NAME", "d"), "Jan");
  EXPECT_EQ(ini.ReadString("Other", "Name", "d"), "x");
  EXPECT_EQ(ini.ReadString("Pilot", "Phone", "d"), "d");
  EXPECT_EQ(ini.ReadString("Missing", "Name", "d"), "d");
}

TEST_F(IniFileTest, IntegersAndBooleans) {
  // Lines end in bare LF here, unlike the CR LF of the first test.
  write("[S]\na=42\nb=-7\nc=0x1F\nd=12abc\ne=\nf=1\ng=0\n");
  IniFile ini(path_);
  EXPECT_EQ(ini.ReadInteger("S", "a", 0), 42);
  EXPECT_EQ(ini.ReadInteger("S", "b", 0), -7);
  // 0x1F is 1*16 + 15 = 31.
  EXPECT_EQ(ini.ReadInteger("S", "c", 0), 31);
  // The trailing "abc" makes the whole value unparsable, so the fallback 5 is returned rather than
  // 12.
  EXPECT_EQ(ini.ReadInteger("S", "d", 5), 5);
  EXPECT_EQ(ini.ReadInteger("S", "e", 5), 5);
  EXPECT_TRUE(ini.ReadBool("S", "f", false));
  EXPECT_FALSE(ini.ReadBool("S", "g", true));
  EXPECT_TRUE(ini.ReadBool("S", "missing", true));
}

TEST_F(IniFileTest, UpdatesInPlaceAndKeepsOtherLines) {
  write("; keep me\n[A]\nx=1\n\n[B]\ny=2\n");
  IniFile ini(path_);
  ini.WriteInteger("a", "X", 5);     // existing key, other case
  ini.WriteString("A", "z", "new");  // new key at the end of its section
  ini.WriteBool("C", "on", true);    // new section
  ASSERT_TRUE(ini.UpdateFile());
  // Every line comes back with CR LF. X=5 takes the written key's case. z=new goes after x=1 and
  // before the blank line that ends [A], and [C] is appended at the end.
  EXPECT_EQ(read(), "; keep me\r\n[A]\r\nX=5\r\nz=new\r\n\r\n[B]\r\ny=2\r\n[C]\r\non=1\r\n");
}

}  // namespace
}  // namespace ini_file_test
}  // namespace plat
