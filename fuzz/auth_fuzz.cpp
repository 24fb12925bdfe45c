// The sign-in answer as the account service sends it: decoding the first object of the body
// and the table of refusal codes. Every outcome is a session with a token or an error the
// player gets a service sentence for; none reads as a network failure.
#include <cstdint>
#include <string>

#include "auth/auth.hpp"
#include "fuzz_support.hpp"

using namespace quelta;

namespace {

void checkRefusal(const Error& err, std::string_view input) {
  if (!err) fuzz::violated("a refusal without an error", input);
  if (auth::Message(err) == "Could not reach the server.")
    fuzz::violated("a service answer reads as unreachable", err.text());
  if (err.text().rfind("auth: ", 0) != 0)
    fuzz::violated("an error text without the package prefix", err.text());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::bytes(data, size);
  auto session = auth::sessionFromAnswer(text);
  if (session && session->Token.empty()) fuzz::violated("a session without a token", text);
  if (!session) checkRefusal(session.error(), text);
  checkRefusal(auth::errorForCode(text), text);
  return 0;
}
