import { useId, useMemo, useState } from 'react';
import { screenshotUrl, screenshotName } from '../api.js';
import { propertyRows } from '../model.js';
import { renderResidual } from '../residual.js';
import { compareSnapshots, flattenSnapshots } from '../snapshots.js';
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

function PropertyList({ rows, empty }) {
  if (rows.length === 0) return <p className="notice muted">{empty}</p>;
  return (
    <ul className="properties">
      {rows.map((row) => (
        <li key={row.name}>
          <div className="property-head">
            <span className={`badge badge-${row.status}`}>{row.status}</span>{' '}
            <span className="mono">{row.name}</span>
          </div>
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

function PropertiesTab({ rows, firstViolation, onJump }) {
  return (
    <div>
      <button type="button" className="jump" disabled={firstViolation === null} onClick={() => onJump(firstViolation)}>
        jump to first violation
      </button>
      <PropertyList rows={rows} empty="no properties" />
    </div>
  );
}

// One of the two state panels: the screenshot, snapshots, properties and violations of the
// state before a step's action (after=false) or after it. `record` is the step record whose
// state is shown (undefined while loading, null when it could not be loaded).
// A step without an action has no picture after it, so none is requested (`noPicture`).
export function StatePanel({ title, after, noPicture, runId, index, action, record, compareWith, loading, names, firstViolation, onJump }) {
  const [tab, setTab] = useState('screenshot');
  const idPrefix = `panel${useId().replace(/[^a-zA-Z0-9]/g, '')}`;
  const rows = useMemo(() => propertyRows(names, record), [names, record]);
  const violated = rows.filter((r) => r.status === 'violated');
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
    body = <Screenshot key={src} src={src} action={after ? undefined : action} alt={screenshotName(index, after)} />;
  } else if (loading) {
    body = <p className="notice muted">loading step...</p>;
  } else if (tab === 'snapshots') {
    body = <SnapshotsTab record={record} compareWith={compareWith} />;
  } else if (tab === 'properties') {
    body = <PropertiesTab rows={rows} firstViolation={firstViolation} onJump={onJump} />;
  } else {
    body = <PropertyList rows={violated} empty="no violations" />;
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
