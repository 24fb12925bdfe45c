/*
 * Serves one fixed answer from a background thread on a loopback port. The constructor prepares
 * the TLS context if asked for, then the listening socket, and starts the thread last, since
 * serve() reads all of these. Connections are handled one after another: serve() accepts, answer()
 * reads the headers and writes the bytes, and serve() closes and counts. The destructor wakes the
 * thread out of accept and joins it before the socket goes.
 */
#include "support/raw_responder.hpp"

#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/ports.hpp"
#include "support/test_certificate.hpp"

namespace quelta::testing {

struct RawResponder::Tls {
  std::string caFile;
  SSL_CTX* ctx = nullptr;
  ~Tls() { SSL_CTX_free(ctx); }
};

namespace {

// The request's headers: what arrives until the blank line (or the peer stops sending).
template <class Read>
void readRequestHeaders(Read read) {
  char buf[4096];
  std::string request;
  // The whole text is searched again after each read, so a blank line split over two reads is
  // still found.
  while (request.find("\r\n\r\n") == std::string::npos) {
    int n = read(buf, static_cast<int>(sizeof buf));
    // Zero is the peer's end; a negative result is an error, which includes the 10 s receive limit
    // running out.
    if (n <= 0) return;
    request.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

RawResponder::RawResponder(std::string answer, Protocol protocol)
    : answer_(std::move(answer)), protocol_(protocol) {
  if (protocol_ == Https) {
    TestCertificate cert = makeTestCertificate(certificates_.path());
    tls_ = std::make_unique<Tls>();
    tls_->caFile = cert.caFile;
    tls_->ctx = SSL_CTX_new(TLS_server_method());
    if (tls_->ctx == nullptr || SSL_CTX_use_certificate_file(tls_->ctx, cert.certFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_->ctx, cert.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
      std::fprintf(stderr, "raw responder: the TLS set-up failed\n");
      std::abort();
    }
  }
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopbackAddress();
  ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd_, 8);
  // The address was bound with port 0, so only the socket itself knows which port the system
  // chose.
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

RawResponder::~RawResponder() {
  // Ends the accept of the serving thread.
  ::shutdown(fd_, SHUT_RDWR);
  // The descriptor is closed only after the join; closed earlier, its number could be reused while
  // the thread still accepts on it.
  thread_.join();
  ::close(fd_);
}

std::string RawResponder::url(std::string_view path) const {
  return (protocol_ == Https ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) +
         std::string(path);
}

std::string RawResponder::caFile() const { return tls_ ? tls_->caFile : ""; }

void RawResponder::serve() {
  while (true) {
    int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return;
    // A client that connects and never speaks must not hold the server for good.
    timeval limit{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(conn, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    answer(conn);
    ::close(conn);
    // Counted after the close, so a client that has just seen the end of the answer may still read
    // the old count.
    ++answered_;
  }
}

void RawResponder::answer(int conn) {
  if (!tls_) {
    readRequestHeaders([conn](char* buf, int size) { return static_cast<int>(::read(conn, buf, size)); });
    [[maybe_unused]] ssize_t sent = ::write(conn, answer_.data(), answer_.size());
    return;
  }
  // SSL_set_fd leaves the descriptor with the caller: SSL_free below does not close it, serve()
  // does. A failed handshake skips the answer but still frees the session.
  SSL* ssl = SSL_new(tls_->ctx);
  SSL_set_fd(ssl, conn);
  if (SSL_accept(ssl) == 1) {
    readRequestHeaders([ssl](char* buf, int size) { return SSL_read(ssl, buf, size); });
    SSL_write(ssl, answer_.data(), static_cast<int>(answer_.size()));
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
}

}  // namespace quelta::testing
