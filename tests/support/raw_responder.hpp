// A loopback server that answers every connection with the same raw bytes, over plain TCP or
// over TLS, for status lines and headers that the test server would not write (a reason
// phrase of the test's own, say).
//
//   RawResponder responder("HTTP/1.1 503 Back soon\r\nContent-Length: 0\r\n\r\n", RawResponder::Https);
//   env["QUELTA_CA_BUNDLE"] = responder.caFile();
//   client.get(ctx, responder.url("/beat"));
//
// Each connection gets the answer once its request headers have arrived, and is then closed.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "support/temp_dir.hpp"

namespace quelta::testing {

class RawResponder {
 public:
  enum Protocol { Http, Https };

  // Listens on a free port of 127.0.0.1 at once.
  explicit RawResponder(std::string answer, Protocol protocol = Http);
  // Stops listening and waits for the connection in hand.
  ~RawResponder();
  RawResponder(const RawResponder&) = delete;
  RawResponder& operator=(const RawResponder&) = delete;

  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT" + path.
  std::string url(std::string_view path = "/x") const;
  // PEM file of the CA that signed the HTTPS certificate; "" for plain HTTP.
  std::string caFile() const;
  // How many connections were answered so far.
  int answered() const { return answered_.load(); }

 private:
  struct Tls;
  void serve();
  void answer(int conn);

  std::string answer_;
  Protocol protocol_;
  TempDir certificates_;
  std::unique_ptr<Tls> tls_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> answered_{0};
  std::thread thread_;
};

}  // namespace quelta::testing
