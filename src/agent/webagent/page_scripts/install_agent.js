// Installs the agent once per document, before the page's own scripts run,
// from the parts in freeze_timers.js, record_errors.js and
// publish_snapshots.js. The agent drives it through the non-enumerable
// global __marrowtideAgent.
(freezeTimers, recordErrors, publishSnapshots) => {
  if (globalThis.__marrowtideAgent) return;
  const g = globalThis;
  const timers = freezeTimers(g);
  const errors = recordErrors(g);
  const collect = publishSnapshots(g, errors.record);

  // The snapshots first: a publisher that throws adds an error to this STATE.
  const state = (withEventErrors) => {
    const snapshots = collect();
    return '{"snapshots":' + snapshots + ',"exceptions":' +
           JSON.stringify(errors.take(withEventErrors)) + "}";
  };

  Object.defineProperty(g, "__marrowtideAgent", {
    enumerable: false,
    value: Object.freeze({
      origin: () => location.origin,
      // pause(false) leaves out the errors seen through window events.
      pause: (withEventErrors) => { timers.freeze(); return state(withEventErrors !== false); },
      resume: () => { timers.thaw(); },
      frozen: () => timers.frozen(),
    }),
  });
}
