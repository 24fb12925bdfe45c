// A private nginx for benchmarks: serves a folder on 127.0.0.1 with a generated configuration
// in a prefix folder of its own (never the system's configuration), and stops when destroyed.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace quelta::bench {

class Nginx {
 public:
  // Starts nginx serving root; exits the benchmark when it cannot.
  explicit Nginx(const std::string& root, int workers = 4) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quelta-nginx-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) fail("cannot make a prefix folder");
    prefix_ = tmpl;
    port_ = freePort();
    writeConfig(root, workers);
    spawn();
    waitUntilListening();
  }
  ~Nginx() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(prefix_, ec);
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  int port() const { return port_; }
  // The address of a path under the served folder ("a/b.bin" or "/a/b.bin").
  std::string url(std::string_view path) const {
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return fmt::format("http://127.0.0.1:{}/{}", port_, path);
  }

 private:
  [[noreturn]] static void fail(const std::string& why) {
    std::fprintf(stderr, "bench: nginx: %s\n", why.c_str());
    std::exit(1);
  }

  static int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      fail("no free port");
    }
    int port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
  }

  void writeConfig(const std::string& root, int workers) const {
    std::ofstream(prefix_ + "/nginx.conf") << fmt::format(
        R"(worker_processes {workers};
daemon off;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log warn;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  default_type application/octet-stream;
  client_body_temp_path {prefix}/body;
  proxy_temp_path {prefix}/proxy;
  fastcgi_temp_path {prefix}/fastcgi;
  uwsgi_temp_path {prefix}/uwsgi;
  scgi_temp_path {prefix}/scgi;
  server {{
    listen 127.0.0.1:{port};
    root {root};
    location / {{ }}
  }}
}}
)",
        fmt::arg("workers", workers), fmt::arg("prefix", prefix_), fmt::arg("port", port_),
        fmt::arg("root", root));
  }

  void spawn() {
    std::string conf = prefix_ + "/nginx.conf";
    std::string log = prefix_ + "/error.log";
    pid_ = ::fork();
    if (pid_ < 0) fail("fork failed");
    if (pid_ == 0) {
      // Dies with the benchmark, however that ends, and holds none of its output pipes.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      int devNull = ::open("/dev/null", O_RDWR);
      ::dup2(devNull, STDIN_FILENO);
      ::dup2(devNull, STDOUT_FILENO);
      ::dup2(devNull, STDERR_FILENO);
      ::execl("/usr/sbin/nginx", "nginx", "-p", prefix_.c_str(), "-c", conf.c_str(), "-e",
              log.c_str(), static_cast<char*>(nullptr));
      std::_Exit(127);
    }
  }

  void waitUntilListening() {
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        fail("exited at start; see its error log");
      }
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<uint16_t>(port_));
      bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::close(fd);
      if (up) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fail("not listening after 5 s");
  }

  std::string prefix_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace quelta::bench
