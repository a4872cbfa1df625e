// A page that writes a counter into an element and into its URL every
// millisecond: at every step the hierarchy and the snapshot must show the
// same count.
import { actions, always, byId, currentState, defineSpec, wait } from "@marrowtide/spec";

const shown = () => currentState().ax.find(byId("count"))?.text;
const inUrl = () => String(currentState().snapshots.url).split("#")[1];

defineSpec({
  properties: {
    hierarchy_matches_snapshot: always(() => shown() === inUrl()),
  },
  actions: actions(() => wait({ durationMillis: 1 })),
});
