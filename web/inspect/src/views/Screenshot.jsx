import { useEffect, useId, useState } from 'react';

// Until the picture has loaded, overlays are drawn in a 1080x1920 pixel space.
const kDefaultSize = { width: 1080, height: 1920 };

function TapShade({ width, height, point, id }) {
  const radius = 3 * Math.max(12, width / 60);
  return (
    <g className="overlay-tap">
      <defs>
        <radialGradient id={`${id}-soft`}>
          <stop offset="0.55" stopColor="black" />
          <stop offset="1" stopColor="white" />
        </radialGradient>
        <mask id={`${id}-mask`} maskUnits="userSpaceOnUse" x="0" y="0" width={width} height={height}>
          <rect width={width} height={height} fill="white" />
          <circle cx={point.x} cy={point.y} r={radius} fill={`url(#${id}-soft)`} />
        </mask>
      </defs>
      <rect width={width} height={height} fill="black" opacity="0.5" mask={`url(#${id}-mask)`} />
    </g>
  );
}

function BoundsOutline({ width, bounds }) {
  return (
    <rect
      className="overlay-bounds"
      x={bounds.x}
      y={bounds.y}
      width={bounds.width}
      height={bounds.height}
      fill="none"
      style={{ stroke: 'var(--accent-violation)', strokeWidth: Math.max(2, width / 200) }}
    />
  );
}

function SwipeArrow({ width, from, to }) {
  const head = Math.max(18, width / 40);
  const angle = Math.atan2(to.y - from.y, to.x - from.x);
  const wing = (side) => {
    const a = angle + Math.PI + side * (Math.PI / 7);
    return `${to.x + head * Math.cos(a)},${to.y + head * Math.sin(a)}`;
  };
  const style = { stroke: 'var(--text-muted)', fill: 'var(--text-muted)', strokeWidth: Math.max(2, width / 200) };
  return (
    <g className="overlay-swipe" style={style}>
      <line x1={from.x} y1={from.y} x2={to.x} y2={to.y} />
      <polygon points={`${to.x},${to.y} ${wing(1)} ${wing(-1)}`} />
    </g>
  );
}

export function Overlay({ action, width, height }) {
  const id = `ov${useId().replace(/[^a-zA-Z0-9]/g, '')}`;
  if (!action) return null;
  const swipe =
    action.kind === 'Swipe' &&
    [action.from_x, action.from_y, action.to_x, action.to_y].some((v) => v !== undefined)
      ? { from: { x: action.from_x ?? 0, y: action.from_y ?? 0 }, to: { x: action.to_x ?? 0, y: action.to_y ?? 0 } }
      : null;
  return (
    <svg className="overlay" viewBox={`0 0 ${width} ${height}`} preserveAspectRatio="xMidYMid meet" aria-hidden="true">
      {action.tap_point ? <TapShade width={width} height={height} point={action.tap_point} id={id} /> : null}
      {action.resolved_bounds ? <BoundsOutline width={width} bounds={action.resolved_bounds} /> : null}
      {swipe ? <SwipeArrow width={width} from={swipe.from} to={swipe.to} /> : null}
    </svg>
  );
}

// One step picture with an optional action overlay in the picture's own pixel space. Give it
// a key per picture so that a new picture starts from a clean state. A null `src` is a
// picture that does not exist. A picture that failed to load is tried again when `retry`
// changes (a run being written saves its pictures after the step's line).
export function Screenshot({ src, action, alt, retry }) {
  const [size, setSize] = useState(kDefaultSize);
  const [failed, setFailed] = useState(false);
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    if (!failed) return;
    setFailed(false);
    setAttempt((n) => n + 1);
  }, [retry]); // eslint-disable-line react-hooks/exhaustive-deps -- only a new retry token retries
  if (failed || !src) return <p className="notice muted">no screenshot</p>;
  // A query of its own per attempt, so that the browser asks again instead of reusing the
  // failed answer.
  const url = attempt > 0 ? `${src}?attempt=${attempt}` : src;
  const onLoad = (event) => {
    const img = event.currentTarget;
    if (img.naturalWidth > 0 && img.naturalHeight > 0) setSize({ width: img.naturalWidth, height: img.naturalHeight });
  };
  return (
    <div className="shot">
      <img src={url} alt={alt} onLoad={onLoad} onError={() => setFailed(true)} />
      {action ? <Overlay action={action} width={size.width} height={size.height} /> : null}
    </div>
  );
}
