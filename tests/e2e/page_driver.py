#!/usr/bin/python3
"""Drives the program's window the way assistive technology does: through the accessibility
tree on the session bus (AT-SPI), so the real page is clicked and read without any hook in the
program.

Usage:
  page_driver.py click NAME [SECONDS]      press the button whose accessible name is NAME
  page_driver.py wait-text TEXT [SECONDS]  wait until TEXT appears in the window's text
  page_driver.py text                      print the window's text
"""
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# The interface getters are deprecated in favour of calling the interfaces on the node; both work
# across the versions Debian ships, and the warnings would only bury a failure's message.
warnings.simplefilter("ignore", DeprecationWarning)

APP_NAME = "zelvane-desktop"


def programs():
    """The program's entries on the accessibility bus. A second launch that hands its link over
    shows up for a moment too and is gone the next instant, so every access may fail."""
    desktop = Atspi.get_desktop(0)
    found = []
    for i in range(desktop.get_child_count()):
        try:
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_name() == APP_NAME and app.get_child_count() > 0:
                found.append(app)
        except gi.repository.GLib.Error:
            continue
    return found


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    try:
        count = node.get_child_count()
    except gi.repository.GLib.Error:
        return
    for i in range(count):
        yield from walk(node.get_child_at_index(i), depth + 1)


def own_text(node):
    try:
        text = node.get_text_iface()
        if text is not None:
            return text.get_text(0, text.get_character_count())
    except gi.repository.GLib.Error:
        pass
    return ""


def window_text():
    parts = []
    for node in (node for app in programs() for node in walk(app)):
        try:
            name = node.get_name()
        except gi.repository.GLib.Error:
            continue
        if name:
            parts.append(name)
        text = own_text(node)
        if text:
            parts.append(text)
    return "\n".join(parts)


def find_button(name):
    for node in (node for app in programs() for node in walk(app)):
        try:
            if node.get_role() == Atspi.Role.PUSH_BUTTON and node.get_name() == name and \
                    node.get_state_set().contains(Atspi.StateType.SHOWING):
                return node
        except gi.repository.GLib.Error:
            continue
    return None


def until(seconds, check):
    deadline = time.monotonic() + seconds
    while True:
        try:
            result = check()
        except gi.repository.GLib.Error:
            result = None  # the tree changed under the walk; look again
        if result:
            return result
        if time.monotonic() >= deadline:
            return None
        time.sleep(0.25)


def click(name, seconds):
    def press():
        button = find_button(name)
        if button is None:
            return False
        action = button.get_action_iface()
        for i in range(action.get_n_actions()):
            if action.get_action_name(i) in ("click", "press", "activate"):
                return action.do_action(i)
        return False

    if not until(seconds, press):
        sys.exit(f"could not press the button '{name}' within {seconds} s")


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    command = argv[1]
    seconds = float(argv[3]) if len(argv) > 3 else 30.0
    if command == "click" and len(argv) > 2:
        click(argv[2], seconds)
    elif command == "wait-text" and len(argv) > 2:
        if not until(seconds, lambda: argv[2] in window_text()):
            sys.exit(f"'{argv[2]}' did not appear within {seconds} s")
    elif command == "text":
        print(window_text())
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
