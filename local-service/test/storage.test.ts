import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { useService } from './service.ts';

describe('storage', () => {
  const t = useService();
  const slot = async () => (await t.call('POST', '/api/v1/users/me/avatar/upload-url', { token: await t.token('user') })).body as { upload_url: string; object_key: string };
  const put = (url: string, body = 'GIF89a-bytes') => fetch(url, { method: 'PUT', headers: { 'Content-Type': 'image/gif' }, body });

  test('an upload URL takes exactly one PUT without Authorization, and only with its own signature', async () => {
    const { upload_url, object_key } = await slot();
    const tampered = upload_url.replace(/signature=[^&]+/, 'signature=AAAA');
    assert.equal((await put(tampered)).status, 403);
    assert.equal((await put(upload_url.split('?')[0])).status, 403);
    assert.equal((await put(upload_url)).status, 200);
    const second = await put(upload_url, 'GIF89a-other');
    assert.equal(second.status, 403);
    assert.ok(((await second.json()) as any).detail);

    const avatar = await t.call('POST', '/api/v1/users/me/avatar', { token: await t.token('user'), body: { object_key } });
    const url = (avatar.body as any).avatar_url as string;
    const image = await fetch(url);
    assert.deepEqual([image.status, image.headers.get('content-type'), await image.text()], [200, 'image/gif', 'GIF89a-bytes']);
  });

  test('an upload URL names the largest body it takes', async () => {
    assert.equal(((await slot()) as { max_bytes?: number }).max_bytes, 200 * 1024 * 1024);
  });

  test('an expired upload URL is refused', async () => {
    const storage = t.running.services.storage;
    const { object_key } = await slot();
    assert.equal((await put(storage.signedUrl('PUT', 'avatars', object_key, -1))).status, 403);
  });

  test('a key that was not uploaded through a slot of the same user is not accepted into a record', async () => {
    const other = (await t.call('POST', '/api/v1/users/me/avatar/upload-url', { token: await t.token('artist') })).body as { upload_url: string; object_key: string };
    await put(other.upload_url);
    const r = await t.call('POST', '/api/v1/users/me/avatar', { token: await t.token('user'), body: { object_key: other.object_key } });
    assert.equal(r.status, 422);
  });

  test('download URLs are signed and expire; previews answer ranges', async () => {
    const sample = (t.running.services.db.prepare("SELECT s.id, s.file_path FROM samples s JOIN packs p ON p.id = s.pack_id WHERE p.moderation_status = 'approved' AND p.telegram_channel IS NULL AND p.telegram_required = 0").get()) as { id: string; file_path: string };
    const { download_url } = (await t.call('GET', `/api/v1/samples/${sample.id}/download`, { token: await t.token('user') })).body as { download_url: string };
    assert.equal((await fetch(download_url)).status, 200);
    assert.equal((await fetch(download_url.split('?')[0])).status, 403);
    assert.equal((await fetch(t.running.services.storage.signedUrl('GET', 'samples', sample.file_path, -1))).status, 403);

    const rec = (await t.call('GET', `/api/v1/samples/${sample.id}`)).body as { stream_url: string };
    const whole = Buffer.from(await (await fetch(rec.stream_url)).arrayBuffer());
    const size = whole.length;
    const cases: [string, number, [number, number] | null][] = [
      ['bytes=0-99', 206, [0, 99]],
      ['bytes=100-', 206, [100, size - 1]],
      ['bytes=-10', 206, [size - 10, size - 1]],
      [`bytes=10-${size + 500}`, 206, [10, size - 1]],
      [`bytes=${size}-`, 416, null],
      ['bytes=5-1', 200, [0, size - 1]],
      ['items=0-1', 200, [0, size - 1]],
    ];
    for (const [range, status, span] of cases) {
      const r = await fetch(rec.stream_url, { headers: { Range: range } });
      assert.equal(r.status, status, range);
      assert.equal(r.headers.get('accept-ranges'), 'bytes');
      const body = Buffer.from(await r.arrayBuffer());
      if (status === 416) assert.equal(r.headers.get('content-range'), `bytes */${size}`);
      if (span) {
        assert.deepEqual(body, whole.subarray(span[0], span[1] + 1), range);
        if (status === 206) assert.equal(r.headers.get('content-range'), `bytes ${span[0]}-${span[1]}/${size}`);
      }
    }
  });

  test('CORS admits the app origins on API and storage and nobody else', async () => {
    const preflight = (url: string, origin: string) =>
      fetch(url, { method: 'OPTIONS', headers: { Origin: origin, 'Access-Control-Request-Method': 'PUT', 'Access-Control-Request-Headers': 'authorization,content-type' } });
    for (const origin of ['tarvel://localhost', 'http://localhost:5173', 'http://127.0.0.1:4173']) {
      for (const url of [`${t.base}/api/v1/users/me`, `${t.base}/storage/avatars/x`]) {
        assert.equal((await preflight(url, origin)).headers.get('access-control-allow-origin'), origin);
      }
    }
    assert.equal((await preflight(`${t.base}/api/v1/users/me`, 'http://evil.example')).headers.get('access-control-allow-origin'), null);
  });
});
