/*
 * The names are fixed at compile time; archName reports the build's target, so an i386 build says
 * "386" on a 64-bit machine too.
 */
#include "platform/platform.hpp"

namespace quelta::platform {

std::string_view systemName() { return "linux"; }

std::string_view archName() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

}  // namespace quelta::platform
