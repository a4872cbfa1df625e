import { useEffect, useState } from 'react';
import { Link } from 'react-router-dom';
import { fetchJson, openEvents } from '../api.js';
import { formatDuration, formatStartedAt } from '../format.js';
import { throttled } from '../live.js';
import { violatedPropertiesText } from '../outcome.js';
import { runPath } from '../route.js';
import { RunState } from './RunState.jsx';
import { RunTroubles } from './RunTroubles.jsx';
import { ThemeButton } from './ThemeButton.jsx';

// Runs being written change the list often (every step); it is loaded at most this often
// for them.
const kLiveReloadMillis = 1000;

// The run list, reloaded on every "runs.changed" event while the view is open, and at most
// once a second while runs are written to ("run.changed"), so that step counts and states
// follow. Answers that arrive after a newer request was sent are dropped, so a slow reload
// cannot undo a fast one.
function useRuns() {
  const [state, setState] = useState({ runs: null, error: null });
  useEffect(() => {
    let latest = 0;
    const controllers = new Set();
    const load = async () => {
      const seq = ++latest;
      const controller = new AbortController();
      controllers.add(controller);
      try {
        const runs = await fetchJson('/api/runs', controller.signal);
        if (seq === latest) setState({ runs: Array.isArray(runs) ? runs : [], error: null });
      } catch (err) {
        if (seq === latest && !controller.signal.aborted) setState({ runs: null, error: err.message });
      } finally {
        controllers.delete(controller);
      }
    };
    load();
    const events = openEvents();
    const live = throttled(load, kLiveReloadMillis);
    events?.addEventListener('runs.changed', load);
    events?.addEventListener('run.changed', live);
    return () => {
      live.cancel();
      events?.close();
      for (const c of controllers) c.abort();
      latest = -1;
    };
  }, []);
  return state;
}

// The number of distinct violated properties beside the violation count, naming them in
// its tooltip.
function ViolatedProperties({ run }) {
  const text = violatedPropertiesText(run);
  if (!text) return null;
  return (
    <span className="violated-properties muted" title={run.violated_properties.join(', ')}>
      {' '}
      {text}
    </span>
  );
}

function RunRow({ run }) {
  return (
    <tr>
      <td>
        {/* without its meta.json a run has no start time to show: its name stands in */}
        <Link to={runPath(run.id)}>{run.meta_error ? run.id : formatStartedAt(run.started_at)}</Link>
      </td>
      <td className="mono">{run.spec_path}</td>
      <td className="mono">{run.seed}</td>
      <td>{run.platform}</td>
      <td className="mono">{formatDuration(run.duration_millis)}</td>
      <td className="mono">{run.step_count}</td>
      <td className="violations-cell">
        {run.violation_count > 0 ? <span className="chip chip-violation">{run.violation_count}</span> : '0'}
        <ViolatedProperties run={run} />
      </td>
      <td className="state-cell">
        <RunState run={run} />
        <RunTroubles run={run} inline />
      </td>
    </tr>
  );
}

function RunsBody({ runs, error }) {
  if (error !== null) return <p className="notice error">failed to load runs: {error}</p>;
  if (runs === null) return <p className="notice">loading runs...</p>;
  if (runs.length === 0) return <p className="notice">no runs yet. run `marrowtide test` to produce some.</p>;
  return (
    <table className="runs">
      <thead>
        <tr>
          {['started', 'spec', 'seed', 'platform', 'duration', 'steps', 'violations', ''].map((h, i) => (
            <th key={i}>{h}</th>
          ))}
        </tr>
      </thead>
      <tbody>
        {runs.map((run) => (
          <RunRow key={run.id} run={run} />
        ))}
      </tbody>
    </table>
  );
}

export function RunsList({ theme, onToggleTheme }) {
  const state = useRuns();
  return (
    <div className="runs-page">
      <header className="toolbar">
        <strong>marrowtide inspect</strong>
        <span className="spacer" />
        <ThemeButton theme={theme} onToggle={onToggleTheme} />
      </header>
      <main className="runs-main">
        <RunsBody {...state} />
      </main>
    </div>
  );
}
