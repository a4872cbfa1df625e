// Puts the caret after the content of the focused field, or selects the
// content when `replace`. Value: what it did ("end", "all"), or "none" when
// nothing editable has the focus. `B` is the page's built-ins (agent
// builtins.js); the prototypes are looked up here since the agent keeps no
// selection methods.
(B, replace) => {
  const el = document.activeElement;
  if (!el || el === document.body) return "none";
  const tag = el.tagName;
  if (tag === "INPUT" || tag === "TEXTAREA") {
    const proto = tag === "INPUT" ? HTMLInputElement.prototype : HTMLTextAreaElement.prototype;
    const n = String(el.value).length;
    try {
      proto.setSelectionRange.call(el, replace ? 0 : n, n);
    } catch (e) {
      // number, email and the like keep no selection range.
      if (!replace) return "none";
      proto.select.call(el);
    }
    return replace ? "all" : "end";
  }
  if (!el.isContentEditable) return "none";
  const range = document.createRange();
  range.selectNodeContents(el);
  if (!replace) range.collapse(false);
  const sel = document.getSelection();
  sel.removeAllRanges();
  sel.addRange(range);
  return replace ? "all" : "end";
}
