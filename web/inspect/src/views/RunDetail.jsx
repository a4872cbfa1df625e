import { useCallback, useEffect, useLayoutEffect, useMemo, useState } from 'react';
import { Link, useNavigate, useParams } from 'react-router-dom';
import { report } from '../api.js';
import { clampStep, parseStepParam, stepInAddress, stepPath } from '../route.js';
import { firstExceptionStep, firstViolationStep, propertyNames, stepNumberOfIndex } from '../model.js';
import { causeMarks, firstViolations, nextStartAfter, previousStartBefore, startsByPosition, violationStarts } from '../failures.js';
import { isOwnedByControl, stepForKey } from './keys.js';
import { useRun } from './use_run.js';
import { ThemeButton } from './ThemeButton.jsx';
import { StepList } from './StepList.jsx';
import { StatePanel } from './StatePanel.jsx';
import { MetricsPanel } from './MetricsPanel.jsx';
import { FailuresHeader } from './FailuresHeader.jsx';
import { HelpOverlay } from './HelpOverlay.jsx';
import { RunState } from './RunState.jsx';
import { RunLinks } from './RunLinks.jsx';
import { RunTroubles } from './RunTroubles.jsx';

function Toolbar({ id, detail, selected, theme, onToggleTheme, onHelp }) {
  return (
    <header className="toolbar">
      {report() ? null : <Link to="/">runs</Link>}
      <span className="mono muted toolbar-id">{id}</span>
      {detail ? (
        <span className="toolbar-spec">
          <strong>{detail.spec_path}</strong> seed={detail.seed}
        </span>
      ) : null}
      {detail ? <span className="mono">step {selected} / {detail.steps.length}</span> : null}
      {detail ? <RunState run={detail} /> : null}
      <span className="spacer" />
      <button type="button" className="help-button" title="keys (?)" onClick={onHelp}>
        ?
      </button>
      <ThemeButton theme={theme} onToggle={onToggleTheme} />
    </header>
  );
}

