import { runTroubles } from '../troubles.js';

// What could not be read of a run, each with its reason; nothing when all was read. `inline`
// keeps the reasons to tooltips (the run list).
export function RunTroubles({ run, inline = false }) {
  const troubles = runTroubles(run);
  if (troubles.length === 0) return null;
  if (inline) {
    return (
      <span className="run-troubles">
        {troubles.map((t) => (
          <span key={t.kind} className="chip chip-trouble" title={t.detail}>
            {t.text}
          </span>
        ))}
      </span>
    );
  }
  return (
    <p className="notice trouble run-troubles" role="status">
      {troubles.map((t) => (
        <span key={t.kind} className="run-trouble">
          <strong>{t.text}</strong> <span className="muted">({t.detail})</span>
        </span>
      ))}
    </p>
  );
}
