// The attributes of one element as the hierarchy reports them; the
// hierarchy, the selector search and the element tap all judge an element
// by them. `B` is the page's built-ins (agent builtins.js), `r` the
// element's bounding rectangle.
(B, el, r) => {
  const a = {};
  if (r.width > 0 || r.height > 0) {
    a.bounds = "[" + B.round(r.left) + "," + B.round(r.top) + "," +
               B.round(r.right) + "," + B.round(r.bottom) + "]";
  }
  const text = B.slice(B.trim(B.textContent(el) || ""), 0, 200);
  if (text) a.text = text;
  const id = B.elementId(el);
  if (typeof id === "string" && id) a["resource-id"] = id;
  const desc = B.attr(el, "aria-label") || B.attr(el, "alt") || B.attr(el, "title");
  if (desc) a["content-desc"] = desc;
  const tag = B.tagName(el);
  a.class = B.lower(tag);
  // What a field holds now, typed or chosen (buttons and boxes have no
  // such value); a password shows only its length, so that no secret
  // reaches the trace.
  const type = tag === "INPUT" ? B.lower(B.String(el.type)) : "";
  const noValue = {checkbox: 1, radio: 1, button: 1, submit: 1, reset: 1, image: 1, file: 1,
                   hidden: 1};
  if (tag === "TEXTAREA" || tag === "SELECT" || (tag === "INPUT" && noValue[type] !== 1)) {
    const value = B.String(el.value == null ? "" : el.value);
    a.value = type === "password" ? B.repeat("*", value.length) : value;
  }
  return a;
}
