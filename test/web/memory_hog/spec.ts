// A spec whose property, from the third step on, allocates without end:
// the run must fail at the spec engine's memory limit instead of growing
// the program by gigabytes.
import { actions, always, byId, defineSpec, tap } from "@marrowtide/spec";

let steps = 0;
const keep: number[][] = [];

defineSpec({
  properties: {
    hoards: always(() => {
      if (++steps < 3) return true;
      for (;;) keep.push(new Array(100000).fill(1.5));
    }),
  },
  actions: actions(() => tap({ on: byId("tap") })),
});
