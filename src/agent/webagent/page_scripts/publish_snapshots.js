// Offers the page globalThis.marrowtide.snapshot(name, fn). `B` is
// builtins.js. Returns collect(quiet), the JSON text of an object with fn()
// under each name (null for a publisher that throws, which goes to `record`
// as an error); a page that publishes nothing gets "screen" (path and hash
// of its location) and "url". With `quiet`, a publisher that throws makes
// it null instead, recording nothing (the caller collects again later).
(g, B, record) => {
  const publishers = new B.Map();
  const api = g.marrowtide && typeof g.marrowtide === "object" ? g.marrowtide : {};
  api.snapshot = function snapshot(name, fn) {
    if (typeof name !== "string" || name === "") {
      throw new B.TypeError("marrowtide.snapshot requires a name");
    }
    if (typeof fn !== "function") throw new B.TypeError("marrowtide.snapshot requires a function");
    B.mapSet(publishers, name, fn);
  };
  g.marrowtide = api;

  return (quiet) => {
    let failed = false;
    const parts = [];
    const add = (name, json) => { parts[parts.length] = B.stringify(name) + ":" + json; };
    if (B.mapSize(publishers) === 0) {
      add("screen", B.stringify(location.pathname + location.hash));
      add("url", B.stringify(location.href));
    }
    B.mapForEach(publishers, (fn, name) => {
      if (failed) return;
      try {
        const json = B.stringify(fn());
        add(name, json === undefined ? "null" : json);
      } catch (err) {
        if (quiet === true) {
          failed = true;
          return;
        }
        add(name, "null");
        record(err && err.name, "snapshot " + B.stringify(name) + ": " + (err && err.message),
               err && err.stack);
      }
    });
    return failed ? null : "{" + B.join(parts, ",") + "}";
  };
}
