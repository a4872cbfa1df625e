package dev.marrowtide.sidecar;

import java.util.Map;

/** Spec key names to Android key events; other names pass through as given. */
final class Keys {
  private static final Map<String, String> KEYCODES = Map.of(
      "back", "KEYCODE_BACK",
      "home", "KEYCODE_HOME",
      "enter", "KEYCODE_ENTER",
      "tab", "KEYCODE_TAB",
      "up", "KEYCODE_DPAD_UP",
      "down", "KEYCODE_DPAD_DOWN",
      "left", "KEYCODE_DPAD_LEFT",
      "right", "KEYCODE_DPAD_RIGHT",
      "escape", "KEYCODE_ESCAPE",
      // KEYCODE_DEL is Backspace; Delete removes what follows the caret.
      "delete", "KEYCODE_FORWARD_DEL");

  /** Spec key names with no key event on Android, and why. */
  private static final Map<String, String> REFUSED = Map.of(
      "selectAll", "key \"selectAll\" has no Android key event (web only)");

  private Keys() {}

  /** Why the key cannot be pressed on Android, or null when it can. */
  static String refusal(String name) {
    return REFUSED.get(name);
  }

  static String keyEvent(String name) {
    return KEYCODES.getOrDefault(name, name);
  }
}
