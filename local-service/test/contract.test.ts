import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import Ajv2020 from 'ajv/dist/2020.js';
import addFormats from 'ajv-formats';
import YAML from 'yaml';
import { encodeWav, drumLoop } from '../src/audio.ts';
import { coverPng } from '../src/image.ts';
import { upload, useService } from './service.ts';

// Every operation of the contract is called here once at least, and its status and body are checked
// against the contract's answer for that status.

const here = path.dirname(fileURLToPath(import.meta.url));
const doc = YAML.parse(fs.readFileSync(path.join(here, '..', '..', 'api', 'openapi.yaml'), 'utf8'));
const ajv = new Ajv2020.default({ strict: false, allErrors: true });
addFormats.default(ajv);
ajv.addSchema({ $id: 'openapi', components: { schemas: doc.components.schemas } });

const rebase = (node: unknown): unknown => {
  if (Array.isArray(node)) return node.map(rebase);
  if (!node || typeof node !== 'object') return node;
  return Object.fromEntries(Object.entries(node).map(([k, v]) => [k, k === '$ref' && typeof v === 'string' ? 'openapi' + v : rebase(v)]));
};
const deref = (node: { $ref?: string }) =>
  node.$ref ? node.$ref.slice(2).split('/').reduce((n: Record<string, unknown>, k) => n[k] as Record<string, unknown>, doc) : node;

const METHODS = ['get', 'post', 'put', 'patch', 'delete'];
const operations: string[] = Object.entries(doc.paths).flatMap(([p, item]) =>
  METHODS.filter((m) => (item as Record<string, unknown>)[m]).map((m) => `${m.toUpperCase()} ${p}`));

function responseSchema(op: string, status: number): object | null | undefined {
  const [method, p] = op.split(' ');
  const res = doc.paths[p][method.toLowerCase()].responses[String(status)];
  if (!res) return undefined;
  const content = (deref(res) as { content?: Record<string, { schema: object }> }).content;
  return content ? (rebase(content['application/json'].schema) as object) : null;
}


type Fixture = Record<string, string>;
interface Case {
  op: string;
  as?: string;
  params?: (f: Fixture) => Record<string, string>;
  query?: string | ((f: Fixture) => string);
  body?: unknown | ((f: Fixture) => unknown);
  status: number;
  keep?: (body: any, f: Fixture) => void;
}

const wav = encodeWav(drumLoop(120, 1));
const png = coverPng([10, 20, 30], 16);

