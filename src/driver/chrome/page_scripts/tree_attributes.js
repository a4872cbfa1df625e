// The attributes of every element of the tree hierarchy.js kept last, in
// its order, as the selector search and the element tap see them (the
// object form of element_attributes.js); null when no tree is kept. `B` is
// the page's built-ins (agent builtins.js).
(B, attributes) => {
  const tree = globalThis.__marrowtideTree;
  if (!tree) return null;
  const out = [];
  for (let i = 0; i < tree.nodes.length; i++) {
    const el = tree.nodes[i];
    out[i] = attributes.of(B, el, B.rect(el));
  }
  return out;
}
