// The hierarchy JSON tree of document.body; `attributes` is
// element_attributes.js.
(attributes) => {
  const walk = (el) => {
    const tag = el.tagName;
    const clickable = el.onclick != null || el.hasAttribute("onclick") || tag === "A" ||
        tag === "BUTTON" || tag === "INPUT" || tag === "SELECT" || el.getAttribute("role") === "button";
    return {
      attributes: attributes(el),
      children: Array.from(el.children, walk),
      clickable: clickable ? true : null,
      enabled: el.disabled ? null : true,
      focused: el === document.activeElement ? true : null,
      checked: el.checked === true ? true : null,
      selected: el.selected === true ? true : null,
    };
  };
  return walk(document.body);
}
