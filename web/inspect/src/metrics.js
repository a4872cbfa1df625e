// Geometry of the metrics lanes: where each step sits and how values scale.

// x of each of `count` steps in [0, width]: spread evenly, a single step in the middle.
export function stepX(i, count, width) {
  return count <= 1 ? width / 2 : (i * width) / (count - 1);
}

// Nearest step to an x position.
export function stepAtX(x, count, width) {
  if (count <= 1) return 0;
  return Math.min(count - 1, Math.max(0, Math.round((x / width) * (count - 1))));
}

export function laneScales(samples) {
  let heap = 0;
  let cpu = 0;
  for (const s of samples) {
    if (!s.metrics) continue;
    heap = Math.max(heap, s.metrics.heap_bytes ?? 0);
    cpu = Math.max(cpu, s.metrics.cpu_percent ?? 0);
  }
  return { heap, cpu: Math.max(100, cpu) };
}

// SVG path data for one lane: moves where a step has no metrics, so the line breaks there.
export function lanePath(samples, valueOf, scale, width, height) {
  const parts = [];
  let drawing = false;
  samples.forEach((s, i) => {
    if (!s.metrics) {
      drawing = false;
      return;
    }
    const v = Math.max(0, valueOf(s.metrics));
    const x = stepX(i, samples.length, width);
    const y = height - (scale > 0 ? (v / scale) * height : 0);
    parts.push(`${drawing ? 'L' : 'M'}${x.toFixed(1)},${y.toFixed(1)}`);
    drawing = true;
  });
  return parts.join('');
}

// Positions of up to five axis labels spread over the steps.
export function axisPositions(count) {
  const labels = Math.min(5, count);
  if (labels <= 1) return labels === 1 ? [0] : [];
  const out = [];
  for (let k = 0; k < labels; k++) out.push(Math.round((k * (count - 1)) / (labels - 1)));
  return out;
}
