// Why a property became violated, as the spec engine records it in that step's trace line
// (`explanations`, by property name). The known parts are read into a fixed shape; any other
// key is kept as a plain row, so a newer engine's additions still show.
//
//   kind          the operator that failed (always, now, within, ...)
//   predicates    [{ source, value, error }]: the predicates evaluated, with their source text
//   extractors    [{ source, current, previous }]: extractor values at that step
//   obligation    the obligation that expired (a `within` bound), a formula in the residuals'
//                 JSON form (or that JSON as text) ...
//   began_at_step ... and the step at which it began
//   error         a predicate's error, with the spec's file and line

import { renderResidual } from './residual.js';

const kKnown = new Set(['kind', 'predicates', 'extractors', 'obligation', 'began_at_step', 'error']);

// A value as text: strings as they are, anything else as JSON.
export function valueText(value) {
  if (value === undefined) return '';
  if (typeof value === 'string') return value;
  return JSON.stringify(value);
}

function list(value) {
  return Array.isArray(value) ? value.filter((v) => v !== null && v !== undefined) : [];
}

function predicateRow(p) {
  if (typeof p !== 'object') return { source: valueText(p), result: '' };
  let result = '';
  if (p.error) result = `threw: ${valueText(p.error)}`;
  else if ('value' in p) result = `returned ${valueText(p.value)}`;
  return { source: valueText(p.source), result };
}

function extractorRow(x) {
  if (typeof x !== 'object') return { source: valueText(x), current: '', previous: '' };
  return { source: valueText(x.source), current: valueText(x.current), previous: valueText(x.previous) };
}

// A formula as the residual panel writes it; any other value as text.
function formulaText(value) {
  let formula = value;
  if (typeof value === 'string') {
    try {
      formula = JSON.parse(value);
    } catch {
      return value;
    }
  }
  if (formula && typeof formula === 'object' && typeof formula.op === 'string') return renderResidual(formula);
  return valueText(value);
}

// The explanation of one property in display form, or null when there is none.
export function describeExplanation(explanation) {
  if (explanation === undefined || explanation === null) return null;
  if (typeof explanation !== 'object' || Array.isArray(explanation)) {
    return { kind: '', predicates: [], extractors: [], obligation: '', beganAt: null, error: '', other: [['', valueText(explanation)]] };
  }
  const began = explanation.began_at_step;
  return {
    kind: valueText(explanation.kind),
    predicates: list(explanation.predicates).map(predicateRow),
    extractors: list(explanation.extractors).map(extractorRow),
    obligation: formulaText(explanation.obligation),
    beganAt: Number.isInteger(began) && began > 0 ? began : null,
    error: valueText(explanation.error),
    other: Object.keys(explanation)
      .filter((k) => !kKnown.has(k))
      .sort()
      .map((k) => [k, valueText(explanation[k])]),
  };
}

// The explanation of a property at a step record, or undefined.
export function explanationAt(record, name) {
  const all = record?.explanations;
  return all && typeof all === 'object' ? all[name] : undefined;
}
