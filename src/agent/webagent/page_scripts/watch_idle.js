// Watches the document for the idle wait. `B` is builtins.js and `timers`
// what freeze_timers.js returned. Returns {idle, settle, marks, advance}:
//
// idle(budget): {ready, body, quiet, timerSoon, busy, pending, changes,
// hoverStale, starting}: whether the document has loaded, whether it has a
// body, the milliseconds since the DOM last changed, whether a timeout
// falls due within `budget` milliseconds, the work under way (below), how
// many times the DOM has changed so far, whether the element under the
// pointer is another than the one the browser last reported the pointer
// over, and how many animations have yet to start.
//
// settle(budget, bound): a promise of the same, taken once the page has
// gone through one rendering update (animation frames, resize observers,
// scroll and hover updates) and delivered its intersection observers,
// with `framed` (whether that happened within `bound` milliseconds) and
// `changesBefore` (the count when the wait began).
//
// marks(paused): "" while the page has work under way or to come or a
// timeout due soon; "hover" while its hover is stale; "animating" while an
// animation plays on the document's timeline, unless `paused` says that the
// driver has paused that timeline (it does so next, so the animations that
// have yet to start are given their start time now); otherwise a text that
// changes whenever something may have changed what the page shows: a DOM
// change, a callback of the page's that the agent wraps, a trusted input,
// scroll or message event, the scroll position, the viewport and, on a
// paused timeline, the current time of every animation that plays. Two
// equal marks mean that the page showed the same between them (the idle
// wait's early captures).
//
// advance(millis): moves every animation that plays on the document's
// timeline on by `millis` of that timeline, as if that much time had
// passed (the idle wait pauses the timeline early, and gives the
// animations the time they would have had).
//
// `busy` counts the page's work that is under way and ends on its own:
// messages posted through this document's MessageChannels (how React's
// scheduler yields) or by the window to itself and not delivered yet,
// scheduler tasks, fetch calls and the response bodies being read, and
// XMLHttpRequests. The idle wait waits for it whatever else holds, as long
// as some of it moves (see kStale).
// `pending` counts what keeps a page from being idle without an end in
// sight: intervals, animation frames, held timer callbacks (see
// freeze_timers.js), idle callbacks, and the workers, WebSockets and
// EventSources that are open (any of them can change the page at any
// moment); with any of it the idle wait falls back to its quiet period.
// The page's own promises and MutationObserver callbacks are microtasks
// and have run before any of this is read.
(g, B, timers) => {
  // Taken now, before the page can replace them, like builtins.js.
  const construct = g.Reflect.construct;
  const Proxy = g.Proxy;
  const protoOf = g.Object.getPrototypeOf;
  const then = B.Promise.prototype.then;
  const WeakMap = g.WeakMap;
  const weak = WeakMap.prototype;
  const weakGet = (m, k) => B.apply(weak.get, m, [k]);
  const weakSet = (m, k, v) => B.apply(weak.set, m, [k, v]);
  const Observer = g.IntersectionObserver || null;
  const observe = Observer ? Observer.prototype.observe : null;
  const disconnect = Observer ? Observer.prototype.disconnect : null;
  const getter = (proto, name) => {
    const d = g.Object.getOwnPropertyDescriptor(proto, name);
    return d && d.get ? (self) => B.apply(d.get, self, []) : () => undefined;
  };

  let changed = B.now();
  let changes = 0;
  if (B.MutationObserver) {
    const observer = new B.MutationObserver(() => {
      changed = B.now();
      changes++;
    });
    observer.observe(document, {subtree: true, childList: true, attributes: true,
                                characterData: true});
  }

  let busy = 0;
  let opened = 0;  // workers and sockets
  // When some of that work last began or ended: work that has gone
  // nowhere for kStale ms (a message to a port that was sent to a worker)
  // may never end, and counts as pending instead.
  const kStale = 100;
  let moved = B.now();
  // What the page's own callbacks did: every end of such work is one.
  let activity = 0;
  const begin = () => { busy++; moved = B.now(); };
  const end = () => { if (busy > 0) busy--; moved = B.now(); activity++; };
  const busyNow = () => B.now() - moved < kStale ? busy : 0;
  // Busy until the promise settles; the page's own handlers on it run in
  // the same microtask checkpoint.
  const settled = (promise) => {
    begin();
    B.apply(then, promise, [end, end]);
    return promise;
  };
  // Calls `finish` once, on whichever of the events comes first.
  const once = (target, events, finish) => {
    let done = false;
    const handler = () => {
      if (done) return;
      done = true;
      finish();
    };
    for (let i = 0; i < events.length; i++) B.addEventListener(target, events[i], handler);
  };
  const wrapMethod = (proto, name, around) => {
    const f = proto ? proto[name] : undefined;
    if (typeof f !== "function") return;
    B.defineProperty(proto, name, {
      configurable: true, writable: true,
      value: {[name](...args) { return around(f, this, args); }}[name],
    });
  };
  // A constructor whose instances stay open until one of `closing` fires
  // (or close()/terminate() is called on them).
  const trackOpen = (name, closing, closer) => {
    const C = g[name];
    if (typeof C !== "function") return;
    g[name] = new Proxy(C, {
      construct(target, args, newTarget) {
        const made = construct(target, args, newTarget);
        opened++;
        let open = true;
        const close = () => { if (open) { open = false; opened--; } };
        if (closing.length > 0) once(made, closing, close);
        if (closer) {
          const own = made[closer];
          if (typeof own === "function") {
            B.defineProperty(made, closer, {
              configurable: true, writable: true,
              value: function (...rest) { close(); return B.apply(own, this, rest); },
            });
          }
        }
        return made;
      },
    });
  };

  // Idle callbacks, by the browser's id.
  const idleCallbacks = new B.Map();
  if (typeof g.requestIdleCallback === "function") {
    const request = g.requestIdleCallback;
    const cancel = g.cancelIdleCallback;
    g.requestIdleCallback = function requestIdleCallback(cb, options) {
      const id = B.apply(request, g, [(deadline) => {
        B.mapDelete(idleCallbacks, id);
        activity++;
        return B.apply(cb, g, [deadline]);
      }, options]);
      B.mapSet(idleCallbacks, id, true);
      return id;
    };
    g.cancelIdleCallback = function cancelIdleCallback(id) {
      B.mapDelete(idleCallbacks, id);
      return B.apply(cancel, g, [id]);
    };
  }

  if (g.scheduler && typeof g.scheduler.postTask === "function") {
    wrapMethod(protoOf(g.scheduler), "postTask", (f, self, args) => settled(B.apply(f, self, args)));
  }

  // Messages in flight between the two ports of one MessageChannel (how
  // React's scheduler yields), counted on the receiving port; a port that
  // is closed drops what it had not delivered.
  const inbox = new WeakMap();
  const peer = new WeakMap();
  if (typeof g.MessageChannel === "function" && g.MessagePort) {
    const Port = g.MessagePort.prototype;
    const port1 = getter(g.MessageChannel.prototype, "port1");
    const port2 = getter(g.MessageChannel.prototype, "port2");
    g.MessageChannel = new Proxy(g.MessageChannel, {
      construct(target, args, newTarget) {
        const channel = construct(target, args, newTarget);
        const a = port1(channel), b = port2(channel);
        weakSet(peer, a, b);
        weakSet(peer, b, a);
        const receive = (port) => B.addEventListener(port, "message", () => {
          const n = weakGet(inbox, port) || 0;
          if (n > 0) { weakSet(inbox, port, n - 1); end(); }
        });
        receive(a);
        receive(b);
        return channel;
      },
    });
    wrapMethod(Port, "postMessage", (f, self, args) => {
      const result = B.apply(f, self, args);
      const to = weakGet(peer, self);
      if (to) {
        weakSet(inbox, to, (weakGet(inbox, to) || 0) + 1);
        begin();
      }
      return result;
    });
    const drop = (port) => {
      const n = port ? weakGet(inbox, port) || 0 : 0;
      if (n > 0) {
        weakSet(inbox, port, 0);
        busy = busy > n ? busy - n : 0;
      }
    };
    wrapMethod(Port, "close", (f, self, args) => {
      drop(self);
      drop(weakGet(peer, self));
      return B.apply(f, self, args);
    });
  }

  // Messages the window posts to itself (setImmediate's stand-ins), when
  // their target origin lets them arrive.
  if (typeof g.postMessage === "function") {
    const post = g.postMessage;
    let toSelf = 0;
    g.postMessage = function postMessage(message, target, transfer) {
      const result = B.apply(post, this, arguments);
      const origin = target && typeof target === "object" ? target.targetOrigin : target;
      if ((this === g || this === undefined) &&
          (origin === "*" || origin === "/" || origin === g.location.origin)) {
        toSelf++;
        begin();
      }
      return result;
    };
    B.addEventListener(g, "message", (e) => {
      if (toSelf > 0 && e.source === g) { toSelf--; end(); } else { activity++; }
    }, true);
  }

  const untilSettled = (f, self, args) => settled(B.apply(f, self, args));
  wrapMethod(g, "fetch", untilSettled);
  if (g.Response) {
    const bodies = ["json", "text", "blob", "arrayBuffer", "formData", "bytes"];
    for (let i = 0; i < bodies.length; i++) wrapMethod(g.Response.prototype, bodies[i], untilSettled);
  }
  if (g.XMLHttpRequest) {
    wrapMethod(g.XMLHttpRequest.prototype, "send", (f, self, args) => {
      begin();
      once(self, ["loadend"], end);
      try {
        return B.apply(f, self, args);
      } catch (e) {
        end();
        throw e;
      }
    });
  }
  trackOpen("Worker", [], "terminate");
  trackOpen("SharedWorker", [], null);
  trackOpen("WebSocket", ["close"], null);
  trackOpen("EventSource", [], "close");

  const pending = () => timers.pending() + B.mapSize(idleCallbacks) + opened;

  // Where the pointer is and what the browser last told the page it is
  // over: once the layout moves something else under it, the hover is
  // stale until the browser's next hover update.
  let pointer = null;
  const clientX = getter(g.MouseEvent.prototype, "clientX");
  const clientY = getter(g.MouseEvent.prototype, "clientY");
  const isTrusted = (e) => e.isTrusted === true;
  const eventTarget = getter(g.Event.prototype, "target");
  const track = (e) => {
    if (isTrusted(e)) pointer = {x: clientX(e), y: clientY(e), over: eventTarget(e)};
  };
  const pointerEvents = ["mouseover", "mousemove", "mousedown", "mouseup"];
  for (let i = 0; i < pointerEvents.length; i++) B.addEventListener(g, pointerEvents[i], track, true);
  // Trusted events that can change what the page shows with no DOM change:
  // :hover and :focus styles, scrolling (smooth scrolling goes on for
  // frames), a resized viewport.
  let inputs = 0;
  const countInput = (e) => { if (isTrusted(e)) inputs++; };
  const inputEvents = ["mouseover", "mousemove", "mousedown", "mouseup", "keydown", "keyup",
                       "input", "wheel", "scroll", "resize", "focusin", "focusout"];
  for (let i = 0; i < inputEvents.length; i++) {
    B.addEventListener(g, inputEvents[i], countInput, true);
  }
  const hoverStale = () =>
    pointer !== null && B.elementFromPoint(document, pointer.x, pointer.y) !== pointer.over;

  const scrollX = getter(g, "scrollX"), scrollY = getter(g, "scrollY");
  // The animations that move with the document's timeline: a finished or
  // paused one shows the same from frame to frame, and one on a scroll
  // timeline moves only with the scroll position.
  const animations = g.Document.prototype.getAnimations;
  const AnimationProto = g.Animation ? g.Animation.prototype : null;
  const time = AnimationProto ? g.Object.getOwnPropertyDescriptor(AnimationProto, "currentTime")
                              : undefined;
  const playState = AnimationProto ? getter(AnimationProto, "playState") : () => undefined;
  const rateOf = AnimationProto ? getter(AnimationProto, "playbackRate") : () => 1;
  const timelineOf = AnimationProto ? getter(AnimationProto, "timeline") : () => undefined;
  const pendingOf = AnimationProto ? getter(AnimationProto, "pending") : () => false;
  const startTime = AnimationProto
                        ? g.Object.getOwnPropertyDescriptor(AnimationProto, "startTime")
                        : undefined;
  const currentTimeOf = g.AnimationTimeline
                            ? getter(g.AnimationTimeline.prototype, "currentTime")
                            : () => null;
  const documentTimeline = getter(g.Document.prototype, "timeline");
  // The animations of the document's timeline, read in one pass: those that
  // play (`moving`) and those that have yet to start (`waiting`). The next
  // frames give the latter their start time, and a timeline paused before
  // that gives it wrong (the animation would wait for hours), so the idle
  // wait waits for them unless marks() started them. One reversed before it
  // started reads "finished" until then (its new playback rate is still to
  // come).
  const animationsNow = () => {
    const now = {moving: [], waiting: []};
    if (typeof animations !== "function" || !time || !time.get) return now;
    const all = B.apply(animations, document, []);
    const timeline = documentTimeline(document);
    for (let i = 0; i < all.length; i++) {
      const a = all[i];
      if (timelineOf(a) !== timeline) continue;
      const state = playState(a);
      if (state === "running") now.moving[now.moving.length] = a;
      if ((state === "running" || state === "finished") && pendingOf(a)) {
        now.waiting[now.waiting.length] = a;
      }
    }
    return now;
  };
  // Gives the animations that have yet to start their start time now, as
  // the next frame would (a timeline paused before that gives it wrong: the
  // animation would wait for hours), keeping the time each one is at (one
  // sought or reversed before it started is not at 0).
  const startNow = (waiting) => {
    if (!startTime || !startTime.set) return;
    const now = currentTimeOf(documentTimeline(document));
    if (now === null || now === undefined) return;
    for (let i = 0; i < waiting.length; i++) {
      const a = waiting[i];
      if (B.apply(startTime.get, a, []) !== null) continue;
      const at = B.apply(time.get, a, []);
      if (at === null) continue;
      // Setting the start time first applies a playback rate still to
      // come (reverse() leaves one); the time is then set at that rate.
      B.apply(startTime.set, a, [now]);
      const rate = rateOf(a);
      if (rate !== 0) B.apply(startTime.set, a, [now - at / rate]);
    }
  };
  const advance = (millis) => {
    const moving = animationsNow().moving;
    if (!time || !time.set) return;
    for (let i = 0; i < moving.length; i++) {
      const a = moving[i];
      const t = B.apply(time.get, a, []);
      if (t !== null && !pendingOf(a)) B.apply(time.set, a, [t + millis * rateOf(a)]);
    }
  };
  // A timeout due within this many milliseconds makes the picture not worth
  // taking early: it would most likely change the page.
  const kMarksTimerMillis = 50;
  const marks = (paused) => {
    if (busyNow() > 0 || pending() + busy > 0 || timers.dueWithin(kMarksTimerMillis)) return "";
    if (hoverStale()) return "hover";
    const now = animationsNow();
    const moving = now.moving, waiting = now.waiting;
    if ((moving.length > 0 || waiting.length > 0) && paused !== true) {
      // The driver pauses the timeline next (early_capture.cc).
      startNow(waiting);
      return "animating";
    }
    if (waiting.length > 0) return "";
    let text = changes + "," + activity + "," + timers.ran() + "," + inputs + "," + scrollX(g) +
               "," + scrollY(g) + "," + B.innerWidth() + "x" + B.innerHeight();
    for (let i = 0; i < moving.length; i++) text += "," + B.apply(time.get, moving[i], []);
    return text;
  };

  const starting = () => animationsNow().waiting.length;

  const idle = (budget) => {
    const moving = busyNow();
    return {
      ready: B.readyState(document) === "complete",
      body: !!B.body(document),
      quiet: B.now() - changed,
      timerSoon: timers.dueWithin(budget > 0 ? budget : 0),
      busy: moving,
      pending: pending() + busy - moving,
      changes,
      hoverStale: hoverStale(),
      starting: starting(),
    };
  };

  // One rendering update: an animation frame makes the browser run one,
  // and a new intersection observer is told of its target at the end of
  // it, in the same task as every other observer of the document; a task
  // queued from there comes after all of that.
  const settle = (budget, bound) => {
    const changesBefore = changes;
    return new B.Promise((resolve) => {
      const root = B.documentElement(document);
      let left = Observer && root ? 2 : 1;
      let done = false;
      let observer = null;
      const finish = (framed) => {
        if (done) return;
        done = true;
        if (observer) B.apply(disconnect, observer, []);
        const r = idle(budget);
        r.framed = framed;
        r.changesBefore = changesBefore;
        resolve(r);
      };
      const step = () => { if (--left === 0) B.setTimeout(() => finish(true), 0); };
      B.setTimeout(() => finish(false), bound);
      if (!B.requestAnimationFrame) return finish(false);
      B.requestAnimationFrame(step);
      if (left === 2) {
        observer = new Observer(step);
        B.apply(observe, observer, [root]);
      }
    });
  };

  return {idle, settle, marks, advance};
}
