// Typing only: text with a space, a literal %s and shell quotes, into the
// point of the Home screen's button (the tap before the typing opens Details).
import { always, currentState, defineSpec, inputText, actions } from "@marrowtide/spec";

defineSpec({
  properties: {
    has_screen: always(() => typeof currentState().snapshots.screen === "string"),
  },
  actions: actions(() => inputText({ into: { x: 300, y: 300 }, text: `50% off, %s it's "ok"` })),
});
