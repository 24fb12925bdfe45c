/*
 * Keeps header fields as an ordered list of name and value pairs, with names compared by equalFold
 * and repeats allowed through add; get returns the first match, while set and remove act on every
 * match.
 */
#include <algorithm>

#include "core/text.hpp"
#include "http/client.hpp"

namespace quelta::http {

std::string Headers::get(std::string_view name) const {
  for (const auto& [key, value] : items_) {
    if (equalFold(key, name)) return value;
  }
  // An absent field and one with an empty value look alike here; has tells them apart.
  return {};
}

bool Headers::has(std::string_view name) const {
  return std::any_of(items_.begin(), items_.end(),
                     [&](const auto& item) { return equalFold(item.first, name); });
}

void Headers::set(std::string_view name, std::string value) {
  auto it = std::find_if(items_.begin(), items_.end(),
                         [&](const auto& item) { return equalFold(item.first, name); });
  if (it == items_.end()) {
    items_.emplace_back(std::string(name), std::move(value));
    return;
  }
  // The first match keeps its place and its spelling of the name; later duplicates go, so one
  // field remains.
  it->second = std::move(value);
  items_.erase(std::remove_if(std::next(it), items_.end(),
                              [&](const auto& item) { return equalFold(item.first, name); }),
               items_.end());
}

void Headers::add(std::string name, std::string value) {
  items_.emplace_back(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
  items_.erase(std::remove_if(items_.begin(), items_.end(),
                              [&](const auto& item) { return equalFold(item.first, name); }),
               items_.end());
}

}  // namespace quelta::http
