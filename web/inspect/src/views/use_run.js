import { useEffect, useRef, useState } from 'react';
import { fetchJson, openEvents, runUrl, stepUrl } from '../api.js';
import { StepLoader } from '../step_loader.js';
import { isExtension, throttled } from '../live.js';

const kEmpty = { detail: null, error: null, records: [], complete: false, token: null };

// Loads one run (its RunDetail, then every step record through a StepLoader). Answers for an
// earlier id are ignored: each id gets its own abort signal and loader.
//
// While the view is open the run is loaded again whenever the server says it was written to
// ("run.changed" with its id): steps that were added are loaded too, and records already
// loaded are kept as long as the run only grew.
export function useRun(id) {
  const [state, setState] = useState({ id, ...kEmpty });
  const loaderRef = useRef(null);
  useEffect(() => {
    const controller = new AbortController();
    let shown = null; // the detail on screen
    setState({ id, ...kEmpty });

    const startLoader = (detail) => {
      loaderRef.current?.stop();
      const summaries = detail.steps;
      const token = {};
      const loader = new StepLoader({
        count: summaries.length,
        fetchStep: (pos, signal) => fetchJson(stepUrl(id, shown.steps[pos].index), signal),
        onUpdate: (records, complete) => setState((s) => (s.token === token ? { ...s, records, complete } : s)),
      });
      loaderRef.current = loader;
      setState({ id, detail, error: null, records: new Array(summaries.length).fill(undefined), complete: false, token });
      loader.start();
    };

    const load = async () => {
      try {
        let detail = await fetchJson(runUrl(id), controller.signal);
        if (controller.signal.aborted) return;
        detail = { ...detail, steps: Array.isArray(detail?.steps) ? detail.steps : [] };
        const grew = shown !== null && isExtension(shown.steps, detail.steps);
        shown = detail;
        if (!grew) return startLoader(detail);
        setState((s) => ({ ...s, detail }));
        loaderRef.current?.extend(detail.steps.length);
      } catch (err) {
        if (controller.signal.aborted) return;
        // A reload that fails leaves what is on screen; a first load shows the failure.
        if (shown === null) setState({ id, ...kEmpty, error: err.message });
      }
    };

    const reload = throttled(load, 250);
    const events = openEvents();
    const onRunChanged = (event) => {
      if (runIdOf(event) === id) reload();
    };
    events?.addEventListener('run.changed', onRunChanged);
    events?.addEventListener('runs.changed', reload); // the run directory appeared or went
    load();
    return () => {
      controller.abort();
      reload.cancel();
      events?.close();
      loaderRef.current?.stop();
      loaderRef.current = null;
    };
  }, [id]);
  // A state left from the previous id is not shown for the new one.
  const current = state.id === id ? state : { id, ...kEmpty };
  return { ...current, loaderRef };
}

function runIdOf(event) {
  try {
    return JSON.parse(event.data)?.id ?? null;
  } catch {
    return null;
  }
}
