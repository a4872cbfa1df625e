// Watches the document for the idle wait. `B` is builtins.js and `timers`
// what freeze_timers.js returned. Returns idle(budget): {ready, body, quiet,
// timerSoon}: whether the document has loaded, whether it has a body, the
// milliseconds since the DOM last changed, and whether a timeout falls due
// within `budget` milliseconds.
(g, B, timers) => {
  let changed = B.now();
  if (B.MutationObserver) {
    const observer = new B.MutationObserver(() => { changed = B.now(); });
    observer.observe(document, {subtree: true, childList: true, attributes: true,
                                characterData: true});
  }
  return (budget) => ({
    ready: B.readyState(document) === "complete",
    body: !!B.body(document),
    quiet: B.now() - changed,
    timerSoon: timers.dueWithin(budget > 0 ? budget : 0),
  });
}
