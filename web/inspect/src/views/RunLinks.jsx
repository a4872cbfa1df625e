import { useEffect, useMemo, useState } from 'react';
import { Link } from 'react-router-dom';
import { fetchJson } from '../api.js';
import { hasLinks, runLinks } from '../run_links.js';
import { runPath } from '../route.js';

// The run list, loaded for the run `id` and again whenever runs change (a
// replay or a shrink writing its run while this page is open).
function useRunList(id) {
  const [runs, setRuns] = useState(null);
  useEffect(() => {
    const controller = new AbortController();
    const load = () =>
      fetchJson('/api/runs', controller.signal)
        .then((list) => setRuns(Array.isArray(list) ? list : []))
        .catch(() => {});
    load();
    const events = typeof EventSource === 'function' ? new EventSource('/api/events') : null;
    events?.addEventListener('runs.changed', load);
    return () => {
      events?.close();
      controller.abort();
    };
  }, [id]);
  return runs;
}

function RunRef({ id, known = true }) {
  return known ? <Link className="mono" to={runPath(id)}>{id}</Link> : <span className="mono muted">{id}</span>;
}

function RunRefs({ label, ids }) {
  if (ids.length === 0) return null;
  return (
    <span className="run-links-group">
      {label}{' '}
      {ids.map((r, i) => (
        <span key={r}>
          {i > 0 ? ', ' : null}
          <RunRef id={r} />
        </span>
      ))}
    </span>
  );
}

// What the run was replayed or shrunk from, and its own replays and shrunk
// runs; nothing for a run with no such links.
export function RunLinks({ id }) {
  const runs = useRunList(id);
  const links = useMemo(() => runLinks(id, runs), [id, runs]);
  if (!hasLinks(links)) return null;
  return (
    <nav className="run-links" aria-label="related runs">
      {links.replayOf ? (
        <span className="run-links-group">
          replay of <RunRef {...links.replayOf} />
        </span>
      ) : null}
      {links.shrunkFrom ? (
        <span className="run-links-group">
          shrunk from <RunRef {...links.shrunkFrom} />
        </span>
      ) : null}
      <RunRefs label="replays:" ids={links.replays} />
      <RunRefs label="shrunk runs:" ids={links.shrunk} />
    </nav>
  );
}
