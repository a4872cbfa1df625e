// Where to tap the element at `index` of the tree that hierarchy.js walked
// as `generation`: {x, y, scrolled, hit} with the centre of its visible
// part, after scrolling it into view when its centre lies outside the
// viewport, and the attributes of the element a tap there hits (the
// element itself when the point lies on it or inside it, else whatever
// covers it). {missing} with the reason when it cannot be tapped. `B` is the
// page's built-ins (agent builtins.js) and `attributes`
// element_attributes.js.
(B, attributes, generation, index) => {
  const tree = globalThis.__marrowtideTree;
  if (!tree || tree.generation !== generation) return {missing: "the page has changed"};
  const el = tree.nodes[index];
  if (!el) return {missing: "no element " + index + " in the tree"};
  if (!B.isConnected(el)) return {missing: "the element has left the document"};
  if (B.checkVisibility && !B.checkVisibility(el, {visibilityProperty: true})) {
    return {missing: "the element is hidden"};
  }
  let r = B.rect(el);
  if (r.width <= 0 || r.height <= 0) return {missing: "the element has no size"};
  const width = B.innerWidth(), height = B.innerHeight();
  const cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  let scrolled = false;
  if (cx < 0 || cy < 0 || cx >= width || cy >= height) {
    B.scrollIntoView(el, {block: "center", inline: "center", behavior: "instant"});
    r = B.rect(el);
    scrolled = true;
  }
  const l = B.max(B.round(r.left), 0), t = B.max(B.round(r.top), 0);
  const rr = B.min(B.round(r.right), width), b = B.min(B.round(r.bottom), height);
  if (rr <= l || b <= t) return {missing: "the element cannot be brought into view"};
  const x = B.trunc((l + rr) / 2), y = B.trunc((t + b) / 2);
  const at = B.elementFromPoint(document, x, y);
  const hit = at && (at === el || B.contains(el, at)) ? el : at;
  return {x, y, scrolled, hit: hit ? attributes.of(B, hit, B.rect(hit)) : null};
}
