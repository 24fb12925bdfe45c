// The controller buttons through SDL's own virtual controller: the reader sees it plugged in,
// turns its presses into the window's actions, and lets go of it when it is unplugged.
#include <SDL.h>
#include <gmock/gmock.h>

#include "gamepad/gamepad.hpp"
#include "support/virtual_controller.hpp"

namespace quelta::gamepad {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(Reader, TurnsAVirtualControllersPressesIntoActions) {
  auto reader = Reader::open();
  ASSERT_TRUE(reader.has_value()) << reader.error().text();
  quelta::testing::VirtualController pad;
  ASSERT_TRUE(pad.attached()) << SDL_GetError();
  EXPECT_THAT((*reader)->poll(), IsEmpty());
  EXPECT_EQ((*reader)->controllers(), 1u);

  pad.press({SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_CONTROLLER_BUTTON_DPAD_UP,
             SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
             SDL_CONTROLLER_BUTTON_X, SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B,
             SDL_CONTROLLER_BUTTON_GUIDE, SDL_CONTROLLER_BUTTON_START});
  EXPECT_THAT((*reader)->poll(),
              ElementsAre(Action::Next, Action::Previous, Action::Left, Action::Right,
                          Action::Accept, Action::Back, Action::Play));
  EXPECT_THAT((*reader)->poll(), IsEmpty()) << "each press is reported once";

  pad.unplug();
  EXPECT_THAT((*reader)->poll(), IsEmpty());
  EXPECT_EQ((*reader)->controllers(), 0u);
}

}  // namespace
}  // namespace quelta::gamepad
