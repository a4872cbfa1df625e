// Offers the page globalThis.marrowtide.snapshot(name, fn). Returns
// collect(), the JSON text of an object with fn() under each name (null
// for a publisher that throws, which goes to `record` as an error); a page
// that publishes nothing gets "screen" (path and hash of its location) and
// "url".
(g, record) => {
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

  return () => {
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
    return "{" + parts.join(",") + "}";
  };
}
