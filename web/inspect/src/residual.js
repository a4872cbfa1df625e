// Residual formulas (the JSON form written per property in each step) as one line of text.

const kUnary = new Set(['always', 'now', 'next', 'not']);
const kBinary = { and: 'and', or: 'or', implies: '=>' };

export function renderResidual(formula) {
  if (formula === null || typeof formula !== 'object' || typeof formula.op !== 'string') {
    return JSON.stringify(formula) ?? 'undefined';
  }
  const { op } = formula;
  if (op === 'true' || op === 'false') return op;
  if (op === 'predicate') return formula.name ? `pred(${formula.name})` : 'pred';
  if (op === 'error') return `error(${formula.message ?? ''})`;
  if (kUnary.has(op)) return `${op}(${renderResidual(formula.arg)})`;
  if (op === 'eventually') {
    const within = formula.within ? ` within ${formula.within.amount} ${formula.within.unit}` : '';
    return `eventually(${renderResidual(formula.arg)}${within})`;
  }
  if (op in kBinary) {
    return `(${renderResidual(formula.left)}) ${kBinary[op]} (${renderResidual(formula.right)})`;
  }
  return `${op}(?)`;
}
