import { describe, expect, it } from 'vitest';
import { reportAnswer, reportData, reportScreenshot, reportStartStep } from './report.js';

const kData = {
  run: {
    id: 'r 1',
    spec_path: 'spec.ts',
    violation_count: 2,
    meta: { seed: 7 },
    steps: [{ index: 1 }, { index: 2, has_violations: true, first_violations: ['p'] }, { index: 3, has_violations: true }],
  },
  steps: { 2: { step: 2, violations: ['p'] } },
  screenshots: { '/api/runs/r%201/screenshots/step-00002.png': 'screenshots/step-00002.png' },
};

describe('the static report', () => {
  it('is there only when the page holds its data', () => {
    expect(reportData({})).toBeNull();
    expect(reportData({ __MARROWTIDE_REPORT__: { steps: {} } })).toBeNull();
    expect(reportData({ __MARROWTIDE_REPORT__: kData })).toBe(kData);
  });

  it('answers the requests the UI makes from its data', () => {
    expect(reportAnswer(kData, '/api/runs/r%201')).toBe(kData.run);
    expect(reportAnswer(kData, '/api/runs/r%201/steps/2')).toEqual({ step: 2, violations: ['p'] });
    expect(reportAnswer(kData, '/api/runs')).toEqual([{ id: 'r 1', spec_path: 'spec.ts', violation_count: 2 }]);
  });

  it.each([
    ['a step it does not hold', '/api/runs/r%201/steps/3'],
    ['another run', '/api/runs/other'],
    ['another run\'s step', '/api/runs/other/steps/2'],
    ['anything else', '/api/events'],
  ])('fails for %s as the server fails for what it lacks', (_, url) => {
    expect(() => reportAnswer(kData, url)).toThrow(`request failed: 404 Not Found (${url}): not in this report`);
  });

  it('maps screenshots to its own files, and says when it has none', () => {
    expect(reportScreenshot(kData, '/api/runs/r%201/screenshots/step-00002.png')).toBe('screenshots/step-00002.png');
    expect(reportScreenshot(kData, '/api/runs/r%201/screenshots/step-00001.png')).toBeNull();
    expect(reportScreenshot({ run: {} }, 'x')).toBeNull();
  });

  it('opens on the first failure', () => {
    expect(reportStartStep(kData)).toBe(2);
    expect(reportStartStep({ run: { steps: [{ index: 1 }] } })).toBe(1);
    expect(reportStartStep({ run: {} })).toBe(1);
  });
});
