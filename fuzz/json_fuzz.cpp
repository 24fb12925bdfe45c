// The lenient JSON reading layer that every downloaded document goes through, on a record
// with each kind of field it supports. What decodes must encode, and the encoding must
// decode back to the same record.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "fuzz_support.hpp"

using namespace quelta;

namespace {

// Decodes the input into a sample record by two routes, the whole text and its first value, and
// sends each record obtained through encoding and decoding again. The describe templates name the
// keys for both directions, so a field missing from them is not tested.
struct Leaf {
  std::string Text;
  int64_t Number = 0;
  bool Flag = false;

  template <class S, class V>
  static void describe(S& self, V& v) {
    v("text", self.Text);
    v("number", self.Number, json::omitEmpty);
    v("flag", self.Flag);
  }
};

struct Document {
  std::string Name;
  int64_t Big = 0;
  int32_t Small = 0;
  uint16_t Port = 0;
  double Ratio = 0;
  bool On = false;
  std::optional<bool> Maybe;
  std::optional<Leaf> Single;
  std::vector<Leaf> Items;
  std::vector<std::string> Tags;
  std::map<std::string, std::string> Extra;

  // S is deduced, so the same list can bind to a const record being encoded or a mutable one being
  // filled.
  template <class S, class V>
  static void describe(S& self, V& v) {
    v("name", self.Name);
    v("big", self.Big);
    v("small", self.Small, json::omitEmpty);
    v("port", self.Port);
    v("ratio", self.Ratio);
    v("on", self.On);
    v("maybe", self.Maybe, json::omitEmpty);
    v("single", self.Single, json::omitEmpty);
    v("items", self.Items);
    v("tags", self.Tags, json::omitEmpty);
    v("extra", self.Extra);
  }
};

void checkRoundTrip(const Document& doc) {
  std::string text = json::dump(json::encode(doc));
  auto again = json::decodeDocument<Document>(text);
  if (!again) fuzz::violated("an encoded document does not decode", again.error().text());
  // Compares the two texts rather than the records, so the types need no equality operator, but a
  // value lost in the first encoding goes unnoticed.
  if (json::dump(json::encode(*again)) != text) fuzz::violated("encode and decode are not inverse", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::bytes(data, size);
  auto whole = json::decodeDocument<Document>(text);
  if (whole) checkRoundTrip(*whole);
  auto first = json::decodeFirst<Document>(text);
  // Checked one way only: decodeFirst may accept input that decodeDocument refuses.
  if (whole && !first) fuzz::violated("decodeFirst refused a whole document that decodes", first.error().text());
  if (first) checkRoundTrip(*first);
  return 0;
}
