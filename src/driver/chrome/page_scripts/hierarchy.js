// The hierarchy JSON tree of document.body, as JSON text: the protocol
// carries one string far faster than a tree of objects taken by value. `B`
// is the page's built-ins (agent builtins.js) and `attributes`
// element_attributes.js. The elements walked are kept, in the tree's order,
// under the page's __marrowtideTree with `generation`, so that an action can
// name one of them by its index (tap_element.js).
//
// Each element's box is read once and nothing is written while walking, so
// layout is computed at most once for the whole tree.
(B, attributes, generation) => {
  const body = B.body(document);
  if (!body) throw new B.TypeError("the document has no body");
  const width = B.innerWidth(), height = B.innerHeight();
  const active = B.activeElement(document);
  const rect = B.rect, tagName = B.tagName, attr = B.attr, hasAttr = B.hasAttr;
  const children = B.children, checkVisibility = B.checkVisibility;
  const isWellFormed = B.isWellFormed, toWellFormed = B.toWellFormed;
  // A text cut inside a surrogate pair keeps half of it, which the JSON text
  // would carry as an escape no UTF-8 reader takes: it reads as U+FFFD, as
  // the protocol's own encoding of such a string gave.
  const mend = (a, key) => {
    const s = a[key];
    if (s !== undefined && !isWellFormed(s)) a[key] = toWellFormed(s);
  };
  const visibilityOptions = {visibilityProperty: true};
  const nodes = [];
  const walk = (el) => {
    nodes[nodes.length] = el;
    const tag = tagName(el);
    const r = rect(el);
    const clickable = el.onclick != null || hasAttr(el, "onclick") || tag === "A" ||
        tag === "BUTTON" || tag === "INPUT" || tag === "SELECT" ||
        attr(el, "role") === "button";
    // Hidden: not rendered at all (display none here or above, visibility
    // hidden); visible: rendered and at least partly inside the viewport.
    const rendered = checkVisibility ? checkVisibility(el, visibilityOptions) : true;
    const inView = (r.width > 0 || r.height > 0) && r.right > 0 && r.bottom > 0 &&
        r.left < width && r.top < height;
    const a = attributes(B, el, r);
    if (toWellFormed) {
      mend(a, "text");
      mend(a, "resource-id");
      mend(a, "content-desc");
      mend(a, "value");
    }
    const kids = children(el);
    const list = [];
    const node = {
      attributes: a,
      children: list,
      clickable: clickable ? true : null,
      enabled: el.disabled ? null : true,
      focused: el === active ? true : null,
      checked: el.checked === true ? true : null,
      selected: el.selected === true ? true : null,
      visible: rendered && inView ? true : null,
      hidden: rendered ? null : true,
    };
    for (let i = 0; i < kids.length; i++) list[i] = walk(kids[i]);
    return node;
  };
  const tree = walk(body);
  B.defineProperty(globalThis, "__marrowtideTree",
                   {value: {generation, nodes}, configurable: true, writable: true});
  return B.stringify(tree);
}
