// The spec for the fake Android app of the end-to-end test: open the
// details screen, go back, tap around.
import {
  actions,
  always,
  byText,
  currentState,
  defineSpec,
  pressKey,
  tap,
  taps,
  weighted,
} from "@marrowtide/spec";

defineSpec({
  properties: {
    screen_is_known: always(() => {
      const screen = currentState().snapshots.screen;
      return screen === "Home" || screen === "Details";
    }),
  },
  actions: weighted(
    // Only buttons that are on the current screen.
    [3, actions(() => tap({ on: byText(currentState().snapshots.screen === "Home" ? "Open" : "Back") }))],
    [1, actions(() => pressKey({ key: "back" }))],
    [1, taps],
  ),
});
