// The typing example of README.md, kept here so that it is type-checked.
import { actions, byId, defineSpec, inputText, pressKey, weighted } from "@marrowtide/spec";

defineSpec({
  properties: {},
  actions: weighted(
    [3, actions(() => inputText({ into: byId("title"), text: " draft" }))],   // after the content
    [1, actions(() => inputText({ into: byId("title"), text: "New", replace: true }))],
    [1, actions(() => pressKey({ key: "escape" }))],
  ),
});
