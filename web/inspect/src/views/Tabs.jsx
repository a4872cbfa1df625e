import { useRef } from 'react';

// A row of tab headers with the usual keys: right/down and left/up move (wrapping),
// Home and End go to the first and last; focus follows the selected tab.
export function Tabs({ label, tabs, selected, onSelect, idPrefix }) {
  const refs = useRef([]);
  const index = tabs.findIndex((t) => t.id === selected);
  const move = (to) => {
    const next = (to + tabs.length) % tabs.length;
    onSelect(tabs[next].id);
    refs.current[next]?.focus();
  };
  const onKeyDown = (event) => {
    const moves = { ArrowRight: index + 1, ArrowDown: index + 1, ArrowLeft: index - 1, ArrowUp: index - 1, Home: 0, End: tabs.length - 1 };
    if (!(event.key in moves) || event.altKey || event.ctrlKey || event.metaKey) return;
    event.preventDefault();
    move(moves[event.key]);
  };
  return (
    <div className="tabs" role="tablist" aria-label={label} onKeyDown={onKeyDown}>
      {tabs.map((tab, i) => (
        <button
          key={tab.id}
          type="button"
          role="tab"
          id={`${idPrefix}-tab-${tab.id}`}
          aria-controls={`${idPrefix}-panel`}
          aria-selected={tab.id === selected}
          tabIndex={tab.id === selected ? 0 : -1}
          className={tab.id === selected ? 'tab selected' : 'tab'}
          ref={(el) => (refs.current[i] = el)}
          onClick={() => onSelect(tab.id)}
        >
          {tab.label}
          {tab.badge !== undefined ? <span className="tab-badge">{tab.badge}</span> : null}
        </button>
      ))}
    </div>
  );
}
