// The hierarchy JSON tree of document.body, in a compact form sent as JSON
// text: the protocol carries one short string far faster than a tree of
// objects taken by value, and the driver puts the tree together from it
// (hierarchy_form.h). `B` is the page's built-ins (agent builtins.js) and
// `attributes` element_attributes.js. The elements walked are kept, in the
// tree's order, under the page's __marrowtideTree with `generation`, so
// that an action can name one of them by its index (tap_element.js).
// `sliced` false walks a big page in one go too (for measuring the walk).
//
// With `memo` (the keeper's, kept with the walk: keep_hierarchy.js), the
// elements' texts are looked up in memo.texts (kept_texts.js), and the
// value says what changed since the text the page gave last, when `base`
// is that text's key: "~key,base,prefix,suffix," then the new text without
// the first `prefix` and the last `suffix` UTF-16 units it shares with the
// last one (both 0 when `base` is not the last key, so the rest is the
// whole text). A big page changes little from one step to the next, and
// carrying its whole text back costs more than the walk's text itself.
//
// The form: a flat array that starts with the class names used, then one
// record per element in pre-order: the number of children, the flags, the
// index of its class name, then only what the flags say is present, in
// this order: the bounds as four numbers (or, for edges too far out to be
// plain integers, as their text), the text, resource-id, content-desc and
// value. The text carried back is what a big page's capture costs most
// beyond the walk itself, so nothing absent is written.
//
// Each element's box is read once and nothing is written while walking, so
// layout is computed at most once for the whole tree.
(B, attributes, generation, sliced, base, memo) => {
  const rect = B.rect, tagName = B.tagName, attr = B.attr, hasAttr = B.hasAttr;
  const hasAttributes = B.hasAttributes;
  const children = B.children, checkVisibility = B.checkVisibility;
  const visibilityOptions = {visibilityProperty: true};
  // The flags (hierarchy_form.h has the same): the element's own, then
  // which parts follow in its record.
  const kClickable = 1, kEnabled = 2, kFocused = 4, kChecked = 8, kSelected = 16,
      kVisible = 32, kHidden = 64, kBounds = 128, kBoundsText = 256, kText = 512, kId = 1024,
      kDesc = 2048, kValue = 4096;
  // Edges beyond this are written as text: the driver reads the numbers as
  // integers, and a transform can put an element as far out as it likes.
  const kPlainEdge = 1e9;
  // A slice of the walk, and how many times at most it gives the page its
  // turn (timers nested deeper than that wait 4 ms each).
  const kSliceMillis = 4, kMaxYields = 4;
  let width, height, active, nodes, out, stack, classes, classIndex;
  const texts = memo ? memo.texts : null;
  const readText = (el) => attributes.text(B, el);
  const restart = () => {
    if (texts) texts.update();
    const body = B.body(document);
    if (!body) throw new B.TypeError("the document has no body");
    width = B.innerWidth();
    height = B.innerHeight();
    active = B.activeElement(document);
    nodes = [];
    classes = [];
    classIndex = new B.Map();
    out = [classes];
    stack = [body];
  };
  const classOf = (tag) => {
    let i = B.mapGet(classIndex, tag);
    if (i === undefined) {
      i = classes.length;
      classes[i] = B.lower(tag);
      B.mapSet(classIndex, tag, i);
    }
    return i;
  };
  const plain = (e) => e[0] > -kPlainEdge && e[0] < kPlainEdge && e[1] > -kPlainEdge &&
      e[1] < kPlainEdge && e[2] > -kPlainEdge && e[2] < kPlainEdge && e[3] > -kPlainEdge &&
      e[3] < kPlainEdge;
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
      // Without attributes, an element has no onclick, role or id to ask for.
      const attributed = hasAttributes(el);
      const clickable = el.onclick != null || tag === "A" || tag === "BUTTON" ||
          tag === "INPUT" || tag === "SELECT" ||
          (attributed && (hasAttr(el, "onclick") || attr(el, "role") === "button"));
      // Hidden: not rendered at all (display none here or above, visibility
      // hidden); visible: rendered and at least partly inside the viewport.
      const rendered = checkVisibility ? checkVisibility(el, visibilityOptions) : true;
      // Without a box (display none here or above, or a skipped
      // content-visibility subtree) nothing below is rendered either: the
      // element is reported, hidden, and what it holds is left out. Below a
      // visibility hidden one, an element may show again, so it is walked; so
      // is an option group, boxless in a drop-down that is itself rendered.
      const boxless = !rendered && tag !== "OPTGROUP" && !checkVisibility(el);
      const sized = attributes.sized(r);
      const inView = sized && r.right > 0 && r.bottom > 0 && r.left < width && r.top < height;
      const kids = boxless ? null : children(el);
      const n = boxless ? 0 : kids.length;
      const edges = sized ? attributes.edges(B, r) : null;
      const plainEdges = sized && plain(edges);
      const text = texts ? texts.text(el, readText) : readText(el);
      const id = attributed ? attributes.id(B, el) : undefined;
      const desc = attributed ? attributes.desc(B, el) : undefined;
      const value = attributes.value(B, el, tag);
      out[out.length] = n;
      out[out.length] = (clickable ? kClickable : 0) | (el.disabled ? 0 : kEnabled) |
          (el === active ? kFocused : 0) | (el.checked === true ? kChecked : 0) |
          (el.selected === true ? kSelected : 0) | (rendered && inView ? kVisible : 0) |
          (rendered ? 0 : kHidden) | (plainEdges ? kBounds : 0) |
          (sized && !plainEdges ? kBoundsText : 0) | (text !== undefined ? kText : 0) |
          (id !== undefined ? kId : 0) | (desc !== undefined ? kDesc : 0) |
          (value !== undefined ? kValue : 0);
      out[out.length] = classOf(tag);
      if (plainEdges) {
        out[out.length] = edges[0];
        out[out.length] = edges[1];
        out[out.length] = edges[2];
        out[out.length] = edges[3];
      } else if (sized) {
        out[out.length] = attributes.boundsText(edges);
      }
      // A text cut inside a surrogate pair keeps half of it; the JSON text
      // carries that as an escape, which the driver reads as U+FFFD.
      if (text !== undefined) out[out.length] = text;
      if (id !== undefined) out[out.length] = id;
      if (desc !== undefined) out[out.length] = desc;
      if (value !== undefined) out[out.length] = value;
      // Pushed last child first, so that the first is walked next.
      for (let i = n - 1; i >= 0; i--) stack[stack.length] = kids[i];
    }
    return true;
  };
  // The length of the start (or, `fromEnd`, the end) that texts `a` and
  // `b` share, compared a chunk at a time, never ending inside a surrogate
  // pair; `most` bounds it.
  const kChunk = 1024;
  const shared = (a, b, most, fromEnd) => {
    const at = (t, i, n) =>
        fromEnd ? B.slice(t, t.length - i - n, t.length - i) : B.slice(t, i, i + n);
    const unit = (t, i) => B.charCodeAt(t, fromEnd ? t.length - 1 - i : i);
    let n = 0;
    while (n + kChunk <= most && at(a, n, kChunk) === at(b, n, kChunk)) n += kChunk;
    while (n < most && unit(a, n) === unit(b, n)) n++;
    // The start may not end on a pair's first half, nor the end begin
    // with a second half: the driver counts in whole characters.
    if (n > 0) {
      const last = unit(a, n - 1);
      if (fromEnd ? last >= 0xDC00 && last <= 0xDFFF : last >= 0xD800 && last <= 0xDBFF) n--;
    }
    return n;
  };
  const delta = (text) => {
    const last = memo.text, known = last !== undefined && base === memo.key;
    memo.key++;
    memo.text = text;
    let prefix = 0, suffix = 0;
    if (known) {
      const most = text.length < last.length ? text.length : last.length;
      prefix = text === last ? most : shared(text, last, most, false);
      suffix = shared(text, last, most - prefix, true);
    }
    return "~" + memo.key + "," + base + "," + prefix + "," + suffix + "," +
        B.slice(text, prefix, text.length - suffix);
  };
  const finish = () => {
    B.defineProperty(globalThis, "__marrowtideTree",
                     {value: {generation, nodes}, configurable: true, writable: true});
    const text = B.stringify(out);
    return memo ? delta(text) : text;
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
