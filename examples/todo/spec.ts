// Properties of the todo demo, and the user actions to try on it.
//
//   marrowtide test --platform web --spec examples/todo/spec.ts \
//     --bundle-id file://$PWD/examples/todo/index.html --duration 20s --seed 7
import {
  actions,
  always,
  byDescPrefix,
  byId,
  currentState,
  defineSpec,
  eventually,
  extract,
  type Formula,
  type Generator,
  inputText,
  now,
  pressKey,
  tap,
  taps,
  weighted,
} from "@marrowtide/spec";
import { noUncaughtExceptions } from "@marrowtide/spec/defaults/properties";

interface Todo {
  id: number;
  text: string;
  done: boolean;
}

// What the app publishes through globalThis.marrowtide.snapshot.
interface TodoSnapshots {
  [name: string]: unknown;
  screen?: string;
  todos?: Todo[];
  visible?: number[];
  counter?: number;
  filter?: "all" | "active" | "done";
  draft?: string;
}

const snap = () => currentState().snapshots as TodoSnapshots;
const draft = extract((s) => (s.snapshots as TodoSnapshots).draft ?? "");

// The "items left" counter always equals the number of unfinished items.
const counterMatchesList = always(() => {
  const s = snap();
  const todos = s.todos ?? [];
  return s.counter === todos.filter((t) => !t.done).length;
});

// Under the "Active" filter no finished item is on screen.
const activeFilterHidesDone = always(() => {
  const s = snap();
  if (s.filter !== "active") return true;
  const done = new Set((s.todos ?? []).filter((t) => t.done).map((t) => t.id));
  return (s.visible ?? []).every((id) => !done.has(id));
});

// After Enter in the focused input with something typed, the input is
// empty again within a step.
const inputFocused = extract((s) => s.ax.find(byId("new-todo"))?.focused ?? false);
const enterWithDraft = () => {
  const a = currentState().lastAction;
  return (
    a !== null && a.kind === "PressKey" && a.key === "enter" &&
    inputFocused.previous === true && (draft.previous ?? "") !== ""
  );
};
const draftClearsAfterEnter = now(enterWithDraft).implies(
  eventually(() => snap().draft === "").within(1, "steps"),
);

const words = ["buy milk", "call mum #home", "write report #work", "#", "tea #", "water plants"];

export const todoProperties: Record<string, Formula> = {
  no_uncaught_exception: noUncaughtExceptions(),
  counter_matches_list: counterMatchesList,
  active_filter_hides_done: activeFilterHidesDone,
  draft_clears_after_enter: draftClearsAfterEnter,
};

export const todoActions: Generator = weighted(
  [4, taps],
  [3, actions(() => words.map((text) => inputText({ into: byId("new-todo"), text })))],
  [3, actions(() => pressKey({ key: "enter" }))],
  // Work on the list itself: finish or remove one of its items (none: no action).
  [3, actions(() => currentState().ax.findAll(byDescPrefix("Toggle ")).map((box) => tap({ on: box })))],
  [2, actions(() => currentState().ax.findAll(byDescPrefix("Remove ")).map((del) => tap({ on: del })))],
);

defineSpec({ properties: todoProperties, actions: todoActions });
