/*
 * Supplies the JSON served when no document is configured, and two ways of spoiling a document for
 * fault tests. The demo builders return fresh text on each call and share no state. The other two
 * work on finished text without parsing it, so they apply equally to configured documents.
 */
#include "devserver/documents.hpp"

#include "core/json.hpp"

namespace quelta::devserver {

std::string demoNews() {
  json::Value headline = json::Value::array();
  auto add = [&](const char* title, const char* url, const char* date) {
    headline.push_back({{"title", title}, {"url", url}, {"date", date}});
  };
  add("Version 2 of the demo game is out", "/news/2", "2024-05-02");
  add("Server maintenance on Thursday", "/news/maintenance", "2024-04-28");
  add("Spring festival: double experience all week", "https://127.0.0.1/events/spring", "2024-04-20");
  add("Patch notes for version 1", "/news/1", "2024-04-01");
  add("Welcome to the Lumo Quelta devserver", "#", "2024-03-15");
  json::Value doc = json::Value::object();
  doc["headlines"] = headline;
  doc["banners"] = json::Value::array({json::Value{{"image", "/launcher/banners/spring.png"}, {"link", "/events/spring"}}});
  return json::dump(doc);
}

std::string demoStatus() {
  json::Value doc = json::Value::object();
  doc["up"] = true;
  doc["online"] = 1234;
  return json::dump(doc);
}

std::string demoClientConfig(const std::string& webBase) {
  json::Value doc = json::Value::object();
  doc["gameServer"] = "127.0.0.1";
  doc["gamePort"] = 9010;
  doc["storeUrl"] = webBase + "/shop";
  doc["webBase"] = webBase;
  doc["testServer"] = false;
  return json::dump(doc);
}

// For {"a":1} and size 30, the head takes 11 bytes, the tail 2 and the remainder 6, which leaves
// 11 filler bytes. A size too small for even one filler byte, such as the default -1, returns the
// document unchanged.
std::string oversized(const std::string& document, int64_t size) {
  if (document.empty() || document.front() != '{') return document;
  std::string_view rest = std::string_view(document).substr(1);
  // An object without keys must end right after the filler, since a comma before the closing brace
  // is not valid JSON.
  bool noKeys = rest.find_first_not_of(" \t\r\n") == std::string_view::npos ||
                rest[rest.find_first_not_of(" \t\r\n")] == '}';
  std::string head = R"({"filler":")";
  std::string tail = noKeys ? "\"}" : "\",";
  int64_t fill = size - static_cast<int64_t>(head.size() + tail.size() + (noKeys ? 0 : rest.size()));
  if (fill <= 0) return document;
  return head + std::string(static_cast<size_t>(fill), 'x') + tail + (noKeys ? "" : std::string(rest));
}

std::string cutInHalf(const std::string& document) { return document.substr(0, document.size() / 2); }

}  // namespace quelta::devserver
