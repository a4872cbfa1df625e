// The attributes of one element as the hierarchy reports them; the
// hierarchy, the selector search and the element tap all judge an element
// by them. `B` is the page's built-ins (agent builtins.js), `r` the
// element's bounding rectangle.
//
// `of(B, el, r)` gives them as one object keyed by the hierarchy's names,
// each only when present. The hierarchy's walk, which sees every element of
// a big page, takes them part by part instead, so that nothing is built per
// element: `text`, `id`, `desc` and `value` of (B, el, tag) are each
// undefined when absent; `edges` are the bounds' four numbers, of an
// element that is `sized`, and `boundsText` their text. Called once, it
// gives these functions.
() => {
  const noValue = {checkbox: 1, radio: 1, button: 1, submit: 1, reset: 1, image: 1, file: 1,
                   hidden: 1};
  const sized = (r) => r.width > 0 || r.height > 0;
  const edges = (B, r) => [B.round(r.left), B.round(r.top), B.round(r.right), B.round(r.bottom)];
  const boundsText = (e) => "[" + e[0] + "," + e[1] + "," + e[2] + "," + e[3] + "]";
  const text = (B, el) => {
    const t = B.slice(B.trim(B.textContent(el) || ""), 0, 200);
    return t === "" ? undefined : t;
  };
  // An element without attributes (B.hasAttributes) has neither an id nor
  // a description: asking costs a look-up per name, so callers leave these
  // two out for it.
  const id = (B, el) => {
    const v = B.elementId(el);
    return typeof v === "string" && v !== "" ? v : undefined;
  };
  const desc = (B, el) =>
    B.attr(el, "aria-label") || B.attr(el, "alt") || B.attr(el, "title") || undefined;
  // What a field holds now, typed or chosen (buttons and boxes have no
  // such value); a password shows only its length, so that no secret
  // reaches the trace.
  const value = (B, el, tag) => {
    const type = tag === "INPUT" ? B.lower(B.String(el.type)) : "";
    if (tag !== "TEXTAREA" && tag !== "SELECT" && (tag !== "INPUT" || noValue[type] === 1)) {
      return undefined;
    }
    const v = B.String(el.value == null ? "" : el.value);
    return type === "password" ? B.repeat("*", v.length) : v;
  };
  const of = (B, el, r) => {
    const a = {};
    if (sized(r)) a.bounds = boundsText(edges(B, r));
    const tag = B.tagName(el);
    const attributed = B.hasAttributes(el);
    const t = text(B, el), v = value(B, el, tag);
    const i = attributed ? id(B, el) : undefined, d = attributed ? desc(B, el) : undefined;
    if (t !== undefined) a.text = t;
    if (i !== undefined) a["resource-id"] = i;
    if (d !== undefined) a["content-desc"] = d;
    a.class = B.lower(tag);
    if (v !== undefined) a.value = v;
    return a;
  };
  return {of, sized, edges, boundsText, text, id, desc, value};
}
