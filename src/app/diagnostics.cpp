#include "app/diagnostics.hpp"

namespace quelta::app {

void GuardAgainstCrashes() { logging::installCrashGuard(); }

void OpenDebugLog() { logging::initDebug(); }

}  // namespace quelta::app
