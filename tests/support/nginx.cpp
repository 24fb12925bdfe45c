/*
 * Runs a real nginx on a loopback port so that tests can fetch files and see which byte ranges
 * were asked for. Nginx::start() makes a temporary folder, writes a configuration into it, forks
 * nginx and polls the port until it answers. The object then owns the process and the folder, and
 * its destructor ends both. ranges() reads the access log, whose format config() sets, so the two
 * must change together.
 */
#include "support/nginx.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/files.hpp"
#include "support/ports.hpp"

namespace quelta::testing {

namespace {

bool listening(int port) {
  files::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr = loopbackAddress(port);
  return fd && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

std::string config(const std::string& prefix, const std::string& root, int port, int workers, int64_t bytesPerSecond) {
  // As root, nginx would run its workers as "nobody", who cannot read a test's private
  // temporary folders.
  std::string user = ::geteuid() == 0 ? "user root;\n" : "";
  // Doubled braces are fmt's way to write a single one. "daemon off" keeps nginx the direct child,
  // so the pid from fork is the one stop() signals and waits for. A rate of 0 means no limit.
  return fmt::format(R"({user}worker_processes {workers};
daemon off;
master_process on;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log warn;
events {{ worker_connections 256; }}
http {{
  log_format ranges '$uri $http_range';
  access_log {prefix}/access.log ranges;
  limit_rate {rate};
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
                     fmt::arg("user", user), fmt::arg("workers", workers), fmt::arg("prefix", prefix),
                     fmt::arg("port", port), fmt::arg("rate", bytesPerSecond),
                     fmt::arg("root", root));
}

// Everything is prepared before fork: the child only makes async-signal-safe calls.
Result<pid_t> spawn(const std::string& prefix) {
  std::string conf = prefix + "/nginx.conf";
  std::string log = prefix + "/error.log";
  const char* argv[] = {"nginx",      "-p", prefix.c_str(), "-c",
                        conf.c_str(), "-e", log.c_str(),    nullptr};
  const char* envp[] = {"PATH=/usr/sbin:/usr/bin:/bin", nullptr};
  pid_t pid = ::fork();
  if (pid < 0) return Unexpected(Error::system(errno, "fork", Nginx::Program));
  if (pid == 0) {
    // nginx ends with the test program, however that ends (the signal comes when the thread
    // that started it ends: tests start it from the main thread).
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    int devNull = ::open("/dev/null", O_RDWR);
    ::dup2(devNull, STDIN_FILENO);
    ::dup2(devNull, STDOUT_FILENO);
    ::dup2(devNull, STDERR_FILENO);
    // A blocked signal stays blocked across execve. Without the reset, a test thread that blocks
    // SIGTERM would pass that on and nginx might not react to stop().
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(Nginx::Program, const_cast<char**>(argv), const_cast<char**>(envp));
    ::_exit(127);
  }
  return pid;
}

// Waits without a time limit, so that no zombie is left behind; a wait broken by a signal is taken
// up again.
void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool Nginx::available() { return ::access(Program, X_OK) == 0; }

Result<std::unique_ptr<Nginx>> Nginx::start(const std::string& root, int workers, int64_t bytesPerSecond) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quelta-nginx-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return Unexpected(Error::system(errno, "mkdtemp", tmpl));
  const std::string prefix = tmpl;
  auto removePrefix = [&] {
    std::error_code ec;
    std::filesystem::remove_all(prefix, ec);
  };

  // The free port may be taken by someone else before nginx binds it; then try another.
  Error last;
  // A failed port search, an early exit or a 10 s timeout leads to another try with a new port, so
  // three timeouts take about 30 s. A failed fork ends the start at once.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto port = unusedLoopbackPort();
    if (!port) {
      last = port.error();
      continue;
    }
    std::ofstream(prefix + "/nginx.conf") << config(prefix, root, *port, workers, bytesPerSecond);
    auto pid = spawn(prefix);
    if (!pid) {
      removePrefix();
      return Unexpected(pid.error());
    }
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < deadline;) {
      int status = 0;
      // WNOHANG gives 0 while nginx runs. Getting the pid means it has ended and been reaped, so
      // the pid is set to -1: the number may be reused, and stop() below must not signal it.
      if (::waitpid(*pid, &status, WNOHANG) == *pid) {
        auto log = files::readFile(prefix + "/error.log", 1 << 16);
        last = errorf("nginx exited at start: {}", log ? *log : std::string("no error log"));
        *pid = -1;
        break;
      }
      if (listening(*port)) return std::unique_ptr<Nginx>(new Nginx(prefix, *port, *pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (*pid > 0) {
      stop(*pid);
      last = Error::make("nginx: not listening after 10 s");
    }
  }
  removePrefix();
  return Unexpected(last);
}

Nginx::~Nginx() {
  stop(pid_);
  std::error_code ec;
  std::filesystem::remove_all(prefix_, ec);
}

std::string Nginx::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::vector<std::string> Nginx::ranges(std::string_view path) const {
  std::vector<std::string> asked;
  std::ifstream log(prefix_ + "/access.log");
  // Each line is "URI RANGE", the range "-" when the request had none.
  for (std::string line; std::getline(log, line);) {
    // The split is at the last space because the logged URI is decoded and may hold spaces itself:
    // "/a b.bin bytes=0-99" gives the path "/a b.bin" and the range "bytes=0-99".
    size_t space = line.rfind(' ');
    if (space == std::string::npos || std::string_view(line).substr(0, space) != path) continue;
    std::string range = line.substr(space + 1);
    asked.push_back(range == "-" ? "" : range);
  }
  return asked;
}

}  // namespace quelta::testing
