// Records the page's uncaught errors and unhandled rejections. Returns
// {record, take}: record(cls, message, stack) adds one more, and
// take(withEventErrors) hands over every record since the previous take,
// oldest first, as exception objects.
//
// Each record notes whether it came from a window event: the agent may
// take uncaught errors from the browser's debugger instead, which sees the
// details these events hide for scripts of another origin.
(g) => {
  const errors = [];
  const record = (cls, message, stack, fromEvent) => {
    const e = {class: String(cls || "Error"), unix_millis: Date.now()};
    if (message) e.message = String(message);
    if (stack) e.stack_trace = String(stack);
    errors.push({e, fromEvent: !!fromEvent});
  };
  g.addEventListener("error", (ev) => {
    const err = ev.error;
    if (err instanceof Error) record(err.name, err.message, err.stack, true);
    else record("Error", ev.message || String(err), "", true);
  });
  g.addEventListener("unhandledrejection", (ev) => {
    const r = ev.reason;
    if (r instanceof Error) record(r.name, r.message, r.stack, true);
    else record("UnhandledRejection", String(r), "", true);
  });

  const take = (withEventErrors) => errors.splice(0)
      .filter((r) => withEventErrors || !r.fromEvent).map((r) => r.e);
  return {record: (cls, message, stack) => record(cls, message, stack, false), take};
}
