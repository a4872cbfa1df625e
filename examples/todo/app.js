// A small todo list with three planted bugs for the fuzzer to find:
//  1. Removing a finished item decrements the "items left" counter anyway,
//     so the counter drifts away from the list.
//  2. Finishing an item while the "Active" filter is on leaves it on screen:
//     the list is not re-filtered after a toggle.
//  3. Adding an item whose text is only a tag ("#") throws while parsing tags.
(function () {
  'use strict';

  const todos = [];
  let nextId = 1;
  let filter = 'all';
  let left = 0; // cached count of unfinished items, kept up to date by hand
  let visibleIds = [];

  const $ = (id) => document.getElementById(id);
  const list = $('list');

  function parseTags(text) {
    // "buy milk #shop #today" -> ["shop", "today"]
    const tags = [];
    for (const word of text.split(/\s+/)) {
      if (word.startsWith('#')) {
        tags.push(word.match(/^#(\w+)/)[1].toLowerCase()); // bug 3: "#" alone has no match
      }
    }
    return tags;
  }

  function add(text) {
    text = text.trim();
    if (text === '') return;
    todos.push({ id: nextId++, text, done: false, tags: parseTags(text) });
    left++;
    render();
  }

  function toggle(id) {
    const t = todos.find((x) => x.id === id);
    if (!t) return;
    t.done = !t.done;
    left += t.done ? -1 : 1;
    // bug 2: only the one row is updated, the filter is not applied again
    const row = list.querySelector(`li[data-id="${id}"]`);
    if (row) {
      row.classList.toggle('done', t.done);
      row.querySelector('input').checked = t.done;
    }
    renderFooter();
  }

  function remove(id) {
    const i = todos.findIndex((x) => x.id === id);
    if (i < 0) return;
    todos.splice(i, 1);
    left--; // bug 1: should only count unfinished items
    render();
  }

  function clearDone() {
    for (let i = todos.length - 1; i >= 0; i--) {
      if (todos[i].done) todos.splice(i, 1);
    }
    render();
  }

  function shown(t) {
    return filter === 'all' || (filter === 'active' ? !t.done : t.done);
  }

  function render() {
    list.textContent = '';
    visibleIds = [];
    for (const t of todos.filter(shown)) {
      visibleIds.push(t.id);
      const li = document.createElement('li');
      li.dataset.id = String(t.id);
      li.className = t.done ? 'done' : '';
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.id = `toggle-${t.id}`;
      box.checked = t.done;
      box.setAttribute('aria-label', `Toggle ${t.text}`);
      box.addEventListener('change', () => toggle(t.id));
      const span = document.createElement('span');
      span.className = 'text';
      span.textContent = t.text;
      const del = document.createElement('button');
      del.className = 'remove';
      del.id = `remove-${t.id}`;
      del.textContent = '×';
      del.setAttribute('aria-label', `Remove ${t.text}`);
      del.addEventListener('click', () => remove(t.id));
      li.append(box, span, del);
      list.append(li);
    }
    renderFooter();
  }

  function renderFooter() {
    $('count').textContent = String(left);
    for (const b of document.querySelectorAll('.filter')) {
      b.classList.toggle('selected', b.dataset.filter === filter);
    }
  }

  $('new-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const input = $('new-todo');
    const text = input.value;
    input.value = '';
    add(text);
  });
  for (const b of document.querySelectorAll('.filter')) {
    b.addEventListener('click', () => {
      filter = b.dataset.filter;
      render();
    });
  }
  $('clear-done').addEventListener('click', clearDone);

  // State published to marrowtide at every step (absent outside a test run).
  const mt = globalThis.marrowtide;
  if (mt && typeof mt.snapshot === 'function') {
    mt.snapshot('screen', () => `todos/${filter}`);
    mt.snapshot('todos', () => todos.map((t) => ({ id: t.id, text: t.text, done: t.done })));
    mt.snapshot('visible', () => visibleIds.slice());
    mt.snapshot('counter', () => Number($('count').textContent));
    mt.snapshot('filter', () => filter);
    mt.snapshot('draft', () => $('new-todo').value);
  }

  render();
})();
