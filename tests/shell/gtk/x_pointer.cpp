/*
 * Fakes a mouse click through the XTest extension on the X display behind GDK's default display.
 */
#include "x_pointer.hpp"

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace shell::testing {

void click_at(int x, int y, unsigned button) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  // A screen of -1 moves the pointer within the screen it is already on.
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, button, True, CurrentTime);
  // The flush sends the queued fake events to the server before returning.
  XTestFakeButtonEvent(display, button, False, CurrentTime);
  XFlush(display);
}

}  // namespace shell::testing
