// The centre {x, y} of the first element in document order under body that
// the selector (kind and value of the hierarchy grammar) matches and that
// has a box, or null. Scrolls it into view first when it lies outside the
// viewport. `attributes` is element_attributes.js, so a selector judges an
// element on what the hierarchy reports.
(attributes, kind, value) => {
  const matches = (a) => {
    const id = a["resource-id"] || "", text = a.text || "", desc = a["content-desc"] || "";
    switch (kind) {
      case "id": return id === value || id.endsWith(":id/" + value);
      case "text": return text === value;
      case "desc": return desc === value;
      case "descPrefix": return desc.startsWith(value);
    }
    return false;
  };
  if (!document.body) return null;
  for (const el of [document.body, ...document.body.querySelectorAll("*")]) {
    if (!matches(attributes(el))) continue;
    let r = el.getBoundingClientRect();
    if (r.width <= 0 && r.height <= 0) continue;
    if (r.bottom <= 0 || r.right <= 0 || r.top >= innerHeight || r.left >= innerWidth) {
      el.scrollIntoView({block: "center", inline: "center"});
      r = el.getBoundingClientRect();
    }
    const l = Math.round(r.left), t = Math.round(r.top);
    const rr = Math.round(r.right), b = Math.round(r.bottom);
    return {x: Math.trunc((l + rr) / 2), y: Math.trunc((t + b) / 2)};
  }
  return null;
}
