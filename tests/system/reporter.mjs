// One line per check and per scenario, then the totals: a check marked as a known fault that fails counts as an
// expected failure; everything else that fails (also a marked check that passes) counts as failed. A scenario is
// counted by its checks; one without checks, or one that failed outside them, counts itself.
const firstLine = (error) => {
  const cause = error?.cause ?? error;
  return String(cause?.message ?? cause ?? '').split('\n')[0];
};

// The rest of a failure's message (diagnostics), without terminal colours and at most a screenful.
const restOf = (error) => {
  const cause = error?.cause ?? error;
  // eslint-disable-next-line no-control-regex
  const lines = String(cause?.message ?? '').replace(/\x1b\[[0-9;]*m/g, '').split('\n').slice(1);
  const shown = lines.length > 40 ? [...lines.slice(0, 12), '...', ...lines.slice(-27)] : lines;
  return shown.length ? `${shown.map((l) => `      ${l}`).join('\n')}\n` : '';
};

export default async function* report(source) {
  const started = Date.now();
  let passed = 0;
  let failed = 0;
  let expected = 0;
  const children = [];
  for await (const event of source) {
    if (event.type !== 'test:pass' && event.type !== 'test:fail') continue;
    const { name, nesting, details, todo } = event.data;
    const parent = (children[nesting + 1] ?? 0) > 0;
    children[nesting + 1] = 0;
    children[nesting] = (children[nesting] ?? 0) + 1;
    const seconds = `${((details?.duration_ms ?? 0) / 1000).toFixed(1)} s`;
    const indent = '  '.repeat(nesting);
    const error = details?.error;
    const ownFailure = event.type === 'test:fail' && error?.failureType !== 'subtestsFailed';
    if (parent && !ownFailure) {
      yield `${indent}${event.type === 'test:pass' ? 'done' : 'FAILED'}: ${name} (${seconds})\n`;
      continue;
    }
    if (event.type === 'test:pass') {
      passed += 1;
      yield `${indent}pass: ${name}${parent ? '' : ` (${seconds})`}\n`;
    } else if (todo !== undefined && todo !== false) {
      expected += 1;
      yield `${indent}expected failure: ${name} [${typeof todo === 'string' ? todo : 'known fault'}]: ${firstLine(error)}\n`;
    } else {
      failed += 1;
      yield `${indent}FAIL: ${name}: ${firstLine(error)}\n${restOf(error)}`;
    }
  }
  yield `system: ${((Date.now() - started) / 1000).toFixed(0)} s; ${expected} expected failures (known faults)\n`;
  yield `${passed} passed, ${failed} failed\n`;
}
