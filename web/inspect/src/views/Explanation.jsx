import { describeExplanation } from '../explain.js';

// Why a property became violated: the predicate's source and what it gave, the extractor
// values at that step, the expired obligation and where it began, or the error.
// `onJumpToIndex` selects a step by its index (the start of an obligation).
export function Explanation({ explanation, onJumpToIndex }) {
  const e = describeExplanation(explanation);
  if (!e) return null;
  return (
    <div className="explanation" aria-label="explanation">
      <div className="explanation-title muted">why{e.kind ? ` (${e.kind})` : ''}</div>
      {e.predicates.map((p, i) => (
        <div key={`p${i}`} className="explanation-predicate">
          <code className="explanation-source">{p.source}</code>
          {p.result ? <span className="explanation-result"> {p.result}</span> : null}
        </div>
      ))}
      {e.obligation ? (
        <div className="explanation-obligation">
          <span className="muted">obligation </span>
          <code>{e.obligation}</code>
          {e.beganAt !== null ? (
            <>
              {' '}
              <button type="button" className="link-button" onClick={() => onJumpToIndex?.(e.beganAt)}>
                began at step {e.beganAt}
              </button>
            </>
          ) : null}
        </div>
      ) : e.beganAt !== null ? (
        <div className="explanation-obligation">
          <button type="button" className="link-button" onClick={() => onJumpToIndex?.(e.beganAt)}>
            began at step {e.beganAt}
          </button>
        </div>
      ) : null}
      {e.extractors.length > 0 ? (
        <table className="explanation-extractors">
          <thead>
            <tr>
              <th>extractor</th>
              <th>current</th>
              <th>previous</th>
            </tr>
          </thead>
          <tbody>
            {e.extractors.map((x, i) => (
              <tr key={i}>
                <td className="mono">{x.source}</td>
                <td className="mono">{x.current}</td>
                <td className="mono">{x.previous}</td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : null}
      {e.error ? <pre className="explanation-error">{e.error}</pre> : null}
      {e.other.map(([key, text], i) => (
        <div key={`o${i}`} className="explanation-other">
          {key ? <span className="muted">{key} </span> : null}
          <code>{text}</code>
        </div>
      ))}
    </div>
  );
}
