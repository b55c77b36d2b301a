import assert from 'node:assert/strict';
import http from 'node:http';
import { describe, test } from 'node:test';
import { demoDownloads } from '../src/demo.ts';
import { useService } from './service.ts';

describe('catalogue', () => {
  const t = useService();
  const sampleOf = (packTitle: string) =>
    (t.running.services.db.prepare('SELECT s.id FROM samples s JOIN packs p ON p.id = s.pack_id WHERE p.title = ? LIMIT 1').get(packTitle) as { id: string }).id;

  test('the printed accounts say which packs refuse each of them on purpose, and why', () => {
    const said = Object.fromEntries(t.running.accounts.map((account) => [account.role, demoDownloads(t.running.services, account)]));
    assert.deepEqual(said, {
      user: '(downloads the other published packs; refused on purpose: Members Only Kit, Bass Station Exclusive, Drill Essentials, Phonk Vault (no Telegram link))',
      artist: '(downloads the other published packs; refused on purpose: Bass Station Exclusive (not subscribed to its channel); Phonk Vault (the subscription cannot be checked))',
      partner: "(downloads the other published packs; refused on purpose: Drill Essentials (the bot is not the channel's administrator))",
      moderator: '(downloads from every published pack)',
      admin: '(downloads from every published pack)',
    });
  });

  test('each refusal reason, and the download after subscribing', async () => {
    const cases: [string, string, string | null][] = [
      ['user', 'Members Only Kit', 'telegram_not_linked'],
      ['user', 'Bass Station Exclusive', 'telegram_not_linked'],
      ['artist', 'Members Only Kit', null],
      ['artist', 'Bass Station Exclusive', 'subscription_required'],
      ['partner', 'Drill Essentials', 'bot_not_channel_admin'],
      ['artist', 'Phonk Vault', 'subscription_check_unavailable'],
      ['user', 'Fresh Submission', 'forbidden'],
      ['partner', 'Bass Station Exclusive', null],
      ['moderator', 'Fresh Submission', null],
      ['artist', 'Drill Essentials', null],
    ];
    for (const [role, pack, code] of cases) {
      const r = await t.call('GET', `/api/v1/samples/${sampleOf(pack)}/download`, { token: await t.token(role) });
      if (code === null) assert.equal(r.status, 200, `${role} ${pack}: ${r.text}`);
      else {
        assert.equal(r.status, 403, `${role} ${pack}`);
        assert.equal((r.body as any).detail.code, code, `${role} ${pack}`);
      }
    }
    const refusal = (await t.call('GET', `/api/v1/samples/${sampleOf('Bass Station Exclusive')}/download`, { token: await t.token('artist') })).body as any;
    assert.equal(refusal.detail.channel_link, 'https://t.me/tarvel_beats');
    const sub = await fetch(`${t.base}/telegram/subscriptions`, { method: 'POST', redirect: 'manual', body: new URLSearchParams({ account: 'tg-1001', channel: '@tarvel_beats', subscribed: '1' }) });
    assert.equal(sub.status, 303);
    const retry = await t.call('GET', `/api/v1/samples/${sampleOf('Bass Station Exclusive')}/download`, { token: await t.token('artist') });
    assert.equal(retry.status, 200);
    const history = (await t.call('GET', '/api/v1/users/me/downloads', { token: await t.token('artist') })).body as any;
    assert.equal(history.items[0].id, sampleOf('Bass Station Exclusive'));
  });

  test('search filters: every answer matches its filter and none shows unpublished samples', async () => {
    const db = t.running.services.db;
    const tag = (name: string) => (db.prepare('SELECT id FROM tags WHERE name = ?').get(name) as { id: number }).id;
    const house = (db.prepare("SELECT id FROM packs WHERE title = 'House Grooves Vol.1'").get() as { id: string }).id;
    type S = { title: string; bpm: number | null; key: string | null; sample_type: string; tags: { id: number }[]; sample_pack: { id: string; title: string } };
    const cases: [string, (s: S) => boolean][] = [
      ['q=kick', (s) => /kick/i.test(s.title) || s.tags.some((x: any) => /kick/i.test(x.name))],
      [`tags=${tag('Trap')}&tags=${tag('Kick')}`, (s) => [tag('Trap'), tag('Kick')].every((id) => s.tags.some((x) => x.id === id))],
      ['bpm_min=120&bpm_max=126', (s) => s.bpm !== null && s.bpm >= 120 && s.bpm <= 126],
      ['key=Am', (s) => s.key === 'Am'],
      ['key=C%23m', (s) => s.key === 'C#m'],
      ['sample_type=one_shot', (s) => s.sample_type === 'one_shot'],
      ['sample_type=preset', (s) => s.sample_type === 'preset'],
      [`pack_id=${house}&sample_type=loop`, (s) => s.sample_pack.id === house && s.sample_type === 'loop'],
    ];
    for (const [query, holds] of cases) {
      const r = await t.call('GET', `/api/v1/samples?${query}&limit=100`);
      const body = r.body as { items: S[]; total: number; total_pages: number };
      assert.equal(r.status, 200, query);
      assert.ok(body.items.length > 0, `${query} finds something`);
      assert.equal(body.total, body.items.length, query);
      for (const s of body.items) assert.ok(holds(s), `${query}: ${s.title}`);
      assert.ok(body.items.every((s) => !['Fresh Submission', 'Work in Progress', 'Second Try'].includes(s.sample_pack.title)), query);
    }
    const chosen = tag('Trap');
    const r = (await t.call('GET', `/api/v1/samples?tags=${chosen}`)).body as { suggested_tags: { id: number }[] };
    assert.ok(r.suggested_tags.length > 0 && r.suggested_tags.every((x) => x.id !== chosen));

    const fresh = (db.prepare("SELECT id FROM packs WHERE title = 'Fresh Submission'").get() as { id: string }).id;
    const totals = [];
    for (const role of [null, 'user', 'admin']) {
      totals.push(((await t.call('GET', `/api/v1/samples?pack_id=${fresh}`, { token: role && (await t.token(role)) })).body as any).total);
    }
    assert.deepEqual(totals, [0, 0, 2], 'only administrators list unpublished samples');

    const paged = (await t.call('GET', '/api/v1/samples?limit=7&page=2')).body as { items: unknown[]; total: number; total_pages: number; page: number };
    assert.deepEqual([paged.items.length, paged.page, paged.total_pages], [7, 2, Math.ceil(paged.total / 7)]);
    assert.ok(paged.total >= 100);
  });

  test('statistics count what was recorded', async () => {
    const admin = await t.token('admin');
    const user = await t.token('user');
    const today = new Date().toISOString().slice(0, 10);
    const range = `from_ts=${today}&to_ts=${today}&granularity=day`;
    const counts = async () => {
      const get = async (p: string) => ((await t.call('GET', `/api/v1/admin/stats/${p}`, { token: admin })).body as any).items;
      const [fav, dl, search, top] = await Promise.all([get(`favorites?${range}`), get(`downloads?${range}`), get(`search?${range}`), get(`search/top-queries?${range}&limit=100`)]);
      return {
        favorites: fav[0]?.count ?? 0,
        downloads: dl[0]?.count ?? 0,
        searches: search[0]?.count ?? 0,
        distinct: search[0]?.distinct_queries ?? 0,
        top: top.find((q: any) => q.query === 'zebra loop')?.count ?? 0,
      };
    };
    const before = await counts();
    const sample = sampleOf('Lo-Fi Keys & Dust');
    await t.call('POST', `/api/v1/samples/${sample}/favorite`, { token: user });
    await t.call('GET', `/api/v1/samples/${sample}/download`, { token: user });
    await t.call('GET', '/api/v1/samples?q=Zebra%20Loop');
    await t.call('GET', '/api/v1/samples?q=zebra%20loop');
    await t.call('GET', '/api/v1/samples?q=zebra%20loop&page=2');
    const after = await counts();
    assert.deepEqual(after, {
      favorites: before.favorites + 1,
      downloads: before.downloads + 1,
      searches: before.searches + 2,
      distinct: before.distinct + 1,
      top: 2,
    });

    await t.call('POST', '/api/v1/admin/tags', { token: admin, body: { name: 'Never Used', category: 'other' } });
    const unused = (await t.call('GET', '/api/v1/admin/tags/statistics?max_approved=0&limit=50', { token: admin })).body as any;
    assert.ok(unused.items.some((r: any) => r.name === 'Never Used'));
    assert.ok(unused.items.every((r: any) => r.approved_sample_count === 0));
    const popular = ((await t.call('GET', '/api/v1/admin/tags/statistics?sort=approved_desc&limit=50', { token: admin })).body as any).items;
    assert.deepEqual(popular.map((r: any) => r.approved_sample_count), [...popular.map((r: any) => r.approved_sample_count)].sort((a, b) => b - a));
  });

  test('the moderation life cycle', async () => {
    const artist = await t.token('artist');
    const moderator = await t.token('moderator');
    const create = await t.call('POST', '/api/v1/me/packs', { token: artist, body: { title: 'Cycle Pack', description: 'd' } });
    const id = (create.body as { id: string; moderation_status: string }).id;
    assert.equal((create.body as any).moderation_status, 'draft');
    const status = async () => ((await t.call('GET', `/api/v1/me/packs/${id}`, { token: artist })).body as any).moderation_status;
    const inQueue = async () => ((await t.call('GET', '/api/v1/moderation/packs?limit=50', { token: moderator })).body as any).items.some((p: any) => p.id === id);
    const isPublic = async () => (await t.call('GET', `/api/v1/sample-packs/${id}`)).status === 200;
    const steps: [string, () => Promise<number>, number, string, boolean, boolean][] = [
      ['submit', () => t.call('POST', `/api/v1/me/packs/${id}/submit`, { token: artist }).then((r) => r.status), 204, 'pending', true, false],
      ['edit while pending', () => t.call('PATCH', `/api/v1/me/packs/${id}`, { token: artist, body: { title: 'x' } }).then((r) => r.status), 409, 'pending', true, false],
      ['approve by an artist', () => t.call('POST', `/api/v1/moderation/packs/${id}/approve`, { token: artist, body: {} }).then((r) => r.status), 403, 'pending', true, false],
      ['reject', () => t.call('POST', `/api/v1/moderation/packs/${id}/reject`, { token: moderator, body: { reason: 'quiet' } }).then((r) => r.status), 204, 'rejected', false, false],
      ['edit while rejected', () => t.call('PATCH', `/api/v1/me/packs/${id}`, { token: artist, body: { title: 'Cycle Pack 2' } }).then((r) => r.status), 200, 'rejected', false, false],
      ['submit again', () => t.call('POST', `/api/v1/me/packs/${id}/submit`, { token: artist }).then((r) => r.status), 204, 'pending', true, false],
      ['approve', () => t.call('POST', `/api/v1/moderation/packs/${id}/approve`, { token: moderator, body: {} }).then((r) => r.status), 204, 'approved', false, true],
      ['approve twice', () => t.call('POST', `/api/v1/moderation/packs/${id}/approve`, { token: moderator, body: {} }).then((r) => r.status), 409, 'approved', false, true],
      ['submit an approved pack', () => t.call('POST', `/api/v1/me/packs/${id}/submit`, { token: artist }).then((r) => r.status), 409, 'approved', false, true],
    ];
    for (const [name, act, code, after, queued, published] of steps) {
      assert.equal(await act(), code, name);
      assert.deepEqual([await status(), await inQueue(), await isPublic()], [after, queued, published], name);
    }
  });

  test('a failing step leaves no half-done change', async () => {
    const artist = await t.token('artist');
    const pack = ((await t.call('POST', '/api/v1/me/packs', { token: artist, body: { title: 'Atomic' } })).body as { id: string }).id;
    const own = (t.running.services.db.prepare("SELECT s.id FROM samples s JOIN users u ON u.id = s.created_by WHERE u.role = 'artist' LIMIT 1").get() as { id: string }).id;
    const r = await t.call('POST', `/api/v1/me/packs/${pack}/samples`, { token: artist, body: { sample_ids: [own, 'no-such-sample'] } });
    assert.equal(r.status, 404);
    assert.equal(((await t.call('GET', `/api/v1/me/packs/${pack}`, { token: artist })).body as any).samples.length, 0);
    // An oversized body is cut off with 413 and nothing is stored. Sent on a connection of its own, as the
    // service answers before reading the rest and the connection cannot be used again.
    const huge = await new Promise<{ status: number; body: string }>((resolve, reject) => {
      const req = http.request(`${t.base}/api/v1/me/packs`, { method: 'POST', agent: false, headers: { Authorization: `Bearer ${artist}`, 'Content-Type': 'application/json' } }, (res) => {
        let body = '';
        res.on('data', (d) => (body += d)).on('end', () => resolve({ status: res.statusCode!, body }));
      });
      req.on('error', reject);
      req.end(JSON.stringify({ title: 'x'.repeat(2 * 1024 * 1024) }));
    });
    assert.deepEqual([huge.status, typeof JSON.parse(huge.body).detail], [413, 'string']);
    assert.equal(((await t.call('GET', '/api/v1/me/packs?limit=100', { token: artist })).body as any).items.filter((p: any) => p.title.startsWith('xxx')).length, 0);
    for (const raw of ['{', '[]', '"text"', '{"title": 5}']) {
      const bad = await t.call('POST', '/api/v1/me/packs', { token: artist, raw, headers: { 'Content-Type': 'application/json' } });
      assert.equal(bad.status, 422, raw);
      assert.equal(typeof (bad.body as any).detail, 'string');
    }
  });
});
