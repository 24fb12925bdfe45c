// Response bodies sent through a content provider, so that every body, from a JSON answer to
// a 1 GiB archive streamed from disk, passes the same fault and rate switches.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/context.hpp"
#include "core/files.hpp"
#include "devserver/server.hpp"

namespace httplib {
struct Response;
}

namespace quelta::devserver {

struct Body {
  std::string data;                 // an in-memory body, or
  std::shared_ptr<files::Fd> file;  // a file read in place
  int64_t size = 0;

  static Body text(std::string s) {
    Body b;
    b.size = static_cast<int64_t>(s.size());
    b.data = std::move(s);
    return b;
  }
};

// What happens to one response on its way out.
struct Plan {
  std::optional<Fault> fault;  // a Stall or a Drop
  int64_t bytesPerSecond = 0;
};

// Sets status, type and a content provider with Content-Length on res. The provider stops
// (and the connection closes) when stop ends.
void sendBody(httplib::Response& res, int status, const std::string& contentType, Body body, Plan plan,
              Context stop);

}  // namespace quelta::devserver
