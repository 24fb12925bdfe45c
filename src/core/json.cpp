/*
 * Turns JSON text into ordered values and values back into text, and gives the decoding templates
 * their key lookup and type errors. Both parse functions catch the library's exceptions and pass
 * them through one helper, which strips the library's prefix and shortens the quoted token. While
 * decoding descends, the field path grows by one key per nested object, so a type error can name
 * the exact field.
 */
#include "core/json.hpp"

#include <sstream>

#include "core/text.hpp"

namespace quelta::json {

namespace {

// nlohmann quotes the token it stopped at ("last read: '...'", "number overflow parsing
// '...'"), which can be most of the document; that quote is cut to an excerpt.
std::string withShortQuote(std::string_view what) {
  size_t start = std::string_view::npos;
  for (std::string_view opener : {"last read: '", "parsing '"}) {
    if (size_t at = what.find(opener); at != std::string_view::npos) {
      start = at + opener.size();
      break;
    }
  }
  if (start == std::string_view::npos) return std::string(what);
  // The token may itself contain quotes, so the text that follows it is sought first. "parsing
  // '1e999'" has no such text, and the last quote ends the token.
  size_t end = what.find("'; expected ", start);
  if (end == std::string_view::npos) end = what.rfind('\'');
  // When the opening quote is the only one, rfind returns it, just before start; the message then
  // stays whole.
  if (end == std::string_view::npos || end < start) return std::string(what);
  return std::string(what.substr(0, start)) + excerpt(what.substr(start, end - start)) +
         std::string(what.substr(end));
}

// nlohmann's messages start with "[json.exception.parse_error.101] "; keep what follows.
Error parseError(const nlohmann::json::exception& e) {
  std::string_view what = e.what();
  if (size_t close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
  return Error::make("json: " + withShortQuote(what));
}

}  // namespace

Result<Value> parse(std::string_view text) {
  try {
    return Value::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return Unexpected(parseError(e));
  }
}

Result<Value> parseFirst(std::string_view text) {
  try {
    std::istringstream in{std::string(text)};
    Value v;
    in >> v;
    return v;
  } catch (const nlohmann::json::exception& e) {
    return Unexpected(parseError(e));
  }
}

std::string typeName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "bool";
    case Value::value_t::string: return "string";
    case Value::value_t::array: return "array";
    case Value::value_t::object: return "object";
    default: return "number";
  }
}

std::string dump(const Value& v, int indent, bool asciiOnly) {
  // Invalid UTF-8 in a string is written as U+FFFD; the library's default handler would throw
  // here.
  return v.dump(indent, ' ', asciiOnly, Value::error_handler_t::replace);
}

namespace detail {

Error typeError(const Value& v, std::string_view path, std::string_view type) {
  std::string what = typeName(v);
  // A number may have the right type but be out of range, such as 300 for an int8_t field, so its
  // value is shown.
  if (v.is_number()) what = "number " + v.dump();
  if (path.empty()) return Error::make("json: cannot unmarshal " + what + " into value of type " + std::string(type));
  return Error::make("json: cannot unmarshal " + what + " into field " + std::string(path) + " of type " +
                     std::string(type));
}

std::string fieldPath(std::string_view parent, std::string_view key) {
  if (parent.empty()) return std::string(key);
  return std::string(parent) + "." + std::string(key);
}

const Value* findKey(const Value& obj, std::string_view key) {
  // A folded match doesn't end the scan, since an exact one may follow: for "size",
  // {"Size":1,"size":2} gives 2. The pointer returned points into obj.
  const Value* folded = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& k = it.key();
    if (k == key) return &it.value();
    if (equalFold(k, key)) folded = &it.value();
  }
  return folded;
}

}  // namespace detail

}  // namespace quelta::json
