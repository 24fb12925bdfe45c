// The two machine identifiers every sign-in sends (SignIn), as `lumo-cli hwid` shows them.
#pragma once

#include <string>

namespace quelta::app {

struct MachineIdentifiers {
  std::string HWID;   // upper-case hex SHA-256 of the host name and the network addresses
  std::string MACID;  // the first network address in upper-case hex; empty when there is none
};

// This machine's identifiers, read afresh.
MachineIdentifiers ReadMachineIdentifiers();

}  // namespace quelta::app
