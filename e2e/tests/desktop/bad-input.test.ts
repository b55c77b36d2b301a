// Every native command and every operation of the capability set, called with arguments that no
// page of ours sends: each call answers (a value, or an error text), the program stays up, and
// nothing is written outside the file-system scope.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { DesktopApp, LocalService, ROOT, VirtualDisplay } from '../../lib/desktop.ts';

const capabilities = JSON.parse(fs.readFileSync(path.join(ROOT, 'config', 'capabilities.json'), 'utf8')) as { allowed: Record<string, string[]> };
const NATIVE = ['download_file', 'download_to_temp', 'clear_temp_cache', 'reveal_in_folder', 'write_audio_metadata'];
// Operations that end the program or wait for the user by design.
const LEFT_OUT = new Set(['plugin:process|exit', 'plugin:process|restart', 'plugin:dialog|open']);
// Every key an operation or command reads.
const KEYS = ['path', 'paths', 'oldPath', 'newPath', 'data', 'directory', 'files', 'icon', 'options', 'rid', 'url', 'filename',
  'destFolder', 'sampleId', 'filePath', 'title', 'artist', 'recursive', 'append', 'code', 'text', 'defaultPath', 'id', 'label'];

function filesBelow(folder: string): string[] {
  return fs.readdirSync(folder, { recursive: true, withFileTypes: true }).filter((e) => !e.isDirectory()).map((e) => e.name);
}

describe('bad input over the bridge', () => {
  let display: VirtualDisplay;
  let service: LocalService;
  let app: DesktopApp;
  let outside: string;

  before(async () => {
    display = await VirtualDisplay.start();
    service = await LocalService.start();
    app = await DesktopApp.start(display);
    await app.loaded('/');
    outside = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvel-e2e-outside-'));
    fs.symlinkSync(outside, path.join(app.home, 'link-out'));
    fs.symlinkSync(path.join(outside, 'made-through-a-link'), path.join(app.home, 'dangling-out'));
  });

  after(async () => {
    await app?.stop();
    await service?.stop();
    await display?.stop();
    if (outside) fs.rmSync(outside, { recursive: true, force: true });
  });

  it('answers every call, stays up and writes nothing outside the scope', { timeout: 600_000 }, async () => {
    const home = app.home;
    const escape = path.basename(outside);
    const typeValues: unknown[] = [null, 5, -1.5, true, [], {}, ['a'], [null], [[1]], [{}], { path: { path: {} } },
      'a\u0000b', '\ud800', 'x'.repeat(65536)];
    const pathValues: unknown[] = [`${home}/../${escape}/a.txt`, `${home}\\..\\${escape}\\b.txt`, `${home}/sub/..\\../${escape}/c.txt`,
      `${home}/link-out/d.txt`, `${home}/dangling-out`, `${home}/link-out`, `relative/../x`, ''];
    const operations = [
      ...NATIVE.map((cmd) => ({ cmd, values: typeValues })),
      ...Object.entries(capabilities.allowed).flatMap(([namespace, ops]) =>
        ops.map((op) => ({ cmd: `plugin:${namespace}|${op}`, values: [...typeValues, ...pathValues] }))),
    ].filter(({ cmd }) => !LEFT_OUT.has(cmd));

    let calls = 0;
    for (const { cmd, values } of operations) {
      // With no arguments, with the value as the whole argument, and with it under every key.
      const argsList: unknown[] = [{}, ...values, ...values.map((v) => Object.fromEntries(KEYS.map((k) => [k, v])))];
      const { value, error } = await app.evaluate(`Promise.all(${JSON.stringify(argsList)}.map((args) =>
        window.__TARVEL_BRIDGE__.invoke(${JSON.stringify(cmd)}, args).then(() => 'value', (e) => typeof e === 'string' ? 'error' : 'not a string: ' + String(e))))`, 120_000);
      assert.equal(error, undefined, cmd);
      const outcomes = value as string[];
      assert.equal(outcomes.length, argsList.length, cmd);
      for (const outcome of outcomes) assert.ok(outcome === 'value' || outcome === 'error', `${cmd}: ${outcome}`);
      calls += outcomes.length;
    }
    const exited = await Promise.race([app.exited, Promise.resolve(undefined)]);
    assert.equal(exited, undefined, 'the program ended');
    assert.equal((await app.evaluate('1 + 1')).value, 2);
    assert.deepEqual(filesBelow(outside), []);
    console.log(`bad-input table: ${operations.length} commands and operations, ${calls} calls`);
  });
});
