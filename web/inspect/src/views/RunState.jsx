import { runState } from '../outcome.js';

// The chip that says a run is in progress, or how it ended when that was not a normal end
// (aborted with its error, interrupted, stopped), with the reason beside it.
export function RunState({ run, withReason = true }) {
  const state = runState(run);
  if (!state) return null;
  return (
    <span className="run-state" title={state.reason || undefined}>
      <span className={`chip chip-${state.tone}`}>{state.label}</span>
      {withReason && state.reason ? <span className="run-state-reason muted">{state.reason}</span> : null}
    </span>
  );
}
