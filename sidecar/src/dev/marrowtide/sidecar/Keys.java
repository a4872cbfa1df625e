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
      "right", "KEYCODE_DPAD_RIGHT");

  private Keys() {}

  static String keyEvent(String name) {
    return KEYCODES.getOrDefault(name, name);
  }
}
