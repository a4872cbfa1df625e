// A page that writes a counter into an element every millisecond and
// publishes it: at every step the hierarchy and the snapshot must show the
// same count.
import { actions, always, byId, currentState, defineSpec, wait } from "@marrowtide/spec";

const shown = () => currentState().ax.find(byId("count"))?.text;

defineSpec({
  properties: {
    hierarchy_matches_snapshot: always(() => shown() === currentState().snapshots.count),
  },
  actions: actions(() => wait({ durationMillis: 1 })),
});
