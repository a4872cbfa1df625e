// Keeps the hierarchy's walk in the document from its start, as
// __marrowtideHierarchy(generation, sliced, base): every capture then calls the
// same function, which the page's engine has compiled and tuned on the
// captures before, instead of compiling a fresh copy of the walk each time
// (on a big page that was a third of the capture). Defined before the
// page's own scripts run and never writable, so that a page cannot put a
// walk of its own in its place. Runs after the agent has taken the
// built-ins; without them nothing is kept, and a capture brings its walk
// along (scripts.cc). `keptTexts` is kept_texts.js.
//
// A capture (one with a `base`) also gets the memo: the text the walk gave
// last and its key, for the next capture to carry back only what changed,
// and the elements' texts as the walk read them, for the next one to read
// again only where the document changed. Keys start at random, so that a
// new document's keys are not the ones the driver holds from the last: a
// capture whose reply the driver never read (one cancelled) moves the keys
// on, and a new document counting from the same start could reach the
// driver's key with a text the driver never saw.
(hierarchy, attributes, keptTexts) => {
  const B = globalThis.__marrowtideBuiltins;
  if (!B || globalThis.__marrowtideHierarchy) return;
  // Below 2^52, so that the keys stay exact integers.
  const memo = {key: globalThis.Math.floor(globalThis.Math.random() * 2 ** 40) * 2 ** 12,
                text: undefined, texts: keptTexts(B)};
  B.defineProperty(globalThis, "__marrowtideHierarchy", {
    enumerable: false,
    value: (generation, sliced, base) =>
        hierarchy(B, attributes, generation, sliced, base, typeof base === "number" ? memo : null),
  });
}
