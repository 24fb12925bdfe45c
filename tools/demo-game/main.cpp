// lumo-demo-game: writes one version of the demo game and/or its optional pack.
//
//   lumo-demo-game --out game-v1 --version 1 --client bin/lumo-demo-client
//   lumo-demo-game --pack-out pack-reshade
//   lumo-demo-game --legacy-out old-install --client bin/lumo-demo-client
#include <CLI/CLI.hpp>
#include <iostream>

#include "game.hpp"

using namespace quelta;

// Reads the options, checks that they fit together, then writes the requested folders one after
// another. Returns 0 when all is written or help was asked for, 1 when writing fails and 2 for a
// bad command line.
int main(int argc, char** argv) {
  CLI::App cli{"Writes a version of the demo game and its optional pack \"reshade\"."};
  demogame::Settings settings;
  std::string out, packOut, legacyOut;
  cli.add_option("--out", out, "folder for the game (absent or empty)");
  cli.add_option("--version", settings.version, "game version, 1 or more")->capture_default_str()->check(CLI::PositiveNumber);
  cli.add_option("--client", settings.clientProgram, "the program to write as Client.exe (lumo-demo-client)");
  cli.add_option("--pack-out", packOut, "folder for the optional pack (absent or empty)");
  cli.add_option("--legacy-out", legacyOut, "folder for the game as the old launcher installed it (absent or empty)");
  cli.add_flag("--small", settings.small, "fewer and smaller files, for tests");
  try {
    cli.parse(argc, argv);
    // These checks sit inside the try so that their errors are reported like those of the parser.
    // They come after parse, which fills the strings.
    if (out.empty() && packOut.empty() && legacyOut.empty())
      throw CLI::ValidationError("give --out, --pack-out, --legacy-out or several");
    // The pack holds no client, so --pack-out works without one.
    if ((!out.empty() || !legacyOut.empty()) && settings.clientProgram.empty())
      throw CLI::ValidationError("--out and --legacy-out need --client");
  } catch (const CLI::ParseError& e) {
    // exit prints the help or the error and gives 0 for help; other codes become 2.
    return cli.exit(e) == 0 ? 0 : 2;
  }
  // A failure ends the run here: later folders are not started, and what was written stays.
  if (!out.empty())
    if (auto err = demogame::writeGame(out, settings)) {
      std::cerr << "lumo-demo-game: " << err.text() << "\n";
      return 1;
    }
  if (!legacyOut.empty())
    if (auto err = demogame::writeLegacy(legacyOut, settings)) {
      std::cerr << "lumo-demo-game: " << err.text() << "\n";
      return 1;
    }
  if (!packOut.empty())
    if (auto err = demogame::writePack(packOut, settings)) {
      std::cerr << "lumo-demo-game: " << err.text() << "\n";
      return 1;
    }
  return 0;
}
