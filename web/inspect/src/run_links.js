// Links between a run and the runs made from it: replays (meta.json key
// replay_of) and shrunk runs (shrunk_from). Both keys hold the original's
// run directory as the command was given it ("runs/20260101-120000"); the
// original's run id is that path's last part.

// The run id a recorded directory path names, or null for none.
export function runIdOfPath(path) {
  if (typeof path !== 'string') return null;
  const parts = path.split(/[\\/]+/).filter((p) => p !== '' && p !== '.');
  const last = parts.length > 0 ? parts[parts.length - 1] : '';
  return last === '' || last === '..' ? null : last;
}

// For the run `id`, given the run list: what it was made from and what was
// made from it. An origin is { id, known } (known: listed here, so it can
// be linked); replays and shrunk are ids of listed runs, oldest first.
export function runLinks(id, runs) {
  const list = Array.isArray(runs) ? runs : [];
  const self = list.find((r) => r.id === id) ?? null;
  const ids = new Set(list.map((r) => r.id));
  const origin = (path) => {
    const from = runIdOfPath(path);
    return from === null ? null : { id: from, known: ids.has(from) };
  };
  const madeFrom = (key) =>
    list
      .filter((r) => r.id !== id && runIdOfPath(r[key]) === id)
      .map((r) => r.id)
      .sort();
  return {
    replayOf: origin(self?.replay_of),
    shrunkFrom: origin(self?.shrunk_from),
    replays: madeFrom('replay_of'),
    shrunk: madeFrom('shrunk_from'),
  };
}

// True when there is any link to show.
export function hasLinks(links) {
  return links.replayOf !== null || links.shrunkFrom !== null || links.replays.length > 0 || links.shrunk.length > 0;
}
