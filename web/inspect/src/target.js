// Which element of a step's UI hierarchy an action went to, and the readable label of the
// action that names it: tap "Add" (#add), type "buy milk" into #new-todo.
//
// The hierarchy is the trace's form: { elements: [{ resourceId, text, description, class,
// clickable, bounds: { left, top, right, bottom } }, ...] } in pre-order (a node before its
// children), so among the elements that contain a point the last one is the innermost.

const kMaxNameLength = 40;
const kSelector = /^(id|text|desc|descPrefix):(.*)$/s;

function elementsOf(hierarchy) {
  return Array.isArray(hierarchy?.elements) ? hierarchy.elements.filter((e) => e && typeof e === 'object') : [];
}

// Whether an element matches a selector of the hierarchy grammar; other kinds match nothing.
export function matchesSelector(el, selector) {
  const m = kSelector.exec(selector ?? '');
  if (!m) return false;
  const [, kind, value] = m;
  const id = el.resourceId ?? '';
  switch (kind) {
    case 'id':
      return id === value || id.endsWith(`:id/${value}`);
    case 'text':
      return (el.text ?? '') === value;
    case 'desc':
      return (el.description ?? '') === value;
    default:
      return (el.description ?? '').startsWith(value);
  }
}

function sameBounds(el, r) {
  const b = el.bounds;
  return b && b.left === r.x && b.top === r.y && b.right - b.left === r.width && b.bottom - b.top === r.height;
}

function contains(el, p) {
  const b = el.bounds;
  return b && p.x >= b.left && p.x < b.right && p.y >= b.top && p.y < b.bottom;
}

function tapPoint(action) {
  if (action.tap_point) return action.tap_point;
  if (action.x || action.y) return { x: action.x ?? 0, y: action.y ?? 0 };
  return null;
}

// The element an action was aimed at, or null: the element with the bounds the selector
// resolved to (the selector's own match first), else the selector's first match, else the
// innermost clickable element at the tapped point (any element there when none is clickable).
export function findTarget(action, hierarchy) {
  if (!action) return null;
  const elements = elementsOf(hierarchy);
  if (elements.length === 0) return null;
  const selector = action.selector ?? '';
  if (action.resolved_bounds) {
    const boxed = elements.filter((el) => sameBounds(el, action.resolved_bounds));
    const found = boxed.find((el) => matchesSelector(el, selector)) ?? boxed.find((el) => el.clickable) ?? boxed[0];
    if (found) return found;
  }
  if (selector) {
    const found = elements.find((el) => matchesSelector(el, selector));
    if (found) return found;
  }
  const point = tapPoint(action);
  if (!point) return null;
  const under = elements.filter((el) => contains(el, point));
  return under.findLast((el) => el.clickable) ?? under.at(-1) ?? null;
}

function cut(text) {
  const clean = text.replace(/\s+/g, ' ').trim();
  return clean.length > kMaxNameLength ? `${clean.slice(0, kMaxNameLength - 1)}…` : clean;
}

const hasWord = (text) => /[\p{L}\p{N}]/u.test(text);

// How an element reads: its text (its description instead when the text has no letter or
// digit, as on an icon button), quoted, then its id: "Add" (#add), "Remove milk", #save.
// Empty when it has none of them.
export function elementName(el) {
  if (!el) return '';
  const text = (el.text ?? '').trim();
  const desc = (el.description ?? '').trim();
  const words = hasWord(text) || !desc ? text : desc;
  const id = (el.resourceId ?? '').replace(/^.*:id\//, '');
  const parts = [];
  if (words) parts.push(JSON.stringify(cut(words)));
  if (id) parts.push(parts.length ? `(#${id})` : `#${id}`);
  return parts.join(' ');
}

// The element name of an action's target, or '' when the hierarchy does not name it.
export function targetName(action, hierarchy) {
  return elementName(findTarget(action, hierarchy));
}

// Where the action went when no element names it: its selector, else its point.
function fallbackWhere(action) {
  if (action.selector) return action.selector;
  const p = tapPoint(action);
  return p ? `(${p.x},${p.y})` : '';
}

function join(...parts) {
  return parts.filter((p) => p).join(' ');
}

function swipeDirection(a) {
  const dx = (a.to_x ?? 0) - (a.from_x ?? 0);
  const dy = (a.to_y ?? 0) - (a.from_y ?? 0);
  if (Math.abs(dy) < Math.abs(dx)) return dx < 0 ? 'left' : 'right';
  return dy < 0 ? 'up' : 'down';
}

// The readable label of a step's action with its target named from that step's hierarchy:
// tap "Add" (#add), type "milk" into #new-todo, swipe up, press enter, wait 500ms; "no action"
// for a step without one.
export function actionLabel(action, hierarchy) {
  if (!action) return 'no action';
  const where = targetName(action, hierarchy) || fallbackWhere(action);
  switch (action.kind) {
    case 'Tap':
      return join('tap', where);
    case 'InputText':
      return join('type', JSON.stringify(action.text ?? ''), where ? `into ${where}` : '');
    case 'Swipe':
      return join('swipe', swipeDirection(action));
    case 'PressKey':
      return join('press', action.key);
    case 'Wait':
      return join('wait', action.duration_millis > 0 ? `${action.duration_millis}ms` : '');
    default:
      return join(action.kind ?? 'action', where);
  }
}
