// Taps a button below the fold and the second of two buttons with the same
// text, in turn: each tap must reach the button it names.
import { actions, always, byId, byText, currentState, defineSpec, tap } from "@marrowtide/spec";

let turn = 0;
const hits = () => currentState().snapshots.hits as string[];

defineSpec({
  properties: {
    // Every tap so far reached its button: far, B, far, B, ...
    each_tap_hits_its_button: always(() =>
      hits().every((name, i) => name === (i % 2 === 0 ? "far" : "B"))),
    // And lastAction says which element the tap hit.
    last_action_names_the_hit: always(() => {
      const last = currentState().lastAction;
      return last === null || (last.hit !== undefined && ["far", "b"].includes(last.hit.id));
    }),
  },
  actions: actions(() => {
    const ax = currentState().ax;
    turn++;
    return turn % 2 === 1 ? tap({ on: byId("far") }) : tap({ on: ax.findAll(byText("btn"))[1] });
  }),
});
