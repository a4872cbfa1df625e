// A page whose state outgrows the agent frame.
import { actions, always, byId, currentState, defineSpec, tap } from "@marrowtide/spec";

defineSpec({
  properties: {
    counts_taps: always(() => typeof currentState().snapshots.taps === "number"),
  },
  actions: actions(() => tap({ on: byId("tap") })),
});
