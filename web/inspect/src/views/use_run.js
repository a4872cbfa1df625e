import { useEffect, useRef, useState } from 'react';
import { fetchJson, runUrl, stepUrl } from '../api.js';
import { StepLoader } from '../step_loader.js';

// Loads one run (its RunDetail, then every step record through a StepLoader) once per id.
// Answers for an earlier id are ignored: each id gets its own abort signal and loader.
export function useRun(id) {
  const [state, setState] = useState({ id, detail: null, error: null, records: [], complete: false });
  const loaderRef = useRef(null);
  useEffect(() => {
    const controller = new AbortController();
    setState({ id, detail: null, error: null, records: [], complete: false });
    fetchJson(runUrl(id), controller.signal)
      .then((detail) => {
        if (controller.signal.aborted) return;
        const summaries = Array.isArray(detail?.steps) ? detail.steps : [];
        detail = { ...detail, steps: summaries };
        setState({ id, detail, error: null, records: new Array(summaries.length).fill(undefined), complete: false });
        const loader = new StepLoader({
          count: summaries.length,
          fetchStep: (pos, signal) => fetchJson(stepUrl(id, summaries[pos].index), signal),
          onUpdate: (records, complete) => setState((s) => (s.detail === detail ? { ...s, records, complete } : s)),
        });
        loaderRef.current = loader;
        loader.start();
      })
      .catch((err) => {
        if (!controller.signal.aborted) setState({ id, detail: null, error: err.message, records: [], complete: false });
      });
    return () => {
      controller.abort();
      loaderRef.current?.stop();
      loaderRef.current = null;
    };
  }, [id]);
  // A state left from the previous id is not shown for the new one.
  const current = state.id === id ? state : { id, detail: null, error: null, records: [], complete: false };
  return { ...current, loaderRef };
}
