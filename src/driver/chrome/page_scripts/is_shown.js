// Called on an element (Runtime.callFunctionOn): true when it is shown.
function isShown() {
  const B = globalThis.__marrowtideBuiltins;
  const rects = B ? B.clientRects(this) : this.getClientRects();
  return Boolean(this.offsetWidth || this.offsetHeight || rects.length);
}
