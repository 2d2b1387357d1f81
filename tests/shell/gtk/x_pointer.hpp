#pragma once

namespace shell::testing {

// Moves the X server's pointer to (x, y) on the screen and presses and releases `button`
// there, as a real mouse would.
void click_at(int x, int y, unsigned button);

}  // namespace shell::testing
