// The elements' texts as the hierarchy's walk read them, kept from one
// capture to the next until the document changes below them. An element's
// text is its descendants' character data alone (no style or layout reaches
// it), so only a mutation below it can change it: a change of character
// data or of the children forgets the texts of the node changed and of all
// its ancestors, and a node put in forgets its own subtree too (it may have
// changed while out of the document, where nothing watched it). Reading
// the texts is about a seventh of a big page's walk; looking them up costs
// far less.
//
// Given the built-ins `B`, returns {update, text}, or null without what
// it needs. `update()` takes in the document's changes since the last
// call; `text(el, read)` is the element's text, read by `read(el)` when
// none is kept (undefined when it has none, as the hierarchy's).
//
// Watching costs the page about half a microsecond a change. Past
// kMaxWaiting changes between two captures, every text is forgotten and
// the watch stops until the next capture, which starts afresh: a page that
// changes its document that much pays at most that much for it a step, and
// reads its texts as it would without them kept.
(B) => {
  if (!B.MutationObserver || !B.observe || !B.takeRecords || !B.disconnect ||
      !B.recordTarget || !B.weakGet) {
    return null;
  }
  const kMaxWaiting = 2000;
  const options = {subtree: true, childList: true, characterData: true};
  let texts = new B.WeakMap();
  let waiting = [], count = 0, watching = true;
  const forgetAll = () => {
    texts = new B.WeakMap();
    waiting = [];
    count = 0;
  };
  const observer = new B.MutationObserver((records) => {
    count += records.length;
    if (count <= kMaxWaiting) {
      waiting[waiting.length] = records;
      return;
    }
    B.disconnect(observer);
    watching = false;
    forgetAll();
  });
  B.observe(observer, document, options);
  // `done`: the nodes forgotten in this update, with all their ancestors;
  // a page that changes one text many times walks up from it once.
  const forgetUp = (node, done) => {
    for (let n = node; n && !B.mapHas(done, n); n = B.parentNode(n)) {
      B.mapSet(done, n, true);
      B.weakDelete(texts, n);
    }
  };
  const forgetBelow = (node) => {
    if (B.nodeType(node) !== 1) return;
    B.weakDelete(texts, node);
    const all = B.querySelectorAll(node, "*");
    for (let i = 0; i < all.length; i++) B.weakDelete(texts, all[i]);
  };
  const take = (records, done) => {
    for (let i = 0; i < records.length; i++) {
      const r = records[i];
      forgetUp(B.recordTarget(r), done);
      if (B.recordType(r) !== "childList") continue;
      const added = B.recordAdded(r);
      for (let j = 0; j < added.length; j++) forgetBelow(added[j]);
    }
  };
  const update = () => {
    if (!watching) {
      // Texts read while nothing watched (a walk's later slices) are not
      // kept past it.
      forgetAll();
      B.observe(observer, document, options);
      watching = true;
      return;
    }
    const batches = waiting;
    waiting = [];
    count = 0;
    const done = new B.Map();
    for (let i = 0; i < batches.length; i++) take(batches[i], done);
    take(B.takeRecords(observer), done);
  };
  // null stands for no text, which undefined cannot (it is what a miss gives).
  const text = (el, read) => {
    const kept = B.weakGet(texts, el);
    if (kept !== undefined) return kept === null ? undefined : kept;
    const t = read(el);
    B.weakSet(texts, el, t === undefined ? null : t);
    return t;
  };
  return {update, text};
}
