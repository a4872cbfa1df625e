// How one step reads in the actions list: a verb, a target and the action's details.
import { targetName } from './target.js';

const kSelectorLabel = /^(id|text|textPrefix|desc|descPrefix|class|classPrefix|package):(.*)$/s;

// Target forms: null (nothing), {text}, or {tag, suffix} for a value shown as <tag/>.
function tapTarget(label) {
  if (label.startsWith('(') && label.endsWith(')')) return { text: label };
  const m = kSelectorLabel.exec(label);
  if (m) return { tag: m[2], suffix: m[1].endsWith('Prefix') ? '...' : '' };
  return { text: label };
}

function textOrNull(label) {
  return label ? { text: label } : null;
}

function tagOrNull(label) {
  return label ? { tag: label, suffix: '' } : null;
}

// Verb and target for a StepSummary.
export function describeStep(summary) {
  const kind = summary.action_kind ?? '';
  const label = summary.action_label ?? '';
  switch (kind) {
    case '':
      return { verb: 'Observe', target: summary.screen ? { text: `@ ${summary.screen}` } : null };
    case 'Tap':
      return { verb: 'Click', target: label ? tapTarget(label) : null };
    case 'InputText':
      return { verb: 'Type', target: textOrNull(label) };
    case 'Swipe':
      return { verb: 'Swipe', target: tagOrNull(label) };
    case 'PressKey':
      return { verb: 'Press', target: tagOrNull(label) };
    case 'Wait':
      return { verb: 'Wait', target: tagOrNull(label) };
    default:
      return { verb: kind, target: textOrNull(label) };
  }
}

// Verb and target for a StepSummary whose record has loaded: a Tap or InputText whose
// element the step's hierarchy names shows that name ("Add" (#add)) instead of the
// selector tag or the coordinates; otherwise as describeStep.
export function describeStepWithRecord(summary, record) {
  const base = describeStep(summary);
  const action = record?.action;
  if (!action || (action.kind !== 'Tap' && action.kind !== 'InputText')) return base;
  const name = targetName(action, record.hierarchy);
  if (!name) return base;
  if (action.kind === 'Tap') return { verb: base.verb, target: { text: name } };
  const typed = summary.action_label ?? '';
  return { verb: base.verb, target: { text: typed ? `${typed} into ${name}` : `into ${name}` } };
}

// The text a target shows, tags written as <value/>.
export function targetText(target) {
  if (!target) return '';
  if ('tag' in target) return `<${target.tag}/>${target.suffix}`;
  return target.text;
}

function point(x, y) {
  return `${(x ?? 0).toFixed(1)}, ${(y ?? 0).toFixed(1)}`;
}

// "Position" of an action: the tap point, else x/y, else the swipe start; "-" when none.
export function actionPosition(action) {
  if (!action) return '-';
  if (action.tap_point) return point(action.tap_point.x, action.tap_point.y);
  if (action.x !== undefined || action.y !== undefined) return point(action.x, action.y);
  if (action.from_x !== undefined || action.from_y !== undefined) return point(action.from_x, action.from_y);
  return '-';
}

// "Content" of an action: its text, or two double quotes.
export function actionContent(action) {
  return action?.text ? action.text : '""';
}
