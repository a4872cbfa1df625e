import { useEffect, useRef } from 'react';
import { kKeyHelp } from './keys.js';

// The "?" overlay: what the keys of the run page do. Closes with Escape, "?", its button or a
// click beside it.
export function HelpOverlay({ onClose }) {
  const closeRef = useRef(null);
  useEffect(() => {
    const previous = document.activeElement;
    closeRef.current?.focus();
    return () => previous?.focus?.();
  }, []);
  return (
    <div className="help-backdrop" onClick={onClose}>
      <div className="help" role="dialog" aria-modal="true" aria-label="keys" onClick={(e) => e.stopPropagation()}>
        <div className="help-head">
          <strong>keys</strong>
          <span className="spacer" />
          <button type="button" className="jump" ref={closeRef} onClick={onClose}>
            close
          </button>
        </div>
        <table>
          <tbody>
            {kKeyHelp.map(([keys, what]) => (
              <tr key={keys}>
                <td className="mono help-keys">{keys}</td>
                <td>{what}</td>
              </tr>
            ))}
          </tbody>
        </table>
        <p className="muted help-note">
          The state after a step's action is the next step's state: a property shows as violated on the step after the
          action that caused it, which the list marks as <span className="marker marker-cause">cause</span>.
        </p>
      </div>
    </div>
  );
}
