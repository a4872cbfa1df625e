// Wraps the page's setTimeout, setInterval and requestAnimationFrame so that
// callbacks falling due while frozen run after the thaw instead. Returns
// {freeze, thaw, frozen}.
(g) => {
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

  return {
    freeze: () => { frozen = true; },
    thaw: () => { frozen = false; release(); },
    frozen: () => frozen,
  };
}
