import { describe, expect, it } from 'vitest';
import { isOwnedByControl, stepForKey } from './keys.js';

// A stand-in element: its tag, whether it is editable, and the roles of its ancestors.
function element(tagName, { editable = false, roles = [] } = {}) {
  return {
    tagName,
    isContentEditable: editable,
    closest: (selector) => (roles.some((r) => selector.includes(`[role="${r}"]`)) ? {} : null),
  };
}

const key = (k, target = element('BODY'), mods = {}) => ({ key: k, target, ...mods });

describe('step keys', () => {
  const nextViolation = (n) => (n < 7 ? 7 : null);
  const previousViolation = (n) => (n > 2 ? 2 : null);
  it.each([
    ['ArrowRight', false, 6],
    ['j', false, 6],
    ['ArrowRight', true, 15],
    ['J', true, 15],
    ['ArrowLeft', false, 4],
    ['k', false, 4],
    ['K', true, -5],
    ['g', false, 1],
    ['G', true, 30],
    ['.', false, 7],
    // up and down move through the steps too, without the list having focus
    ['ArrowDown', false, 6],
    ['ArrowDown', true, 15],
    ['ArrowUp', false, 4],
    [',', false, 2],
    ['?', false, null],
    ['x', false, null],
    ['Enter', false, null],
  ])('%s (shift %s) from step 5 of 30 goes to %s', (k, shiftKey, want) => {
    expect(stepForKey({ key: k, shiftKey }, 5, 30, nextViolation, previousViolation)).toBe(want);
  });

  it('stays put on "." and "," when no step after or before becomes violated', () => {
    expect(stepForKey({ key: '.' }, 9, 30, nextViolation)).toBe(9);
    expect(stepForKey({ key: ',' }, 2, 30, nextViolation, previousViolation)).toBe(2);
    expect(stepForKey({ key: ',' }, 2, 30, nextViolation)).toBe(2);
  });
});

describe('keys left to the focused control', () => {
  it.each([
    ['typing in an input', key('j', element('INPUT')), true],
    ['typing in a text area', key('j', element('TEXTAREA')), true],
    ['a select', key('ArrowRight', element('SELECT')), true],
    ['an editable element', key('g', element('DIV', { editable: true })), true],
    ['Control held', key('j', element('BODY'), { ctrlKey: true }), true],
    ['Meta held', key('ArrowRight', element('BODY'), { metaKey: true }), true],
    ['Alt held', key('ArrowLeft', element('BODY'), { altKey: true }), true],
    ['an arrow on a tab', key('ArrowRight', element('BUTTON', { roles: ['tab', 'tablist'] })), true],
    ['an arrow in the step list', key('ArrowLeft', element('DIV', { roles: ['option', 'listbox'] })), true],
    ['an arrow in a menu', key('ArrowRight', element('DIV', { roles: ['menuitem'] })), true],
    ['a letter on a tab', key('j', element('BUTTON', { roles: ['tab'] })), false],
    ['an arrow on the page', key('ArrowRight', element('BODY')), false],
    ['a key on the window', key('g', {}), false],
  ])('%s: %s', (_, event, owned) => {
    expect(isOwnedByControl(event)).toBe(owned);
  });
});
