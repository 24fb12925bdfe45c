// The window's background tasks: the update run, the server status loop and the news fetch.
// None of them touches a widget; each posts what it found to the window thread.
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include <set>

#include "app/diagnostics.hpp"
#include "app/folder.hpp"
#include "app/migrate/access.hpp"
#include "app/options.hpp"
#include "app/system.hpp"
#include "links.hpp"
#include "session.hpp"
#include "ui.hpp"
#include "widgets.hpp"

namespace quelta::gui {

ui::ui(std::shared_ptr<app::App> application) : app(std::move(application)) {
  auto [ctx, cancel] = withCancel(background());
  tasks_ = ctx;
  cancel_ = cancel;
  open = openURL;
  openNewsLink = openLink;
  clientEvents_->window = this;
  auto events = clientEvents_;
  app->Clients->OnExit = [events](const app::RunningClient& client, const Error& err) {
    std::lock_guard lock(events->mu);
    if (events->window != nullptr) events->window->clientExited(client, err);
  };
  app->Clients->OnChange = [events] {
    std::lock_guard lock(events->mu);
    ui* u = events->window;
    if (u != nullptr && u->mw != nullptr) u->post([u] { u->showClients(); });
  };
}

// The order matters: unhook the client events, cancel the tasks, join them, and only then delete
// the window. The tasks use this object, so they must have ended before its members go.
ui::~ui() {
  {
    // Taking the lock also waits for a callback that is just running.
    std::lock_guard lock(clientEvents_->mu);
    clientEvents_->window = nullptr;
  }
  cancel_();
  threads_.clear();  // joins them
  delete mw;
}

// Runs body on a thread of its own with the shared context. threads_ has no lock, so calls must
// not overlap.
void ui::startTask(std::function<void(const Context&)> body) {
  // Each press of PLAY starts a task, so finished ones go now, not when the window closes.
  std::erase_if(threads_, [](const Task& task) { return task.finished->load(); });
  auto finished = std::make_shared<std::atomic<bool>>(false);
  threads_.push_back({std::jthread([body = std::move(body), ctx = tasks_, finished] {
                        body(ctx);
                        // Set as the last step, so that erasing a finished task, which joins its
                        // thread, does not hold up the caller.
                        finished->store(true);
                      }),
                      finished});
}

// The run is counted before its thread starts; a waitForUpdates called right afterwards therefore
// cannot miss it.
void ui::startUpdate(bool full) {
  {
    std::lock_guard lock(updatesMu_);
    ++updatesRunning_;
  }
  startTask([this, full](const Context& ctx) {
    runUpdate(full, ctx);
    std::lock_guard lock(updatesMu_);
    --updatesRunning_;
    updatesDone_.notify_all();
  });
}

// True at once when no run is going on; false when the time is up and one still is.
bool ui::waitForUpdates(std::chrono::milliseconds timeout) {
  std::unique_lock lock(updatesMu_);
  return updatesDone_.wait_for(lock, timeout, [this] { return updatesRunning_ == 0; });
}

namespace {

// Fits the game's display mode to the screen after a good run; only the log tells of it.
void fitToScreen(const app::App& a, app::ScreenSize screen) {
  app::DisplayFit r = app::FitDisplayMode(a, screen.width, screen.height);
  if (r.err) app::DebugNote("{}", app::FitFailureText(r, screen.width, screen.height));
  if (r.changed) app::DebugNote("{}", app::FitChangeText(r, screen.width, screen.height));
}

// The first folder of the game folder's tree that cannot be changed; the game folder itself
// when the check cannot tell.
std::string firstBlockedFolder(const std::string& gameDir) {
  auto report = app::checkAccess(gameDir);
  if (!report || report->first.empty()) return gameDir;
  return report->first;
}

}  // namespace

void ui::runUpdate(bool full, const Context& ctx) {
  auto [run, cancel] = withCancel(ctx);
  app::InfoNote("update: start (full={})", full);
  // The size the game will see, in physical pixels, as the X server (else the Wayland
  // compositor) has it.
  app::ScreenSize screen = app::PrimaryScreenSize();
  std::mutex phaseMu;
  std::string lastPhase;
  std::set<std::string> installed;  // the files the run put in
  app::Progress progress = [&](const app::UpdateState& s) {
    {
      std::lock_guard lock(phaseMu);
      if (s.Phase == app::Phase::Updating && !s.File.empty()) installed.insert(s.File);
      if (s.Message != lastPhase) {
        lastPhase = s.Message;
        app::DebugNote("update: {} (files {}/{}, {}/{} bytes)", s.Message, s.Files, s.TotalFiles,
                       s.Bytes, s.TotalBytes);
      }
    }
    post([this, s] { onProgress(s); });
  };
  auto version = full ? app->Verify(run, progress) : app->Update(run, progress);
  Error err = version ? Error() : version.error();
  if (!err) fitToScreen(*app, screen);
  if (categoryOf(err) == Category::BadSignature) {
    bool installedTrusted = app->InstalledMatchesTrusted(run);
    post([this, err, installedTrusted] { releaseRefused(err, installedTrusted); });
  } else {
    RunEnd end{.full = full, .repaired = static_cast<int64_t>(installed.size()),
               .installed = app::holdsInstall(app->Config.GameDir)};
    if (categoryOf(err) == Category::Permission) end.blockedFolder = firstBlockedFolder(app->Config.GameDir);
    post([this, err, end] { updateEnded(err, end); });
  }
  cancel();
}

void ui::startStatus() {
  startTask([this](const Context& ctx) { runStatus(ctx); });
}

void ui::startNews() {
  startTask([this](const Context& ctx) { runNews(ctx); });
}

void ui::runStatus(const Context& ctx) {
  while (!ctx.done()) {
    auto [limited, cancel] = withTimeout(ctx, statusLimit);
    auto answer = app::FetchServerStatus(*app, limited);
    cancel();
    app::ServerStatus shown = answer.value_or(app::ServerStatus{});
    post([this, shown] {
      up = shown.Up;
      online = shown.Online;
      showOnline();
    });
    if (sleep(ctx, statusEvery)) return;
  }
}

void ui::runNews(const Context& ctx) {
  auto [limited, cancel] = withTimeout(ctx, newsLimit);
  auto feed = app::News(*app, limited);
  cancel();
  // Without a news address there is nothing to try again.
  if (!feed && !app->Config.NewsURL.empty()) {
    if (!ctx.done()) post([this, err = feed.error()] { newsFailed(err); });
    return;
  }
  std::vector<std::string> titles;
  std::vector<std::string> links;
  if (feed)
    for (const auto& h : feed->Headlines) {
      titles.push_back(h.Title);
      links.push_back(h.URL);
    }
  post([this, titles = std::move(titles), links = std::move(links)] {
    newsLinks = links;
    newsFailures = 0;
    news->setToolTip(QString());
    if (retryBtn != nullptr && updateFailures == 0) retryBtn->hide();
    showHeadlines(titles);
  });
}

void ui::bringForward() {
  if (mw != nullptr) comeForward(mw, "");
}

}  // namespace quelta::gui
