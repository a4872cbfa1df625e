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
export function stepForKey(event, current, count, nextViolation) {
  const key = event.key;
  const stride = event.shiftKey ? 10 : 1;
  if (key === 'ArrowLeft' || key === 'k' || key === 'K') return current - stride;
  if (key === 'ArrowRight' || key === 'j' || key === 'J') return current + stride;
  if (key === 'g') return 1;
  if (key === 'G') return count;
  if (key === '.') return nextViolation(current) ?? current;
  return null;
}
