/*
 * Supplies the JavaScript that the driver evaluates in the page, some as fixed texts and some
 * filled in by fmt::format. The hierarchy and selector scripts paste the same attribute function
 * into their own body, so a change to it alters both what is reported and what a selector matches.
 * Numbers go into a script as they are, while strings pass through JsString first. Only the format
 * templates double their braces.
 */
#include "driver/chrome/scripts.h"

#include <fmt/format.h>

#include "base/json.h"

namespace marrowtide::driver::chrome {
namespace {

// The attributes of one element as the hierarchy reports them; shared by
// the hierarchy and the selector scripts so both judge an element alike.
constexpr std::string_view kAttributesFunction = R"JS(
  const mtAttributes = (el) => {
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
  };
)JS";

// The result carries its own quotes, so a template places it bare. A quote or backslash in the
// text comes out escaped and cannot end the literal.
std::string JsString(std::string_view s) {
  std::string out;
  AppendJsonString(out, s);
  return out;
}

}  // namespace

const std::string& HierarchyScript() {
  // Formatted on the first call and then kept, so the returned reference stays valid. State flags
  // are true or null, not false: a disabled button has enabled null.
  static const std::string script = fmt::format(R"JS((() => {{{}
  const walk = (el) => {{
    const tag = el.tagName;
    const clickable = el.onclick != null || el.hasAttribute("onclick") || tag === "A" ||
        tag === "BUTTON" || tag === "INPUT" || tag === "SELECT" || el.getAttribute("role") === "button";
    return {{
      attributes: mtAttributes(el),
      children: Array.from(el.children, walk),
      clickable: clickable ? true : null,
      enabled: el.disabled ? null : true,
      focused: el === document.activeElement ? true : null,
      checked: el.checked === true ? true : null,
      selected: el.selected === true ? true : null,
    }};
  }};
  return walk(document.body);
}})())JS",
                                                kAttributesFunction);
  return script;
}

const std::string_view kMetricsScript = R"JS((() => {
  const m = performance.memory || {};
  return {heap: m.usedJSHeapSize || 0, totalMem: m.totalJSHeapSize || 0};
})())JS";

const std::string_view kClearStorageScript =
    R"JS(if (location.href !== "about:blank") { localStorage.clear(); sessionStorage.clear(); })JS";

// This has to be a `function`: an arrow function would ignore the `this` that the call binds.
const std::string_view kVisibleFunction = R"JS(function() {
  return Boolean(this.offsetWidth || this.offsetHeight || this.getClientRects().length);
})JS";

// The time only sets the number of moves, which the loop sends without pausing: 500 ms gives 31,
// so a 310 pixel swipe advances 10 a move. Every event goes to the element found at the start,
// even after the point has left it.
std::string SwipeScript(int from_x, int from_y, int to_x, int to_y, long long millis) {
  return fmt::format(R"JS((() => {{
  const fx = {}, fy = {}, tx = {}, ty = {}, ms = {};
  const el = document.elementFromPoint(fx, fy);
  if (!el) return;
  const steps = Math.max(1, Math.floor(ms / 16));
  const dx = (tx - fx) / steps, dy = (ty - fy) / steps;
  const fire = (type, x, y) =>
      el.dispatchEvent(new PointerEvent(type, {{bubbles: true, clientX: x, clientY: y}}));
  fire("pointerdown", fx, fy);
  for (let i = 1; i <= steps; i++) fire("pointermove", fx + dx * i, fy + dy * i);
  fire("pointerup", tx, ty);
}})())JS",
                     from_x, from_y, to_x, to_y, millis);
}

// Text is compared after trimming and cutting to 200 characters, so a longer value matches no
// text. textContent includes descendants, so a wrapper holding just the wanted text is reached
// before the inner element. The id `login` also matches `app:id/login`. Edges are rounded before
// halving: 10.4 and 21.2 become 10 and 21, and the centre 15.5 is cut to 15.
std::string SelectorScript(std::string_view kind, std::string_view value) {
  return fmt::format(R"JS(((kind, value) => {{{}
  const matches = (a) => {{
    const id = a["resource-id"] || "", text = a.text || "", desc = a["content-desc"] || "";
    switch (kind) {{
      case "id": return id === value || id.endsWith(":id/" + value);
      case "text": return text === value;
      case "desc": return desc === value;
      case "descPrefix": return desc.startsWith(value);
    }}
    return false;
  }};
  if (!document.body) return null;
  for (const el of [document.body, ...document.body.querySelectorAll("*")]) {{
    if (!matches(mtAttributes(el))) continue;
    let r = el.getBoundingClientRect();
    if (r.width <= 0 && r.height <= 0) continue;
    if (r.bottom <= 0 || r.right <= 0 || r.top >= innerHeight || r.left >= innerWidth) {{
      el.scrollIntoView({{block: "center", inline: "center"}});
      r = el.getBoundingClientRect();
    }}
    const l = Math.round(r.left), t = Math.round(r.top);
    const rr = Math.round(r.right), b = Math.round(r.bottom);
    return {{x: Math.trunc((l + rr) / 2), y: Math.trunc((t + b) / 2)}};
  }}
  return null;
}})({}, {}))JS",
                     kAttributesFunction, JsString(kind), JsString(value));
}

}  // namespace marrowtide::driver::chrome
