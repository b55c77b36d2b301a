// The main window as a first start opens it: dark before the page has drawn anything, and inside
// the screen's work area on a small screen at a high display scale.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { after, afterEach, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { DesktopApp, VirtualDisplay, waitFor } from '../../lib/desktop.ts';
import { readXwd } from '../../lib/pixels.ts';

const run = promisify(execFile);

// The engine's own switch: each page process stops as it starts, before it can draw, and says so
// with its process id; SIGUSR1 lets it go on.
const PAGE_HELD = /\((\d+)\) paused waiting for debugger/g;

describe('the first window', () => {
  let app: DesktopApp | undefined;
  afterEach(async () => {
    await app?.stop();
    app = undefined;
  });

  describe('before the page draws', () => {
    let display: VirtualDisplay;
    before(async () => { display = await VirtualDisplay.start({ frameBuffer: true }); });
    after(() => display?.stop());

    it('is dark from its first frame', async () => {
      app = await DesktopApp.start(display, { env: { QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu --renderer-startup-dialog' } });
      const started = app;
      await waitFor('the page process held at its start', () => PAGE_HELD.test(started.stderr), 60_000);
      PAGE_HELD.lastIndex = 0;
      const window = await app.window();
      // The pointer, which the frame buffer shows, off the window.
      await display.xdotool('mousemove', '1919', '1079');
      // The window as the shell alone draws it: one colour all over. An X window nothing has drawn
      // into yet is the server's black, so that colour is still to come.
      const colour = await waitFor('the window drawn by the shell', async () => {
        const picture = readXwd(display.frameBuffer, await display.clientRect(window));
        const [r, g, b] = picture.rgb;
        for (let i = 3; i < picture.rgb.length; i += 3)
          if (picture.rgb[i] !== r || picture.rgb[i + 1] !== g || picture.rgb[i + 2] !== b) return undefined;
        return r! + g! + b! > 0 ? [r!, g!, b!] : undefined;
      });
      // The mean brightness of a frame of one colour is that colour's.
      const brightness = (colour[0]! + colour[1]! + colour[2]!) / 3;
      assert.ok(brightness < 40, `the window shows rgb(${colour.join(', ')}) before the page draws`);
      // Let go, the page draws over it.
      for (const [, pid] of started.stderr.matchAll(PAGE_HELD)) process.kill(Number(pid), 'SIGUSR1');
      await app.loaded('/');
    });
  });

  describe('on a 2560 x 1600 screen at display scale 2', () => {
    let display: VirtualDisplay;
    before(async () => { display = await VirtualDisplay.start({ screen: '2560x1600x24' }); });
    after(() => display?.stop());

    it('fits the screen\'s work area', async () => {
      // A home of its own: no saved window state, as at a first start.
      app = await DesktopApp.start(display, { env: { QT_SCALE_FACTOR: '2' } });
      await app.loaded('/');
      assert.equal((await app.evaluate('devicePixelRatio')).value, 2);
      const { stdout } = await run('xprop', ['-root', '_NET_WORKAREA'], { env: display.env() });
      const [x, y, width, height] = (/=\s*(.*)/.exec(stdout)?.[1] ?? '').split(',').map(Number);
      const frame = await display.outerRect(await app.window());
      assert.ok(
        frame.x >= x! && frame.y >= y! && frame.x + frame.width <= x! + width! && frame.y + frame.height <= y! + height!,
        `the window ${JSON.stringify(frame)} lies inside the work area ${JSON.stringify({ x, y, width, height })}`,
      );
    });
  });
});
