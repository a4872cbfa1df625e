import { describe, expect, it } from 'vitest';
import { actionLabel, elementName, findTarget, matchesSelector } from './target.js';

const box = (left, top, right, bottom) => ({ left, top, right, bottom });

// A todo page as the web driver reports it: body, a form with the input and its button, and
// a list item with a checkbox and an icon button inside it.
const kPage = {
  elements: [
    { class: 'body', text: 'Todos Add buy milk ×', bounds: box(0, 0, 800, 600) },
    { resourceId: 'new-todo', class: 'input', clickable: true, enabled: true, bounds: box(10, 10, 300, 40) },
    { resourceId: 'add', text: 'Add', class: 'button', clickable: true, enabled: true, bounds: box(310, 10, 380, 40) },
    { class: 'li', text: 'buy milk ×', bounds: box(10, 60, 400, 90) },
    { description: 'Toggle buy milk', class: 'input', clickable: true, enabled: true, bounds: box(12, 62, 30, 88) },
    { class: 'span', text: 'buy milk', bounds: box(34, 62, 200, 88) },
    { text: '×', description: 'Remove buy milk', class: 'button', clickable: true, bounds: box(370, 62, 398, 88) },
    { resourceId: 'com.app:id/save', class: 'android.widget.Button', clickable: true, bounds: box(0, 500, 100, 550) },
  ],
};

describe('the target of an action', () => {
  it.each([
    // the rectangle the selector resolved to names the element, the selector's match first
    ['resolved bounds', { kind: 'Tap', selector: 'id:add', resolved_bounds: { x: 310, y: 10, width: 70, height: 30 }, tap_point: { x: 345, y: 25 } }, 'add'],
    // a selector without resolved bounds: its first match
    ['selector only', { kind: 'Tap', selector: 'descPrefix:Toggle' }, undefined, 'Toggle buy milk'],
    // a point (the taps generator): the innermost clickable element there, not the body
    ['tap point', { kind: 'Tap', x: 384, y: 75, tap_point: { x: 384, y: 75 } }, undefined, 'Remove buy milk'],
    ['x and y', { kind: 'Tap', x: 345, y: 25 }, 'add'],
    // nothing clickable at the point: the innermost element
    ['no clickable there', { kind: 'Tap', tap_point: { x: 100, y: 70 } }, undefined, undefined, 'span'],
    // an id selector matches the Android package form too
    ['android id', { kind: 'Tap', selector: 'id:save' }, 'com.app:id/save'],
  ])('%s', (_, action, id, desc, cls) => {
    const el = findTarget(action, kPage);
    expect(el).not.toBeNull();
    if (id) expect(el.resourceId).toBe(id);
    if (desc) expect(el.description).toBe(desc);
    if (cls) expect(el.class).toBe(cls);
  });

  it.each([
    ['no hierarchy', { kind: 'Tap', x: 5, y: 5 }, null],
    ['an empty one', { kind: 'Tap', x: 5, y: 5 }, { elements: null }],
    ['a point outside every element', { kind: 'Tap', x: 900, y: 900 }, kPage],
    ['a selector that matches nothing and no point', { kind: 'Tap', selector: 'text:Nope' }, kPage],
    ['no action', null, kPage],
  ])('is none for %s', (_, action, hierarchy) => {
    expect(findTarget(action, hierarchy)).toBeNull();
  });

  it('matches selectors as the hierarchy grammar does', () => {
    const el = { resourceId: 'com.app:id/relogin', text: 'OK', description: 'Open menu' };
    expect(matchesSelector(el, 'id:login')).toBe(false);
    expect(matchesSelector(el, 'id:relogin')).toBe(true);
    expect(matchesSelector(el, 'text:OK')).toBe(true);
    expect(matchesSelector(el, 'text:ok')).toBe(false);
    expect(matchesSelector(el, 'desc:Open')).toBe(false);
    expect(matchesSelector(el, 'descPrefix:Open')).toBe(true);
    expect(matchesSelector(el, 'class:button')).toBe(false);
    expect(matchesSelector(el, 'no selector')).toBe(false);
  });
});

describe('element names', () => {
  it.each([
    [{ text: 'Add', resourceId: 'add' }, '"Add" (#add)'],
    [{ resourceId: 'com.app:id/save' }, '#save'],
    [{ text: 'Add' }, '"Add"'],
    // an icon button reads by its description
    [{ text: '×', description: 'Remove buy milk' }, '"Remove buy milk"'],
    [{ text: '×' }, '"×"'],
    [{ description: 'Toggle buy milk', resourceId: 't1' }, '"Toggle buy milk" (#t1)'],
    // spaces folded, long texts cut to 40 characters with a marker
    [{ text: ' buy   the\nmilk ' }, '"buy the milk"'],
    [{ text: 'x'.repeat(60) }, `"${'x'.repeat(39)}…"`],
    [{ text: 'x'.repeat(40) }, `"${'x'.repeat(40)}"`],
    [{ text: 'say "hi"' }, '"say \\"hi\\""'],
    [{ class: 'div' }, ''],
    [null, ''],
  ])('%j reads %s', (el, want) => {
    expect(elementName(el)).toBe(want);
  });
});

describe('action labels', () => {
  it.each([
    [{ kind: 'Tap', selector: 'id:add', resolved_bounds: { x: 310, y: 10, width: 70, height: 30 } }, kPage, 'tap "Add" (#add)'],
    [{ kind: 'Tap', tap_point: { x: 384, y: 75 } }, kPage, 'tap "Remove buy milk"'],
    // no element names it: the selector, else the point
    [{ kind: 'Tap', selector: 'text:Gone' }, kPage, 'tap text:Gone'],
    [{ kind: 'Tap', x: 900, y: 900 }, kPage, 'tap (900,900)'],
    [{ kind: 'Tap', x: 10, y: 0 }, null, 'tap (10,0)'],
    [{ kind: 'InputText', text: 'buy milk', selector: 'id:new-todo' }, kPage, 'type "buy milk" into #new-todo'],
    [{ kind: 'InputText', text: 'x' }, null, 'type "x"'],
    [{ kind: 'Swipe', from_x: 100, from_y: 500, to_x: 100, to_y: 100 }, kPage, 'swipe up'],
    [{ kind: 'PressKey', key: 'enter' }, kPage, 'press enter'],
    [{ kind: 'Wait', duration_millis: 500 }, kPage, 'wait 500ms'],
    [null, kPage, 'no action'],
  ])('%j reads as expected', (action, hierarchy, want) => {
    expect(actionLabel(action, hierarchy)).toBe(want);
  });
});
