// Installs the agent once per document, before the page's own scripts run,
// from the parts in builtins.js, freeze_timers.js, record_errors.js,
// publish_snapshots.js and watch_idle.js. The agent drives it through the
// non-enumerable global __marrowtideAgent; the built-ins taken here stay
// available to the driver's scripts as __marrowtideBuiltins.
(builtins, freezeTimers, recordErrors, publishSnapshots, watchIdle) => {
  if (globalThis.__marrowtideAgent) return;
  const g = globalThis;
  const B = builtins(g);
  B.defineProperty(g, "__marrowtideBuiltins", {enumerable: false, value: B});
  const timers = freezeTimers(g, B);
  const errors = recordErrors(g, B);
  const collect = publishSnapshots(g, B, errors.record);
  const watch = watchIdle(g, B, timers);

  const stateText = (snapshots, withEventErrors) =>
      '{"snapshots":' + snapshots + ',"exceptions":' +
      B.stringify(errors.take(withEventErrors)) + "}";
  // The snapshots first: a publisher that throws adds an error to this STATE.
  const state = (withEventErrors) => stateText(collect(), withEventErrors);

  // The state as pause(false) tells it, taken as the idle wait holds the
  // page, so that the PAUSE that follows need not ask again (the driver
  // hands it over while nothing can have changed the page). null when an
  // error waits to be taken or a publisher throws (the PAUSE records it),
  // and from the first state past kHeldStateLimit on (the PAUSE would
  // collect it again, and a big state costs more than a round trip).
  const kHeldStateLimit = 256 * 1024;
  let heldStateTooBig = false;
  const heldState = () => {
    if (heldStateTooBig || errors.count(false) > 0) return null;
    const snapshots = collect(true);
    if (snapshots === null) return null;
    if (snapshots.length > kHeldStateLimit) {
      heldStateTooBig = true;
      return null;
    }
    // Takes what pause(false) would: nothing but errors seen through window
    // events, which it leaves out.
    return stateText(snapshots, false);
  };

  B.defineProperty(g, "__marrowtideAgent", {
    enumerable: false,
    value: B.freeze({
      origin: () => location.origin,
      // pause(false) leaves out the errors seen through window events.
      pause: (withEventErrors) => { timers.freeze(); return state(withEventErrors !== false); },
      // Freezes without collecting: the page stands still from the end of
      // the idle wait until the RESUME.
      hold: () => { timers.freeze(); },
      resume: () => { timers.thaw(); },
      frozen: () => timers.frozen(),
      idle: watch.idle,
      settle: watch.settle,
      marks: watch.marks,
      heldState,
      advance: watch.advance,
    }),
  });
}
