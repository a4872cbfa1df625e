// The built-ins that the in-page scripts use, taken from the global `g`
// once, before any page script runs: a page that replaces them (MooTools'
// one-argument Array.from, a JSON.stringify of its own, a patched
// Element.prototype, a Promise polyfill) changes nothing for the scripts.
// Methods are called through the captured Reflect.apply, so a replaced
// Function.prototype.call does not reach them either. The scripts avoid the
// iteration protocol and Array.prototype methods: they index arrays and
// array-likes by hand.
//
// Returns a frozen object of plain functions; a DOM method the browser lacks
// is null.
(g) => {
  const apply = g.Reflect.apply;
  const O = g.Object;
  const describe = O.getOwnPropertyDescriptor;
  const method = (proto, name) => {
    const f = proto ? proto[name] : undefined;
    return typeof f === "function" ? (self, ...args) => apply(f, self, args) : null;
  };
  const getter = (proto, name) => {
    let p = proto;
    while (p) {
      const d = describe(p, name);
      if (d) return d.get ? (self) => apply(d.get, self, []) : null;
      p = O.getPrototypeOf(p);
    }
    return null;
  };
  const staticFn = (owner, name) => {
    const f = owner[name];
    return (...args) => apply(f, owner, args);
  };
  const E = g.Element.prototype;
  const N = g.Node.prototype;
  const D = g.Document.prototype;
  const MapProto = g.Map.prototype;
  const S = g.String.prototype;
  const A = g.Array.prototype;
  const windowGetter = (name) => getter(g, name);
  const inner = {w: windowGetter("innerWidth"), h: windowGetter("innerHeight")};
  const perf = g.performance;
  const perfNow = perf ? method(g.Performance.prototype, "now") : null;
  const MO = g.MutationObserver ? g.MutationObserver.prototype : null;
  const MR = g.MutationRecord ? g.MutationRecord.prototype : null;
  const WeakMapProto = g.WeakMap.prototype;

  return O.freeze({
    apply,
    stringify: staticFn(g.JSON, "stringify"),
    parse: staticFn(g.JSON, "parse"),
    keys: staticFn(O, "keys"),
    defineProperty: staticFn(O, "defineProperty"),
    freeze: staticFn(O, "freeze"),
    isArray: staticFn(g.Array, "isArray"),
    dateNow: staticFn(g.Date, "now"),
    // Milliseconds on the page's monotonic clock.
    now: perfNow ? () => perfNow(perf) : staticFn(g.Date, "now"),
    setTimeout: g.setTimeout.bind(g),
    clearTimeout: g.clearTimeout.bind(g),
    setInterval: g.setInterval.bind(g),
    requestAnimationFrame: g.requestAnimationFrame ? g.requestAnimationFrame.bind(g) : null,
    cancelAnimationFrame: g.cancelAnimationFrame ? g.cancelAnimationFrame.bind(g) : null,
    Promise: g.Promise,
    Map: g.Map,
    WeakMap: g.WeakMap,
    Error: g.Error,
    TypeError: g.TypeError,
    String: g.String,
    PointerEvent: g.PointerEvent || null,
    MutationObserver: g.MutationObserver || null,
    mapGet: method(MapProto, "get"),
    mapSet: method(MapProto, "set"),
    mapHas: method(MapProto, "has"),
    mapDelete: method(MapProto, "delete"),
    mapForEach: method(MapProto, "forEach"),
    mapSize: getter(MapProto, "size"),
    weakGet: method(WeakMapProto, "get"),
    weakSet: method(WeakMapProto, "set"),
    weakDelete: method(WeakMapProto, "delete"),
    observe: method(MO, "observe"),
    takeRecords: method(MO, "takeRecords"),
    disconnect: method(MO, "disconnect"),
    recordType: getter(MR, "type"),
    recordTarget: getter(MR, "target"),
    recordAdded: getter(MR, "addedNodes"),
    join: method(A, "join"),
    splice: method(A, "splice"),
    trim: method(S, "trim"),
    slice: method(S, "slice"),
    charCodeAt: method(S, "charCodeAt"),
    lower: method(S, "toLowerCase"),
    startsWith: method(S, "startsWith"),
    endsWith: method(S, "endsWith"),
    repeat: method(S, "repeat"),
    isWellFormed: method(S, "isWellFormed"),
    toWellFormed: method(S, "toWellFormed"),
    round: g.Math.round,
    trunc: g.Math.trunc,
    floor: g.Math.floor,
    max: g.Math.max,
    min: g.Math.min,
    abs: g.Math.abs,
    addEventListener: method(g.EventTarget.prototype, "addEventListener"),
    dispatchEvent: method(g.EventTarget.prototype, "dispatchEvent"),
    rect: method(E, "getBoundingClientRect"),
    clientRects: method(E, "getClientRects"),
    attr: method(E, "getAttribute"),
    hasAttr: method(E, "hasAttribute"),
    hasAttributes: method(E, "hasAttributes"),
    querySelectorAll: method(E, "querySelectorAll"),
    scrollIntoView: method(E, "scrollIntoView"),
    checkVisibility: method(E, "checkVisibility"),
    children: getter(E, "children"),
    tagName: getter(E, "tagName"),
    elementId: getter(E, "id"),
    textContent: getter(N, "textContent"),
    isConnected: getter(N, "isConnected"),
    parentElement: getter(N, "parentElement"),
    parentNode: getter(N, "parentNode"),
    nodeType: getter(N, "nodeType"),
    contains: method(N, "contains"),
    body: getter(D, "body"),
    activeElement: getter(D, "activeElement"),
    readyState: getter(D, "readyState"),
    documentElement: getter(D, "documentElement"),
    elementFromPoint: method(D, "elementFromPoint"),
    getComputedStyle: g.getComputedStyle ? g.getComputedStyle.bind(g) : null,
    innerWidth: () => inner.w ? inner.w(g) : g.innerWidth,
    innerHeight: () => inner.h ? inner.h(g) : g.innerHeight,
  });
}
