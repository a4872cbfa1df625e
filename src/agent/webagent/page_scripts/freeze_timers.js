// Wraps the page's setTimeout, setInterval and requestAnimationFrame so that
// callbacks falling due while frozen run after the thaw instead. `B` is
// builtins.js. Returns {freeze, thaw, frozen, dueWithin, pending, ran}.
(g, B) => {
  let frozen = false;
  // Callbacks that fell due while frozen, by timer key, in the order they
  // fell due. An interval that ticks several times while frozen is held once.
  const held = new B.Map();
  const hold = (key, run) => { if (!B.mapHas(held, key)) B.mapSet(held, key, run); };
  const release = () => {
    B.mapForEach(held, (run, key) => {
      B.setTimeout(() => {
        if (frozen || B.mapGet(held, key) !== run) return;  // frozen again, or cleared
        B.mapDelete(held, key);
        run();
      }, 0);
    });
  };
  // When each pending one-shot timeout falls due (page clock), by id: the
  // idle wait holds off while one falls due soon.
  const due = new B.Map();
  const toFunction = (fn) => typeof fn === "function" ? fn : () => (0, eval)(B.String(fn));

  // How many of the page's callbacks have run so far.
  let ran = 0;

  g.setTimeout = function setTimeout(fn, delay, ...args) {
    const f = toFunction(fn);
    const id = B.setTimeout(() => {
      B.mapDelete(due, id);
      const run = () => { ran++; return B.apply(f, g, args); };
      if (frozen) hold(id, run); else run();
    }, delay);
    const ms = +delay;
    B.mapSet(due, id, B.now() + (ms > 0 ? ms : 0));
    return id;
  };
  // The intervals that run, by id: each keeps the page from being idle.
  const intervals = new B.Map();
  g.setInterval = function setInterval(fn, delay, ...args) {
    const f = toFunction(fn);
    const id = B.setInterval(() => {
      const run = () => { ran++; return B.apply(f, g, args); };
      if (frozen) hold(id, run); else run();
    }, delay);
    B.mapSet(intervals, id, true);
    return id;
  };
  // Timeouts and intervals share one id pool, and either clear cancels both.
  g.clearTimeout = g.clearInterval = function clearTimer(id) {
    B.mapDelete(held, id);
    B.mapDelete(due, id);
    B.mapDelete(intervals, id);
    B.clearTimeout(id);
  };
  let frames = null;  // our id -> the browser's current request
  if (B.requestAnimationFrame) {
    let lastFrame = 0;
    frames = new B.Map();
    g.requestAnimationFrame = function requestAnimationFrame(cb) {
      const id = ++lastFrame;
      const schedule = () => B.mapSet(frames, id, B.requestAnimationFrame((ts) => {
        B.mapDelete(frames, id);
        if (frozen) {
          hold("frame" + id, schedule);
        } else {
          ran++;
          cb(ts);
        }
      }));
      schedule();
      return id;
    };
    g.cancelAnimationFrame = function cancelAnimationFrame(id) {
      B.mapDelete(held, "frame" + id);
      if (B.mapHas(frames, id)) B.cancelAnimationFrame(B.mapGet(frames, id));
      B.mapDelete(frames, id);
    };
  }

  // True when a timeout that is not held falls due within `ms` from now.
  const dueWithin = (ms) => {
    const limit = B.now() + ms;
    let soon = false;
    B.mapForEach(due, (at) => { if (at <= limit) soon = true; });
    return soon;
  };

  // How many callbacks of these kinds are still to come whatever the time:
  // running intervals, animation frames asked for, and (while not frozen)
  // the held callbacks that the thaw released. A one-shot timeout counts
  // only through dueWithin: one far ahead does not keep the page busy.
  const pending = () => B.mapSize(intervals) + (frames ? B.mapSize(frames) : 0) +
                        (frozen ? 0 : B.mapSize(held));

  return {
    freeze: () => { frozen = true; },
    thaw: () => { frozen = false; release(); },
    frozen: () => frozen,
    dueWithin,
    pending,
    ran: () => ran,
  };
}
