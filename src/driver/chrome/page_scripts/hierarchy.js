// The hierarchy JSON tree of document.body, in a compact form sent as JSON
// text: the protocol carries one short string far faster than a tree of
// objects taken by value, and the driver puts the tree together from it
// (hierarchy_form.h). `B` is the page's built-ins (agent builtins.js) and
// `attributes` element_attributes.js. The elements walked are kept, in the
// tree's order, under the page's __marrowtideTree with `generation`, so
// that an action can name one of them by its index (tap_element.js).
// `sliced` false walks a big page in one go too (for measuring the walk).
//
// The form: a flat array with one record of eight values per element,
// in pre-order: the number of children, the flags (clickable 1, enabled 2,
// focused 4, checked 8, selected 16, visible 32, hidden 64), then the
// attributes bounds, text, resource-id, content-desc, class and value, each
// 0 when the element has none.
//
// Each element's box is read once and nothing is written while walking, so
// layout is computed at most once for the whole tree.
(B, attributes, generation, sliced) => {
  const rect = B.rect, tagName = B.tagName, attr = B.attr, hasAttr = B.hasAttr;
  const children = B.children, checkVisibility = B.checkVisibility;
  const visibilityOptions = {visibilityProperty: true};
  // A slice of the walk, and how many times at most it gives the page its
  // turn (timers nested deeper than that wait 4 ms each).
  const kSliceMillis = 4, kMaxYields = 4;
  // A text cut inside a surrogate pair keeps half of it; the JSON text
  // carries that as an escape, which the driver reads as U+FFFD.
  const text = (s) => (s === undefined ? 0 : s);
  let width, height, active, nodes, out, stack;
  const restart = () => {
    const body = B.body(document);
    if (!body) throw new B.TypeError("the document has no body");
    width = B.innerWidth();
    height = B.innerHeight();
    active = B.activeElement(document);
    nodes = [];
    out = [];
    stack = [body];
  };
  // Walks until every element is written, or until the clock reaches `end`
  // (checked every few elements); true when done.
  const walk = (end) => {
    let count = 0;
    while (stack.length > 0) {
      if ((++count & 15) === 0 && B.now() >= end) return false;
      const el = stack[stack.length - 1];
      stack.length--;
      nodes[nodes.length] = el;
      const tag = tagName(el);
      const r = rect(el);
      const clickable = el.onclick != null || hasAttr(el, "onclick") || tag === "A" ||
          tag === "BUTTON" || tag === "INPUT" || tag === "SELECT" ||
          attr(el, "role") === "button";
      // Hidden: not rendered at all (display none here or above, visibility
      // hidden); visible: rendered and at least partly inside the viewport.
      const rendered = checkVisibility ? checkVisibility(el, visibilityOptions) : true;
      // Without a box (display none here or above, or a skipped
      // content-visibility subtree) nothing below is rendered either: the
      // element is reported, hidden, and what it holds is left out. Below a
      // visibility hidden one, an element may show again, so it is walked; so
      // is an option group, boxless in a drop-down that is itself rendered.
      const boxless = !rendered && tag !== "OPTGROUP" && !checkVisibility(el);
      const inView = (r.width > 0 || r.height > 0) && r.right > 0 && r.bottom > 0 &&
          r.left < width && r.top < height;
      const a = attributes(B, el, r);
      const kids = boxless ? null : children(el);
      const n = boxless ? 0 : kids.length;
      out[out.length] = n;
      out[out.length] = (clickable ? 1 : 0) | (el.disabled ? 0 : 2) | (el === active ? 4 : 0) |
          (el.checked === true ? 8 : 0) | (el.selected === true ? 16 : 0) |
          (rendered && inView ? 32 : 0) | (rendered ? 0 : 64);
      out[out.length] = a.bounds === undefined ? 0 : a.bounds;
      out[out.length] = text(a.text);
      out[out.length] = text(a["resource-id"]);
      out[out.length] = text(a["content-desc"]);
      out[out.length] = a.class;
      out[out.length] = text(a.value);
      // Pushed last child first, so that the first is walked next.
      for (let i = n - 1; i >= 0; i--) stack[stack.length] = kids[i];
    }
    return true;
  };
  const finish = () => {
    B.defineProperty(globalThis, "__marrowtideTree",
                     {value: {generation, nodes}, configurable: true, writable: true});
    return B.stringify(out);
  };
  restart();
  if (walk(sliced === false ? Infinity : B.now() + kSliceMillis)) return finish();
  // A big page is walked in slices with the page's turn in between, so that
  // a picture taken meanwhile gets its frame drawn instead of waiting for
  // the whole walk (the value is then a promise of the text). Should the
  // document change between slices, the tree is walked again at once,
  // whole, so that it shows one state.
  let changed = false;
  const observer = B.MutationObserver ? new B.MutationObserver(() => { changed = true; }) : null;
  if (observer) {
    observer.observe(document, {subtree: true, childList: true, attributes: true,
                                characterData: true});
  }
  return new B.Promise((resolve, reject) => {
    let yields = 0;
    const next = () => {
      try {
        if (changed) restart();
        const last = changed || ++yields >= kMaxYields;
        if (!walk(last ? Infinity : B.now() + kSliceMillis)) {
          B.setTimeout(next, 0);
          return;
        }
        if (observer) observer.disconnect();
        resolve(finish());
      } catch (e) {
        if (observer) observer.disconnect();
        reject(e);
      }
    };
    B.setTimeout(next, 0);
  });
}
