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

  // The snapshots first: a publisher that throws adds an error to this STATE.
  const state = (withEventErrors) => {
    const snapshots = collect();
    return '{"snapshots":' + snapshots + ',"exceptions":' +
           B.stringify(errors.take(withEventErrors)) + "}";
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
      advance: watch.advance,
    }),
  });
}
