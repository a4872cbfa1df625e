// A property that, from the third step on, allocates without end: a replay
// must stop at the spec engine's memory limit.
import { always, defineSpec, taps } from "@marrowtide/spec";

let steps = 0;
const keep: number[][] = [];

defineSpec({
  properties: {
    hoards: always(() => {
      if (++steps < 3) return true;
      for (;;) keep.push(new Array(100000).fill(1.5));
    }),
  },
  actions: taps,
});
