// Closing the window while a whole pack downloads, at several moments: every entry that the end
// cut off comes back queued at the next start and finishes, none is left failed.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import type { AddressInfo, Socket } from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import CDP from 'chrome-remote-interface';
import { DesktopApp, LocalService, VirtualDisplay, waitFor } from '../../lib/desktop.ts';
import { DEMO_ACCOUNTS } from '../../lib/web.ts';

interface Entry {
  sampleId: string;
  status: string;
  error?: string;
}

const PACK_TITLE = 'House Grooves Vol.1';
const store = DesktopApp.store('download');

/**
 * A server that the program's file transfers are sent through: the first transfer that reaches
 * it is passed on to the address it stands for, every later one is held with no answer until the
 * server closes. So one file is saved and the others stay on their way for as long as the test needs.
 */
class FirstFileRelay {
  private sockets = new Set<Socket>();
  private passed = false;
  held = 0;
  private constructor(private readonly server: http.Server) {}

  static async start(): Promise<FirstFileRelay> {
    const server = http.createServer();
    const relay = new FirstFileRelay(server);
    server.on('connection', (socket) => {
      relay.sockets.add(socket);
      socket.once('close', () => relay.sockets.delete(socket));
    });
    server.on('request', (request, response) => {
      const to = new URL(request.url ?? '/', 'http://relay').searchParams.get('to');
      if (relay.passed || !to) {
        relay.held++;
        return;
      }
      relay.passed = true;
      void fetch(to).then(async (answer) => {
        response.writeHead(answer.status, { 'content-type': answer.headers.get('content-type') ?? 'application/octet-stream' });
        response.end(Buffer.from(await answer.arrayBuffer()));
      }, () => response.destroy());
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    return relay;
  }

  /** The address of a transfer of `url` through this relay. */
  address(url: string): string {
    return `http://127.0.0.1:${(this.server.address() as AddressInfo).port}/file?to=${encodeURIComponent(url)}`;
  }

  async close(): Promise<void> {
    for (const socket of this.sockets) socket.destroy();
    await new Promise<void>((resolve) => this.server.close(() => resolve()));
  }
}

describe('a whole-pack download cut off by closing the window', () => {
  let display: VirtualDisplay;
  let service: LocalService;
  let app: DesktopApp | undefined;
  let relay: FirstFileRelay | undefined;
  let home: string | undefined;
  let pack: { id: string; sampleCount: number };

  before(async () => {
    display = await VirtualDisplay.start();
    service = await LocalService.start();
    const packs = (await (await fetch(`${service.baseUrl}/api/v1/sample-packs?limit=100`)).json()) as { items: { id: string; title: string }[] };
    const found = packs.items.find((p) => p.title === PACK_TITLE);
    assert.ok(found, `the demo pack ${PACK_TITLE}`);
    const samples = (await (await fetch(`${service.baseUrl}/api/v1/samples?pack_id=${found.id}&limit=1`)).json()) as { total: number };
    pack = { id: found.id, sampleCount: samples.total };
  });

  after(async () => {
    await app?.stop();
    await relay?.close();
    if (home) fs.rmSync(home, { recursive: true, force: true });
    await service?.stop();
    await display?.stop();
  });

  async function entries(): Promise<Entry[]> {
    const { value } = await app!.evaluate(`JSON.parse(JSON.stringify(${store}.queue.filter((item) => item.packId === ${JSON.stringify(pack.id)})))`);
    return value as Entry[];
  }

  // The moments of the close, each made certain: what the page waits for when the window closes.
  const moments: [string, (client: Awaited<ReturnType<DesktopApp['page']>>) => Promise<void>][] = [
    ['as soon as the pack is queued', async () => {
      await app!.evaluate(`(document.querySelector('[data-testid="pack-download"]').click(), true)`);
      await waitFor('the pack queued', async () => ((await entries()).length === pack.sampleCount ? true : undefined), 60_000);
    }],
    ['while the download addresses are held on their way', async (client) => {
      let paused = 0;
      client.Fetch.requestPaused(() => { paused++; });
      await client.Fetch.enable({ patterns: [{ urlPattern: '*/api/v1/samples/*/download', requestStage: 'Request' }] });
      await app!.evaluate(`(document.querySelector('[data-testid="pack-download"]').click(), true)`);
      await waitFor('address requests held', () => (paused >= 3 ? true : undefined), 60_000);
    }],
    // Every download address the service gives is turned into one through the relay, so exactly
    // one file is saved while the others' transfers wait; the service is then held too. The
    // requests in flight when the window closes are cut by the end itself.
    ['while the service holds its answers', async (client) => {
      relay = await FirstFileRelay.start();
      client.Fetch.requestPaused(({ requestId, request, responseStatusCode, responseHeaders }) => {
        void (async () => {
          if (request.method !== 'GET' || responseStatusCode !== 200) return client.Fetch.continueRequest({ requestId });
          const { body, base64Encoded } = await client.Fetch.getResponseBody({ requestId });
          const answer = JSON.parse(base64Encoded ? Buffer.from(body, 'base64').toString('utf8') : body) as { download_url: string };
          answer.download_url = relay!.address(answer.download_url);
          await client.Fetch.fulfillRequest({ requestId, responseCode: 200, responseHeaders, body: Buffer.from(JSON.stringify(answer)).toString('base64') });
        })().catch(() => {});
      });
      await client.Fetch.enable({ patterns: [{ urlPattern: '*/api/v1/samples/*/download', requestStage: 'Response' }] });
      await app!.evaluate(`(document.querySelector('[data-testid="pack-download"]').click(), true)`);
      await waitFor('a file saved and the others on their way', async () => {
        const list = await entries();
        return list.length === pack.sampleCount && list.some((entry) => entry.status === 'done') && relay!.held > 0 ? true : undefined;
      }, 120_000);
      assert.ok((await entries()).some((entry) => entry.status === 'downloading'), 'the held files are still on their way');
      service.hold();
    }],
    ['once some files are saved and others are on their way', async () => {
      await app!.evaluate(`(document.querySelector('[data-testid="pack-download"]').click(), true)`);
      await waitFor('two files saved', async () => ((await entries()).filter((entry) => entry.status === 'done').length >= 2 ? true : undefined), 120_000);
    }],
  ];

  for (const [moment, reach] of moments) {
    it(`resumes every entry after a close ${moment}`, { timeout: 280_000 }, async () => {
      if (home) fs.rmSync(home, { recursive: true, force: true });
      home = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvel-e2e-resume-'));
      app = await DesktopApp.start(display, { home });
      await app.loaded('/');
      await app.signIn(DEMO_ACCOUNTS.find((a) => a.email === 'user@tarvel.example')!);
      const folder = path.join(home, 'Samples');
      await app.evaluate(`(${store}.downloadFolder = ${JSON.stringify(folder)}, true)`);
      await app.navigate(`tarvel://localhost/sample-pack/${pack.id}`);
      await app.loaded(`/sample-pack/${pack.id}`);
      await waitFor('the whole-pack button', async () => (await app!.evaluate(`!!document.querySelector('[data-testid="pack-download"]:not([disabled])')`)).value === true);

      const client = await app.page();
      await reach(client);
      const window = await app.window();
      await display.xdotool('windowactivate', '--sync', window);
      await display.xdotool('key', 'alt+F4');
      // The page has gone with the window before the service answers again.
      await waitFor('the page gone', async () => ((await CDP.List({ host: '127.0.0.1', port: app!.debugPort }).catch(() => [])).some((t) => t.type === 'page') ? undefined : true), 60_000);
      service.answerAgain();
      await relay?.close();
      relay = undefined;
      assert.equal((await app.exited).code, 0);
      await app.stop();

      app = await DesktopApp.start(display, { home });
      await app.loaded('/');
      const done = await waitFor('every entry of the pack done', async () => {
        const list = await entries();
        const failed = list.find((entry) => entry.status === 'error');
        if (failed) throw new Error(`an entry failed after the restart: ${failed.error}`);
        return list.length === pack.sampleCount && list.every((entry) => entry.status === 'done') ? list : undefined;
      }, 180_000);
      assert.equal(new Set(done.map((entry) => entry.sampleId)).size, pack.sampleCount);
      const files = fs.readdirSync(path.join(folder, PACK_TITLE)).filter((name) => name !== 'readme.txt');
      assert.equal(files.length, pack.sampleCount);
      await app.stop();
      app = undefined;
    });
  }
});