// In order: later rows use what earlier rows created.
const cases: Case[] = [
  { op: 'GET /api/v1/health', status: 200 },
  { op: 'GET /api/v1/desktop/updates/{target}/{arch}/{current_version}', params: () => ({ target: 'linux', arch: 'x86_64', current_version: '0.2.0' }), status: 204 },
  { op: 'GET /api/v1/desktop/updates/{target}/{arch}/{current_version}', params: () => ({ target: 'linux', arch: 'x86_64', current_version: '0.1.9' }), status: 200, keep: (b) => assert.deepEqual([b.version, b.signature.split('\n').length], ['0.2.0', 5]) },
  { op: 'POST /api/v1/auth/signin', body: { email: 'user@tarvel.example', password: 'wrong' }, status: 401 },
  { op: 'POST /api/v1/auth/signin', body: { email: 'user@tarvel.example' }, status: 422 },
  { op: 'POST /api/v1/auth/signup', body: { email: 'new@tarvel.example', password: 'long-enough-1', username: 'newbie' }, status: 201 },
  { op: 'POST /api/v1/auth/signup', body: { email: 'new@tarvel.example', password: 'long-enough-1', username: 'newbie' }, status: 409 },
  { op: 'POST /api/v1/auth/refresh', body: { refresh_token: 'rt.nothing' }, status: 401 },
  { op: 'GET /api/v1/auth/telegram-auth-token', status: 200, keep: (b, f) => (f.session = b.session_token) },
  { op: 'GET /api/v1/auth/telegram-auth-status', query: (f) => `session_token=${f.session}`, status: 200 },
  { op: 'GET /api/v1/users/me', status: 401 },
  { op: 'GET /api/v1/users/me', as: 'user', status: 200 },
  { op: 'PATCH /api/v1/users/me', as: 'user', body: { username: 'demo_user' }, status: 200 },
  { op: 'POST /api/v1/users/me/avatar/upload-url', as: 'user', status: 200 },
  { op: 'POST /api/v1/users/me/avatar', as: 'user', body: (f: Fixture) => ({ object_key: f.avatar }), status: 200 },
  { op: 'DELETE /api/v1/users/me/avatar', as: 'user', status: 204 },
  { op: 'GET /api/v1/samples', query: 'q=kick&tags=1&bpm_min=0&bpm_max=200&limit=5', status: 200 },
  { op: 'GET /api/v1/samples', query: 'sample_type=drum', status: 422 },
  { op: 'GET /api/v1/samples/autocomplete', query: 'q=tr&limit=10', status: 200 },
  { op: 'GET /api/v1/samples/{sample_id}', params: (f) => ({ sample_id: f.sample }), status: 200 },
  { op: 'GET /api/v1/samples/{sample_id}', params: () => ({ sample_id: 'no-such-sample' }), status: 404 },
  { op: 'GET /api/v1/samples/{sample_id}/similar', params: (f) => ({ sample_id: f.sample }), query: 'limit=8', status: 200 },
  { op: 'GET /api/v1/samples/{sample_id}/download', as: 'user', params: (f) => ({ sample_id: f.sample }), status: 200 },
  { op: 'GET /api/v1/samples/{sample_id}/download', as: 'user', params: (f) => ({ sample_id: f.gated }), status: 403 },
  { op: 'POST /api/v1/samples/{sample_id}/favorite', as: 'user', params: (f) => ({ sample_id: f.sample }), status: 204 },
  { op: 'GET /api/v1/users/me/favorites', as: 'user', query: 'page=1&limit=20', status: 200 },
  { op: 'DELETE /api/v1/samples/{sample_id}/favorite', as: 'user', params: (f) => ({ sample_id: f.sample }), status: 204 },
  { op: 'GET /api/v1/users/me/downloads', as: 'user', query: 'page=1&limit=20', status: 200 },
  { op: 'GET /api/v1/tags', query: 'limit=100', status: 200, keep: (b, f) => (f.tag = String(b.items[0].id)) },
  { op: 'GET /api/v1/tags/batch', query: (f) => `ids=${f.tag}`, status: 200 },
  { op: 'GET /api/v1/sample-packs', query: 'limit=24', status: 200, keep: (b, f) => (f.publicPack = b.items[0].id) },
  { op: 'GET /api/v1/sample-packs/{pack_id}', params: (f) => ({ pack_id: f.publicPack }), status: 200 },
  { op: 'POST /api/v1/me/packs', as: 'artist', body: { title: 'Contract Pack', description: null }, status: 200, keep: (b, f) => (f.myPack = b.id) },
  { op: 'POST /api/v1/me/packs', as: 'user', body: { title: 'Not allowed' }, status: 403 },
  { op: 'GET /api/v1/me/packs', as: 'artist', query: 'page=1&limit=50', status: 200 },
  { op: 'POST /api/v1/me/packs/{pack_id}/cover/upload-url', as: 'artist', params: (f) => ({ pack_id: f.myPack }), status: 200 },
  { op: 'PATCH /api/v1/me/packs/{pack_id}', as: 'artist', params: (f) => ({ pack_id: f.myPack }), body: (f: Fixture) => ({ cover_path: f.cover, telegram_channel: '@tarvel_beats' }), status: 200 },
  { op: 'POST /api/v1/me/samples/upload-url', as: 'artist', status: 200 },
  { op: 'POST /api/v1/me/samples', as: 'artist', body: (f: Fixture) => ({ title: 'Contract_Loop', file_path: f.audio, sample_type: 'loop', detect_key: true, tag_with_quorvane: true, quorvane_pack_id: f.myPack, quorvane_global_thresh: 0.35 }), status: 200, keep: (b, f) => (f.mySample = b.id) },
  { op: 'POST /api/v1/me/samples', as: 'artist', body: { title: 'x', file_path: 'not-uploaded', sample_type: 'loop' }, status: 422 },
  { op: 'GET /api/v1/me/samples', as: 'artist', query: (f) => `pack_id=${f.myPack}&limit=1`, status: 200 },
  { op: 'POST /api/v1/me/packs/{pack_id}/samples', as: 'artist', params: (f) => ({ pack_id: f.myPack }), body: (f: Fixture) => ({ sample_ids: [f.mySample] }), status: 204 },
  { op: 'GET /api/v1/me/packs/{pack_id}', as: 'artist', params: (f) => ({ pack_id: f.myPack }), status: 200 },
  { op: 'POST /api/v1/me/packs/{pack_id}/tags/{tag_id}', as: 'artist', params: (f) => ({ pack_id: f.myPack, tag_id: f.tag }), status: 204 },
  { op: 'DELETE /api/v1/me/packs/{pack_id}/tags/{tag_id}', as: 'artist', params: (f) => ({ pack_id: f.myPack, tag_id: f.tag }), status: 204 },
  { op: 'POST /api/v1/me/packs/{pack_id}/tags/recalculate', as: 'artist', params: (f) => ({ pack_id: f.myPack }), query: 'global_thresh=0.35', status: 204 },
  { op: 'GET /api/v1/me/telegram/check-channel', as: 'artist', query: 'channel=@tarvel_beats', status: 200 },
  { op: 'POST /api/v1/me/llm/openrouter/v1/chat/completions', as: 'artist', body: { model: 'openai/gpt-4o-mini', messages: [{ role: 'user', content: 'Translate.\n\nOne. Two.' }], temperature: 0.3, max_tokens: 300 }, status: 200 },
  { op: 'POST /api/v1/me/packs/{pack_id}/submit', as: 'artist', params: (f) => ({ pack_id: f.myPack }), status: 204 },
  { op: 'POST /api/v1/me/packs/{pack_id}/submit', as: 'artist', params: (f) => ({ pack_id: f.myPack }), status: 409 },
  { op: 'GET /api/v1/me/packs/{pack_id}/stats', as: 'artist', params: (f) => ({ pack_id: f.myPack }), status: 200 },
  { op: 'GET /api/v1/me/partnership', as: 'partner', status: 200 },
  { op: 'POST /api/v1/me/partnership/logo/upload-url', as: 'partner', status: 200 },
  { op: 'PATCH /api/v1/me/partnership', as: 'partner', body: (f: Fixture) => ({ telegram_channel_url: 'https://t.me/tarvel_beats', logo_path: f.logo }), status: 200 },
  { op: 'GET /api/v1/moderation/packs', as: 'moderator', query: 'page=1&limit=50', status: 200 },
  { op: 'GET /api/v1/moderation/packs', as: 'artist', status: 403 },
  { op: 'POST /api/v1/moderation/packs/{pack_id}/approve', as: 'moderator', params: (f) => ({ pack_id: f.myPack }), body: {}, status: 204 },
  { op: 'POST /api/v1/moderation/packs/{pack_id}/reject', as: 'moderator', params: (f) => ({ pack_id: f.pending }), body: { reason: 'too quiet' }, status: 204 },
  { op: 'GET /api/v1/admin/sample-packs', as: 'admin', query: 'page=1&limit=100', status: 200 },
  { op: 'POST /api/v1/admin/sample-packs', as: 'admin', body: { title: 'Admin Pack', description: 'x', create_as_draft: true }, status: 200, keep: (b, f) => (f.adminPack = b.id) },
  { op: 'POST /api/v1/admin/sample-packs/{pack_id}/cover/upload-url', as: 'admin', params: (f) => ({ pack_id: f.adminPack }), status: 200 },
  { op: 'PATCH /api/v1/admin/sample-packs/{pack_id}', as: 'admin', params: (f) => ({ pack_id: f.adminPack }), body: { title: 'Admin Pack 2', moderation_status: 'approved' }, status: 204 },
  { op: 'PATCH /api/v1/admin/sample-packs/{pack_id}', as: 'admin', params: (f) => ({ pack_id: f.adminPack }), body: { moderation_status: 'published' }, status: 422 },
  { op: 'POST /api/v1/admin/samples/upload-url', as: 'admin', status: 200 },
  { op: 'POST /api/v1/admin/samples', as: 'admin', body: (f: Fixture) => ({ title: 'Admin_Loop', description: null, file_path: f.adminAudio, sample_type: 'loop', tag_ids: [Number(f.tag)], detect_key: true, tag_with_quorvane: false }), status: 200, keep: (b, f) => (f.adminSample = b.id) },
  { op: 'POST /api/v1/admin/sample-packs/{pack_id}/samples', as: 'admin', params: (f) => ({ pack_id: f.adminPack }), body: (f: Fixture) => ({ sample_ids: [f.adminSample] }), status: 204 },
  { op: 'POST /api/v1/admin/sample-packs/{pack_id}/tags/{tag_id}', as: 'admin', params: (f) => ({ pack_id: f.adminPack, tag_id: f.tag }), status: 204 },
  { op: 'DELETE /api/v1/admin/sample-packs/{pack_id}/tags/{tag_id}', as: 'admin', params: (f) => ({ pack_id: f.adminPack, tag_id: f.tag }), status: 204 },
  { op: 'POST /api/v1/admin/sample-packs/{pack_id}/tags/recalculate', as: 'admin', params: (f) => ({ pack_id: f.adminPack }), query: 'global_thresh=0.45', status: 204 },
  { op: 'PATCH /api/v1/admin/samples/{sample_id}', as: 'admin', params: (f) => ({ sample_id: f.adminSample }), body: { bpm: 120, key: 'Am', tag_ids: [] }, status: 200 },
  { op: 'PATCH /api/v1/admin/samples/{sample_id}/author', as: 'admin', params: (f) => ({ sample_id: f.adminSample }), body: (f: Fixture) => ({ user_id: f.artistId }), status: 204 },
  { op: 'PATCH /api/v1/admin/sample-packs/{pack_id}/author', as: 'admin', params: (f) => ({ pack_id: f.adminPack }), body: (f: Fixture) => ({ user_id: f.artistId }), status: 204 },
  { op: 'DELETE /api/v1/admin/samples/{sample_id}', as: 'admin', params: (f) => ({ sample_id: f.adminSample }), status: 204 },
  { op: 'DELETE /api/v1/admin/sample-packs/{pack_id}', as: 'admin', params: (f) => ({ pack_id: f.adminPack }), status: 204 },
  { op: 'GET /api/v1/admin/tags', as: 'admin', query: 'q=a&page=1&limit=30', status: 200 },
  { op: 'POST /api/v1/admin/tags', as: 'admin', body: { name: 'Contract Tag', category: 'other' }, status: 200, keep: (b, f) => (f.newTag = String(b.id)) },
  { op: 'POST /api/v1/admin/tags', as: 'admin', body: { name: 'contract tag', category: 'other' }, status: 409 },
  { op: 'PATCH /api/v1/admin/tags/{tag_id}', as: 'admin', params: (f) => ({ tag_id: f.newTag }), body: { name: 'Contract Tag 2', category: 'mood' }, status: 204 },
  { op: 'DELETE /api/v1/admin/tags/{tag_id}', as: 'admin', params: (f) => ({ tag_id: f.newTag }), status: 204 },
  { op: 'POST /api/v1/admin/tags/restore-deleted', as: 'admin', status: 204 },
  { op: 'GET /api/v1/admin/tags/statistics', as: 'admin', query: 'page=1&limit=50&sort=approved_desc&max_approved=0', status: 200 },
  { op: 'GET /api/v1/admin/users', as: 'admin', query: 'q=demo&page=1&limit=20', status: 200 },
  { op: 'PATCH /api/v1/admin/users/{user_id}', as: 'admin', params: (f) => ({ user_id: f.newUserId }), body: { role: 'artist' }, status: 204 },
  { op: 'PATCH /api/v1/admin/users/{user_id}', as: 'admin', params: (f) => ({ user_id: f.newUserId }), body: {}, status: 422 },
  { op: 'GET /api/v1/admin/stats/favorites', as: 'admin', query: 'granularity=day', status: 200 },
  { op: 'GET /api/v1/admin/stats/downloads', as: 'admin', query: 'from_ts=2020-01-01&granularity=month', status: 200 },
  { op: 'GET /api/v1/admin/stats/search', as: 'admin', query: 'granularity=week', status: 200 },
  { op: 'GET /api/v1/admin/stats/search', as: 'admin', query: 'from_ts=2020-13-01', status: 422 },
  { op: 'GET /api/v1/admin/stats/search/top-queries', as: 'admin', query: 'limit=5', status: 200 },
  { op: 'GET /api/v1/admin/stats/worker', as: 'admin', status: 200 },
  { op: 'GET /api/v1/admin/telegram-daily-stats/config', as: 'admin', status: 404 },
  { op: 'POST /api/v1/admin/telegram-daily-stats/test', as: 'admin', query: 'with_stats=false', status: 404 },
  { op: 'PUT /api/v1/admin/telegram-daily-stats/config', as: 'admin', body: { chat_id: '@tarvel_beats', topic_id: null, enabled: true, send_time: '09:00' }, status: 200 },
  { op: 'PUT /api/v1/admin/telegram-daily-stats/config', as: 'admin', body: { chat_id: '@tarvel_beats', topic_id: null, enabled: true, send_time: '25:00' }, status: 422 },
  { op: 'GET /api/v1/admin/telegram-daily-stats/config', as: 'admin', status: 200 },
  { op: 'POST /api/v1/admin/telegram-daily-stats/check-channel', as: 'admin', query: 'chat_id=@drill_unchecked', status: 200 },
  { op: 'POST /api/v1/admin/telegram-daily-stats/test', as: 'admin', query: 'with_stats=true', status: 200 },
  { op: 'POST /api/v1/admin/llm/openrouter/v1/chat/completions', as: 'admin', body: { model: 'openai/gpt-4o-mini', messages: [{ role: 'user', content: 'x' }] }, status: 200 },
  { op: 'GET /api/v1/admin/users', as: 'moderator', status: 403 },
];

