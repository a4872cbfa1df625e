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
(B) => {
  if (!B.MutationObserver || !B.observe || !B.takeRecords || !B.recordTarget || !B.weakGet) {
    return null;
  }
  // Past this many changes waiting, every text is forgotten instead.
  const kMaxWaiting = 10000;
  let texts = new B.WeakMap();
  let waiting = [], count = 0;
  const forgetAll = () => {
    texts = new B.WeakMap();
    waiting = [];
    count = 0;
  };
  const observer = new B.MutationObserver((records) => {
    count += records.length;
    if (count > kMaxWaiting) forgetAll();
    else waiting[waiting.length] = records;
  });
  B.observe(observer, document, {subtree: true, childList: true, characterData: true});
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
