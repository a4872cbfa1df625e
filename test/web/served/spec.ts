// A page that loads only over http (see index.html), served with --serve;
// its one link leads out of the app and must be turned back.
import { always, currentState, defineSpec, taps } from "@marrowtide/spec";

defineSpec({
  properties: {
    loaded_over_http: always(() => currentState().snapshots.out === "hello from data.json"),
  },
  actions: taps,
});
