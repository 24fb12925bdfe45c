/*
 * Compares names exactly: "Staging" is not valid, normalises to production and, even without
 * normalising, gets no folder suffix.
 */
#include "config/config.hpp"

namespace quelta::config {

bool Environment::Valid() const { return *this == Production || *this == Staging || *this == Dev; }

Environment Environment::Normalize() const { return Valid() ? *this : Production; }

std::string Environment::folderSuffix() const {
  if (*this == Staging) return " (Test)";
  if (*this == Dev) return " (Dev)";
  return "";
}

}  // namespace quelta::config