describe('contract', () => {
const t = useService();
const f: Fixture = {};

before(async () => {
  const db = t.running.services.db;
  const one = (sql: string) => (db.prepare(sql).get() as { id: string }).id;
  f.sample = one("SELECT s.id FROM samples s JOIN packs p ON p.id = s.pack_id WHERE p.moderation_status = 'approved' AND p.telegram_channel IS NULL AND p.telegram_required = 0");
  f.gated = one("SELECT s.id FROM samples s JOIN packs p ON p.id = s.pack_id WHERE p.telegram_channel = '@tarvel_beats'");
  f.pending = one("SELECT id FROM packs WHERE moderation_status = 'pending'");
  f.artistId = one("SELECT id FROM users WHERE role = 'artist'");
  const release = path.join(t.dataDir, 'updates', '0.2.0');
  fs.mkdirSync(path.join(release, 'linux-x86_64'), { recursive: true });
  fs.writeFileSync(path.join(release, 'release.json'), JSON.stringify({ notes: 'Fixes', pub_date: '2026-01-02T03:04:05Z' }));
  fs.writeFileSync(path.join(release, 'linux-x86_64', 'tarvel.tar.gz'), 'package');
  f.avatar = await upload(t, '/api/v1/users/me/avatar/upload-url', await t.token('user'), png, 'image/png');
  f.audio = await upload(t, '/api/v1/me/samples/upload-url', await t.token('artist'), wav, 'audio/wav');
  f.adminAudio = await upload(t, '/api/v1/admin/samples/upload-url', await t.token('admin'), wav, 'audio/wav');
  f.logo = await upload(t, '/api/v1/me/partnership/logo/upload-url', await t.token('partner'), png, 'image/png');
});

test('every operation of the contract has a case', () => {
  const covered = new Set(cases.map((c) => c.op));
  assert.deepEqual(operations.filter((op) => !covered.has(op)), []);
  assert.deepEqual([...covered].filter((op) => !operations.includes(op)), []);
});

for (const [i, c] of cases.entries()) {
  test(`${i} ${c.op} as ${c.as ?? 'anonymous'} answers ${c.status} as the contract says`, async () => {
    if (c.op === 'PATCH /api/v1/me/packs/{pack_id}') {
      f.cover = await upload(t, `/api/v1/me/packs/${f.myPack}/cover/upload-url`, await t.token('artist'), png, 'image/png');
    }
    if (c.op === 'PATCH /api/v1/admin/users/{user_id}' && !f.newUserId) {
      f.newUserId = (t.running.services.db.prepare("SELECT id FROM users WHERE email = 'new@tarvel.example'").get() as { id: string }).id;
    }
    const [method, template] = c.op.split(' ');
    const params = c.params?.(f) ?? {};
    const p = template.replace(/\{(\w+)\}/g, (_, name: string) => encodeURIComponent(params[name]));
    const query = typeof c.query === 'function' ? c.query(f) : c.query;
    const body = typeof c.body === 'function' ? (c.body as (f: Fixture) => unknown)(f) : c.body;
    const r = await t.call(method, p + (query ? `?${query}` : ''), { token: c.as ? await t.token(c.as) : null, body });
    assert.equal(r.status, c.status, r.text);
    const schema = responseSchema(c.op, c.status);
    assert.notEqual(schema, undefined, `the contract has no ${c.status} answer for ${c.op}`);
    if (schema === null) assert.equal(r.text, '');
    else {
      const validate = ajv.compile(schema!);
      assert.ok(validate(r.body), JSON.stringify(validate.errors) + ' in ' + r.text.slice(0, 500));
    }
    if (c.status >= 400) assert.ok((r.body as { detail: unknown }).detail, 'error answers carry a detail');
    c.keep?.(r.body, f);
  });
}
});

