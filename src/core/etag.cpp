/*
 * Compares entity tags weakly: outer spaces and a leading W/ are dropped on both sides, so W/"a"
 * matches "a", while a * item matches whatever etag is.
 */
#include "core/etag.hpp"

#include "core/text.hpp"

namespace quelta {

namespace {
std::string_view opaqueTag(std::string_view tag) {
  tag = trimSpace(tag);
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  return tag;
}
}  // namespace

bool etagListMatches(std::string_view ifNoneMatch, std::string_view etag) {
  std::string_view want = opaqueTag(etag);
  for (std::string_view item : split(ifNoneMatch, ',')) {
    if (trimSpace(item) == "*" || opaqueTag(item) == want) return true;
  }
  return false;
}

}  // namespace quelta
