// Dispatches pointerdown, floor(ms / 16) (at least 1) pointermoves and
// pointerup on the element at (fx, fy); nothing when there is none.
(fx, fy, tx, ty, ms) => {
  const el = document.elementFromPoint(fx, fy);
  if (!el) return;
  const steps = Math.max(1, Math.floor(ms / 16));
  const dx = (tx - fx) / steps, dy = (ty - fy) / steps;
  const fire = (type, x, y) =>
      el.dispatchEvent(new PointerEvent(type, {bubbles: true, clientX: x, clientY: y}));
  fire("pointerdown", fx, fy);
  for (let i = 1; i <= steps; i++) fire("pointermove", fx + dx * i, fy + dy * i);
  fire("pointerup", tx, ty);
}
