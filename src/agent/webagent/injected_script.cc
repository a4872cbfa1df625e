// The script installed in every document of the tab before the page's own
// scripts run. It holds the page still between PAUSE and RESUME, records
// uncaught errors and unhandled rejections, and lets the page publish
// snapshots. The agent drives it through the non-enumerable global
// __marrowtideAgent.
#include "agent/webagent/web_agent.h"

namespace marrowtide::agent::webagent {

// A second run in the same document returns early, so the wrappers never wrap themselves. While
// frozen, due callbacks wait in `held` by timer key; release() reschedules each one, and a new
// freeze before it runs leaves it held for the next release. A held animation frame stores its
// scheduling step, not the callback, so the callback later gets a fresh timestamp. Collecting
// empties `errors`, so each error is handed over once. A publisher that throws yields null plus a
// record not marked as a window event, which therefore survives pause(false).
std::string_view InjectedScript() {
  return R"JS((() => {
  if (globalThis.__marrowtideAgent) return;
  const g = globalThis;
  const native = {
    setTimeout: g.setTimeout.bind(g),
    clearTimeout: g.clearTimeout.bind(g),
    setInterval: g.setInterval.bind(g),
    raf: g.requestAnimationFrame ? g.requestAnimationFrame.bind(g) : null,
    caf: g.cancelAnimationFrame ? g.cancelAnimationFrame.bind(g) : null,
  };
  let frozen = false;
  // Callbacks that fell due while frozen, by timer key, in the order they
  // fell due. An interval that ticks several times while frozen is held once.
  const held = new Map();
  const hold = (key, run) => { if (!held.has(key)) held.set(key, run); };
  const release = () => {
    for (const [key, run] of held) {
      native.setTimeout(() => {
        if (frozen || held.get(key) !== run) return;  // frozen again, or cleared
        held.delete(key);
        run();
      }, 0);
    }
  };
  const toFunction = (fn) => typeof fn === "function" ? fn : () => (0, eval)(String(fn));

  g.setTimeout = function setTimeout(fn, delay, ...args) {
    const f = toFunction(fn);
    const id = native.setTimeout(() => {
      const run = () => f.apply(g, args);
      if (frozen) hold(id, run); else run();
    }, delay);
    return id;
  };
  g.setInterval = function setInterval(fn, delay, ...args) {
    const f = toFunction(fn);
    const id = native.setInterval(() => {
      const run = () => f.apply(g, args);
      if (frozen) hold(id, run); else run();
    }, delay);
    return id;
  };
  // Timeouts and intervals share one id pool, and either clear cancels both.
  g.clearTimeout = g.clearInterval = function clearTimer(id) {
    held.delete(id);
    native.clearTimeout(id);
  };
  if (native.raf) {
    let lastFrame = 0;
    const frames = new Map();  // our id -> the browser's current request
    g.requestAnimationFrame = function requestAnimationFrame(cb) {
      const id = ++lastFrame;
      const schedule = () => frames.set(id, native.raf((ts) => {
        frames.delete(id);
        if (frozen) hold("frame" + id, schedule); else cb(ts);
      }));
      schedule();
      return id;
    };
    g.cancelAnimationFrame = function cancelAnimationFrame(id) {
      held.delete("frame" + id);
      if (frames.has(id)) native.caf(frames.get(id));
      frames.delete(id);
    };
  }

  // Each record notes whether it came from a window event: the agent may
  // take uncaught errors from the browser's debugger instead, which sees
  // the details these events hide for scripts of another origin.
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

  const publishers = new Map();
  const api = g.marrowtide && typeof g.marrowtide === "object" ? g.marrowtide : {};
  api.snapshot = function snapshot(name, fn) {
    if (typeof name !== "string" || name === "") {
      throw new TypeError("marrowtide.snapshot requires a name");
    }
    if (typeof fn !== "function") throw new TypeError("marrowtide.snapshot requires a function");
    publishers.set(name, fn);
  };
  g.marrowtide = api;

  const collect = (withEventErrors) => {
    const parts = [];
    const add = (name, json) => parts.push(JSON.stringify(name) + ":" + json);
    if (publishers.size === 0) {
      add("screen", JSON.stringify(location.pathname + location.hash));
      add("url", JSON.stringify(location.href));
    }
    for (const [name, fn] of publishers) {
      try {
        const json = JSON.stringify(fn());
        add(name, json === undefined ? "null" : json);
      } catch (err) {
        add(name, "null");
        record(err && err.name, "snapshot " + JSON.stringify(name) + ": " + (err && err.message),
               err && err.stack);
      }
    }
    const exceptions = errors.splice(0)
        .filter((r) => withEventErrors || !r.fromEvent).map((r) => r.e);
    return '{"snapshots":{' + parts.join(",") + '},"exceptions":' +
           JSON.stringify(exceptions) + "}";
  };

  Object.defineProperty(g, "__marrowtideAgent", {
    enumerable: false,
    value: Object.freeze({
      origin: () => location.origin,
      // pause(false) leaves out the errors seen through window events.
      pause: (withEventErrors) => { frozen = true; return collect(withEventErrors !== false); },
      resume: () => { frozen = false; release(); },
      frozen: () => frozen,
    }),
  });
})();)JS";
}

}  // namespace marrowtide::agent::webagent
