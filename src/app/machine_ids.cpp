#include "app/machine_ids.hpp"

#include "hwid/hwid.hpp"

namespace quelta::app {

MachineIdentifiers ReadMachineIdentifiers() { return {hwid::HWID(), hwid::MACID()}; }

}  // namespace quelta::app
