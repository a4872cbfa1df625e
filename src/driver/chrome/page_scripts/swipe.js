// Dispatches pointerdown, floor(ms / 16) (at least 1) pointermoves and
// pointerup on the element at (fx, fy); nothing when there is none. `B` is
// the page's built-ins (agent builtins.js).
(B, fx, fy, tx, ty, ms) => {
  const el = B.elementFromPoint(document, fx, fy);
  if (!el) return;
  const steps = B.max(1, B.floor(ms / 16));
  const dx = (tx - fx) / steps, dy = (ty - fy) / steps;
  const fire = (type, x, y) =>
      B.dispatchEvent(el, new B.PointerEvent(type, {bubbles: true, clientX: x, clientY: y}));
  fire("pointerdown", fx, fy);
  for (let i = 1; i <= steps; i++) fire("pointermove", fx + dx * i, fy + dy * i);
  fire("pointerup", tx, ty);
}
