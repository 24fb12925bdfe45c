/*
 * Exercises CompatLayers against the real per-user registry key. The fixture supplies value names
 * unique to this process and deletes them afterwards, while setRaw() and rawType() go around the
 * store to plant or inspect values it would not write itself. The tests cover the round trip of a
 * value, data stored in unusual shapes and values of a foreign type.
 */
#include <windows.h>

#include <gmock/gmock.h>

#include "platform/compat_layers.hpp"
#include "platform/win32/win32.hpp"
#include "support/matchers.hpp"

namespace quelta::platform {
namespace {

using quelta::testing::ErrorIs;
using quelta::testing::Succeeded;
using win32::widen;

const wchar_t* LayersKey = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";

// Value names of this test run alone, under the real per-user key, removed at the end.
class LayersValue : public ::testing::Test {
 protected:
  // The process id keeps runs at the same time from touching each other's values, as they share
  // one key.
  std::string folder = "C:\\Games\\Lumo Quelta " + std::to_string(::GetCurrentProcessId());
  std::string exe = folder + "\\client.exe";
  std::string other = folder + "\\other.exe";
  CompatLayers store{"C:\\unused"};

  // Runs after a failed ASSERT as well. Deleting a value that was never set is harmless, so both
  // names are tried each time.
  void TearDown() override {
    for (const std::string& name : {exe, other}) {
      HKEY key = nullptr;
      if (::RegOpenKeyExW(HKEY_CURRENT_USER, LayersKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) continue;
      ::RegDeleteValueW(key, widen(name).c_str());
      ::RegCloseKey(key);
    }
  }

  // size counts bytes, not characters, and the data is stored exactly as given, with or without a
  // closing NUL.
  void setRaw(const std::string& name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, LayersKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExW(key, widen(name).c_str(), 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    ::RegCloseKey(key);
  }

  // Gives REG_NONE when the value cannot be read. RRF_NOEXPAND asks for an expandable string as it
  // is stored.
  DWORD rawType(const std::string& name) {
    DWORD type = REG_NONE;
    ::RegGetValueW(HKEY_CURRENT_USER, LayersKey, widen(name).c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, nullptr);
    return type;
  }
};

TEST_F(LayersValue, IsSetReadAndDeletedKeepingOtherExecutablesValues) {
  auto missing = store.get(exe);
  ASSERT_TRUE(missing.has_value()) << missing.error().text();
  EXPECT_EQ(*missing, std::nullopt);

  ASSERT_THAT(store.set(other, "~ RUNASADMIN"), Succeeded());
  ASSERT_THAT(store.set(exe, "~ RUNASADMIN HIGHDPIAWARE"), Succeeded());
  // get() yields an optional inside a result, so "unread" stands for an error and nullopt for a
  // missing value. The two cannot be confused in these comparisons.
  EXPECT_EQ(store.get(exe).value_or("unread"), "~ RUNASADMIN HIGHDPIAWARE");
  EXPECT_EQ(rawType(exe), static_cast<DWORD>(REG_SZ));

  ASSERT_THAT(store.set(exe, "~ HIGHDPIAWARE"), Succeeded());
  EXPECT_EQ(store.get(exe).value_or("unread"), "~ HIGHDPIAWARE");

  ASSERT_THAT(store.remove(exe), Succeeded());
  EXPECT_EQ(store.get(exe).value_or("unread"), std::nullopt);
  EXPECT_THAT(store.remove(exe), Succeeded()) << "removing a missing value changes nothing";
  EXPECT_EQ(store.get(other).value_or("unread"), "~ RUNASADMIN");
}

TEST_F(LayersValue, LongValuesAndValuesStoredWithoutTheirEndAreReadWhole) {
  std::string layers = "~";
  // Ten names of 7 characters with their space and thirty of 8 give 1 + 70 + 240 = 311 characters,
  // or 622 bytes as UTF-16.
  for (int i = 0; i < 40; ++i) layers += " LAYER" + std::to_string(i);
  ASSERT_THAT(store.set(exe, layers), Succeeded());
  EXPECT_EQ(store.get(exe).value_or("unread"), layers);

  std::wstring bare = L"~ HIGHDPIAWARE";  // another program's write, without the closing NUL
  // 14 characters make 28 bytes. size() leaves out the NUL that the wstring keeps behind them.
  setRaw(exe, REG_SZ, bare.data(), static_cast<DWORD>(bare.size() * sizeof(wchar_t)));
  EXPECT_EQ(store.get(exe).value_or("unread"), "~ HIGHDPIAWARE");
}

TEST_F(LayersValue, ValueOfAnotherTypeIsAnErrorAndStaysAsItIs) {
  struct Case {
    const char* name;
    DWORD type;
  };
  for (Case c : {Case{"number", REG_DWORD}, Case{"expandable string", REG_EXPAND_SZ}, Case{"list", REG_MULTI_SZ}}) {
    SCOPED_TRACE(c.name);
    // The written \0 and the literal's own NUL together end a REG_MULTI_SZ list. For REG_DWORD
    // only the first four bytes are stored.
    wchar_t data[] = L"~ HIGHDPIAWARE\0";
    setRaw(exe, c.type, data, c.type == REG_DWORD ? sizeof(DWORD) : sizeof data);
    auto read = store.get(exe);
    ASSERT_FALSE(read.has_value());
    EXPECT_THAT(read.error(), ErrorIs(ErrCompatLayerNotString));
    EXPECT_EQ(rawType(exe), c.type);
  }
}

}  // namespace
}  // namespace quelta::platform
