// The heartbeats of running clients over a long session: 8 clients beat every 5 ms against a
// loopback HTTPS game service (lumo-devserver in its own process). The resident memory of this
// process may grow by under 1 MiB between each client's 100th and its 10,000th beat, and once
// the clients have exited none of their tasks may be left.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/clients.hpp"
#include "app/heartbeat.hpp"
#include "bench/bench.hpp"
#include "http/client.hpp"
#include "platform/process.hpp"

namespace {

using namespace std::chrono_literals;
using namespace quelta;

constexpr double MiB = 1024.0 * 1024.0;
constexpr int clientCount = 8;

double residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

int threadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

// Counts the requests one client's heartbeat sends.
class countingTransport : public http::Transport {
 public:
  explicit countingTransport(std::shared_ptr<http::Client> inner) : inner_(std::move(inner)) {}
  Result<http::ResponsePtr> RoundTrip(const http::Request& req) override {
    ++sent;
    return inner_->send(req);
  }
  std::atomic<int64_t> sent{0};

 private:
  std::shared_ptr<http::Client> inner_;
};

// The file's text once its writer has put something in it, without the line end.
std::string readWhenWritten(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (!text.empty()) return text;
    std::this_thread::sleep_for(20ms);
  }
  std::fprintf(stderr, "bench: the game service did not start\n");
  std::exit(1);
}

bool everyOneSent(const std::vector<std::shared_ptr<countingTransport>>& counts, int64_t n) {
  for (const auto& c : counts)
    if (c->sent < n) return false;
  return true;
}

}  // namespace

int main() {
  const int64_t lastBeat = std::max<int64_t>(1000, static_cast<int64_t>(10000 * bench::scale()));
  auto dir = std::filesystem::temp_directory_path() /
             ("quelta-heartbeat-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  auto server =
      platform::start({.program = self + "/lumo-devserver",
                       .args = {"--port", "0", "--port-file", (dir / "port").string(), "--tls-port",
                                "0", "--tls-port-file", (dir / "tls-port").string(), "--cert-out",
                                (dir / "ca.pem").string(), "--quiet"},
                       .nullInput = true});
  if (!server) {
    std::fprintf(stderr, "bench: %s\n", server.error().text().c_str());
    return 1;
  }
  std::string url =
      "https://127.0.0.1:" + readWhenWritten((dir / "tls-port").string()) + "/api/v1/ac/beat";
  // The service writes its certificate before the port files, each whole.
  ::setenv("QUELTA_CA_BUNDLE", (dir / "ca.pem").c_str(), 1);
  ::setenv("no_proxy", "127.0.0.1", 1);
  auto api = http::newAPIClient();

  // The process's one deadline thread starts with the first deadline; it is no client's task.
  {
    auto [started, cancel] = withTimeout(background(), 1h);
    cancel();
  }
  const int threadsBefore = threadCount();
  auto clients = app::Clients::create();
  std::atomic<int> exited{0};
  clients->OnExit = [&exited](const app::RunningClient&, const Error&) { ++exited; };
  std::vector<std::shared_ptr<countingTransport>> counts;
  std::vector<std::promise<Error>> exits(clientCount);
  for (int i = 0; i < clientCount; ++i) {
    counts.push_back(std::make_shared<countingTransport>(api));
    // The service answers 401 to a session it did not issue: a whole beat all the same.
    app::BeatFacts facts{.url = url,
                         .client = std::make_shared<http::Client>(counts.back()),
                         .token = "bench-session-" + std::to_string(i),
                         .authID = i + 1,
                         .pid = 10000 + i,
                         .launcherVersion = "v0.4.37",
                         .gameVersion = 2,
                         .clientSHA = std::string(64, 'a'),
                         .interval = 5ms};
    auto slot = clients->Reserve("account" + std::to_string(i), true);
    (*slot)->Start(
        i + 1, 10000 + i, [f = exits[i].get_future().share()] { return f.get(); },
        app::heartbeatRunner(facts));
  }

  while (!everyOneSent(counts, 100)) std::this_thread::sleep_for(1ms);
  double at100 = residentBytes();
  while (!everyOneSent(counts, lastBeat)) std::this_thread::sleep_for(10ms);
  double atLast = residentBytes();
  bench::report(
      {fmt::format("heartbeat: memory growth from the 100th to the {}th beat of 8 clients",
                   lastBeat),
       std::max(0.0, atLast - at100) / MiB, 1.0, 1.0, "MiB"});

  for (auto& e : exits) e.set_value(Error());
  while (exited < clientCount) std::this_thread::sleep_for(1ms);
  // The exit watchers end right after their report.
  for (auto end = std::chrono::steady_clock::now() + 2s;
       threadCount() > threadsBefore && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(1ms);
  bench::report({"heartbeat: threads left once 8 clients exited",
                 static_cast<double>(threadCount() - threadsBefore), 1.0, 0.5, "threads"});

  ::kill(server->pid(), SIGTERM);
  if (auto ended = server->wait(); !ended)
    ignoreError(ended.error(), "the service was only there for the bench");
  std::filesystem::remove_all(dir);
  return 0;
}
