// The centre {x, y} of the first element in document order under body that
// the selector (kind and value of the hierarchy grammar) matches and that
// has a box, or null. Scrolls it into view first when it lies outside the
// viewport. `B` is the page's built-ins (agent builtins.js) and
// `attributes` element_attributes.js, so a selector judges an element on
// what the hierarchy reports.
(B, attributes, kind, value) => {
  const matches = (a) => {
    const id = a["resource-id"] || "", text = a.text || "", desc = a["content-desc"] || "";
    switch (kind) {
      case "id": return id === value || B.endsWith(id, ":id/" + value);
      case "text": return text === value;
      case "desc": return desc === value;
      case "descPrefix": return B.startsWith(desc, value);
    }
    return false;
  };
  const body = B.body(document);
  if (!body) return null;
  const all = B.querySelectorAll(body, "*");
  const width = B.innerWidth(), height = B.innerHeight();
  for (let i = -1; i < all.length; i++) {
    const el = i < 0 ? body : all[i];
    let r = B.rect(el);
    if (!matches(attributes.of(B, el, r))) continue;
    if (r.width <= 0 && r.height <= 0) continue;
    if (r.bottom <= 0 || r.right <= 0 || r.top >= height || r.left >= width) {
      B.scrollIntoView(el, {block: "center", inline: "center", behavior: "instant"});
      r = B.rect(el);
    }
    const l = B.round(r.left), t = B.round(r.top);
    const rr = B.round(r.right), b = B.round(r.bottom);
    return {x: B.trunc((l + rr) / 2), y: B.trunc((t + b) / 2)};
  }
  return null;
}
