import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import { encodeWav, melodicLoop } from '../src/audio.ts';
import { upload, useService, workerIdle } from './service.ts';

describe('uploaded samples', () => {
  const t = useService();

  test('move through the processing statuses to ready with peaks, duration, detected key and tags', async () => {
    const artist = await t.token('artist');
    const pack = ((await t.call('POST', '/api/v1/me/packs', { token: artist, body: { title: 'Uploads' } })).body as { id: string }).id;
    const wav = encodeWav(melodicLoop(90, 'A minor', 3, 'pad'));
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvel-upload-'));
    fs.writeFileSync(path.join(tmp, 'a.wav'), wav);
    execFileSync('lame', ['--quiet', path.join(tmp, 'a.wav'), path.join(tmp, 'a.mp3')]);
    const mp3 = fs.readFileSync(path.join(tmp, 'a.mp3'));
    fs.rmSync(tmp, { recursive: true });

    const cases: [Buffer, string, string][] = [[wav, 'audio/wav', 'wav'], [mp3, 'audio/mpeg', 'mp3']];
    for (const [bytes, type, ext] of cases) {
      const key = await upload(t, '/api/v1/me/samples/upload-url', artist, bytes, type);
      const created = await t.call('POST', '/api/v1/me/samples', {
        token: artist,
        body: { title: 'Dark_Pad_Loop', file_path: key, sample_type: 'loop', detect_key: true, tag_with_quorvane: true, quorvane_pack_id: pack, quorvane_global_thresh: 0.35 },
      });
      const sample = created.body as any;
      assert.equal(sample.processing_status, 'processing_metadata_and_tags');
      assert.equal(sample.file_path, `${key}.${ext}`);
      await workerIdle(t);
      const done = (await t.call('GET', `/api/v1/me/samples?limit=100`, { token: artist })).body as any;
      const ready = done.items.find((x: any) => x.id === sample.id);
      assert.equal(ready.processing_status, 'ready');
      assert.equal(ready.key, 'Am', ext);
      assert.ok(Math.abs(ready.duration_seconds - (4 * 60) / 90) < 0.1, `${ext} duration ${ready.duration_seconds}`);
      assert.equal(ready.waveform_peaks.length, 100);
      assert.ok(ready.tags.some((tg: any) => tg.name === 'Pad' || tg.name === 'Dark'), JSON.stringify(ready.tags));
      assert.equal((await fetch(ready.stream_url)).headers.get('content-type'), 'audio/mpeg');
    }
    const stats = (await t.call('GET', '/api/v1/admin/stats/worker', { token: await t.token('admin') })).body as any;
    assert.deepEqual([stats.queued, stats.running, stats.complete >= 2], [0, 0, true]);
  });

  test('an administrator\'s sample keeps the tempo and key given at creation; without a key one is detected', async () => {
    const admin = await t.token('admin');
    const wav = encodeWav(melodicLoop(90, 'A minor', 2, 'pad'));
    const cases: [Record<string, unknown>, number | null, string][] = [
      [{ bpm: 98, key: 'f#m' }, 98, 'F#m'],
      [{ bpm: null, key: null }, null, 'Am'],
    ];
    for (const [given, bpm, key] of cases) {
      const file = await upload(t, '/api/v1/admin/samples/upload-url', admin, wav, 'audio/wav');
      const created = await t.call('POST', '/api/v1/admin/samples', {
        token: admin,
        body: { title: 'Given_Pad', file_path: file, sample_type: 'loop', detect_key: true, tag_with_quorvane: false, ...given },
      });
      assert.equal(created.status, 200, created.text);
      assert.deepEqual([(created.body as any).bpm, (created.body as any).key], [bpm, key === 'Am' ? null : key]);
      await workerIdle(t);
      // A sample outside any pack is in no public list: read it where it is stored.
      const ready = t.running.services.db.prepare('SELECT bpm, key FROM samples WHERE id = ?').get((created.body as any).id) as any;
      assert.deepEqual([ready.bpm, ready.key], [bpm, key], JSON.stringify(given));
    }
    const file = await upload(t, '/api/v1/admin/samples/upload-url', admin, wav, 'audio/wav');
    const refused = await t.call('POST', '/api/v1/admin/samples', { token: admin, body: { title: 'x', file_path: file, sample_type: 'loop', key: 'H sharp' } });
    assert.equal(refused.status, 422);
  });

  test('a file that is not audio is refused and leaves no sample', async () => {
    const artist = await t.token('artist');
    const key = await upload(t, '/api/v1/me/samples/upload-url', artist, Buffer.from('plain text, no audio'), 'audio/wav');
    const before = ((await t.call('GET', '/api/v1/me/samples?limit=1', { token: artist })).body as any).total;
    const r = await t.call('POST', '/api/v1/me/samples', { token: artist, body: { title: 'x', file_path: key, sample_type: 'loop' } });
    assert.equal(r.status, 422);
    assert.equal(((await t.call('GET', '/api/v1/me/samples?limit=1', { token: artist })).body as any).total, before);
  });

  test('a lower tagging threshold gives at least as many tags as a higher one', async () => {
    const admin = await t.token('admin');
    const pack = (t.running.services.db.prepare("SELECT id FROM packs WHERE title = 'Lo-Fi Keys & Dust'").get() as { id: string }).id;
    const count = async () => {
      const items = ((await t.call('GET', `/api/v1/samples?pack_id=${pack}&limit=100`)).body as any).items;
      return items.reduce((n: number, s: any) => n + s.tags.length, 0);
    };
    const counts: number[] = [];
    for (const thresh of [0.9, 0.5, 0.1]) {
      assert.equal((await t.call('POST', `/api/v1/admin/sample-packs/${pack}/tags/recalculate?global_thresh=${thresh}`, { token: admin })).status, 204);
      counts.push(await count());
    }
    assert.ok(counts[0] <= counts[1] && counts[1] < counts[2], JSON.stringify(counts));
  });
});
