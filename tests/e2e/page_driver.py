#!/usr/bin/python3
"""Drives the program's window the way assistive technology does: through the accessibility
tree on the session bus (AT-SPI), so the real page is clicked and read without any hook in the
program.

Usage:
  page_driver.py click NAME [SECONDS [TEXT]]   press the button whose accessible name is NAME
  page_driver.py toggle NAME [SECONDS [TEXT]]  press the check box whose accessible name is NAME
                                           (with TEXT: then wait as long again for TEXT, from the
                                           same process, so that a short toast is not missed)
  page_driver.py type NAME TEXT [SECONDS]  replace the text of the field named NAME with TEXT
  page_driver.py wait-text TEXT [SECONDS]  wait until TEXT appears in the window's text
  page_driver.py text                      print the window's text
  page_driver.py clipboard                 print the text on the desktop's clipboard
"""
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
# Before Atspi loads: it would otherwise pull in GDK 4, and the clipboard is read through GTK 3.
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Atspi  # noqa: E402

# The interface getters are deprecated in favour of calling the interfaces on the node; both work
# across the versions Debian ships, and the warnings would only bury a failure's message.
warnings.simplefilter("ignore", DeprecationWarning)

APP_NAME = "com.zelvane.desktop"  # the program name: its application id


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


def find_control(name, roles):
    for node in (node for app in programs() for node in walk(app)):
        try:
            if node.get_role() in roles and node.get_name() == name and \
                    node.get_state_set().contains(Atspi.StateType.SHOWING):
                return node
        except gi.repository.GLib.Error:
            continue
    return None


def find_button(name):
    return find_control(name, (Atspi.Role.PUSH_BUTTON,))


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


def press(node):
    if node is None:
        return False
    action = node.get_action_iface()
    for i in range(action.get_n_actions()):
        if action.get_action_name(i) in ("click", "press", "activate", "check", "uncheck"):
            return action.do_action(i)
    return False


def click(name, seconds):
    if not until(seconds, lambda: press(find_button(name))):
        sys.exit(f"could not press the button '{name}' within {seconds} s")


def toggle(name, seconds):
    if not until(seconds, lambda: press(find_control(name, (Atspi.Role.CHECK_BOX, Atspi.Role.TOGGLE_BUTTON)))):
        sys.exit(f"could not press the check box '{name}' within {seconds} s")


def type_text(name, text, seconds):
    """Types as a user does: the field takes the focus, its text is selected and the keystrokes
    replace it (the web view's fields offer no editable-text interface)."""
    def replace():
        field = find_control(name, (Atspi.Role.ENTRY,))
        if field is None or not field.get_component_iface().grab_focus():
            return False
        current = field.get_text_iface()
        typed = lambda: current.get_text(0, current.get_character_count()) == text  # noqa: E731
        if typed():
            return True
        current.add_selection(0, current.get_character_count())
        # One key at a time: a string sent at once loses a repeated key.
        for character in text:
            Atspi.generate_keyboard_event(0, character, Atspi.KeySynthType.STRING)
            time.sleep(0.05)
        # A loaded machine can take seconds to deliver the keys; typing again before they are all
        # in would mix the two tries.
        return until(20, typed)

    if not until(seconds, replace):
        sys.exit(f"could not type into the field '{name}' within {seconds} s")


def clipboard_text():
    from gi.repository import Gdk, Gtk  # noqa: E402

    text = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text()
    if text is None:
        sys.exit("the clipboard holds no text")
    return text


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    command = argv[1]
    seconds = float(argv[3]) if len(argv) > 3 and command != "type" else 30.0
    if command in ("click", "toggle") and len(argv) > 2:
        (click if command == "click" else toggle)(argv[2], seconds)
        if len(argv) > 4 and not until(seconds, lambda: argv[4] in window_text()):
            sys.exit(f"'{argv[4]}' did not appear within {seconds} s of pressing '{argv[2]}'")
    elif command == "type" and len(argv) > 3:
        type_text(argv[2], argv[3], float(argv[4]) if len(argv) > 4 else 30.0)
    elif command == "wait-text" and len(argv) > 2:
        if not until(seconds, lambda: argv[2] in window_text()):
            sys.exit(f"'{argv[2]}' did not appear within {seconds} s")
    elif command == "text":
        print(window_text())
    elif command == "clipboard":
        print(clipboard_text())
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
