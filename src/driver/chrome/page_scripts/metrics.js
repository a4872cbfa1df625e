// {heap, totalMem} from performance.memory, 0 when missing.
() => {
  const m = performance.memory || {};
  return {heap: m.usedJSHeapSize || 0, totalMem: m.totalJSHeapSize || 0};
}
