// The counter page's one property; replays bring their own actions.
import { always, currentState, defineSpec, taps } from "@marrowtide/spec";

defineSpec({
  properties: {
    shown_matches_count: always(() => {
      const s = currentState().snapshots as { count?: number; shown?: number };
      return s.count === s.shown;
    }),
  },
  actions: taps,
});
