import { describe, expect, it } from 'vitest';
import { actionContent, actionPosition, describeStep, describeStepWithRecord, targetText } from './steps.js';

function row(kind, label, screen) {
  const s = { index: 1 };
  if (kind) s.action_kind = kind;
  if (label) s.action_label = label;
  if (screen) s.screen = screen;
  const { verb, target } = describeStep(s);
  return `${verb} ${targetText(target)}`.trim();
}

describe('step verbs and targets', () => {
  it.each([
    // no action
    [undefined, undefined, 'Home', 'Observe @ Home'],
    [undefined, undefined, undefined, 'Observe'],
    // taps: coordinates as they stand, selectors as tags, Prefix kinds marked
    ['Tap', '(10,0)', undefined, 'Click (10,0)'],
    ['Tap', 'text:OK', undefined, 'Click <OK/>'],
    ['Tap', 'textPrefix:Log', undefined, 'Click <Log/>...'],
    ['Tap', 'id:com.app:id/save', undefined, 'Click <com.app:id/save/>'],
    ['Tap', 'descPrefix:Open', undefined, 'Click <Open/>...'],
    ['Tap', 'classPrefix:android.widget', undefined, 'Click <android.widget/>...'],
    ['Tap', 'package:com.app', undefined, 'Click <com.app/>'],
    ['Tap', 'Sign in', undefined, 'Click Sign in'],
    ['Tap', 'weird:kind', undefined, 'Click weird:kind'],
    ['Tap', undefined, undefined, 'Click'],
    // the other kinds
    ['InputText', '"hello world"', undefined, 'Type "hello world"'],
    ['Swipe', 'up', undefined, 'Swipe <up/>'],
    ['PressKey', 'back', undefined, 'Press <back/>'],
    ['Wait', '500ms', undefined, 'Wait <500ms/>'],
    ['Wait', undefined, undefined, 'Wait'],
    ['Pinch', 'in', undefined, 'Pinch in'],
  ])('%s %s reads as expected', (kind, label, screen, text) => {
    expect(row(kind, label, screen)).toBe(text);
  });

  it('a selector tag keeps the value whole, colons included', () => {
    expect(describeStep({ action_kind: 'Tap', action_label: 'text:a:b' }).target).toEqual({ tag: 'a:b', suffix: '' });
  });
});

describe('action details', () => {
  it.each([
    [{ kind: 'Tap', x: 10, y: 20, tap_point: { x: 540, y: 961 } }, '540.0, 961.0'],
    [{ kind: 'Tap', x: 10 }, '10.0, 0.0'],
    [{ kind: 'Swipe', from_x: 100, from_y: 500, to_y: 100 }, '100.0, 500.0'],
    [{ kind: 'Wait', duration_millis: 5 }, '-'],
    [undefined, '-'],
  ])('position of %j is %s', (action, text) => {
    expect(actionPosition(action)).toBe(text);
  });

  it('content is the text, or two double quotes', () => {
    expect(actionContent({ kind: 'InputText', text: 'hi' })).toBe('hi');
    expect(actionContent({ kind: 'Tap' })).toBe('""');
    expect(actionContent(undefined)).toBe('""');
  });
});

describe('rows whose record has loaded', () => {
  const hierarchy = {
    elements: [
      { resourceId: 'new-todo', clickable: true, bounds: { left: 0, top: 0, right: 300, bottom: 30 } },
      { resourceId: 'add', text: 'Add', clickable: true, bounds: { left: 300, top: 0, right: 360, bottom: 30 } },
    ],
  };
  const read = (summary, record) => {
    const { verb, target } = describeStepWithRecord(summary, record);
    return `${verb} ${targetText(target)}`.trim();
  };
  it.each([
    ['a tap at a point names the element', { action_kind: 'Tap', action_label: '(330,15)' }, { action: { kind: 'Tap', x: 330, y: 15 }, hierarchy }, 'Click "Add" (#add)'],
    ['a tap by selector too', { action_kind: 'Tap', action_label: 'id:add' }, { action: { kind: 'Tap', selector: 'id:add' }, hierarchy }, 'Click "Add" (#add)'],
    ['typing names its field', { action_kind: 'InputText', action_label: '"milk"' }, { action: { kind: 'InputText', text: 'milk', selector: 'id:new-todo' }, hierarchy }, 'Type "milk" into #new-todo'],
    ['an element the hierarchy lacks keeps the label', { action_kind: 'Tap', action_label: 'text:OK' }, { action: { kind: 'Tap', selector: 'text:OK' }, hierarchy }, 'Click <OK/>'],
    ['a step without hierarchy keeps the label', { action_kind: 'Tap', action_label: '(10,0)' }, { action: { kind: 'Tap', x: 10 } }, 'Click (10,0)'],
    ['a record still loading keeps the label', { action_kind: 'Tap', action_label: '(10,0)' }, undefined, 'Click (10,0)'],
    ['other kinds keep theirs', { action_kind: 'PressKey', action_label: 'enter' }, { action: { kind: 'PressKey', key: 'enter' }, hierarchy }, 'Press <enter/>'],
  ])('%s', (_, summary, record, want) => {
    expect(read(summary, record)).toBe(want);
  });
});
