"""Sends WM_DELETE_WINDOW to the window given by its id, as a window manager does when the
user clicks the window's close button."""

import sys

from Xlib import X, display, protocol


def main() -> None:
    screen = display.Display()
    window = screen.create_resource_object("window", int(sys.argv[1], 0))
    message = protocol.event.ClientMessage(
        window=window,
        client_type=screen.intern_atom("WM_PROTOCOLS"),
        data=(32, [screen.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]),
    )
    window.send_event(message, event_mask=X.NoEventMask)
    screen.sync()


if __name__ == "__main__":
    main()
