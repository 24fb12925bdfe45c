// lumo-cli login and hwid against the lumo-devserver program over HTTPS, as a player runs them:
// the password on standard input or typed at a terminal (a pseudo-terminal here).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/json.hpp"
#include "core/text.hpp"
#include "e2e.hpp"
#include "support/terminal.hpp"

namespace quelta::e2e {
namespace {

using namespace std::chrono_literals;
using testing::Environment;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Outcome;
using testing::programPath;
using testing::Subprocess;
using testing::TempDir;
using testing::Terminal;

// The demo accounts of the devserver, as the demo serves them.
const std::string demoAccounts =
    std::string(QUELTA_SOURCE_DIR) + "/tools/lumo-devserver/demo-accounts.json";

// Polls up to 1000 times with 10 ms between tries, so about ten seconds. A file that does not
// exist yet reads as empty text and is simply tried again; the caller gets an empty string when
// time runs out.
std::string readWhenWritten(const std::string& path) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The final newline marks the file as complete. Without this check a half-written "45" of
    // "45123\n" would be taken for the port.
    if (!text.empty() && text.back() == '\n') return std::string(trimSpace(text));
    std::this_thread::sleep_for(10ms);
  }
  return "";
}

// The lumo-devserver program on loopback, with its certificate written for QUELTA_CA_BUNDLE.
class Devserver {
 public:
  // Port 0 lets the system pick free ports, so several devservers can run side by side; the TLS
  // port is read back from its file. A constructor cannot use ASSERT macros, so a failed start is
  // recorded with ADD_FAILURE and leaves process_ null, which output() and the destructor check
  // for.
  explicit Devserver(std::vector<std::string> extra) {
    std::vector<std::string> args = {programPath("lumo-devserver"),
                                     "--port",
                                     "0",
                                     "--tls-port",
                                     "0",
                                     "--tls-port-file",
                                     dir_.file("tls-port"),
                                     "--cert-out",
                                     dir_.file("ca.pem"),
                                     "--accounts",
                                     demoAccounts,
                                     "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto started = Subprocess::start(args, {{"PATH", "/usr/bin:/bin"}});
    if (!started) {
      ADD_FAILURE() << started.error().text();
      return;
    }
    process_ = std::move(*started);
    // Waiting here means signInURL() has its port by the time the constructor returns.
    tlsPort_ = readWhenWritten(dir_.file("tls-port"));
    EXPECT_FALSE(tlsPort_.empty()) << "the devserver did not start";
  }
  ~Devserver() {
    if (process_) process_->signal(SIGTERM);
  }

  std::string signInURL() const { return "https://127.0.0.1:" + tlsPort_ + "/api/v1/auth/login"; }
  std::string caFile() const { return dir_.file("ca.pem"); }
  // Everything it printed so far: one line per recorded sign-in.
  std::string output() const { return process_ ? process_->outputSoFar() : ""; }
  // The values recorded for key, one per sign-in, in order.
  std::vector<std::string> recorded(const std::string& key) const {
    // Picks key="value" out of the lines that start with "sign-in:"; lines without the key add
    // nothing, so the size of the result counts the sign-ins that carry it. The space in front of
    // the key keeps a longer key with the same ending from matching.
    std::vector<std::string> out;
    for (const auto& line : testing::splitLines(output())) {
      auto at = line.find(" " + key + "=\"");
      if (!line.starts_with("sign-in:") || at == std::string::npos) continue;
      // The 3 is the space, the equals sign and the opening quote around the key: for hwid found
      // at position 20, the value starts at 20 + 4 + 3 = 27.
      size_t start = at + key.size() + 3;
      out.push_back(line.substr(start, line.find('"', start) - start));
    }
    return out;
  }

 private:
  // Declared first and so destroyed last: the folder with the port file and certificate outlives
  // the process object.
  TempDir dir_;
  std::unique_ptr<Subprocess> process_;
  std::string tlsPort_;
};

class Login : public ::testing::Test {
 protected:
  // Built anew for each call from the player's environment, so one test can send the same player
  // to several devservers in turn.
  Environment env(const Devserver& server) const {
    Environment e = player.environment();
    e["QUELTA_AUTH_URL"] = server.signInURL();
    e["QUELTA_CA_BUNDLE"] = server.caFile();
    return e;
  }
  // Runs the program without a terminal, with stdinText as its whole standard input. The
  // environment carries the server's address and certificate.
  Outcome login(const Devserver& server, std::vector<std::string> args,
                const std::string& stdinText) const {
    args.insert(args.begin(), {programPath("lumo-cli"), "login"});
    return Subprocess::run(args, env(server), 60s, stdinText);
  }
  // Uses the same player as the sign-ins, so its answer can be compared with what the devserver
  // records. It returns a string, which rules out ASSERT macros; output that cannot be read gives
  // an empty string.
  std::string thisMachinesHWID() const {
    auto ran = player.cli({"hwid", "--json"});
    EXPECT_EQ(ran.exitCode, 0) << ran.err;
    auto doc = json::parse(ran.out);
    return doc && doc->contains("hwid") ? (*doc)["hwid"].get<std::string>() : "";
  }

