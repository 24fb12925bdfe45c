// lumo-launcher: the launcher's window program.
#include "launcher.hpp"

int main(int argc, char** argv) { return quelta::gui::run(argc, argv); }
