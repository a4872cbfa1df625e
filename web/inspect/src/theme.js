// Colour theme: "light" or "dark", stored in local storage; the browser's preference decides
// when nothing valid is stored.
import { useCallback, useLayoutEffect, useState } from 'react';

export const kThemeKey = 'marrowtide-inspect-theme';

export function storedTheme(storage) {
  try {
    const value = storage?.getItem(kThemeKey);
    return value === 'light' || value === 'dark' ? value : null;
  } catch {
    return null; // storage can be disabled; the preference then decides
  }
}

export function initialTheme(storage, prefersDark) {
  return storedTheme(storage) ?? (prefersDark ? 'dark' : 'light');
}

function prefersDark() {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches;
}

// The current theme, applied as data-theme on the root element, and a toggle that stores it.
export function useTheme() {
  const [theme, setTheme] = useState(() => initialTheme(window.localStorage, prefersDark()));
  // Before the first paint, so a stored dark theme never flashes light.
  useLayoutEffect(() => {
    document.documentElement.setAttribute('data-theme', theme);
  }, [theme]);
  const toggle = useCallback(() => {
    setTheme((current) => {
      const next = current === 'dark' ? 'light' : 'dark';
      try {
        window.localStorage.setItem(kThemeKey, next);
      } catch {
        // without storage the choice lasts for this page only
      }
      return next;
    });
  }, []);
  return [theme, toggle];
}
