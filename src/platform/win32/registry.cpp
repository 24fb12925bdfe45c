/*
 * Reads, writes and deletes one string value per exe text under the current user's Layers key.
 * Each call opens the key for itself through a handle object, returns early if that failed, and
 * lets the destructor close it, so no handle outlives a call. Text is UTF-8 in the parameters and
 * results and UTF-16 in the registry calls.
 */
#include <windows.h>

#include "platform/win32/win32.hpp"

namespace quelta::platform::win32 {

namespace {

constexpr const wchar_t* LayersKey = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";

// The Layers key, opened (created when missing) to read and set values; closed on every path.
class LayersKeyHandle {
 public:
  // A constructor cannot return an error, so the open's result waits in code_; callers must check
  // error() before using get().
  LayersKeyHandle() {
    code_ = ::RegCreateKeyExW(HKEY_CURRENT_USER, LayersKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_, nullptr);
  }
  LayersKeyHandle(const LayersKeyHandle&) = delete;
  LayersKeyHandle& operator=(const LayersKeyHandle&) = delete;
  ~LayersKeyHandle() {
    if (code_ == ERROR_SUCCESS) ::RegCloseKey(key_);
  }
  Error error() const { return code_ == ERROR_SUCCESS ? Error() : winError(code_, "open registry key", narrow(LayersKey)); }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
  LSTATUS code_ = ERROR_SUCCESS;
};

}  // namespace

// A value that does not exist is a success holding an empty optional, so callers can tell it from
// a failed read.
Result<std::optional<std::string>> readLayers(std::string_view exe) {
  LayersKeyHandle key;
  if (auto err = key.error()) return Unexpected(err);
  std::wstring name = widen(exe);
  DWORD type = 0;
  DWORD size = 0;
  // The call without a buffer only asks for the type and the size in bytes.
  LSTATUS rc = ::RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size);
  if (rc == ERROR_FILE_NOT_FOUND) return std::optional<std::string>();
  if (rc != ERROR_SUCCESS) return Unexpected(winError(rc, "read registry value", exe));
  if (type != REG_SZ) return Unexpected(errorf("read registry value {}: not a string value (type {})", exe, type));
  // Sizes are in bytes, the string's length in characters: a 10-byte value gives 5 + 1 = 6
  // characters, and 12 bytes are offered to the second call.
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  rc = ::RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size);
  if (rc != ERROR_SUCCESS) return Unexpected(winError(rc, "read registry value", exe));
  // Checked again because another process may have replaced the value between the two calls.
  if (type != REG_SZ) return Unexpected(errorf("read registry value {}: not a string value (type {})", exe, type));
  // The stored string may or may not end with its NUL.
  value.resize(size / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return std::optional<std::string>(narrow(value));
}

Error writeLayers(std::string_view exe, std::string_view value) {
  LayersKeyHandle key;
  if (auto err = key.error()) return err;
  std::wstring data = widen(value);
  // The size counts bytes and includes the closing NUL: "AB" is stored as (2 + 1) * 2 = 6 bytes.
  LSTATUS rc = ::RegSetValueExW(key.get(), widen(exe).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  return rc == ERROR_SUCCESS ? Error() : winError(rc, "write registry value", exe);
}

// Deleting a value that is not there is an error too, one of the not-found kind through winError.
Error deleteLayers(std::string_view exe) {
  LayersKeyHandle key;
  if (auto err = key.error()) return err;
  LSTATUS rc = ::RegDeleteValueW(key.get(), widen(exe).c_str());
  return rc == ERROR_SUCCESS ? Error() : winError(rc, "delete registry value", exe);
}

}  // namespace quelta::platform::win32
