#include "logging/redact.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <mutex>

namespace quelta::logging {

namespace {

constexpr size_t shortestSecret = 8;
// Keys whose values are secret wherever they appear as key=value.
constexpr std::array<std::string_view, 6> secretKeys = {"password", "passwd", "token", "secret", "ticket", "hwid"};

std::mutex secretsMu;
std::vector<std::string>& knownSecrets() {
  static std::vector<std::string> secrets;
  return secrets;
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

bool endsPath(char c) { return c == '/' || c == '"' || c == '\'' || c == ' ' || c == ':' || std::isspace(static_cast<unsigned char>(c)); }

// The home folder where it stands as a whole path component: "/home/ann/x" but not "/home/anna".
void replaceHome(std::string& text, std::string_view home) {
  while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
  if (home.size() < 2) return;
  for (size_t at = text.find(home); at != std::string::npos; at = text.find(home, at + 1)) {
    size_t end = at + home.size();
    if (end < text.size() && !endsPath(text[end])) continue;
    text.replace(at, home.size(), "~");
  }
}

bool endsAuthority(char c) {
  return c == '/' || c == '?' || c == '#' || c == '"' || c == '\'' || c == '<' || c == '>' ||
         std::isspace(static_cast<unsigned char>(c));
}

void replaceUserInfo(std::string& text) {
  for (size_t at = text.find("://"); at != std::string::npos; at = text.find("://", at + 3)) {
    size_t start = at + 3, end = start;
    while (end < text.size() && !endsAuthority(text[end])) ++end;
    size_t userEnd = text.rfind('@', end == start ? start : end - 1);
    if (userEnd == std::string::npos || userEnd < start || userEnd >= end) continue;
    text.replace(start, userEnd - start, redactedMark);
  }
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// "password=hunter2" and "token=abc" in commands and queries: the value up to the next
// separator is taken out.
void replaceKeyValues(std::string& text) {
  for (size_t eq = text.find('='); eq != std::string::npos; eq = text.find('=', eq + 1)) {
    size_t keyStart = eq;
    while (keyStart > 0 && (std::isalnum(static_cast<unsigned char>(text[keyStart - 1])) || text[keyStart - 1] == '_'))
      --keyStart;
    std::string_view key(text.data() + keyStart, eq - keyStart);
    bool secret = std::any_of(secretKeys.begin(), secretKeys.end(), [&](std::string_view k) {
      return key.size() >= k.size() && equalsIgnoringCase(key.substr(key.size() - k.size()), k);
    });
    if (!secret) continue;
    size_t end = eq + 1;
    while (end < text.size() && text[end] != '&' && text[end] != ',' && text[end] != ';' &&
           !std::isspace(static_cast<unsigned char>(text[end])))
      ++end;
    if (end == eq + 1) continue;
    text.replace(eq + 1, end - eq - 1, redactedMark);
  }
}

}  // namespace

std::string redactWith(std::string_view text, const Redactions& what) {
  std::string out(text);
  // Longest first, so that a secret that contains another is taken out whole.
  std::vector<std::string_view> secrets(what.secrets.begin(), what.secrets.end());
  std::sort(secrets.begin(), secrets.end(), [](auto a, auto b) { return a.size() > b.size(); });
  for (std::string_view secret : secrets) replaceAll(out, secret, redactedMark);
  replaceUserInfo(out);
  replaceKeyValues(out);
  replaceHome(out, what.home);
  return out;
}

void addSecret(std::string_view secret) {
  if (secret.size() < shortestSecret) return;
  std::lock_guard lock(secretsMu);
  auto& secrets = knownSecrets();
  if (std::find(secrets.begin(), secrets.end(), secret) == secrets.end()) secrets.emplace_back(secret);
}

Redactions currentRedactions() {
  Redactions what;
  {
    std::lock_guard lock(secretsMu);
    what.secrets = knownSecrets();
  }
  if (const char* home = std::getenv("HOME")) what.home = home;
  return what;
}

std::string redact(std::string_view text) { return redactWith(text, currentRedactions()); }

}  // namespace quelta::logging
