/*
 * Reads, writes and deletes string values under the current user's AppCompatFlags Layers registry
 * key, one value per program, with the exe string as the value's name. Each operation opens the
 * key for itself through a scoped handle, checks that handle's error before using it, and closes
 * it on return, so no registry handle is kept between calls. Text is widened on the way into the
 * registry and narrowed on the way out.
 */
#include <windows.h>

#include "platform/compat_layers.hpp"
#include "platform/win32/win32.hpp"

namespace quelta::platform {

const Error ErrCompatLayerNotString = Error::make("compatibility layer value is not a string");

namespace {

using win32::narrow;
using win32::widen;
using win32::winError;

constexpr const wchar_t* LayersKey = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";

// The Layers key of the current user, opened (created when missing) to read and set values;
// closed on every path.
class LayersKeyHandle {
 public:
  LayersKeyHandle() {
    // Opens the key or creates it, so even a plain read can leave an empty key behind. The set
    // right also covers deleting a value.
    code_ = ::RegCreateKeyExW(HKEY_CURRENT_USER, LayersKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_, nullptr);
  }
  LayersKeyHandle(const LayersKeyHandle&) = delete;
  LayersKeyHandle& operator=(const LayersKeyHandle&) = delete;
  ~LayersKeyHandle() {
    // After a failed open there is no key to close.
    if (code_ == ERROR_SUCCESS) ::RegCloseKey(key_);
  }
  Error error() const {
    return code_ == ERROR_SUCCESS ? Error() : winError(code_, "open registry key", narrow(LayersKey));
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
  LSTATUS code_ = ERROR_SUCCESS;
};

Error notString(const std::string& exe, DWORD type) {
  return Error::ofType(ErrCompatLayerNotString,
                       fmt::format("read registry value {}: not a string value (type {})", exe, type), {});
}

}  // namespace

// The folder is of no use here: the store is the registry's.
CompatLayers::CompatLayers(const std::string&) : path_("HKCU\\" + narrow(LayersKey)) {}

Result<std::optional<std::string>> CompatLayers::get(const std::string& exe) const {
  LayersKeyHandle key;
  if (auto err = key.error()) return Unexpected(err);
  std::wstring name = widen(exe);
  // Starts with room for 64 characters, which is 128 bytes; the registry counts in bytes
  // throughout.
  std::wstring value(64, L'\0');
  while (true) {
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    LSTATUS rc = ::RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size);
    // A missing value is a normal answer, not an error.
    if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (rc == ERROR_MORE_DATA) {  // longer than the buffer, or grown since the last try
      // On this result size holds the bytes needed: 200 bytes give 100 characters plus one spare.
      // The loop then asks again, because the value may change between two calls.
      value.resize(size / sizeof(wchar_t) + 1);
      continue;
    }
    if (rc != ERROR_SUCCESS) return Unexpected(winError(rc, "read registry value", exe));
    // Checked only after a successful read; any type but REG_SZ, REG_EXPAND_SZ included, is an
    // error rather than being converted.
    if (type != REG_SZ) return Unexpected(notString(exe, type));
    // The stored string may or may not end with its NUL.
    value.resize(size / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    return narrow(value);
  }
}

Error CompatLayers::set(const std::string& exe, const std::string& value) const {
  LayersKeyHandle key;
  if (auto err = key.error()) return err;
  std::wstring data = widen(value);
  // The byte count includes the terminating NUL, as REG_SZ data requires: a value of 3 characters
  // is stored as 8 bytes.
  LSTATUS rc = ::RegSetValueExW(key.get(), widen(exe).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  return rc == ERROR_SUCCESS ? Error() : winError(rc, "write registry value", exe);
}

Error CompatLayers::remove(const std::string& exe) const {
  LayersKeyHandle key;
  if (auto err = key.error()) return err;
  LSTATUS rc = ::RegDeleteValueW(key.get(), widen(exe).c_str());
  // Deleting a value that is not there counts as success, so a repeated remove is harmless.
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? Error() : winError(rc, "delete registry value", exe);
}

}  // namespace quelta::platform
