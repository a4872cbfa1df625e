import { describe, expect, it } from 'vitest';
import { initialTheme, kThemeKey, storedTheme } from './theme.js';

const storage = (value) => ({ getItem: (k) => (k === kThemeKey ? value : null) });

describe('theme choice', () => {
  it.each([
    ['light', true, 'light'],
    ['dark', false, 'dark'],
    [null, true, 'dark'],
    [null, false, 'light'],
    ['blue', true, 'dark'], // not a theme: the preference decides
    ['Dark', false, 'light'],
  ])('stored %j with dark preference %s gives %s', (value, prefersDark, want) => {
    expect(initialTheme(storage(value), prefersDark)).toBe(want);
  });

  it('treats unusable storage as nothing stored', () => {
    const broken = { getItem: () => { throw new Error('SecurityError'); } };
    expect(storedTheme(broken)).toBe(null);
    expect(initialTheme(undefined, true)).toBe('dark');
  });
});
