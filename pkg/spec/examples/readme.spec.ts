// The example of README.md, kept here so that it is type-checked.
import { always, eventually, now, extract, currentState, defineSpec,
         weighted, taps, actions, tap, byId } from "@marrowtide/spec";
import { defaultProperties } from "@marrowtide/spec/defaults/properties";

const screen = extract((s) => s.snapshots.screen);

defineSpec({
  properties: {
    ...defaultProperties,                      // e.g. no uncaught exception
    "checkout ends on the receipt": now(() => screen.current === "Checkout")
      .implies(eventually(() => screen.current === "Receipt").within(5, "steps")),
  },
  actions: weighted([4, taps], [1, actions(() => tap({ on: byId("checkout") }))]),
});
