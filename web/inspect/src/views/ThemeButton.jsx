export function ThemeButton({ theme, onToggle }) {
  const label = theme === 'dark' ? 'switch to light theme' : 'switch to dark theme';
  return (
    <button type="button" className="theme-button" onClick={onToggle} aria-label={label} title={label}>
      {label}
    </button>
  );
}
