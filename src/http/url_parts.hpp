// Pieces of a URL that the transport needs and the public API does not offer.
#pragma once

#include <string>
#include <string_view>

namespace quelta::http::detail {

// "host:port" of url as written, port included only when the URL names one; "" without host.
std::string hostPort(std::string_view url);

}  // namespace quelta::http::detail
