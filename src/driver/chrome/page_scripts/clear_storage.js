// Wipes the page's storage. A fresh tab still showing about:blank has no
// storage to clear (and throws when asked to), so it is left alone.
() => {
  if (location.href !== "about:blank") { localStorage.clear(); sessionStorage.clear(); }
}
