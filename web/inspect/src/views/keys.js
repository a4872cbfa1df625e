// Whether a key press belongs to the page's own controls rather than the global step keys.
const kTypingTags = new Set(['INPUT', 'TEXTAREA', 'SELECT']);
const kArrowOwners = '[role="tablist"],[role="tab"],[role="listbox"],[role="option"],[role="menu"],[role="menubar"],[role="menuitem"],[role="tree"],[role="grid"]';

export function isOwnedByControl(event) {
  if (event.metaKey || event.ctrlKey || event.altKey) return true;
  const target = event.target;
  if (typeof target?.closest !== 'function') return false; // the window or the document itself
  if (kTypingTags.has(target.tagName) || target.isContentEditable) return true;
  return event.key.startsWith('Arrow') && target.closest(kArrowOwners) !== null;
}

// The step number a global key moves to, or null when the key is not one of them.
// `nextStart(n)` and `previousStart(n)` give the next and previous step after and before n
// where some property becomes violated ("." and ","), or null.
export function stepForKey(event, current, count, nextStart, previousStart = () => null) {
  const key = event.key;
  const stride = event.shiftKey ? 10 : 1;
  if (key === 'ArrowLeft' || key === 'ArrowUp' || key === 'k' || key === 'K') return current - stride;
  if (key === 'ArrowRight' || key === 'ArrowDown' || key === 'j' || key === 'J') return current + stride;
  if (key === 'g') return 1;
  if (key === 'G') return count;
  if (key === '.') return nextStart(current) ?? current;
  if (key === ',') return previousStart(current) ?? current;
  return null;
}

// The keys the help overlay ("?") describes, in its order.
export const kKeyHelp = [
  ['→ ↓ j', 'next step'],
  ['← ↑ k', 'previous step'],
  ['Shift + one of those', 'ten steps'],
  ['g / G', 'first / last step'],
  ['.', 'next step where a property becomes violated'],
  [',', 'previous step where a property becomes violated'],
  ['Home / End', 'first / last step (in the step list)'],
  ['?', 'show or hide this help'],
  ['Esc', 'close this help'],
];
