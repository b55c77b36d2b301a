// The main window's outer rectangle and maximised state survive a restart through the
// window-state file; a close deletes the temporary sample cache; a bad file restores nothing.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { DesktopApp, VirtualDisplay, waitFor, type OuterRect } from '../../lib/desktop.ts';

const run = promisify(execFile);

describe('window state', () => {
  let display: VirtualDisplay;
  let home: string;
  let current: DesktopApp | undefined;
  const stateFile = () => path.join(home, '.config', 'tarvel', 'window_state.json');
  const cacheDir = () => path.join(home, 'tmp', 'tarvel_samples');
  const stateText = (r: OuterRect, maximized: boolean) => JSON.stringify({ x: r.x, y: r.y, width: r.width, height: r.height, maximized });

  before(async () => { display = await VirtualDisplay.start(); });
  after(async () => {
    await current?.stop();
    await display?.stop();
  });

  // A fresh home per test; the program keeps it across its starts.
  const freshHome = () => {
    if (home) fs.rmSync(home, { recursive: true, force: true });
    home = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvel-e2e-window-'));
  };
  after(() => { if (home) fs.rmSync(home, { recursive: true, force: true }); });

  const maximized = async (window: string) => {
    const { stdout } = await run('xprop', ['-id', window, '_NET_WM_STATE'], { env: display.env() });
    return /_NET_WM_STATE_MAXIMIZED_VERT/.test(stdout) && /_NET_WM_STATE_MAXIMIZED_HORZ/.test(stdout);
  };

  async function start(): Promise<{ app: DesktopApp; window: string }> {
    await current?.stop();
    current = await DesktopApp.start(display, { home });
    return { app: current, window: await current.window() };
  }

  // Puts a sample into the cache, closes the window through the window manager, answers the exit code.
  async function close(app: DesktopApp, window: string): Promise<number | null> {
    fs.mkdirSync(cacheDir(), { recursive: true });
    fs.writeFileSync(path.join(cacheDir(), 'kick.wav'), 'RIFF');
    await display.xdotool('windowactivate', '--sync', window);
    await display.xdotool('key', 'alt+F4');
    const { code } = await app.exited;
    await app.stop();
    return code;
  }

  it('saves the outer rectangle on close and restores it unchanged over three restarts', async () => {
    freshHome();
    let { app, window } = await start();
    await display.xdotool('windowmove', window, '150', '90');
    await display.xdotool('windowsize', window, '900', '700');
    const moved = await waitFor('the moved window', async () => {
      const r = await display.outerRect(window);
      return r.width < 1000 && r.height < 800 ? r : undefined;
    });
    assert.equal(await close(app, window), 0);
    assert.equal(fs.readFileSync(stateFile(), 'utf8'), stateText(moved, false));
    assert.ok(!fs.existsSync(cacheDir()), 'closing deletes the sample cache');

    for (let round = 1; round <= 3; round++) {
      ({ app, window } = await start());
      await waitFor(`the restored rectangle, round ${round}`, async () => {
        const r = await display.outerRect(window);
        return JSON.stringify(r) === JSON.stringify(moved) ? r : undefined;
      }, 10_000);
      assert.equal(await close(app, window), 0);
      assert.equal(fs.readFileSync(stateFile(), 'utf8'), stateText(moved, false), `round ${round}`);
    }
  });

  it('reopens a maximised window maximised', async () => {
    freshHome();
    let { app, window } = await start();
    const frame = await display.outerRect(window);
    // A double click on the title bar maximises the window in openbox.
    await display.xdotool('mousemove', String(frame.x + Math.floor(frame.width / 2)), String(frame.y + 8), 'click', '--repeat', '2', '--delay', '80', '1');
    await waitFor('the maximised window', () => maximized(window));
    const maximised = await display.outerRect(window);
    assert.equal(await close(app, window), 0);
    assert.equal(fs.readFileSync(stateFile(), 'utf8'), stateText(maximised, true));

    ({ app, window } = await start());
    await waitFor('the window maximised again', () => maximized(window));
    assert.deepEqual(await display.outerRect(window), maximised);
    assert.equal(await close(app, window), 0);
  });

  // Openbox takes the borders off a maximised window after resizing it, and says so in
  // _NET_FRAME_EXTENTS: the saved rectangle follows the borders announced last, whether or not the
  // window moved or resized since. Announcing them here makes that order certain.
  it('saves the rectangle by the borders the window manager announced last', async () => {
    freshHome();
    const { app, window } = await start();
    await app.page();
    await run('xprop', ['-id', window, '-f', '_NET_FRAME_EXTENTS', '32c', '-set', '_NET_FRAME_EXTENTS', '7, 9, 31, 11'], { env: display.env() });
    const rect = await display.outerRect(window);
    const client = await display.clientRect(window);
    assert.deepEqual(rect, { x: client.x - 7, y: client.y - 31, width: client.width + 16, height: client.height + 42 });
    assert.equal(await close(app, window), 0);
    assert.equal(fs.readFileSync(stateFile(), 'utf8'), stateText(rect, false));
  });

  // The configured 1280 x 800 client area, whatever the rectangle the bad file names.
  const cases: { name: string; plant: (file: string) => void }[] = [
    { name: 'no file', plant: () => {} },
    { name: 'a duplicated member', plant: (f) => fs.writeFileSync(f, '{"x":40,"y":30,"width":700,"height":500,"maximized":false,"width":700}') },
    { name: 'a fraction', plant: (f) => fs.writeFileSync(f, '{"x":40,"y":30,"width":700.0,"height":500,"maximized":false}') },
    { name: 'a byte-order mark', plant: (f) => fs.writeFileSync(f, '\ufeff{"x":40,"y":30,"width":700,"height":500,"maximized":false}') },
    { name: 'a folder in its place', plant: (f) => fs.mkdirSync(f) },
  ];
  for (const c of cases) {
    it(`restores nothing and reports nothing with ${c.name}`, async () => {
      freshHome();
      fs.mkdirSync(path.dirname(stateFile()), { recursive: true });
      c.plant(stateFile());
      const before = fs.existsSync(stateFile()) && fs.statSync(stateFile()).isFile() ? fs.readFileSync(stateFile(), 'utf8') : undefined;
      const { app, window } = await start();
      await app.page();
      assert.match(await display.xdotool('getwindowgeometry', window), /Geometry: 1280x800/);
      assert.doesNotMatch(app.stderr, /window_state|tarvel\//);
      if (before !== undefined) assert.equal(fs.readFileSync(stateFile(), 'utf8'), before, 'the file is left as it was');
      await app.stop();
    });
  }
});
