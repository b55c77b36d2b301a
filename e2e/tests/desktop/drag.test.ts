// A downloaded sample dragged out of its row with the pointer lands, as a file URI, in another
// application's window that takes file drops, as the tagged file the queue saved; the drag icon is made from the pack cover and kept.
import assert from 'node:assert/strict';
import { execFile, spawn, type ChildProcess } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { after, before, describe, it } from 'node:test';
import { DesktopApp, LocalService, ROOT, VirtualDisplay, waitFor } from '../../lib/desktop.ts';
import { DEMO_ACCOUNTS } from '../../lib/web.ts';

const DROP_TARGET = path.join(ROOT, 'build', 'native', 'tests', 'drag', 'drop_target');

interface Sample {
  id: string;
  title: string;
  file_path: string;
  sample_pack: { id: string; title: string; cover_url: string | null } | null;
}

const run = promisify(execFile);
const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

describe('drag-out in the desktop program', () => {
  let display: VirtualDisplay;
  let service: LocalService;
  let app: DesktopApp;
  let target: ChildProcess | undefined;
  let dropped = '';
  const consoleLines: string[] = [];

  before(async () => {
    display = await VirtualDisplay.start();
    service = await LocalService.start();
    app = await DesktopApp.start(display);
    await app.loaded('/');
    const client = await app.page();
    client.Runtime.consoleAPICalled(({ args }) => {
      consoleLines.push(args.map((a) => String(a.value ?? a.description ?? '')).join(' '));
    });
    target = spawn(DROP_TARGET, [], { env: display.env(), stdio: ['ignore', 'pipe', 'ignore'] });
    target.stdout!.on('data', (chunk) => { dropped += String(chunk); });
  });

  after(async () => {
    target?.kill();
    await app?.stop();
    await service?.stop();
    await display?.stop();
  });

  /** The X window with exactly that title, moved so that its client area starts at (x, y). */
  async function placeWindow(title: string, x: number, y: number): Promise<string> {
    const id = await waitFor(`the window "${title}"`, async () =>
      (await display.xdotool('search', '--onlyvisible', '--name', `^${title.replace(/[|]/g, '\\$&')}$`)).split('\n')[0] || undefined);
    await display.xdotool('windowmove', '--sync', id, String(x), String(y));
    return id;
  }

  /** The client area's top-left corner on the screen. */
  async function clientOrigin(id: string): Promise<{ x: number; y: number }> {
    const { stdout } = await run('xwininfo', ['-id', id], { env: display.env() });
    const field = (name: string) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(stdout)![1]);
    return { x: field('Absolute upper-left X'), y: field('Absolute upper-left Y') };
  }

  interface Prepared {
    sample: Sample;
    pack: NonNullable<Sample['sample_pack']>;
    folder: string;
    main: string;
    drop: string;
  }
  let prepared: Prepared | undefined;

  /** Signs in, downloads a WAV sample of a pack with a cover through the queue, and opens its pack page; once. */
  async function downloadedSample(): Promise<Prepared> {
    if (prepared) return prepared;
    const list = (await (await fetch(`${service.baseUrl}/api/v1/samples?limit=100`)).json()) as { items: Sample[] };
    // A pack that every signed-in user may download from.
    const sample = list.items.find((s) => s.sample_pack?.title === 'Midnight Trap Drums' && s.file_path.endsWith('.wav'))!;
    assert.ok(sample?.sample_pack?.cover_url, 'a WAV sample of a pack with a cover');
    const pack = sample.sample_pack!;
    await app.signIn(DEMO_ACCOUNTS.find((a) => a.email === 'user@tarvel.example')!);

    // A download folder below the home folder, so the page may create the pack folder there.
    const folder = path.join(app.home, 'Samples');
    const store = DesktopApp.store('download');
    await app.evaluate(`(() => {
      const downloads = ${store};
      downloads.downloadFolder = ${JSON.stringify(folder)};
      downloads.enqueue(${JSON.stringify({
        id: `${pack.id}-${sample.id}`,
        sampleId: sample.id,
        packId: pack.id,
        packTitle: pack.title,
        title: sample.title,
        filename: `${sample.title}.wav`,
      })});
      return true;
    })()`);
    const entry = await waitFor('the downloaded entry', async () => {
      const { value } = await app.evaluate(`JSON.parse(JSON.stringify(${store}.queue[0]))`);
      const item = value as { status: string; error?: string };
      return item.status === 'done' || item.status === 'error' ? item : undefined;
    }, 60_000);
    assert.equal(entry.status, 'done', entry.error);

    await app.navigate(`tarvel://localhost/sample-pack/${pack.id}`);
    await app.loaded(`/sample-pack/${pack.id}`);
    const main = await placeWindow('tarvel | samples library', 0, 0);
    const drop = await placeWindow('drop target', 1500, 300);
    prepared = { sample, pack, folder, main, drop };
    return prepared;
  }

  it('drops the saved file on another window and keeps the icon made from the cover', { timeout: 240_000 }, async () => {
    const { sample, pack, folder, main, drop } = await downloadedSample();
    const row = await waitFor('the sample row', async () => {
      const { value } = await app.evaluate(`(() => {
        const row = document.querySelector(${JSON.stringify(`[data-asset-item="${sample.id}"]`)});
        if (!row) return undefined;
        row.scrollIntoView({ block: 'center' });
        // The length cell: no link or button there to take the press.
        const cell = row.querySelector('td.tabular-nums') ?? row;
        const rect = cell.getBoundingClientRect();
        return rect.width > 0 ? { x: Math.round(rect.left + rect.width / 2), y: Math.round(rect.top + rect.height / 2), ratio: devicePixelRatio } : undefined;
      })()`);
      return value as { x: number; y: number; ratio: number } | undefined;
    });
    const origin = await clientOrigin(main);
    const start = { x: origin.x + row.x * row.ratio, y: origin.y + row.y * row.ratio };
    const targetOrigin = await clientOrigin(drop);

    await display.xdotool('mousemove', '--sync', String(start.x), String(start.y));
    await pause(200);
    await display.xdotool('mousedown', '1');
    await pause(200);
    for (const dx of [3, 6, 12, 20]) {
      await display.xdotool('mousemove', '--sync', String(start.x + dx), String(start.y));
      await pause(50);
    }
    await waitFor('the native drag to start', () => consoleLines.some((line) => line.startsWith('[drag] Calling startDrag with:')), 30_000);
    await pause(500);
    // Across to the other window in steps, so that it sees the drag enter and move.
    const end = { x: targetOrigin.x + 150, y: targetOrigin.y + 150 };
    for (let step = 1; step <= 10; step++) {
      const x = Math.round(start.x + 20 + ((end.x - start.x - 20) * step) / 10);
      const y = Math.round(start.y + ((end.y - start.y) * step) / 10);
      await display.xdotool('mousemove', '--sync', String(x), String(y));
      await pause(80);
    }
    // A few moves inside it, in case the drag began only after the pointer got there.
    for (const dx of [2, -2, 0]) {
      await display.xdotool('mousemove', '--sync', String(end.x + dx), String(end.y));
      await pause(150);
    }
    await display.xdotool('mouseup', '1');

    const uri = await waitFor('the dropped file', () => dropped.split('\n').find((line) => line.startsWith('file://')), 20_000);
    const saved = path.join(folder, pack.title, `${sample.title}.wav`);
    assert.equal(fileURLToPath(uri), saved);
    assert.ok(fs.statSync(saved).size > 44, 'the dragged file holds the sample');
    // The queue's tagged file itself, not a fresh untagged copy written over it.
    const { stdout } = await run('exiftool', ['-json', '-Title', '-Artist', saved]);
    assert.deepEqual(JSON.parse(stdout).map((tags: Record<string, unknown>) => [tags.Title, tags.Artist]), [[sample.title, pack.title]]);
    await waitFor('the drag to complete', () => consoleLines.includes('[drag] startDrag completed successfully'));
    assert.ok(!consoleLines.some((line) => line.startsWith('[drag] startDrag failed')), consoleLines.join('\n'));

    // The icon made from the cover is kept in the application's cache folder beside the cover.
    const cache = path.join(app.home, '.cache', 'example.tarvel.desktop');
    const icon = fs.readFileSync(path.join(cache, `${pack.id}.png`));
    assert.equal(icon.subarray(1, 4).toString('latin1'), 'PNG');
    assert.deepEqual([icon.readUInt32BE(16), icon.readUInt32BE(20)], [128, 160]);
    const cover = await (await fetch(pack.cover_url!)).arrayBuffer();
    assert.deepEqual(fs.readFileSync(path.join(cache, `cover_${pack.id}.png`)), Buffer.from(cover));
    const { value: ghosts } = await app.evaluate(`document.querySelectorAll('[data-drag-ghost]').length`);
    assert.equal(ghosts, 0);
  });

  it('drags a row pressed at its top edge whose first move the page sees is already above it', { timeout: 240_000 }, async () => {
    const { sample, pack, folder, main, drop } = await downloadedSample();
    const lines = (prefix: string) => dropped.split('\n').filter((line) => line.startsWith(prefix));
    const dropsBefore = lines('file://').length;
    const entersBefore = lines('enter').length;
    const consoleBefore = consoleLines.length;
    const point = await waitFor('the sample row', async () => {
      const { value } = await app.evaluate(`(() => {
        const row = document.querySelector(${JSON.stringify(`[data-asset-item="${sample.id}"]`)});
        if (!row) return undefined;
        row.scrollIntoView({ block: 'center' });
        // In the length cell, 4 px below the row's top edge, and 12 px above that edge.
        const cell = (row.querySelector('td.tabular-nums') ?? row).getBoundingClientRect();
        const top = row.getBoundingClientRect().top;
        window.__pressSeen = false;
        document.addEventListener('pointerdown', () => { window.__pressSeen = true }, { capture: true, once: true });
        return cell.width > 0 ? { x: Math.round(cell.left + cell.width / 2), y: Math.round(top + 4), above: Math.round(top - 12), ratio: devicePixelRatio } : undefined;
      })()`);
      return value as { x: number; y: number; above: number; ratio: number } | undefined;
    });
    const origin = await clientOrigin(main);
    const screen = (x: number, y: number) => [String(origin.x + x * point.ratio), String(origin.y + y * point.ratio)];

    await display.xdotool('mousemove', '--sync', ...screen(point.x, point.y));
    await display.xdotool('mousedown', '1');
    let pressed = true;
    try {
      await waitFor('the page to see the press', async () => (await app.evaluate('window.__pressSeen')).value === true);
      // One move straight up and out of the row, so that the first move the page sees is not over it.
      await display.xdotool('mousemove', '--sync', ...screen(point.x, point.above));
      await waitFor('the native drag to start', () => consoleLines.slice(consoleBefore).some((line) => line.startsWith('[drag] Calling startDrag with:')), 30_000);
      // On to the other window, moving there until it sees the drag come over it.
      const target = await clientOrigin(drop);
      let wiggle = 0;
      await waitFor('the drop target to see the drag', async () => {
        wiggle = (wiggle + 1) % 3;
        await display.xdotool('mousemove', '--sync', String(target.x + 148 + wiggle * 2), String(target.y + 150));
        return lines('enter').length > entersBefore;
      });
      await display.xdotool('mouseup', '1');
      pressed = false;
    } finally {
      // A gesture cut short leaves no button held for the next test.
      if (pressed) await display.xdotool('mouseup', '1');
    }

    const uri = await waitFor('the dropped file', () => lines('file://')[dropsBefore], 20_000);
    assert.equal(fileURLToPath(uri), path.join(folder, pack.title, `${sample.title}.wav`));
    await waitFor('the drag to complete', () => consoleLines.slice(consoleBefore).includes('[drag] startDrag completed successfully'));
  });

  it('starts no drag once the pointer has been released, and says so', { timeout: 60_000 }, async () => {
    const file = path.join(app.home, 'Samples', 'late.wav');
    const icon = path.join(app.home, 'icon.png');
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, 'RIFF');
    fs.writeFileSync(icon, Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAAC0lEQVR4nGNgAAIAAAUAAXpeqz8AAAAASUVORK5CYII=', 'base64'));
    const before = dropped;
    assert.deepEqual(await app.invoke('plugin:drag|start_drag', { files: [file], icon, options: {} }), { value: { result: 'cancelled' } });
    assert.equal(dropped, before);
  });
});