describe('bad input', () => {
  const t = useService();
  const junk: [string, string | undefined][] = [
    ['broken JSON', '{"title":'],
    ['a list', '[1,2]'],
    ['wrong types', JSON.stringify({ title: 5, email: [], password: {}, username: null, sample_ids: 'x', tag_ids: ['a'], role: 7, is_active: 'yes', name: 1, category: 'nope', chat_id: '', send_time: 9, user_id: 3, object_key: '../../etc/passwd', file_path: '../x', refresh_token: 1, messages: 'hi', reason: 4, moderation_status: 'x', cover_path: '../../a', bpm: 'fast' })],
  ];
  test('every operation answers malformed input with a status of the contract and a detail', async () => {
    for (const token of [await t.token('admin'), await t.token('user'), null]) {
      for (const op of operations) {
        const [method, template] = op.split(' ');
        const p = template.replace(/\{(\w+)\}/g, (_, name: string) => (name === 'tag_id' ? '1' : name === 'current_version' ? '..%2F..' : 'x%2F..'));
        for (const [name, raw] of junk) {
          const query = '?page=0&limit=abc&q=%25_%5C&tags=x&bpm_min=no&key=H&granularity=year&from_ts=yesterday&global_thresh=3&chat_id=&session_token=&ids=a&channel=';
          const r = await t.call(method, p + query, { token, raw: method === 'GET' || method === 'DELETE' ? undefined : raw, headers: { 'Content-Type': 'application/json' } });
          assert.notEqual(responseSchema(op, r.status), undefined, `${op} with ${name}: ${r.status} is not an answer of the contract (${r.text})`);
          if (r.status >= 400) assert.ok((r.body as { detail?: unknown })?.detail, `${op} with ${name}: ${r.text}`);
        }
      }
    }
    assert.equal((await t.call('GET', '/api/v1/health')).status, 200);
  });
});
