// A spec whose property holds on the demo app: it always names its screen.
import { always, currentState, defineSpec, taps } from "@marrowtide/spec";

defineSpec({
  properties: {
    names_its_screen: always(() => typeof currentState().snapshots.screen === "string"),
  },
  actions: taps,
});
