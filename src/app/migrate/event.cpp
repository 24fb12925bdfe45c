#include "app/app.hpp"
#include "selfupdate/version.hpp"

namespace quelta::app {

void reportMigration(const App& a, std::string_view result, std::string_view reason) {
  if (a.Config.EventURL.empty()) return;
  http::Request req;
  req.method = "POST";
  req.url = a.Config.EventURL + "?" +
            http::encodeForm({{"channel", std::string(selfupdate::Channel)},
                              {"event", "migrate"},
                              {"reason", std::string(reason)},
                              {"result", std::string(result)},
                              {"version", std::string(selfupdate::Version)}});
  auto [limited, cancel] = withTimeout(background(), a.Limits.eventLimit);
  req.ctx = limited;
  // The service's answer changes nothing for the player: status and failures are dropped,
  // and the response (if any) is closed here.
  auto sent = a.Client->send(req);
  cancel();
}

}  // namespace quelta::app
