import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { formatElapsed, millisBetween } from '../format.js';
import { actionContent, actionPosition, describeStepWithRecord } from '../steps.js';

// `onSelect` takes a step number or a function from the current one to the next.
// Rows have fixed heights so that only the rows in view are rendered: a run of ten thousand
// steps scrolls like a short one. The selected row is taller by its details.
const kRowHeight = 28;
const kDetailsHeight = 44;
const kOverscan = 8;

function rowTop(pos, selectedPos) {
  return pos * kRowHeight + (pos > selectedPos ? kDetailsHeight : 0);
}

function Target({ target }) {
  if (!target) return null;
  if ('tag' in target) {
    return (
      <span className="target">
        <span className="tag">&lt;{target.tag}/&gt;</span>
        {target.suffix}
      </span>
    );
  }
  return <span className="target">{target.text}</span>;
}

function StepDetails({ record }) {
  if (record === undefined) return <div className="step-details muted">loading step...</div>;
  if (record === null) return <div className="step-details muted">step could not be loaded</div>;
  return (
    <div className="step-details">
      <div><span className="muted">Position</span> <span className="mono">{actionPosition(record.action)}</span></div>
      <div><span className="muted">Content</span> <span className="mono">{actionContent(record.action)}</span></div>
    </div>
  );
}

// The marks of a step in the failures: the action that led into a property's first violation
// ("cause"), and the step where that violation first shows.
function FailureMarks({ causes, starts }) {
  return (
    <>
      {causes ? (
        <span className="marker marker-cause" title={`led into the first violation of ${causes.join(', ')}`}>
          cause
        </span>
      ) : null}
      {starts ? (
        <span className="marker marker-first" title={`first violation of ${starts.join(', ')}`}>
          first
        </span>
      ) : null}
    </>
  );
}

function StepRow({ summary, pos, top, selected, elapsed, record, causes, starts, onSelect }) {
  const { verb, target } = describeStepWithRecord(summary, record);
  const onKeyDown = (event) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      onSelect(pos + 1);
    }
  };
  return (
    <div
      role="option"
      aria-selected={selected}
      tabIndex={selected ? 0 : -1}
      data-pos={pos}
      className={`step-row${selected ? ' selected' : ''}${causes ? ' cause' : ''}`}
      style={{ top, height: selected ? kRowHeight + kDetailsHeight : kRowHeight }}
      onClick={() => onSelect(pos + 1)}
      onKeyDown={onKeyDown}
    >
      <div className="step-line">
        <span className="step-index mono">{summary.index}.</span>
        <span className="verb">{verb}</span>
        <Target target={target} />
        <span className="spacer" />
        <FailureMarks causes={causes} starts={starts} />
        {summary.has_exceptions ? <span className="marker marker-exception" title="exceptions">!</span> : null}
        {summary.has_violations ? <span className="marker marker-violation" title="violations">●</span> : null}
        <span className="step-time mono muted">{elapsed}</span>
      </div>
      {selected ? <StepDetails record={record} /> : null}
    </div>
  );
}

function useViewport(ref) {
  const [view, setView] = useState({ top: 0, height: 600 });
  useLayoutEffect(() => {
    const el = ref.current;
    const update = () => setView({ top: el.scrollTop, height: el.clientHeight });
    update();
    const observer = new ResizeObserver(update);
    observer.observe(el);
    el.addEventListener('scroll', update, { passive: true });
    return () => {
      observer.disconnect();
      el.removeEventListener('scroll', update);
    };
  }, [ref]);
  return view;
}

// `causes` and `starts` map list positions to property names: the steps whose action led into
// the first violation of those properties, and the steps where it shows.
export function StepList({ summaries, records, selected, onSelect, causes, starts }) {
  const listRef = useRef(null);
  const view = useViewport(listRef);
  const selectedPos = selected - 1;
  const count = summaries.length;

  // Keep the selected row in view, and move focus with it while the list has focus. The
  // list's height changes after it first shows (the metrics lanes arrive and take their
  // room), so the row is brought into view again when it does.
  useLayoutEffect(() => {
    const el = listRef.current;
    const top = rowTop(selectedPos, selectedPos);
    const bottom = top + kRowHeight + kDetailsHeight;
    if (top < el.scrollTop) el.scrollTop = top;
    else if (bottom > el.scrollTop + el.clientHeight) el.scrollTop = bottom - el.clientHeight;
  }, [selectedPos, view.height]);
  useEffect(() => {
    const el = listRef.current;
    if (el.contains(document.activeElement)) el.querySelector(`[data-pos="${selectedPos}"]`)?.focus({ preventScroll: true });
  }, [selectedPos]);

  const onKeyDown = (event) => {
    const moves = { ArrowDown: (n) => n + 1, ArrowUp: (n) => n - 1, Home: () => 1, End: () => count };
    if (!(event.key in moves) || event.altKey || event.ctrlKey || event.metaKey) return;
    event.preventDefault();
    onSelect(moves[event.key]);
  };

  const first = Math.max(0, Math.floor(view.top / kRowHeight) - kOverscan);
  const last = Math.min(count - 1, Math.ceil((view.top + view.height) / kRowHeight) + kOverscan);
  const positions = [];
  for (let pos = first; pos <= last; pos++) positions.push(pos);
  if (selectedPos < first || selectedPos > last) positions.push(selectedPos);
  const start = summaries[0]?.timestamp;

  return (
    <div className="step-list" role="listbox" aria-label="steps" ref={listRef} onKeyDown={onKeyDown}>
      <div className="step-list-inner" style={{ height: count * kRowHeight + kDetailsHeight }}>
        {positions.map((pos) => (
          <StepRow
            key={pos}
            pos={pos}
            summary={summaries[pos]}
            top={rowTop(pos, selectedPos)}
            selected={pos === selectedPos}
            elapsed={formatElapsed(millisBetween(start, summaries[pos].timestamp))}
            record={records[pos]}
            causes={causes?.get(pos)}
            starts={starts?.get(pos)}
            onSelect={onSelect}
          />
        ))}
      </div>
    </div>
  );
}
