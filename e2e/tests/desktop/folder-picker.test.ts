// A folder chosen with the folder picker joins the file-system scope, also in later runs.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, it } from 'node:test';
import { DesktopApp, VirtualDisplay } from '../../lib/desktop.ts';

let display: VirtualDisplay;
let home: string;
let outside: string;
let apps: DesktopApp[] = [];

before(async () => {
  display = await VirtualDisplay.start();
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvel-e2e-home-'));
  // Outside the home, Downloads and temporary folders.
  outside = fs.mkdtempSync('/var/tmp/tarvel-e2e-picked-');
  fs.mkdirSync(path.join(outside, 'chosen'));
});

after(async () => {
  for (const app of apps) await app.stop();
  fs.rmSync(home, { recursive: true, force: true });
  fs.rmSync(outside, { recursive: true, force: true });
  await display?.stop();
});

async function start(): Promise<DesktopApp> {
  const app = await DesktopApp.start(display, { home });
  apps.push(app);
  await app.loaded('/').catch((error) => { throw new Error(`${error}\n${app.stderr}`); });
  return app;
}

async function write(app: DesktopApp, file: string) {
  return app.invoke('plugin:fs|write_file', { path: file, data: Buffer.from('x').toString('base64') });
}

it('lets the page write into a picked folder in this run and the next', { timeout: 120_000 }, async () => {
  const chosen = path.join(outside, 'chosen');
  let app = await start();
  assert.match((await write(app, path.join(chosen, 'a.txt'))).error ?? '', /outside the allowed scope/);

  // The user may take their time over the dialog: the call waits for them.
  const picked = app.invoke('plugin:dialog|open', { directory: true, title: 'Pick a folder' }, 60_000);
  let answered = false;
  void picked.finally(() => { answered = true; });
  await display.chooseFolder('Pick a folder', chosen, async () => answered);
  assert.deepEqual(await picked, { value: chosen });

  assert.deepEqual(await write(app, path.join(chosen, 'a.txt')), { value: null });
  assert.match((await write(app, path.join(outside, 'b.txt'))).error ?? '', /outside the allowed scope/);

  await app.stop();
  app = await start();
  assert.deepEqual(await write(app, path.join(chosen, 'c.txt')), { value: null });
  assert.deepEqual(fs.readdirSync(chosen).sort(), ['a.txt', 'c.txt']);
});
