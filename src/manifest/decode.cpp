#include "manifest/decode.hpp"

#if QUELTA_HAVE_SIMDJSON

#include <simdjson.h>

#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "core/json.hpp"
#include "core/text.hpp"

namespace quelta::manifest {

namespace {

namespace ondemand = simdjson::ondemand;
using Type = ondemand::json_type;

// Deeper documents are the reference decoder's to judge (and simdjson's limit is near).
constexpr int maxDepth = 512;
// The depth of the manifest's own list of files (a member of the root object); the lists of
// the packs lie deeper.
constexpr int baseFilesDepth = 1;

template <class T>
bool decode(ondemand::value v, T& out, int depth, Paths paths);

// Reads a value no field takes, to its end, so that the document is checked as a whole as
// the reference decoder checks it.
bool skipChecked(ondemand::value v, int depth) {
  if (depth > maxDepth) return false;
  Type type;
  if (v.type().get(type)) return false;
  switch (type) {
    case Type::object: {
      ondemand::object obj;
      if (v.get_object().get(obj)) return false;
      for (auto item : obj) {
        ondemand::field field;
        std::string_view key;
        if (std::move(item).get(field) || field.unescaped_key().get(key) || !skipChecked(field.value(), depth + 1)) return false;
      }
      return true;
    }
    case Type::array: {
      ondemand::array list;
      if (v.get_array().get(list)) return false;
      for (auto item : list) {
        ondemand::value inner;
        if (item.get(inner) || !skipChecked(inner, depth + 1)) return false;
      }
      return true;
    }
    case Type::number: {
      ondemand::number n;
      return !v.get_number().get(n);
    }
    case Type::string: {
      std::string_view s;
      return !v.get_string().get(s);
    }
    case Type::boolean: {
      bool b;
      return !v.get_bool().get(b);
    }
    case Type::null: {
      bool isNull = false;
      return !v.is_null().get(isNull) && isNull;
    }
  }
  return false;
}

// Offered one member of a JSON object, decodes it into the field of the same name. A key
// that names a field only when letter case is ignored, or a field named twice, is left to
// the reference decoder, which merges and matches such keys.
struct FieldMatcher {
  std::string_view key;
  ondemand::value value;
  uint32_t& seen;
  int depth;
  Paths paths;
  unsigned index = 0;
  enum class Outcome { Unmatched, Decoded, Unsure } outcome = Outcome::Unmatched;

