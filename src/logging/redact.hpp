// Keeping what is secret out of everything the launcher writes about itself: its logs, its
// crash reports and the diagnostics a player hands on. A line is cleaned of the secrets this
// run came to know (passwords, session tokens, the machine identifiers), of the user's home
// folder (written "~") and of the user information in web addresses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quelta::logging {

// What a redaction takes out.
struct Redactions {
  std::vector<std::string> secrets;  // each written as "[redacted]" wherever it appears
  std::string home;                  // written "~" where a path starts with it
};

inline constexpr std::string_view redactedMark = "[redacted]";

// text with every secret, the home folder and the user information of every address
// ("scheme://user:password@host" becomes "scheme://[redacted]@host") taken out, and the values
// of "password=", "token=" and the like.
std::string redactWith(std::string_view text, const Redactions& what);

// Remembers a secret of this run for redact(); ones shorter than 8 characters (the least a
// password policy asks for; tokens and identifiers are longer) are too common in plain text to
// take out, "wrong" in "wrong password" for one, and are ignored. Safe from any thread.
void addSecret(std::string_view secret);
// The secrets remembered so far and $HOME.
Redactions currentRedactions();
// redactWith over currentRedactions().
std::string redact(std::string_view text);

}  // namespace quelta::logging
