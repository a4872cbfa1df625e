// Records the page's uncaught errors and unhandled rejections. `B` is
// builtins.js. Returns {record, take, count}: record(cls, message, stack)
// adds one more, take(withEventErrors) hands over every record since the
// previous take, oldest first, as exception objects, and
// count(withEventErrors) tells how many take would hand over.
//
// Each record notes whether it came from a window event: the agent may
// take uncaught errors from the browser's debugger instead, which sees the
// details these events hide for scripts of another origin.
(g, B) => {
  let errors = [];
  const record = (cls, message, stack, fromEvent) => {
    const e = {class: B.String(cls || "Error"), unix_millis: B.dateNow()};
    if (message) e.message = B.String(message);
    if (stack) e.stack_trace = B.String(stack);
    errors[errors.length] = {e, fromEvent: !!fromEvent};
  };
  const isError = (v) => v instanceof B.Error;
  B.addEventListener(g, "error", (ev) => {
    const err = ev.error;
    if (isError(err)) record(err.name, err.message, err.stack, true);
    else record("Error", ev.message || B.String(err), "", true);
  });
  B.addEventListener(g, "unhandledrejection", (ev) => {
    const r = ev.reason;
    if (isError(r)) record(r.name, r.message, r.stack, true);
    else record("UnhandledRejection", B.String(r), "", true);
  });

  const take = (withEventErrors) => {
    const taken = errors;
    errors = [];
    const out = [];
    for (let i = 0; i < taken.length; i++) {
      if (withEventErrors || !taken[i].fromEvent) out[out.length] = taken[i].e;
    }
    return out;
  };
  const count = (withEventErrors) => {
    let n = 0;
    for (let i = 0; i < errors.length; i++) if (withEventErrors || !errors[i].fromEvent) n++;
    return n;
  };
  return {record: (cls, message, stack) => record(cls, message, stack, false), take, count};
}
