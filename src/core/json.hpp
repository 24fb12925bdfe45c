// The lenient JSON reading layer shared by every document, and writing in a fixed key order.
//
// A record describes its keys once, for reading and writing alike:
//
//   struct Delta {
//     std::string From, URL;
//     int64_t Size = 0;
//     template <class S, class V> static void describe(S& self, V& v) {
//       v("from", self.From); v("url", self.URL); v("size", self.Size);
//     }
//   };
//
// Reading: keys match ignoring letter case (an exact match wins), unknown keys are ignored,
// missing keys and nulls leave fields as they are, null or missing lists stay empty, and a
// value of the wrong JSON type fails the whole decode. Writing: keys in describe() order;
// fields marked omitEmpty are left out when empty, zero or false; empty lists and maps that
// are written come out as null.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace quelta::json {

using Value = nlohmann::ordered_json;

enum FieldFlags : unsigned { always = 0, omitEmpty = 1 };

// Parses a whole document; trailing text other than white space is an error.
Result<Value> parse(std::string_view text);
// Parses the first JSON value of text and ignores whatever follows it.
Result<Value> parseFirst(std::string_view text);

std::string typeName(const Value& v);
// Indented with two spaces per level (-1: on one line), no final line end. asciiOnly writes
// every character outside printable ASCII as a \u escape.
std::string dump(const Value& v, int indent = 2, bool asciiOnly = false);

namespace detail {

Error typeError(const Value& v, std::string_view path, std::string_view type);
std::string fieldPath(std::string_view parent, std::string_view key);
// The value of key in obj: an exact match, else the last match ignoring letter case.
const Value* findKey(const Value& obj, std::string_view key);

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T>
struct IsMap<std::map<std::string, T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
std::string_view goTypeName() {
  if constexpr (std::is_same_v<T, std::string>) return "string";
  else if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_integral_v<T>) return "int64";
  else if constexpr (std::is_floating_point_v<T>) return "float64";
  else if constexpr (IsVector<T>::value) return "list";
  else if constexpr (IsMap<T>::value) return "map";
  else return "object";
}

template <class T>
Error decodeValue(const Value& v, T& out, std::string_view path);

template <class T>
struct Decoder {
  const Value& obj;
  std::string_view path;
  Error err;
  template <class F>
  void operator()(std::string_view key, F& field, unsigned = always) {
    if (err) return;
    if (const Value* v = findKey(obj, key)) err = decodeValue(*v, field, fieldPath(path, key));
  }
};

template <class T>
Error decodeValue(const Value& v, T& out, std::string_view path) {
  if (v.is_null()) return {};
  if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return typeError(v, path, goTypeName<T>());
    out = v.template get_ref<const std::string&>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return typeError(v, path, goTypeName<T>());
    out = v.template get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (v.is_number_unsigned()) {
      auto u = v.template get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return typeError(v, path, goTypeName<T>());
      out = static_cast<T>(u);
    } else if (v.is_number_integer()) {
      auto i = v.template get<int64_t>();
      if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          (i > 0 && static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max())))
        return typeError(v, path, goTypeName<T>());
      out = static_cast<T>(i);
    } else {
      return typeError(v, path, goTypeName<T>());
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!v.is_number()) return typeError(v, path, goTypeName<T>());
    out = v.template get<T>();
  } else if constexpr (IsOptional<T>::value) {
    typename T::value_type inner{};
    if (out) inner = *out;
    if (auto err = decodeValue(v, inner, path)) return err;
    out = std::move(inner);
  } else if constexpr (IsVector<T>::value) {
    if (!v.is_array()) return typeError(v, path, goTypeName<T>());
    T list;
    list.reserve(v.size());
    for (const auto& item : v) {
      list.emplace_back();
      if (auto err = decodeValue(item, list.back(), path)) return err;
    }
    out = std::move(list);
  } else if constexpr (IsMap<T>::value) {
    if (!v.is_object()) return typeError(v, path, goTypeName<T>());
    for (const auto& [key, item] : v.items()) {
      typename T::mapped_type value{};
      if (auto err = decodeValue(item, value, fieldPath(path, key))) return err;
      out[key] = std::move(value);
    }
  } else {
    if (!v.is_object()) return typeError(v, path, goTypeName<T>());
    Decoder<T> d{v, path, {}};
    T::describe(out, d);
    return d.err;
  }
  return {};
}

template <class T>
bool isEmpty(const T& value) {
  if constexpr (std::is_same_v<T, std::string> || IsVector<T>::value || IsMap<T>::value) return value.empty();
  else if constexpr (std::is_arithmetic_v<T>) return value == T{};
  else if constexpr (IsOptional<T>::value) return !value.has_value();
  else return false;
}

template <class T>
Value encodeValue(const T& value);

struct Encoder {
  Value obj = Value::object();
  template <class F>
  void operator()(std::string_view key, const F& field, unsigned flags = always) {
    if ((flags & omitEmpty) && isEmpty(field)) return;
    obj[std::string(key)] = encodeValue(field);
  }
};

template <class T>
Value encodeValue(const T& value) {
  if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T>) {
    return Value(value);
  } else if constexpr (IsOptional<T>::value) {
    return value ? encodeValue(*value) : Value();
  } else if constexpr (IsVector<T>::value) {
    if (value.empty()) return Value();
    Value list = Value::array();
    for (const auto& item : value) list.push_back(encodeValue(item));
    return list;
  } else if constexpr (IsMap<T>::value) {
    if (value.empty()) return Value();
    Value obj = Value::object();
    for (const auto& [key, item] : value) obj[key] = encodeValue(item);
    return obj;
  } else {
    Encoder e;
    T::describe(value, e);
    return std::move(e.obj);
  }
}

}  // namespace detail

// Decodes a parsed value into out (see the rules at the top).
template <class T>
Error decode(const Value& v, T& out) {
  return detail::decodeValue(v, out, "");
}

// Parses and decodes a whole document.
template <class T>
Result<T> decodeDocument(std::string_view text) {
  auto v = parse(text);
  if (!v) return Unexpected(v.error());
  T out{};
  if (auto err = decode(*v, out)) return Unexpected(err);
  return out;
}

// Decodes the first JSON value of text, ignoring what follows.
template <class T>
Result<T> decodeFirst(std::string_view text) {
  auto v = parseFirst(text);
  if (!v) return Unexpected(v.error());
  T out{};
  if (auto err = decode(*v, out)) return Unexpected(err);
  return out;
}

template <class T>
Value encode(const T& value) {
  return detail::encodeValue(value);
}

}  // namespace quelta::json
