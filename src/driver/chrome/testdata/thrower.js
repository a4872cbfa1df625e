// An external script: on a file:// page the window's error events see only
// "Script error." for what it throws.
function explode() {
  return null.prop;
}
window.failMore = () => {
  setTimeout(() => { throw 'plain text'; }, 0);
  Promise.reject(42);
  setTimeout(() => { window.failed = true; }, 10);  // after all of the above
};
explode();
