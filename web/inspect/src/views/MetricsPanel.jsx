import { useLayoutEffect, useMemo, useRef, useState } from 'react';
import { formatClock, formatCpu, formatElapsedShort, formatHeap, millisBetween } from '../format.js';
import { axisPositions, lanePath, laneScales, stepAtX, stepX } from '../metrics.js';
import { coverageOf, metricsSamples, stateLabel } from '../model.js';

const kLaneHeight = 34;
// Width of the name and scale columns left of each plot (see .lane in styles.css).
const kLabelsWidth = 150;

function useWidth(ref) {
  const [width, setWidth] = useState(600);
  useLayoutEffect(() => {
    const observer = new ResizeObserver(([entry]) => setWidth(Math.max(1, Math.floor(entry.contentRect.width))));
    observer.observe(ref.current);
    return () => observer.disconnect();
  }, [ref]);
  return width;
}

function Lane({ name, samples, valueOf, scale, top, bottom, hoverText, width, hover, selectedPos, onHover, onPick }) {
  const path = useMemo(() => lanePath(samples, valueOf, scale, width, kLaneHeight), [samples, valueOf, scale, width]);
  const count = samples.length;
  const posAt = (event) => stepAtX(event.clientX - event.currentTarget.getBoundingClientRect().left, count, width);
  return (
    <div className="lane">
      <div className="lane-label">
        <span className="lane-name">{name}</span>
        <span className="lane-hover mono">{hoverText}</span>
      </div>
      <div className="lane-scale mono muted">
        <span>{top}</span>
        <span>{bottom}</span>
      </div>
      <svg
        className="lane-plot"
        width={width}
        height={kLaneHeight}
        data-lane={name}
        onMouseMove={(e) => onHover(posAt(e))}
        onMouseLeave={() => onHover(null)}
        onClick={(e) => onPick(posAt(e) + 1)}
      >
        <path d={path} className="lane-line" />
        <line className="lane-selected" x1={stepX(selectedPos, count, width)} x2={stepX(selectedPos, count, width)} y1="0" y2={kLaneHeight} />
        {hover !== null ? <line className="lane-hover-line" x1={stepX(hover, count, width)} x2={stepX(hover, count, width)} y1="0" y2={kLaneHeight} /> : null}
      </svg>
    </div>
  );
}

function exceptionTitle(e) {
  return e.message ? `${e.class}: ${e.message}` : e.class;
}

function Exceptions({ record, firstException, onJump }) {
  const list = record?.exceptions ?? [];
  return (
    <aside className="exceptions" aria-label="exceptions">
      <button type="button" className="jump" disabled={firstException === null} onClick={() => onJump(firstException)}>
        jump to first exception
      </button>
      {list.length === 0 ? <p className="muted">no exceptions</p> : null}
      {list.map((e, i) => (
        <details key={i} open={i === 0} className="exception">
          <summary>
            <span className="mono">{exceptionTitle(e)}</span>
            {e.unix_millis ? <span className="mono muted"> {formatClock(e.unix_millis)}</span> : null}
          </summary>
          {e.stack_trace ? <pre>{e.stack_trace}</pre> : null}
        </details>
      ))}
    </aside>
  );
}

const heapOf = (m) => m.heap_bytes ?? 0;
const cpuOf = (m) => m.cpu_percent ?? 0;
const statesOf = (m) => m.states;

// The states of the run in the order they were first reached; a click jumps to that step.
function States({ coverage, current, onJump }) {
  return (
    <aside className="states" aria-label="states">
      <p className="states-head muted">
        {coverage.states.length} states, {coverage.pairs} (state, target) pairs
      </p>
      <ol className="states-list">
        {coverage.states.map((s) => {
          const { screen, hash } = stateLabel(s.key);
          return (
            <li key={s.key} aria-current={s.key === current ? 'true' : undefined}>
              <button type="button" title={`${s.key}: first at step ${s.first}, seen ${s.count}×`} onClick={() => onJump(s.first)}>
                <span className="mono muted">{s.first}</span> {screen} <span className="mono muted">{hash}</span>
              </button>
            </li>
          );
        })}
      </ol>
    </aside>
  );
}

// HEAP and CPU over the steps and the number of distinct states reached, with hover values,
// click to select, the exceptions of the selected step and the list of states beside them.
export function MetricsPanel({ summaries, records, complete, selected, onSelect, firstException, onJump }) {
  const plotRef = useRef(null);
  const width = Math.max(40, useWidth(plotRef) - kLabelsWidth);
  const [hover, setHover] = useState(null);
  const samples = useMemo(() => metricsSamples(summaries, records), [summaries, records]);
  const scales = useMemo(() => laneScales(samples), [samples]);
  const anyMetrics = samples.some((s) => s.metrics);
  const coverage = useMemo(() => coverageOf(summaries), [summaries]);
  const stateSamples = useMemo(
    () => (coverage ? coverage.curve.map((n) => ({ metrics: n === null ? null : { states: n } })) : []),
    [coverage],
  );
  const hoveredStates = hover !== null ? coverage?.curve[hover] : null;
  const record = records[selected - 1];
  const showExceptions = firstException !== null || (record?.exceptions?.length ?? 0) > 0;
  const hovered = hover !== null ? samples[hover]?.metrics : null;
  const start = summaries[0]?.timestamp;
  const lane = { samples, width, hover, selectedPos: selected - 1, onHover: setHover, onPick: onSelect };

  let plot;
  if (!anyMetrics && !coverage) {
    plot = <p className="notice muted">{complete ? 'no metrics' : 'loading metrics...'}</p>;
  } else {
    plot = (
      <>
        {anyMetrics ? (
          <>
            <Lane {...lane} name="HEAP" valueOf={heapOf} scale={scales.heap} top={formatHeap(scales.heap)} bottom="0B"
              hoverText={hovered ? formatHeap(heapOf(hovered)) : ''} />
            <Lane {...lane} name="CPU" valueOf={cpuOf} scale={scales.cpu} top={`${Math.round(scales.cpu)}%`} bottom="0%"
              hoverText={hovered ? formatCpu(cpuOf(hovered)) : ''} />
          </>
        ) : null}
        {coverage ? (
          <Lane {...lane} samples={stateSamples} name="STATES" valueOf={statesOf} scale={coverage.states.length}
            top={String(coverage.states.length)} bottom="0" hoverText={hoveredStates ? `${hoveredStates} states` : ''} />
        ) : null}
        <div className="axis mono muted" style={{ width, marginLeft: kLabelsWidth }}>
          {axisPositions(samples.length).map((pos) => (
            <span key={pos} style={{ left: stepX(pos, samples.length, width) }}>
              {formatElapsedShort(millisBetween(start, summaries[pos].timestamp))}
            </span>
          ))}
        </div>
      </>
    );
  }
  return (
    <section className="panel metrics-panel" aria-label="metrics">
      <div className="metrics-plot" ref={plotRef}>
        {plot}
      </div>
      {showExceptions ? <Exceptions record={record} firstException={firstException} onJump={onJump} /> : null}
      {coverage ? <States coverage={coverage} current={summaries[selected - 1]?.state_key} onJump={onJump} /> : null}
    </section>
  );
}
