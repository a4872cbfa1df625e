import { useId, useMemo, useState } from 'react';
import { screenshotUrl, screenshotName } from '../api.js';
import { propertyRows } from '../model.js';
import { renderResidual } from '../residual.js';
import { compareSnapshots, flattenSnapshots } from '../snapshots.js';
import { explanationAt } from '../explain.js';
import { Explanation } from './Explanation.jsx';
import { Screenshot } from './Screenshot.jsx';
import { Tabs } from './Tabs.jsx';

function SnapshotsTab({ record, compareWith }) {
  const rows = useMemo(() => {
    const current = flattenSnapshots(record?.snapshots);
    return compareSnapshots(current, compareWith ? flattenSnapshots(compareWith.snapshots) : null);
  }, [record, compareWith]);
  if (record === null) return <p className="notice muted">step could not be loaded</p>;
  if (rows.length === 0) return <p className="notice muted">no snapshots</p>;
  return (
    <table className="snapshots">
      <tbody>
        {rows.map((row) => (
          <tr key={row.path} className={row.changed ? 'changed' : undefined} title={row.changed ? `was: ${row.was}` : undefined}>
            <td className="mono snapshot-path">
              {row.changed ? <span className="change-mark" aria-label="changed">●</span> : null}
              {row.path}
            </td>
            <td className="mono snapshot-value">{row.value}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

// Why a violated property failed: the explanation this step's line holds, or, at a later
// step (the explanation is written where it first failed), a link to that step.
function Why({ row, record, index, firstOf, onJump }) {
  if (row.status !== 'violated') return null;
  const explanation = explanationAt(record, row.name);
  if (explanation !== undefined) return <Explanation explanation={explanation} onJumpToIndex={onJump} />;
  const first = firstOf?.get(row.name);
  if (first === undefined || first === index) return null;
  return (
    <button type="button" className="link-button first-violation-link" onClick={() => onJump(first)}>
      first violated at step {first}
    </button>
  );
}

function PropertyList({ rows, empty, why }) {
  if (rows.length === 0) return <p className="notice muted">{empty}</p>;
  return (
    <ul className="properties">
      {rows.map((row) => (
        <li key={row.name}>
          <div className="property-head">
            <span className={`badge badge-${row.status}`}>{row.status}</span>{' '}
            <span className="mono">{row.name}</span>
          </div>
          <Why row={row} {...why} />
          {row.residual !== undefined ? (
            <details className="residual">
              <summary>residual</summary>
              <code>{renderResidual(row.residual)}</code>
            </details>
          ) : null}
        </li>
      ))}
    </ul>
  );
}

function PropertiesTab({ rows, firstViolation, onJump, why }) {
  return (
    <div>
      <button type="button" className="jump" disabled={firstViolation === null} onClick={() => onJump(firstViolation)}>
        jump to first violation
      </button>
      <PropertyList rows={rows} empty="no properties" why={why} />
    </div>
  );
}

// One of the two state panels: the screenshot, snapshots, properties and violations of the
// state before a step's action (after=false) or after it. `record` is the step record whose
// state is shown (undefined while loading, null when it could not be loaded).
// A step without an action has no picture after it, so none is requested (`noPicture`).
// `firstOf` maps each violated property to the index of its first violating step, and
// `stateIndex` is the index of the step whose state this is (the next one, after an action).
export function StatePanel({ title, after, noPicture, runId, index, stateIndex, action, record, compareWith, loading, names, firstViolation, firstOf, onJump, retry }) {
  const [tab, setTab] = useState('screenshot');
  const idPrefix = `panel${useId().replace(/[^a-zA-Z0-9]/g, '')}`;
  const rows = useMemo(() => propertyRows(names, record), [names, record]);
  const violated = rows.filter((r) => r.status === 'violated');
  const why = { record, index: stateIndex ?? index, firstOf, onJump };
  const tabs = [
    { id: 'screenshot', label: 'Screenshot' },
    { id: 'snapshots', label: 'Snapshots' },
    { id: 'properties', label: 'Properties' },
    { id: 'violations', label: 'Violations', badge: violated.length },
  ];
  let body;
  if (tab === 'screenshot' && noPicture) {
    body = <p className="notice muted">no screenshot</p>;
  } else if (tab === 'screenshot') {
    const src = screenshotUrl(runId, index, after);
    body = <Screenshot key={src} src={src} action={after ? undefined : action} alt={screenshotName(index, after)} retry={retry} />;
  } else if (loading) {
    body = <p className="notice muted">loading step...</p>;
  } else if (tab === 'snapshots') {
    body = <SnapshotsTab record={record} compareWith={compareWith} />;
  } else if (tab === 'properties') {
    body = <PropertiesTab rows={rows} firstViolation={firstViolation} onJump={onJump} why={why} />;
  } else {
    body = <PropertyList rows={violated} empty="no violations" why={why} />;
  }
  return (
    <section className="panel state-panel" aria-label={title}>
      <h2 className="panel-title">{title}</h2>
      <Tabs label={title} tabs={tabs} selected={tab} onSelect={setTab} idPrefix={idPrefix} />
      <div className="tab-body" role="tabpanel" id={`${idPrefix}-panel`} aria-labelledby={`${idPrefix}-tab-${tab}`}>
        {body}
      </div>
    </section>
  );
}
