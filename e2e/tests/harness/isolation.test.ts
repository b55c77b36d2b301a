// What every serving suite runs in (scripts/isolated.sh) and the harness's local service: a
// suite's servers get the ports the build expects whatever else listens on this machine, nothing a
// suite started outlives it however it ends, and a service found already answering is refused,
// never used.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import http from 'node:http';
import path from 'node:path';
import { describe, it } from 'node:test';
import { LocalService, ROOT, waitFor } from '../../lib/desktop.ts';

const ISOLATED = path.join(ROOT, 'scripts', 'isolated.sh');
const API_PORT = Number(new URL(JSON.parse(fs.readFileSync(path.join(ROOT, 'config', 'settings.json'), 'utf8')).api_base_url).port);

/** Processes anywhere below this one whose command line holds `marker`. */
function processesWith(marker: string): number[] {
  const found: number[] = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').includes(marker)) found.push(Number(entry));
    } catch {
      // gone
    }
  }
  return found;
}

/** The wrapper around `script` (bash), outside any namespace this suite itself runs in. */
function isolated(script: string) {
  const env = { ...process.env };
  delete env.TARVEL_ISOLATED;
  const child = spawn(ISOLATED, ['bash', '-c', script], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (chunk) => { out += String(chunk); });
  const ended = new Promise<number | null>((resolve) => child.once('exit', (code, signal) => resolve(code ?? (signal ? -1 : null))));
  return { child, ended, output: () => out };
}

// Starts a server on the API port and a sleeper, each in a session of its own as the harness
// starts them and each with `marker` on its command line, says so once both run, then goes on
// with `then`.
const startsAndWaits = (marker: string, then: string) => `
  setsid node -e "require('net').createServer().listen(${API_PORT}, '127.0.0.1')" ${marker} &
  setsid bash -c 'sleep 3000; true' ${marker} &
  until pgrep -f '^node -e .* ${marker}$' > /dev/null && pgrep -f '^bash -c sleep 3000; true ${marker}$' > /dev/null; do sleep 0.05; done
  echo started
  ${then}`;

describe('a suite in its own namespaces', () => {
  const endings: [string, string, (child: ReturnType<typeof isolated>['child']) => void][] = [
    ['fails', 'exit 3', () => {}],
    ['runs out of time', 'timeout 1 sleep 1000', () => {}],
    ['is stopped', 'sleep 1000', (child) => child.kill('SIGTERM')],
    ['is killed', 'sleep 1000', (child) => child.kill('SIGKILL')],
  ];
  for (const [how, then, end] of endings) {
    it(`leaves nothing running when it ${how}`, { timeout: 60_000 }, async () => {
      const marker = `suite-${process.pid}-${how.replace(/ /g, '-')}`;
      const run = isolated(startsAndWaits(marker, then));
      await waitFor('the suite to start its processes', () => run.output().includes('started'));
      end(run.child);
      await run.ended;
      await waitFor(`the processes of a suite that ${how} to end`, () => processesWith(marker).length === 0, 10_000);
    });
  }

  it('takes the API port while another server holds it outside', { timeout: 60_000 }, async () => {
    const outside = http.createServer((_, response) => response.end('outside'));
    await new Promise<void>((resolve) => outside.listen(API_PORT, '127.0.0.1', resolve));
    try {
      const run = isolated(`node -e "require('net').createServer().listen(${API_PORT}, '127.0.0.1', function () { console.log('listening'); this.close() })"`);
      assert.equal(await run.ended, 0);
      assert.equal(run.output().trim(), 'listening');
    } finally {
      await new Promise((resolve) => outside.close(resolve));
    }
  });
});

describe('the local service of the tests', () => {
  it('refuses to use a service that already answers on the API port', { timeout: 60_000 }, async () => {
    const other = http.createServer((_, response) => response.end('{}'));
    await new Promise<void>((resolve) => other.listen(API_PORT, '127.0.0.1', resolve));
    try {
      await assert.rejects(LocalService.start(), /another local service already answers/);
    } finally {
      await new Promise((resolve) => other.close(resolve));
    }
  });

  it('says at once why a service that ended before it answered ended, and leaves no data behind', { timeout: 60_000 }, async () => {
    const before = new Set(fs.readdirSync(os.tmpdir()).filter((name) => name.startsWith('tarvel-e2e-service-')));
    // The service refuses an access token lifetime of 0 s as it starts.
    await assert.rejects(LocalService.start({ accessTtl: 0 }), /ended before it answered \(1\); its output ends:\n[^]*--access-ttl needs a whole number of seconds/);
    const left = fs.readdirSync(os.tmpdir()).filter((name) => name.startsWith('tarvel-e2e-service-') && !before.has(name));
    assert.deepEqual(left, []);
  });
});

describe('the runner of test files side by side', () => {
  it("prints each file's output under that file's name", { timeout: 120_000 }, async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'run-test-files-'));
    try {
      const files = Array.from({ length: 12 }, (_, i) => {
        const file = path.join(dir, `f${i}.test.mjs`);
        fs.writeFileSync(file, `console.log('said by f${i}');\n`);
        return file;
      });
      // Its files run as test files of their own, not as subtests of this one.
      const env = { ...process.env };
      delete env.TARVEL_ISOLATED;
      delete env.NODE_TEST_CONTEXT;
      const run = spawn(path.join(ROOT, 'scripts', 'run-test-files.sh'), ['6', '--', ...files], { env, stdio: ['ignore', 'pipe', 'pipe'] });
      let out = '';
      run.stdout.on('data', (chunk) => { out += String(chunk); });
      let err = '';
      run.stderr.on('data', (chunk) => { err += String(chunk); });
      const code = await new Promise<number | null>((resolve) => run.once('exit', resolve));
      assert.equal(code, 0, out + err);
      assert.equal(err, '');
      const blocks = out.split(/^=== /m).slice(1);
      assert.equal(blocks.length, files.length, out);
      for (const block of blocks) {
        const name = /^\S*\/(f\d+)\.test\.mjs: passed/.exec(block)?.[1];
        assert.ok(name, block);
        assert.deepEqual(block.match(/said by f\d+/g), [`said by ${name}`], block);
      }
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
