// Live runs: telling a run that only grew from one that changed under the view.

// Whether `next` is `previous` with steps added at the end (the same step indexes first).
export function isExtension(previous, next) {
  if (next.length < previous.length) return false;
  for (let i = 0; i < previous.length; i++) if (previous[i].index !== next[i].index) return false;
  return true;
}

// Calls `fn` (async) at most once per `millis`, and never twice at once: calls that come
// while it runs or waits are folded into one more call afterwards.
export function throttled(fn, millis) {
  let running = false;
  let again = false;
  let timer = null;
  let last = 0;
  let cancelled = false;
  const run = async () => {
    timer = null;
    running = true;
    last = Date.now();
    try {
      await fn();
    } finally {
      running = false;
      if (again && !cancelled) {
        again = false;
        schedule();
      }
    }
  };
  const schedule = () => {
    if (cancelled) return;
    if (running) {
      again = true;
      return;
    }
    if (timer !== null) return;
    timer = setTimeout(run, Math.max(0, last + millis - Date.now()));
  };
  schedule.cancel = () => {
    cancelled = true;
    clearTimeout(timer);
  };
  return schedule;
}
