// A page that floods its console: a step's logs hold the newest lines and
// a note of how many were dropped, which these properties notice.
import { actions, always, byId, currentState, defineSpec, tap } from "@marrowtide/spec";

const logs = () => currentState().logs;

defineSpec({
  properties: {
    no_lines_dropped: always(() => !logs().some((l) => l.tag === "marrowtide" && l.message.includes("were dropped"))),
    window_is_bounded: always(() => logs().length <= 10001),
  },
  actions: actions(() => tap({ on: byId("flood") })),
});