  template <class F>
  void operator()(std::string_view name, F& field, unsigned = json::always) {
    uint32_t bit = uint32_t{1} << index++;
    if (outcome != Outcome::Unmatched) return;
    if (name == key) {
      bool repeated = (seen & bit) != 0;
      seen |= bit;
      outcome = !repeated && decode(value, field, depth, paths) ? Outcome::Decoded : Outcome::Unsure;
    } else if (equalFold(name, key)) {
      outcome = Outcome::Unsure;
    }
  }
};

// A key without escapes, as nearly all are, is read straight from the document: unescaping
// copies every key through simdjson's buffer. The document was checked to end each string,
// so the scan stops at the key's closing quote at the latest.
bool keyOf(ondemand::field& field, std::string_view& key) {
  const char* begin = field.key().raw();
  const char* end = begin;
  while (*end != '"' && *end != '\\') ++end;
  if (*end == '"') {
    key = std::string_view(begin, static_cast<size_t>(end - begin));
    return true;
  }
  return !field.unescaped_key().get(key);
}

template <class T>
bool decodeObject(ondemand::value v, T& out, int depth, Paths paths) {
  ondemand::object obj;
  if (v.get_object().get(obj)) return false;
  uint32_t seen = 0;
  for (auto item : obj) {
    ondemand::field field;
    std::string_view key;
    if (std::move(item).get(field) || !keyOf(field, key)) return false;
    FieldMatcher match{key, field.value(), seen, depth + 1, paths};
    T::describe(out, match);
    if (match.outcome == FieldMatcher::Outcome::Unsure) return false;
    if (match.outcome == FieldMatcher::Outcome::Unmatched && !skipChecked(field.value(), depth + 1)) return false;
  }
  return true;
}

// A string without escapes is copied straight from the document: simdjson's own unescaping
// goes through a buffer of its own that, for a manifest, grows as large as the document.
bool decodeString(ondemand::value v, std::string& out) {
  std::string_view token = v.raw_json_token();
  size_t end = token.find_last_not_of(" \t\r\n");
  if (end != std::string_view::npos && end > 0 && token.front() == '"' && token[end] == '"') {
    std::string_view inner = token.substr(1, end - 1);
    // Taking the raw string moves the iterator past the value, so that what follows it is
    // checked; a value left unread would be skipped without that check.
    ondemand::raw_json_string raw;
    if (inner.find('\\') == std::string_view::npos) {
      if (v.get_raw_json_string().get(raw)) return false;
      out.assign(inner);
      return true;
    }
  }
  std::string_view s;
  if (v.get_string().get(s)) return false;
  out.assign(s);
  return true;
}

template <class T>
bool decodeInteger(ondemand::value v, T& out) {
  using Limits = std::numeric_limits<T>;
  int64_t i = 0;
  if (v.get_int64().get(i)) return false;  // out of range, a fraction or an exponent
  if (i < static_cast<int64_t>(Limits::min()) ||
      (i > 0 && static_cast<uint64_t>(i) > static_cast<uint64_t>(Limits::max())))
    return false;
  out = static_cast<T>(i);
  return true;
}

template <class T>
bool decode(ondemand::value v, T& out, int depth, Paths paths) {
  if (depth > maxDepth) return false;
  Type type;
  if (v.type().get(type)) return false;
  if (type == Type::null) {
    bool isNull = false;
    return !v.is_null().get(isNull) && isNull;
  }
  if constexpr (std::is_same_v<T, std::string>) {
    return type == Type::string && decodeString(v, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    return type == Type::boolean && !v.get_bool().get(out);
  } else if constexpr (std::is_integral_v<T>) {
    return type == Type::number && decodeInteger(v, out);
  } else if constexpr (json::detail::IsOptional<T>::value) {
    typename T::value_type inner{};
    if (out) inner = std::move(*out);
    if (!decode(v, inner, depth, paths)) return false;
    out = std::move(inner);
    return true;
  } else if constexpr (json::detail::IsVector<T>::value) {
    ondemand::array items;
    size_t count = 0;
    if (type != Type::array || v.get_array().get(items) || items.count_elements().get(count)) return false;
    T list;
    list.reserve(count);
    for (auto item : items) {
      ondemand::value inner;
      if (item.get(inner)) return false;
      list.emplace_back();
      if (!decode(inner, list.back(), depth + 1, paths)) return false;
      if constexpr (std::is_same_v<typename T::value_type, Entry>) {
        if (paths == Paths::ValidOnly && depth == baseFilesDepth && !ValidPath(list.back().Path)) list.pop_back();
      }
    }
    out = std::move(list);
    return true;
  } else {
    return type == Type::object && decodeObject(v, out, depth, paths);
  }
}

}  // namespace

std::optional<Manifest> decodeFast(std::string_view document, Padding padding, Paths paths) {
  static_assert(ParsePadding >= simdjson::SIMDJSON_PADDING);
  // simdjson reads a little past the end of its input: without padding, it gets a padded copy.
  simdjson::padded_string copy;
  if (padding == Padding::None) copy = simdjson::padded_string(document);
  simdjson::padded_string_view padded = padding == Padding::None
                                            ? simdjson::padded_string_view(copy)
                                            : simdjson::padded_string_view(document.data(), document.size(),
                                                                           document.size() + ParsePadding);
  ondemand::parser parser;
  ondemand::document doc;
  ondemand::value root;
  if (parser.iterate(padded).get(doc) || doc.get_value().get(root)) return std::nullopt;
  Manifest m;
  if (!decode(root, m, 0, paths)) return std::nullopt;
  // Past the root value the iterator is out of bounds; anything else is trailing content.
  const char* trailing = nullptr;
  if (doc.current_location().get(trailing) != simdjson::OUT_OF_BOUNDS) return std::nullopt;
  return m;
}

}  // namespace quelta::manifest

#else

namespace quelta::manifest {

std::optional<Manifest> decodeFast(std::string_view, Padding, Paths) { return std::nullopt; }

}  // namespace quelta::manifest

#endif
