// A download killed with the program leaves its temporary file beside the user's files; the
// program's next start removes it, and what only looks like ours (another program's hidden
// temporary files) stays.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import type net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { DesktopApp, VirtualDisplay, waitFor } from '../../lib/desktop.ts';

describe('leftovers of a killed download', () => {
  let display: VirtualDisplay;
  let server: http.Server;
  let port: number;
  let home: string;
  let folder: string;
  let app: DesktopApp | undefined;
  const held = new Set<net.Socket>();

  before(async () => {
    // A body that begins and then stalls, so the transfer is in flight when the program is killed.
    server = http.createServer((request, response) => {
      held.add(request.socket);
      response.writeHead(200, { 'content-type': 'audio/wav', 'content-length': String(1 << 20) });
      response.write(Buffer.alloc(4096, 1));
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    port = (server.address() as net.AddressInfo).port;
    display = await VirtualDisplay.start();
    home = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvel-e2e-leftovers-'));
    // Neither the Downloads folder nor the sample cache: only the program's record leads there.
    folder = fs.mkdtempSync(path.join('/var/tmp', 'tarvel-e2e-pack-'));
  });

  after(async () => {
    await app?.stop();
    for (const socket of held) socket.destroy();
    await new Promise((resolve) => server.close(resolve));
    await display?.stop();
    fs.rmSync(home, { recursive: true, force: true });
    fs.rmSync(folder, { recursive: true, force: true });
  });

  const names = () => fs.readdirSync(folder).sort();
  const lookAlikes = ['.notes.part', '.notes.txt.tmp-backup', '.kick.wav.tmp-2024v1', '.tarvel-00112233445566ff.part'];

  it('removes the temporary file at the next start and keeps the old file', async () => {
    fs.writeFileSync(path.join(folder, 'kick.wav'), 'old');
    for (const name of lookAlikes) fs.writeFileSync(path.join(folder, name), "user's");
    app = await DesktopApp.start(display, { home });
    await app.loaded('/');
    const started = await app.evaluate(`(window.__TARVEL_BRIDGE__.invoke('download_file', ${JSON.stringify({
      url: `http://127.0.0.1:${port}/kick.wav`, filename: 'kick.wav', destFolder: folder })}), true)`);
    assert.equal(started.value, true);
    const ours = (name: string) => /^\.tarvel-[0-9a-f]{16}\.part$/.test(name) && !lookAlikes.includes(name);
    const part = await waitFor('the transfer to begin', () => names().find(ours));

    process.kill(-app.child.pid!, 'SIGKILL');
    await app.exited;
    await app.stop();
    assert.deepEqual(names(), [...lookAlikes, part, 'kick.wav'].sort());

    app = await DesktopApp.start(display, { home });
    await app.loaded('/');
    await waitFor('the leftover to go', () => !names().includes(part));
    assert.deepEqual(names(), [...lookAlikes, 'kick.wav'].sort());
    assert.equal(fs.readFileSync(path.join(folder, 'kick.wav'), 'utf8'), 'old');
  });
});
