// For the device-clock scenarios: opens the details screen, whose opening
// logs an error line, and goes back. Every such line must arrive exactly
// once, at the step after the tap that made it, whatever the device's clock.
import {
  actions,
  always,
  byText,
  currentState,
  defineSpec,
  extract,
  pressKey,
  tap,
} from "@marrowtide/spec";

const screen = extract((s) => s.snapshots.screen);

// Log lines that an earlier step already had (extractors run once a step).
const seen = new Set<string>();
const repeated = extract((s) => {
  let n = 0;
  for (const l of s.logs) {
    const key = `${l.unixMillis} ${l.tag} ${l.message}`;
    if (seen.has(key)) n++;
    seen.add(key);
  }
  return n;
});

defineSpec({
  properties: {
    opening_details_logs_its_line: always(
      () =>
        !(screen.previous === "Home" && screen.current === "Details") ||
        currentState().logs.some((l) => l.message.includes("stale cache")),
    ),
    no_log_line_twice: always(() => repeated.current === 0),
  },
  actions: actions(() =>
    currentState().snapshots.screen === "Home" ? tap({ on: byText("Open") }) : pressKey({ key: "back" }),
  ),
});
