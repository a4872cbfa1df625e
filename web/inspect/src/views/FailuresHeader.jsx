import { stepPath } from '../route.js';
import { causeLabel } from '../failures.js';
import { Link } from 'react-router-dom';

function firstException(record) {
  const e = record?.exceptions?.[0];
  if (!e) return '';
  return e.message ? `${e.class}: ${e.message}` : e.class ?? '';
}

// The failures of a run: each violated property with the step where it first failed (a link
// there) and the action that led into it (a link to that step).
export function FailuresHeader({ runId, firsts, summaries, records }) {
  if (firsts.length === 0) return null;
  return (
    <section className="failures" aria-label="failures">
      <span className="failures-title">
        {firsts.length === 1 ? '1 property violated' : `${firsts.length} properties violated`}
      </span>
      <ul>
        {firsts.map(({ name, pos }) => {
          const exception = firstException(records[pos]);
          return (
            <li key={name} className="failure">
              <span className="badge badge-violated">violated</span> <span className="mono failure-name">{name}</span>{' '}
              <Link className="failure-step" to={stepPath(runId, pos + 1)}>
                step {summaries[pos].index}
              </Link>
              {pos > 0 ? (
                <>
                  <span className="muted"> after </span>
                  <Link className="failure-cause mono" to={stepPath(runId, pos)} title={`step ${summaries[pos - 1].index}`}>
                    {causeLabel(summaries[pos - 1], records[pos - 1])}
                  </Link>
                </>
              ) : (
                <span className="muted"> at the first step</span>
              )}
              {exception ? <span className="failure-exception mono"> {exception}</span> : null}
            </li>
          );
        })}
      </ul>
    </section>
  );
}
