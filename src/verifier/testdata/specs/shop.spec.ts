// A shop app's spec: the cart never goes negative, checkout reaches the
// receipt within three steps, no uncaught exception; the explorer taps,
// types the test phone number, or waits.
import {
  actions,
  always,
  byId,
  currentState,
  defineSpec,
  eventually,
  extract,
  inputText,
  now,
  taps,
  waitOnce,
  weighted,
} from "@marrowtide/spec";
import { noUncaughtExceptions } from "@marrowtide/spec/defaults/properties";

type Shop = { screen?: string; cart?: { items: number } };

const items = extract((s) => (s.snapshots as Shop).cart?.items ?? 0);
const screen = () => currentState<Shop>().snapshots.screen;

// Lets the test see that the build-time constant arrived intact.
(globalThis as { testPhone?: string }).testPhone = process.env.MARROWTIDE_TEST_PHONE;

defineSpec({
  properties: {
    "cart never negative": always(() => (items.current ?? 0) >= 0),
    "cart never shrinks by more than one": always(
      () => items.previous === undefined || (items.current ?? 0) >= items.previous - 1,
    ),
    "checkout reaches receipt": now(() => screen() === "Checkout").implies(
      eventually(() => screen() === "Receipt").within(3, "steps"),
    ),
    "no uncaught exception": noUncaughtExceptions(),
  },
  actions: weighted(
    [2, taps],
    [
      1,
      actions(() => {
        const phone = currentState().ax.find(byId("phone"));
        return phone ? inputText({ into: phone, text: process.env.MARROWTIDE_TEST_PHONE }) : null;
      }),
    ],
    [1, waitOnce],
  ),
});
