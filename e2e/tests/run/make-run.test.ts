// `make run` as a newcomer meets it: its first build builds the program and none of the test
// programs, and a built checkout copied elsewhere builds and runs there, with the web build
// answering at the public site's address and the demo accounts printed last, once the window is up.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { it } from 'node:test';
import { promisify } from 'node:util';
import { ROOT, VirtualDisplay, stop, waitFor } from '../../lib/desktop.ts';

const run = promisify(execFile);
const settings = JSON.parse(fs.readFileSync(path.join(ROOT, 'config', 'settings.json'), 'utf8'));
const title: string = JSON.parse(fs.readFileSync(path.join(ROOT, 'config', 'shell.json'), 'utf8')).app.windows[0].title;
const accounts: { email: string; password: string; role: string }[] = JSON.parse(fs.readFileSync(path.join(ROOT, 'local-service', 'seed', 'accounts.json'), 'utf8'));

/** The environment of a make started from a test suite that make itself runs, without its job server. */
function makeEnv(extra: NodeJS.ProcessEnv = {}): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = { ...process.env, ...extra };
  for (const name of ['MAKEFLAGS', 'MFLAGS', 'MAKELEVEL', 'WAYLAND_DISPLAY']) delete env[name];
  return env;
}

it('builds the program and no test program on the first `make run`', async () => {
  // make's dry run names the native builds of `make run`; ninja lists every command that a build
  // of their targets runs from nothing.
  const { stdout: plan } = await run('make', ['-n', 'run'], { cwd: ROOT, env: makeEnv(), maxBuffer: 1 << 24 });
  const builds = plan.split('\n').filter((line) => line.startsWith('cmake --build '));
  assert.ok(builds.length > 0, plan);
  let commands = '';
  for (const line of builds) commands += (await run('bash', ['-c', `${line} -- -t commands`], { cwd: ROOT, env: makeEnv(), maxBuffer: 1 << 26 })).stdout;
  const outputs = [...commands.matchAll(/ -o (\S+)/g)].map((m) => m[1]);
  assert.ok(outputs.includes('tarvel'), commands);
  assert.deepEqual(outputs.filter((file) => file.startsWith('tests/')), [], 'test programs in the first build');
  assert.doesNotMatch(commands, /\btests\//, 'steps of the test tree in the first build');
});

it('installs the packages of what it runs and not the test harness\'s', async () => {
  // Each lock file taken as changed: make's dry run names every `npm ci` the target would run.
  const installs = async (target: string) => {
    const args = ['-n', '-W', 'web/package-lock.json', '-W', 'local-service/package-lock.json', '-W', 'e2e/package-lock.json', target];
    const { stdout } = await run('make', args, { cwd: ROOT, env: makeEnv(), maxBuffer: 1 << 24 });
    return [...stdout.matchAll(/^cd (\S+) && npm ci\b/gm)].map((m) => m[1]).sort();
  };
  assert.deepEqual(await installs('run'), ['local-service', 'web']);
  assert.deepEqual(await installs('node-deps'), ['e2e', 'local-service', 'web']);
});

/**
 * A copy of the checkout as it stands, with its native build and the web build's stamps (the other
 * builds under build/ have no part in `make run`). Installed packages are linked, not copied:
 * nothing in `make run` writes to them once installed.
 */
async function copyCheckout(to: string): Promise<void> {
  await run('bash', ['-c', `set -e; cd "$FROM"
    tar -c --exclude=./build --exclude='./*/node_modules' -f - . | tar -x -C "$TO"
    for p in */node_modules; do cp -al "$p" "$TO/$p"; done
    mkdir -p "$TO/build"; cp -a build/native build/web "$TO/build/"`], { env: { ...process.env, FROM: ROOT, TO: to } });
}

it('builds and runs a built checkout copied elsewhere, serving the site and printing the accounts last once the window is up', async () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvel-run-copy-'));
  const copy = path.join(work, 'checkout');
  const home = path.join(work, 'home');
  fs.mkdirSync(home);
  fs.mkdirSync(copy);
  await copyCheckout(copy);
  const screen = await VirtualDisplay.start();
  const make = spawn('make', ['--no-print-directory', 'run'], {
    cwd: copy,
    detached: true,
    stdio: ['ignore', 'pipe', 'pipe'],
    env: makeEnv({ ...screen.env(), HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'), XDG_CACHE_HOME: path.join(home, 'cache') }),
  });
  let output = '';
  make.stdout.on('data', (chunk) => { output += String(chunk); });
  make.stderr.on('data', (chunk) => { output += String(chunk); });
  const ended = new Promise<number | null>((resolve) => make.once('exit', resolve));
  try {
    const last = accounts.at(-1)!;
    const gone = () => make.exitCode !== null || make.signalCode !== null;
    await waitFor('the demo accounts', () => gone() || output.includes(`${last.email}  password: ${last.password}`) || undefined, 1_500_000);
    assert.ok(!gone(), `make run ended with ${make.exitCode}:\n${output}`);
    assert.ok((await screen.windowsNamed(title)).length > 0, `accounts printed before the window was up:\n${output}`);

    const lines = output.trimEnd().split('\n');
    const block = lines.slice(lines.indexOf('demo accounts:'));
    assert.deepEqual(block.slice(1).map((line) => line.trim().split(/\s+/)[1]), accounts.map((a) => a.email), `the accounts are not the last lines:\n${output}`);
    assert.ok(output.includes(`Web app: ${settings.site_url}/`), output);
    assert.doesNotMatch(output, /qt\.webengine/, 'the web engine talks in the terminal');

    const cache = fs.readFileSync(path.join(copy, 'build', 'native', 'CMakeCache.txt'), 'utf8');
    assert.match(cache, new RegExp(`^CMAKE_HOME_DIRECTORY:INTERNAL=${path.join(copy, 'native')}$`, 'm'));

    // Where the program's links point: the site's pages and a sample's page.
    for (const address of [`${settings.site_url}/`, `${settings.sample_page_base_url}1`]) {
      const response = await fetch(address);
      assert.equal(response.status, 200, address);
      assert.match(await response.text(), /<div id="app">/, address);
    }
  } finally {
    await stop(make);
    await ended;
    await screen.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
});
