// Random taps on a page that renders everything a moment late: the same
// seed must give the same actions, run after run.
import { always, currentState, defineSpec, taps } from "@marrowtide/spec";

defineSpec({
  properties: {
    tasks_listed: always(() => Array.isArray(currentState().snapshots.tasks)),
  },
  actions: taps,
});
