/*
 * Tests readLayers(), writeLayers() and deleteLayers() directly on the real per-user registry key.
 * Each test uses one value name bound to this process, which the fixture deletes afterwards, and
 * the second test writes through the registry API to plant a value of the wrong type.
 */
#include <windows.h>

#include <gmock/gmock.h>

#include "platform/win32/win32.hpp"
#include "support/matchers.hpp"

namespace quelta::platform::win32 {
namespace {

using quelta::testing::ErrorHas;
using quelta::testing::Succeeded;

const wchar_t* LayersKey = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";

// A value name of this test run alone, removed at the end.
class LayersValue : public ::testing::Test {
 protected:
  std::string exe = "C:\\Games\\Lumo Quelta " + std::to_string(::GetCurrentProcessId()) + "\\client.exe";
  // Also runs after a failed assertion. The result is dropped since the value may already be gone.
  void TearDown() override { (void)deleteLayers(exe); }
};

TEST_F(LayersValue, IsSetReadAndDeleted) {
  auto missing = readLayers(exe);
  ASSERT_TRUE(missing.has_value()) << missing.error().text();
  EXPECT_EQ(*missing, std::nullopt);

  ASSERT_THAT(writeLayers(exe, "~ RUNASADMIN HIGHDPIAWARE"), Succeeded());
  auto set = readLayers(exe);
  ASSERT_TRUE(set.has_value()) << set.error().text();
  EXPECT_EQ(*set, "~ RUNASADMIN HIGHDPIAWARE");

  ASSERT_THAT(writeLayers(exe, "~ HIGHDPIAWARE"), Succeeded());
  // "unread" would show up for an error, while a missing value gives nullopt.
  EXPECT_EQ(readLayers(exe).value_or("unread"), "~ HIGHDPIAWARE");

  ASSERT_THAT(deleteLayers(exe), Succeeded());
  EXPECT_EQ(readLayers(exe).value_or("unread"), std::nullopt);
}

TEST_F(LayersValue, ValueOfAnotherTypeIsAnErrorNotAnEmptyValue) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, LayersKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // A number is stored under the name where a string is expected. Reading it must fail, because an
  // empty result would look like a value that was never set.
  DWORD number = 1;
  ASSERT_EQ(::RegSetValueExW(key, widen(exe).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                             sizeof number),
            ERROR_SUCCESS);
  ::RegCloseKey(key);

  auto read = readLayers(exe);
  ASSERT_FALSE(read.has_value());
  EXPECT_THAT(read.error(), ErrorHas("not a string value"));
}

}  // namespace
}  // namespace quelta::platform::win32
