// The optional packs as the player sees and chooses them (packs.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quelta::app {

// Lower-case file names that removing an optional pack never deletes.
bool keptPackFile(std::string_view name);

// One optional pack as shown to the player.
struct PackInfo {
  std::string ID;
  std::string Name;
  std::string Description;
  int64_t Size = 0;
  int64_t Files = 0;
  bool Enabled = false;
  template <class S, class V>
  static void describe(S& self, V& v) {
    v("id", self.ID);
    v("name", self.Name);
    v("description", self.Description);
    v("size", self.Size);
    v("files", self.Files);
    v("enabled", self.Enabled);
  }
};

}  // namespace quelta::app
