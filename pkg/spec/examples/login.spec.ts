// An example spec: the login screen leads home within ten steps, the app
// never throws, and the explorer mostly taps, sometimes types the test phone
// number into the phone field, and now and then goes back.
import {
  actions,
  always,
  byId,
  currentState,
  defineSpec,
  eventually,
  extract,
  inputText,
  pressKeys,
  taps,
  weighted,
} from "@marrowtide/spec";
import { defaultProperties } from "@marrowtide/spec/defaults/properties";

type AppSnapshots = { screen?: string; cart?: { items: number } };

const screen = extract((s) => (s.snapshots as AppSnapshots).screen ?? "");
const onLogin = () => screen.current === "Login";
const onHome = () => currentState<AppSnapshots>().snapshots.screen === "Home";

defineSpec({
  properties: {
    ...defaultProperties,
    "login leads home": always(onLogin).implies(eventually(onHome).within(10, "steps")),
    "cart never negative": always(() => (currentState<AppSnapshots>().snapshots.cart?.items ?? 0) >= 0),
  },
  actions: weighted(
    [5, taps],
    [2, actions(() => {
      const field = currentState().ax.find(byId("phone"));
      return field ? inputText({ into: field, text: process.env.MARROWTIDE_TEST_PHONE }) : null;
    })],
    [1, pressKeys],
  ),
});
