// A form that Enter sends: every other action reloads the page.
import { actions, always, byId, defineSpec, inputText, pressKey, weighted } from "@marrowtide/spec";

defineSpec({
  properties: {
    page_shown: always(() => true),
  },
  actions: weighted(
    [1, actions(() => inputText({ into: byId("q"), text: "x" }))],
    [1, actions(() => pressKey({ key: "enter" }))],
  ),
});
