// The tray icon under a system tray: a left click shows and focuses the main window without a
// menu; the right-button menu's first item does the same and its second item quits, saving the
// window state and deleting the temporary sample cache.
import assert from 'node:assert/strict';
import { execFile, spawn, type ChildProcess } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { DesktopApp, VirtualDisplay, waitFor } from '../../lib/desktop.ts';

const run = promisify(execFile);

describe('tray icon', () => {
  let display: VirtualDisplay;
  let app: DesktopApp;
  let window: string;
  let decoy: ChildProcess | undefined;

  before(async () => {
    display = await VirtualDisplay.start({ tray: true });
    app = await DesktopApp.start(display);
    window = await app.window();
  });
  after(async () => {
    decoy?.kill();
    await app?.stop();
    await display?.stop();
  });

  // The icon's X window: the program's window inside trayer's panel.
  async function trayIcon(): Promise<string> {
    return waitFor('the tray icon', async () => {
      const panel = (await display.xdotool('search', '--name', '^panel$')).split('\n')[0];
      const { stdout } = await run('xwininfo', ['-tree', '-id', panel], { env: display.env() });
      const inside = [...stdout.matchAll(/^\s+(0x[0-9a-f]+) /gm)].map((m) => String(Number(m[1])));
      const own = (await display.xdotool('search', '--pid', String(app.child.pid))).split('\n');
      return inside.find((id) => own.includes(id));
    });
  }

  async function click(window: string, button: number): Promise<void> {
    const r = await display.outerRect(window);
    await display.xdotool('mousemove', String(r.x + Math.floor(r.width / 2)), String(r.y + Math.floor(r.height / 2)), 'click', String(button));
  }

  // The program's visible windows other than the main window and the icon: its open menus.
  async function menus(icon: string): Promise<string[]> {
    const ids = (await display.xdotool('search', '--onlyvisible', '--pid', String(app.child.pid))).split('\n');
    return ids.filter((id) => id && id !== window && id !== icon);
  }

  // Another window takes the focus, so that showing the main window has something to undo. Its
  // own title tells it from an earlier one that may still be going away.
  let decoys = 0;
  async function focusElsewhere(): Promise<void> {
    decoy?.kill();
    const title = `decoy-${++decoys}`;
    decoy = spawn('xmessage', ['-title', title, '-geometry', '+700+500', title], { env: display.env(), stdio: 'ignore' });
    const own = await waitFor('the decoy window', async () => (await display.xdotool('search', '--name', `^${title}$`).catch(() => '')).split('\n')[0] || undefined);
    await waitFor('the decoy window to take the focus', async () => (await display.xdotool('getactivewindow').catch(() => '')) === own || undefined);
  }

  async function openMenu(icon: string): Promise<{ x: number; y: number; width: number; height: number }> {
    await click(icon, 3);
    const [menu] = await waitFor('the tray menu', async () => {
      const open = await menus(icon);
      return open.length === 1 ? open : undefined;
    });
    return display.outerRect(menu);
  }

  it('shows and focuses the main window on a left click, without a menu', async () => {
    const icon = await trayIcon();
    await focusElsewhere();
    await click(icon, 1);
    await waitFor('the main window focused', async () => (await display.xdotool('getactivewindow')) === window || undefined);
    assert.deepEqual(await menus(icon), []);
  });

  it('offers "Открыть" first, which shows and focuses the main window', async () => {
    const icon = await trayIcon();
    await focusElsewhere();
    const menu = await openMenu(icon);
    await display.xdotool('mousemove', String(menu.x + menu.width / 2), String(menu.y + menu.height / 4), 'click', '1');
    await waitFor('the main window focused', async () => (await display.xdotool('getactivewindow')) === window || undefined);
    assert.equal(app.child.exitCode, null);
  });

  // The window manager's word on the main window: minimised (hidden) or not, and whether it is mapped.
  async function minimised(): Promise<boolean> {
    const { stdout } = await run('xprop', ['-id', window, '_NET_WM_STATE'], { env: display.env() });
    return stdout.includes('_NET_WM_STATE_HIDDEN');
  }

  for (const [how, bringBack] of [
    ['a left click', async (icon: string) => click(icon, 1)],
    ['"Открыть"', async (icon: string) => {
      const menu = await openMenu(icon);
      await display.xdotool('mousemove', String(menu.x + menu.width / 2), String(menu.y + menu.height / 4), 'click', '1');
    }],
  ] as const) {
    it(`brings a minimised main window back, in front and focused, on ${how}`, async () => {
      const icon = await trayIcon();
      await display.xdotool('windowminimize', window);
      await waitFor('the main window minimised', async () => (await minimised()) || undefined);
      await focusElsewhere();
      await bringBack(icon);
      await waitFor('the main window restored and focused', async () =>
        (!(await minimised()) && (await display.xdotool('getactivewindow')) === window) || undefined);
      const visible = (await display.xdotool('search', '--onlyvisible', '--name', '^tarvel \\| samples library$')).split('\n');
      assert.ok(visible.includes(window));
    });
  }

  it('quits from "Выйти" with exit code 0, after saving the window state and deleting the cache', async () => {
    const icon = await trayIcon();
    const cache = path.join(app.home, 'tmp', 'tarvel_samples');
    fs.mkdirSync(cache, { recursive: true });
    fs.writeFileSync(path.join(cache, 'snare.wav'), 'RIFF');
    const rect = await display.outerRect(window);
    const menu = await openMenu(icon);
    await display.xdotool('mousemove', String(menu.x + menu.width / 2), String(menu.y + (3 * menu.height) / 4), 'click', '1');
    const { code } = await app.exited;
    assert.equal(code, 0);
    const saved = fs.readFileSync(path.join(app.home, '.config', 'tarvel', 'window_state.json'), 'utf8');
    assert.equal(saved, JSON.stringify({ ...rect, maximized: false }));
    assert.ok(!fs.existsSync(cache));
  });
});
