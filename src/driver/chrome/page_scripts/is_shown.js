// Called on an element (Runtime.callFunctionOn): true when it is shown.
function isShown() {
  return Boolean(this.offsetWidth || this.offsetHeight || this.getClientRects().length);
}
