// Entity tags, for the servers that answer conditional requests.
#pragma once

#include <string_view>

namespace quelta {

// True when an If-None-Match value names etag: "*", or one tag of its comma-separated list.
// Weak tags ("W/...") compare like strong ones, on either side.
bool etagListMatches(std::string_view ifNoneMatch, std::string_view etag);

}  // namespace quelta
