// What the server could not read of a run: trace lines it skipped and a meta.json it could
// not decode. Each is one short text for the run page and the list; none when all was read.
export function runTroubles(run) {
  const troubles = [];
  const lines = Number(run?.unreadable_lines ?? 0);
  if (Number.isFinite(lines) && lines > 0) {
    const first = Number(run.first_unreadable_line ?? 0);
    troubles.push({
      kind: 'lines',
      text: `${lines} unreadable ${lines === 1 ? 'line' : 'lines'}`,
      detail: first > 0 ? `trace.jsonl: the first one is line ${first}` : 'trace.jsonl',
    });
  }
  if (typeof run?.meta_error === 'string' && run.meta_error !== '') {
    troubles.push({ kind: 'meta', text: 'unreadable meta.json', detail: run.meta_error });
  }
  return troubles;
}
