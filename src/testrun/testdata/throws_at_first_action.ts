// Loads, then fails when the loop asks for the first step's action.
const m = (globalThis as any).__marrowtide__;
(globalThis as any).properties = {};
(globalThis as any).actions = m.actions(() => {
  throw new Error("boom at step 1");
});
