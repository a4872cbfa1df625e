// The hierarchy JSON tree of document.body. `B` is the page's built-ins
// (agent builtins.js) and `attributes` element_attributes.js. The elements
// walked are kept, in the tree's order, under the page's
// __marrowtideTree with `generation`, so that an action can name one of
// them by its index (tap_element.js).
(B, attributes, generation) => {
  const body = B.body(document);
  if (!body) throw new B.TypeError("the document has no body");
  const width = B.innerWidth(), height = B.innerHeight();
  const active = B.activeElement(document);
  const nodes = [];
  const walk = (el) => {
    nodes[nodes.length] = el;
    const tag = B.tagName(el);
    const r = B.rect(el);
    const clickable = el.onclick != null || B.hasAttr(el, "onclick") || tag === "A" ||
        tag === "BUTTON" || tag === "INPUT" || tag === "SELECT" ||
        B.attr(el, "role") === "button";
    // Hidden: not rendered at all (display none here or above, visibility
    // hidden); visible: rendered and at least partly inside the viewport.
    const rendered = B.checkVisibility ? B.checkVisibility(el, {visibilityProperty: true}) : true;
    const inView = (r.width > 0 || r.height > 0) && r.right > 0 && r.bottom > 0 &&
        r.left < width && r.top < height;
    const node = {
      attributes: attributes(B, el, r),
      children: [],
      clickable: clickable ? true : null,
      enabled: el.disabled ? null : true,
      focused: el === active ? true : null,
      checked: el.checked === true ? true : null,
      selected: el.selected === true ? true : null,
      visible: rendered && inView ? true : null,
      hidden: rendered ? null : true,
    };
    const kids = B.children(el);
    for (let i = 0; i < kids.length; i++) node.children[i] = walk(kids[i]);
    return node;
  };
  const tree = walk(body);
  B.defineProperty(globalThis, "__marrowtideTree",
                   {value: {generation, nodes}, configurable: true, writable: true});
  return tree;
}
