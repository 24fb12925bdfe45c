// What core's Linux calls make of a struct stat.
#pragma once

#include <sys/stat.h>

#include "core/files.hpp"

namespace quelta::files::os {

Info fromStat(const struct stat& st);

}  // namespace quelta::files::os
