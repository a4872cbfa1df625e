// A page whose every tap opens a window.
import { actions, always, byId, currentState, defineSpec, tap } from "@marrowtide/spec";

defineSpec({
  properties: {
    counts_its_windows: always(() => typeof currentState().snapshots.opened === "number"),
  },
  actions: actions(() => tap({ on: byId("open") })),
});
