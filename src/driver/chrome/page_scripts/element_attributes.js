// The attributes of one element as the hierarchy reports them; the
// hierarchy and the selector search both judge an element by them.
(el) => {
  const a = {};
  const r = el.getBoundingClientRect();
  if (r.width > 0 || r.height > 0) {
    a.bounds = "[" + Math.round(r.left) + "," + Math.round(r.top) + "," +
               Math.round(r.right) + "," + Math.round(r.bottom) + "]";
  }
  const text = (el.textContent || "").trim().slice(0, 200);
  if (text) a.text = text;
  if (typeof el.id === "string" && el.id) a["resource-id"] = el.id;
  const desc = el.getAttribute("aria-label") || el.getAttribute("alt") || el.getAttribute("title");
  if (desc) a["content-desc"] = desc;
  a.class = el.tagName.toLowerCase();
  return a;
}
