/*
 * Turns the manifest text into a Manifest by walking simdjson's tree, or gives nothing, which
 * sends Parse to the reference decoder. decode chooses its branch by the C++ type of the target;
 * for a struct it passes a FieldDecoder to the type's describe, which calls back into decode for
 * the fields, so nested types take the same path. One refusal at any depth makes the whole result
 * nothing, so a half-filled Manifest does not get out. Without simdjson the answer is always
 * nothing.
 */
#include "manifest/decode.hpp"

#if QUELTA_HAVE_SIMDJSON

#include <simdjson.h>

#include <cstdint>
#include <limits>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "core/json.hpp"
#include "core/text.hpp"

namespace quelta::manifest {

namespace {

namespace dom = simdjson::dom;
using Type = dom::element_type;

template <class T>
bool decode(dom::element v, T& out);

// The reference decoder merges repeated keys before it matches them; objects with repeated
// keys are left to it.
bool hasRepeatedKeys(dom::object obj) {
  // Small objects compare their keys pair by pair in a stack array, which spares a hash set for
  // objects the size of an entry.
  constexpr size_t pairwiseLimit = 16;
  if (obj.size() <= pairwiseLimit) {
    std::string_view keys[pairwiseLimit];
    size_t n = 0;
    for (auto field : obj) {
      for (size_t i = 0; i < n; ++i) {
        if (keys[i] == field.key) return true;
      }
      keys[n++] = field.key;
    }
    return false;
  }
  std::unordered_set<std::string_view> seen;
  for (auto field : obj) {
    if (!seen.insert(field.key).second) return true;
  }
  return false;
}

// The value of key in obj: an exact match, else the last match ignoring letter case.
bool findKey(dom::object obj, std::string_view key, dom::element& found) {
  // An exact match ends the search, a folded one does not: for "size", {"size":1,"Size":2} gives 1
  // and {"SIZE":1,"Size":2} gives 2.
  bool folded = false;
  for (auto field : obj) {
    if (field.key == key) {
      found = field.value;
      return true;
    }
    if (equalFold(field.key, key)) {
      found = field.value;
      folded = true;
    }
  }
  return folded;
}

// The visitor given to describe. A key that is absent leaves its field at the default, and after
// the first failure the remaining fields are skipped.
struct FieldDecoder {
  dom::object obj;
  bool ok = true;
  template <class F>
  void operator()(std::string_view key, F& field, unsigned = json::always) {
    dom::element value;
    if (ok && findKey(obj, key, value)) ok = decode(value, field);
  }
};

template <class T>
bool decodeInteger(dom::element v, T& out) {
  using Limits = std::numeric_limits<T>;
  // simdjson uses UINT64 only for values above the int64_t maximum, so 9223372036854775808 is
  // refused for an int64_t field. A number written as 1.0 is a double and reaches the final
  // refusal.
  if (v.type() == Type::UINT64) {
    uint64_t u = v.get_uint64().value_unsafe();
    if (u > static_cast<uint64_t>(Limits::max())) return false;
    out = static_cast<T>(u);
    return true;
  }
  if (v.type() == Type::INT64) {
    int64_t i = v.get_int64().value_unsafe();
    if (i < static_cast<int64_t>(Limits::min()) ||
        (i > 0 && static_cast<uint64_t>(i) > static_cast<uint64_t>(Limits::max())))
      return false;
    out = static_cast<T>(i);
    return true;
  }
  return false;
}

template <class T>
bool decode(dom::element v, T& out) {
  // A null counts as success and leaves the target as it was, whatever its type.
  if (v.type() == Type::NULL_VALUE) return true;
  if constexpr (std::is_same_v<T, std::string>) {
    if (v.type() != Type::STRING) return false;
    out = v.get_string().value_unsafe();
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v.type() != Type::BOOL) return false;
    out = v.get_bool().value_unsafe();
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    return decodeInteger(v, out);
  } else if constexpr (json::detail::IsOptional<T>::value) {
    typename T::value_type inner{};
    if (out) inner = std::move(*out);
    if (!decode(v, inner)) return false;
    out = std::move(inner);
    return true;
  } else if constexpr (json::detail::IsVector<T>::value) {
    if (v.type() != Type::ARRAY) return false;
    dom::array items = v.get_array().value_unsafe();
    // Filled apart from out, which is replaced only once all items have decoded.
    T list;
    list.reserve(items.size());
    for (dom::element item : items) {
      list.emplace_back();
      if (!decode(item, list.back())) return false;
    }
    out = std::move(list);
    return true;
  } else {
    if (v.type() != Type::OBJECT) return false;
    dom::object obj = v.get_object().value_unsafe();
    if (hasRepeatedKeys(obj)) return false;
    FieldDecoder fields{obj};
    T::describe(out, fields);
    return fields.ok;
  }
}

}  // namespace

std::optional<Manifest> decodeFast(std::string_view document) {
  // The parser owns the tree that root points into, so it must outlive decode, which copies the
  // strings out.
  dom::parser parser;
  dom::element root;
  if (parser.parse(document.data(), document.size(), true).get(root) != simdjson::SUCCESS) return std::nullopt;
  Manifest m;
  if (!decode(root, m)) return std::nullopt;
  return m;
}

}  // namespace quelta::manifest

#else

namespace quelta::manifest {

std::optional<Manifest> decodeFast(std::string_view) { return std::nullopt; }

}  // namespace quelta::manifest

#endif
