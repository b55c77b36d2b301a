// The end-to-end runs' limit of each test (lib/per-test-limit.ts): a test or hook that hangs fails
// alone at the limit, the file's other tests still run, and a test's own `timeout` holds.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { ROOT } from '../../lib/desktop.ts';

const E2E = path.join(ROOT, 'e2e');
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'per-test-limit-'));
after(() => fs.rmSync(folder, { recursive: true, force: true }));

// Waits until its test is stopped: it keeps the process busy meanwhile, as a page that never
// answers would, and lets it end afterwards.
const HANG = `(t) => new Promise(() => { const busy = setInterval(() => {}, 100); t.signal.addEventListener('abort', () => clearInterval(busy)) })`;

// Each case: the file run, and each test's (or hook's) outcome in the runner's report.
const cases: { name: string; file: string; outcomes: RegExp[] }[] = [
  {
    name: 'a hanging test fails at the limit and the next one runs',
    file: `import { describe, it } from 'node:test'
describe('group', () => {
  it('hangs', ${HANG})
  it('passes', () => {})
})`,
    outcomes: [/not ok 1 - hangs\n\s+---[\s\S]*?test timed out after 1000ms/, /ok 2 - passes/],
  },
  {
    name: 'a test that names its own limit keeps it',
    file: `import { test } from 'node:test'
test('waits past the default', { timeout: 60000 }, () => new Promise((resolve) => setTimeout(resolve, 1500)))
test('hangs', ${HANG})`,
    outcomes: [/^ok 1 - waits past the default/m, /not ok 2 - hangs\n\s+---[\s\S]*?test timed out after 1000ms/],
  },
  {
    name: 'a hanging hook fails at the limit',
    // A hook has no signal of its stop: the group's last hook lets the process end.
    file: `import { after, before, describe, it } from 'node:test'
describe('group', () => {
  let busy
  before(() => new Promise(() => { busy = setInterval(() => {}, 100) }))
  after(() => clearInterval(busy))
  it('needs the hook', () => {})
})`,
    outcomes: [/failed running before hook/],
  },
];

describe('the limit of each end-to-end test', () => {
  for (const { name, file, outcomes } of cases) {
    it(name, { timeout: 120_000 }, async () => {
      const script = path.join(folder, `${cases.findIndex((c) => c.name === name)}.test.mjs`);
      fs.writeFileSync(script, file);
      // A run of its own, not a part of this one's report.
      const env: NodeJS.ProcessEnv = { ...process.env, TEST_LIMIT_MS: '1000' };
      delete env.NODE_TEST_CONTEXT;
      const { report, killed } = await new Promise<{ report: string; killed: boolean }>((resolve) => {
        execFile(
          process.execPath,
          ['--import', 'tsx', '--import', './lib/per-test-limit.ts', '--test', '--test-reporter=tap', script],
          { cwd: E2E, env, timeout: 100_000 },
          (error, stdout) => resolve({ report: stdout, killed: error?.killed === true }),
        );
      });
      // The run ends by the limit, not by this test's guard.
      assert.equal(killed, false, report);
      for (const outcome of outcomes) assert.match(report, outcome);
    });
  }
});