  // The tests here run only login and hwid, so the manifest address does not have to answer.
  Player player{"https://127.0.0.1:1/manifest.json"};
};

TEST_F(Login, EachDemoAccountGetsItsLineAndExitStatus) {
  Devserver server({});
  struct Case {
    const char* account;
    const char* password;
    int exitCode;
    std::string out, err;
  };
  // The inputs also cover trimming: spaces around the account and password, a Windows line end,
  // and a last line with no newline at all. A wrong password and an unknown account must read the
  // same, so the answer does not tell which accounts exist.
  const Case cases[] = {
      {" demo ", "  demo \n", 0, "Signed in as demo (account id 7).\n", ""},
      {"demo", "wrong-password\n", 1, "",
       "Unknown user or wrong password.\n"},
      {"nobody", "demo\n", 1, "",
       "Unknown user or wrong password.\n"},
      {"banned", "banned\r\n", 1, "", "This account is banned.\n"},
      {"maintenance", "maintenance", 1, "",
       "The server is in maintenance. Please try again soon.\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.account);
    auto ran = login(server, {"--account", tc.account, "--password-stdin"}, tc.password);
    EXPECT_EQ(ran.exitCode, tc.exitCode);
    EXPECT_EQ(ran.out, tc.out);
    EXPECT_EQ(ran.err, tc.err);
  }
  auto json = login(server, {"--account", "demo", "--password-stdin", "--json"}, "demo\n");
  EXPECT_EQ(json.exitCode, 0);
  // Compared as raw text, so the order of the fields and the single closing newline count too.
  EXPECT_EQ(json.out, "{\"account\":\"demo\",\"authId\":7,\"storeTicket\":true,\"result\":\"ok\"}\n");
  auto refusedJson =
      login(server, {"--account", "banned", "--password-stdin", "--json"}, "banned\n");
  EXPECT_EQ(refusedJson.exitCode, 1);
  // The outer message is the sentence for the player, the same as in text mode; the one inside
  // error is the program's own wording.
  EXPECT_EQ(refusedJson.out,
            "{\"account\":\"banned\",\"message\":\"This account is banned.\",\"result\":\"error\","
            "\"error\":{\"message\":\"auth: account banned\",\"kind\":\"auth\"}}\n");

  // What the devserver recorded: the machine's identifiers, never a password (the demo
  // accounts' passwords are their names, so the wrong one is what can be looked for).
  std::string hwid = thisMachinesHWID();
  EXPECT_EQ(hwid.size(), 64u);
  auto hwids = server.recorded("hwid");
  // Five runs from the table and two with --json make seven; the refused ones are recorded as
  // well. A new login call above changes this number.
  EXPECT_EQ(hwids.size(), 7u);
  for (const auto& recorded : hwids) EXPECT_EQ(recorded, hwid);
  EXPECT_THAT(server.output(), Not(HasSubstr("wrong-password")));
  // Wider than the check before it: a recorded field called password would be found too, whatever
  // its value.
  EXPECT_THAT(server.output(), Not(HasSubstr("password")));
}

TEST_F(Login, ABannedMachineTooManyFailuresAndAScriptedAnswerReadAsTheServiceSaysThem) {
  Devserver banned({"--ban-hwid", thisMachinesHWID()});
  auto ran = login(banned, {"--account", "demo", "--password-stdin"}, "demo\n");
  EXPECT_EQ(ran.exitCode, 1);
  EXPECT_EQ(ran.err, "This machine is banned.\n");

  Devserver limited({"--sign-in-limit", "2"});
  // Two wrong passwords use up the limit of 2, so the third sign-in is refused although its
  // password is right.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(login(limited, {"--account", "demo", "--password-stdin"}, "bad\n").exitCode, 1);
  auto blocked = login(limited, {"--account", "demo", "--password-stdin"}, "demo\n");
  EXPECT_EQ(blocked.exitCode, 1);
  EXPECT_EQ(blocked.err, "Server error. Please try again. (auth: server error: HTTP 429)\n");

  TempDir dir;
  // dir is declared before the server that uses the answer file, so the file is still there for as
  // long as that server runs.
  std::string body = dir.write("answer.json", R"({"status": "error", "code": "not_authorized"})");
  // The scripted answer has HTTP status 200 with an error in its body: lumo-cli has to go by the
  // body and not by the status alone.
  Devserver scripted({"--answer", "/api/v1/auth/login=200:" + body});
  auto refused = login(scripted, {"--account", "demo", "--password-stdin"}, "demo\n");
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "This account is not authorized.\n");
}

TEST_F(Login, WithoutAnAccountOrPasswordAndNoTerminalItIsAUsageError) {
  Devserver server({});
  struct Case {
    std::vector<std::string> args;
    std::string stdinText;
    std::string err;
  };
  // A password waiting on standard input is not read unless --password-stdin is given. An account
  // of blanks counts as none, and so does a password of blanks. The last case is one byte over the
  // limit: 4097 against 4096.
  const Case cases[] = {
      {{"--password-stdin"},
       "demo\n",
       "lumo-cli: no account given and no terminal to ask on (use --account NAME)\n"},
      {{"--account", "demo"},
       "demo\n",
       "lumo-cli: no terminal to ask for the password on (use --password-stdin)\n"},
      {{"--account", "  "},
       "demo\n",
       "lumo-cli: no account given and no terminal to ask on (use --account NAME)\n"},
      {{"--account", "demo", "--password-stdin"}, " \t\n", "lumo-cli: no password given\n"},
      {{"--account", "demo", "--password-stdin"},
       std::string(4097, 'p') + "\n",
       "lumo-cli: the first line of standard input is longer than 4096 bytes\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.err);
    auto ran = login(server, tc.args, tc.stdinText);
    // Status 2 marks wrong usage; a sign-in the service refuses ends with 1.
    EXPECT_EQ(ran.exitCode, 2);
    EXPECT_EQ(ran.err, tc.err);
    EXPECT_EQ(ran.out, "");
  }
  // Each of these errors must be found before a request is sent.
  EXPECT_EQ(server.recorded("result").size(), 0u);
}

TEST_F(Login, PlainLaunchModeSendsNothing) {
  Devserver server({});
  std::filesystem::create_directories(player.configDir() + "/LumoQuelta");
  // The folder has to exist first, as a stream does not create it. The unnamed stream is closed at
  // the end of the statement, so the file is complete before lumo-cli starts.
  std::ofstream(player.configDir() + "/LumoQuelta/launcher.json") << R"({"environment": "dev"})";
  Environment e = env(server);
  e["QUELTA_DEV"] = "1";
  // No password option and no terminal: in a normal launch these arguments are a usage error, so
  // status 0 shows that the plain mode was taken.
  auto ran = Subprocess::run({programPath("lumo-cli"), "login", "--account", "demo"}, e);
  EXPECT_EQ(ran.exitCode, 0) << ran.err;
  EXPECT_EQ(ran.out, "Plain launch: no sign-in needed.\n");
  EXPECT_EQ(server.recorded("result").size(), 0u);
}

TEST_F(Login, ThePasswordIsNeverOnTheCommandLineOrInTheEnvironment) {
  // The answer pauses for a second, so the process is still there to be looked at.
  Devserver server({"--stall", "/api/v1/auth/login=1"});
  // A password that is wrong on purpose: it is a string that turns up nowhere else, so finding it
  // anywhere means a leak. That is also why the run ends with status 1.
  auto child =
      Subprocess::start({programPath("lumo-cli"), "login", "--account", "demo", "--password-stdin"},
                        env(server), "demo-secret-1\n");
  ASSERT_TRUE(child.has_value()) << child.error().text();
  std::string proc = "/proc/" + std::to_string((*child)->pid());
  for (const char* file : {"/cmdline", "/environ"}) {
    std::ifstream in(proc + file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_THAT(text, Not(HasSubstr("demo-secret-1"))) << file;
  }
  auto done = (*child)->wait(60s);
  EXPECT_EQ(done.exitCode, 1);
  EXPECT_THAT(done.out + done.err, Not(HasSubstr("demo-secret-1")));
  EXPECT_THAT(server.output(), Not(HasSubstr("demo-secret-1")));
}

TEST_F(Login, AtATerminalThePasswordIsNotEchoedAndCtrlCPutsTheTerminalBack) {
  Devserver server({});
  {
    Terminal tty({programPath("lumo-cli"), "login"}, env(server));
    ASSERT_TRUE(tty.waitFor("Account: ")) << tty.shown;
    tty.type(" demo \n");
    // The password may only be typed after its prompt. Typed earlier, while echo is still on, it
    // could show up on the terminal.
    ASSERT_TRUE(tty.waitFor("Password for demo: ")) << tty.shown;
    EXPECT_FALSE(tty.echoing());
    tty.type("demo\n");
    ASSERT_TRUE(tty.waitFor("Signed in as demo (account id 7).")) << tty.shown;
    EXPECT_EQ(tty.wait(), 0);
    EXPECT_THAT(tty.shown, Not(HasSubstr("Password for demo: demo")));
    EXPECT_TRUE(tty.echoing());
  }
  {
    Terminal tty({programPath("lumo-cli"), "login", "--account", "demo"}, env(server));
    ASSERT_TRUE(tty.waitFor("Password for demo: ")) << tty.shown;
    EXPECT_FALSE(tty.echoing());
    tty.type("half-typed");
    // The terminal turns this byte into SIGINT for the program. Status 130 below is the usual 128
    // + 2 for that signal.
    tty.type("\x03");  // Ctrl-C
    EXPECT_EQ(tty.wait(), 130);
    EXPECT_THAT(tty.shown, HasSubstr("Interrupted."));
    EXPECT_THAT(tty.shown, Not(HasSubstr("half-typed")));
    termios after = tty.current();
    // Echo is one of the bits in c_lflag, so comparing the whole field also catches other local
    // modes left changed.
    EXPECT_EQ(after.c_lflag, tty.initial().c_lflag);
    EXPECT_EQ(after.c_iflag, tty.initial().c_iflag);
  }
  // Only the first terminal session got as far as a sign-in; the interrupted one must not have
  // sent its half-typed password.
  EXPECT_EQ(server.recorded("result"), std::vector<std::string>{"ok"});
}

}  // namespace
}  // namespace quelta::e2e