// Global step keys; see isOwnedByControl for when they are left to the focused control.
// Moves count from `currentStep()`, the step the address names. The listener is attached
// before the page paints, so a key pressed as soon as the run shows is not lost. "?" shows
// and hides the help; while it shows, the step keys rest and Escape closes it.
function useStepKeys(enabled, currentStep, count, starts, goTo, help, setHelp) {
  useLayoutEffect(() => {
    if (!enabled) return undefined;
    const onKey = (event) => {
      if (event.defaultPrevented || isOwnedByControl(event)) return;
      if (event.key === '?' || (help && event.key === 'Escape')) {
        event.preventDefault();
        setHelp(event.key === '?' ? !help : false);
        return;
      }
      if (help) return;
      const next = stepForKey(
        event,
        currentStep(),
        count,
        (n) => nextStartAfter(starts, n),
        (n) => previousStartBefore(starts, n),
      );
      if (next === null) return;
      event.preventDefault();
      goTo(next);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [enabled, currentStep, count, starts, goTo, help, setHelp]);
}

export function RunDetail({ theme, onToggleTheme }) {
  const { id, n } = useParams();
  const navigate = useNavigate();
  const { detail, error, records, complete, loaderRef } = useRun(id);
  const summaries = detail?.steps ?? [];
  const count = summaries.length;
  const wanted = parseStepParam(n);
  const selected = clampStep(wanted, count);

  // Once the run is known, a number above the count is replaced by the last step.
  useEffect(() => {
    if (detail && count > 0 && wanted > count) navigate(stepPath(id, count), { replace: true });
  }, [detail, count, wanted, id, navigate]);

  // The step on screen, the one after it (the "after" panel) and the one before (changes).
  useEffect(() => {
    if (selected > 0) loaderRef.current?.prioritize(selected - 1, selected, selected - 2);
  }, [selected, detail, loaderRef]);

  // The step moves count from: the one the address names, which changes at once when a move
  // is made, while a render of the step before may still be on its way (keys pressed faster
  // than the page renders each still move one step).
  const currentStep = useCallback(() => clampStep(stepInAddress(window.location, report() !== null), count), [count]);
  // Takes a step number, or a function from the current step number to the wanted one.
  const goTo = useCallback(
    (k) => {
      const current = currentStep();
      const target = clampStep(typeof k === 'function' ? k(current) : k, count);
      if (target <= 0 || target === current) return;
      navigate(stepPath(id, target));
    },
    [count, id, navigate, currentStep],
  );
  const goToIndex = useCallback(
    (index) => {
      const n = index === null ? null : stepNumberOfIndex(summaries, index);
      if (n !== null) goTo(n);
    },
    [goTo, summaries],
  );

  const firsts = useMemo(() => firstViolations(summaries, records), [summaries, records]);
  const failures = useMemo(() => {
    const firstOf = new Map(firsts.map(({ name, pos }) => [name, summaries[pos].index]));
    return { starts: violationStarts(firsts), causes: causeMarks(firsts), startsAt: startsByPosition(firsts), firstOf };
  }, [firsts, summaries]);
  const [help, setHelp] = useState(false);
  useStepKeys(detail !== null && count > 0, currentStep, count, failures.starts, goTo, help, setHelp);

  const names = useMemo(() => propertyNames(records), [records]);
  const firstViolation = useMemo(() => firstViolationStep(summaries), [summaries]);
  const firstException = useMemo(() => firstExceptionStep(summaries), [summaries]);

  const toolbar = (
    <Toolbar id={id} detail={detail} selected={selected} theme={theme} onToggleTheme={onToggleTheme} onHelp={() => setHelp((h) => !h)} />
  );
  if (error !== null) return <div className="detail">{toolbar}<p className="notice error">failed: {error}</p></div>;
  if (detail === null) return <div className="detail">{toolbar}<p className="notice">loading run...</p></div>;
  const troubles = <RunTroubles run={detail} />;
  if (count === 0) return <div className="detail">{toolbar}{troubles}<p className="notice">no steps recorded yet</p></div>;

  const pos = selected - 1;
  const summary = summaries[pos];
  const record = records[pos];
  const hasNext = pos + 1 < count;
  const nextRecord = hasNext ? records[pos + 1] : null;
  const previousRecord = pos > 0 ? records[pos - 1] : null;
  // The state after the action is the next step's, when there is one that loaded.
  const afterRecord = hasNext && nextRecord ? nextRecord : record;
  const afterLoading = hasNext && nextRecord === undefined;
  // A picture missing from a run being written may come with its next steps.
  const retry = detail.in_progress ? count : 0;
  const shared = { runId: id, index: summary.index, names, firstViolation, firstOf: failures.firstOf, onJump: goToIndex, retry };

  return (
    <div className="detail">
      {toolbar}
      {help ? <HelpOverlay onClose={() => setHelp(false)} /> : null}
      {troubles}
      <FailuresHeader runId={id} firsts={firsts} summaries={summaries} records={records} />
      {report() ? null : <RunLinks id={id} />}
      <div className="detail-grid">
        <section className="panel actions-panel" aria-label="actions">
          <h2 className="panel-title">actions</h2>
          <StepList
            summaries={summaries}
            records={records}
            selected={selected}
            onSelect={goTo}
            causes={failures.causes}
            starts={failures.startsAt}
          />
        </section>
        <StatePanel
          {...shared}
          title="state before"
          after={false}
          action={record?.action}
          record={record}
          compareWith={previousRecord ?? null}
          loading={record === undefined}
        />
        <StatePanel
          {...shared}
          title="state after"
          after
          stateIndex={hasNext ? summaries[pos + 1].index : summary.index}
          noPicture={!summary.action_kind}
          record={afterLoading ? undefined : afterRecord}
          compareWith={afterLoading ? null : record}
          loading={afterLoading || record === undefined}
        />
        <MetricsPanel
          summaries={summaries}
          records={records}
          complete={complete}
          selected={selected}
          onSelect={goTo}
          firstException={firstException}
          onJump={goToIndex}
        />
      </div>
    </div>
  );
}
