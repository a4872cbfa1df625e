// Key presses only: a run that needs no hierarchy to choose its actions.
import { always, currentState, defineSpec, pressKey, actions } from "@marrowtide/spec";

defineSpec({
  properties: {
    has_screen: always(() => typeof currentState().snapshots.screen === "string"),
  },
  actions: actions(() => pressKey({ key: "back" })),
});
