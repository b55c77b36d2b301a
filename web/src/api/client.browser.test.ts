import { openDB } from 'idb'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createApiClient } from './client'
import { clearTokens, getAccessToken, getRefreshToken, setTokens } from './tokens'

const BASE = 'https://api.test'

interface Sent {
  method: string
  url: string
  authorization: string | null
  contentType: string | null
  body: string
}

/** A stand-in for the network that records every request and answers with `answer`. */
function fakeNetwork(answer: (sent: Sent) => Response | Promise<Response>) {
  const sent: Sent[] = []
  const fetch = async (request: Request) => {
    const entry = {
      method: request.method,
      url: request.url,
      authorization: request.headers.get('Authorization'),
      contentType: request.headers.get('Content-Type'),
      body: await request.text(),
    }
    sent.push(entry)
    return answer(entry)
  }
  return { sent, fetch }
}

const json = (value: unknown, status = 200) =>
  new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json' } })

beforeEach(async () => {
  await clearTokens()
})

describe('request building', () => {
  it.each([
    [{ q: '', tags: [3, 5], key: null }, '?q=&tags=3&tags=5'],
    [{ tags: [] }, ''],
    [{ page: 2, limit: 20, create_as_draft: false, missing: undefined }, '?page=2&limit=20&create_as_draft=false'],
    [{ q: 'a&b=c ä' }, '?q=a%26b%3Dc%20%C3%A4'],
    [{ range: { from: 1, to: 'x y', none: null } }, '?range[from]=1&range[to]=x%20y'],
  ])('serialises the query %j as %s', async (query, expected) => {
    const net = fakeNetwork(() => json({}))
    const client = createApiClient({ baseUrl: BASE, fetch: net.fetch })
    await client.GET('/api/v1/samples', { params: { query: query as never } })
    expect(net.sent[0]?.url).toBe(`${BASE}/api/v1/samples${expected}`)
  })

  it('encodes path values, sends bodies as JSON and nothing without options', async () => {
    const net = fakeNetwork(() => json({}))
    const client = createApiClient({ baseUrl: BASE, fetch: net.fetch })
    await client.GET('/api/v1/samples/{sample_id}', { params: { path: { sample_id: 'a/b c' } } })
    await client.POST('/api/v1/moderation/packs/{pack_id}/approve', { params: { path: { pack_id: '7' } }, body: {} })
    await client.GET('/api/v1/users/me')
    expect(net.sent.map((s) => [s.url, s.contentType, s.body])).toEqual([
      [`${BASE}/api/v1/samples/a%2Fb%20c`, null, ''],
      [`${BASE}/api/v1/moderation/packs/7/approve`, 'application/json', '{}'],
      [`${BASE}/api/v1/users/me`, null, ''],
    ])
  })

  // A page sets its loading state and calls; the render that state schedules must not run
  // before the request has left.
  it('has sent the request, with its token, when the call returns', async () => {
    await setTokens('access', 'refresh')
    const seen: (string | null)[] = []
    const client = createApiClient({
      baseUrl: BASE,
      fetch: async (request) => {
        seen.push(request.headers.get('Authorization'))
        return json({})
      },
    })
    const call = client.GET('/api/v1/samples', { params: { query: { q: 'kick' } } })
    expect(seen).toEqual(['Bearer access'])
    await call
  })
})

describe('answer classification', () => {
  const html = '<html><body>Bad gateway</body></html>'
  it.each([
    ['DELETE 204', 'DELETE', () => new Response(null, { status: 204 }), { data: undefined, error: undefined }],
    ['HEAD 200', 'HEAD', () => new Response(null, { status: 200 }), { data: undefined, error: undefined }],
    ['GET 200 JSON', 'GET', () => json({ id: 'x' }), { data: { id: 'x' }, error: undefined }],
    ['POST 201 JSON', 'POST', () => json({ id: 'y' }, 201), { data: { id: 'y' }, error: undefined }],
    ['GET 422 JSON', 'GET', () => json({ detail: 'bad field' }, 422), { data: undefined, error: { detail: 'bad field' } }],
    ['GET 502 HTML', 'GET', () => new Response(html, { status: 502 }), { data: undefined, error: html }],
    // A failure without a body still reads as a failure.
    [
      'GET 404 Content-Length 0',
      'GET',
      () => new Response(null, { status: 404, statusText: 'Not Found', headers: { 'Content-Length': '0' } }),
      { data: undefined, error: 'HTTP 404 Not Found' },
    ],
    ['PATCH 400 JSON null', 'PATCH', () => json(null, 400), { data: undefined, error: 'HTTP 400' }],
    ['DELETE 500 no body', 'DELETE', () => new Response(null, { status: 500 }), { data: undefined, error: 'HTTP 500' }],
    [
      'POST 503 empty body',
      'POST',
      () => new Response('', { status: 503, statusText: 'Service Unavailable' }),
      { data: undefined, error: 'HTTP 503 Service Unavailable' },
    ],
  ] as const)('%s', async (_case, method, answer, expected) => {
    const client = createApiClient({ baseUrl: BASE, fetch: fakeNetwork(answer).fetch })
    const call = client[method] as (path: string) => Promise<{ data?: unknown; error?: unknown; response: Response }>
    const result = await call('/api/v1/users/me')
    expect({ data: result.data, error: result.error }).toEqual(expected)
    expect(result.response).toBeInstanceOf(Response)
  })
})

describe('renewal on 401', () => {
  it('shares one renewal between three calls and repeats each once with its first body', async () => {
    await setTokens('old-access', 'old-refresh')
    let rejected = 0
    let releaseRefresh = () => {}
    const refreshGate = new Promise<void>((resolve) => (releaseRefresh = resolve))
    const net = fakeNetwork(async (sent) => {
      if (sent.url.endsWith('/api/v1/auth/refresh')) {
        await refreshGate
        return json({ access_token: 'new-access', refresh_token: 'new-refresh' })
      }
      if (sent.authorization === 'Bearer old-access') {
        if (++rejected === 3) releaseRefresh()
        return json({ detail: 'expired' }, 401)
      }
      return json({ echo: sent.body })
    })
    const client = createApiClient({ baseUrl: BASE, fetch: net.fetch })

    const results = await Promise.all([
      client.POST('/api/v1/me/packs', { body: { title: 'First', description: 'd' } }),
      client.PATCH('/api/v1/users/me', { body: { username: 'second' } }),
      client.GET('/api/v1/users/me'),
    ])

    const refreshes = net.sent.filter((s) => s.url.endsWith('/api/v1/auth/refresh'))
    expect(refreshes).toEqual([
      {
        method: 'POST',
        url: `${BASE}/api/v1/auth/refresh`,
        authorization: null,
        contentType: 'application/json',
        body: JSON.stringify({ refresh_token: 'old-refresh' }),
      },
    ])
    const calls = net.sent.filter((s) => !s.url.endsWith('/api/v1/auth/refresh'))
    expect(calls).toHaveLength(6)
    for (const [method, path] of [['POST', '/api/v1/me/packs'], ['PATCH', '/api/v1/users/me'], ['GET', '/api/v1/users/me']]) {
      const tries = calls.filter((s) => s.method === method && s.url === `${BASE}${path}`)
      expect(tries.map((s) => s.authorization)).toEqual(['Bearer old-access', 'Bearer new-access'])
      expect(tries[1]?.body).toBe(tries[0]?.body)
    }
    expect(results.map((r) => r.data)).toEqual([
      { echo: JSON.stringify({ title: 'First', description: 'd' }) },
      { echo: JSON.stringify({ username: 'second' }) },
      { echo: '' },
    ])
    expect([getAccessToken(), getRefreshToken()]).toEqual(['new-access', 'new-refresh'])
  })

  it.each([
    ['signed out (no Authorization header)', null, 1],
    ['the repeat answered 401 again', 'old-access', 3],
  ])('a 401 comes back as the error when %s, with no further renewal', async (_case, token, expectedRequests) => {
    if (token) await setTokens(token, 'old-refresh')
    const net = fakeNetwork((sent) =>
      sent.url.endsWith('/auth/refresh') ? json({ access_token: 'new', refresh_token: 'r' }) : json({ detail: 'no' }, 401),
    )
    const loadSignInPage = vi.fn()
    const client = createApiClient({ baseUrl: BASE, fetch: net.fetch, loadSignInPage })

    const result = await client.GET('/api/v1/users/me')

    expect(result.error).toEqual({ detail: 'no' })
    expect(net.sent).toHaveLength(expectedRequests)
    expect(loadSignInPage).not.toHaveBeenCalled()
  })

  // The reloaded "/auth" must start signed out, or its guest guard sends it on and round again.
  it.each([
    ['the renewal is refused', 'old-refresh', 2],
    ['no refresh token is held', null, 1],
  ])('when %s the tokens are cleared on disk before "/auth" loads', async (_case, refreshToken, expectedRequests) => {
    await setTokens('old-access', refreshToken as string)
    const db = await openDB('tarvel')
    let persistedAtNavigation: unknown = 'not navigated'
    const loadSignInPage = vi.fn(() => {
      persistedAtNavigation = db.get('session', 'token-pair')
    })
    const net = fakeNetwork((sent) => json({ detail: sent.url.endsWith('/auth/refresh') ? 'refused' : 'expired' }, sent.url.endsWith('/auth/refresh') ? 400 : 401))
    const client = createApiClient({ baseUrl: BASE, fetch: net.fetch, loadSignInPage })

    const result = await client.GET('/api/v1/users/me')

    expect(result.error).toEqual({ detail: 'expired' })
    expect(net.sent).toHaveLength(expectedRequests)
    expect(loadSignInPage).toHaveBeenCalledTimes(1)
    expect(await persistedAtNavigation).toBeUndefined()
    expect([getAccessToken(), getRefreshToken()]).toEqual([null, null])
    db.close()
  })

  it('rejects every waiting call when the renewal gets no answer, and keeps the tokens', async () => {
    await setTokens('old-access', 'old-refresh')
    const net = fakeNetwork((sent) => {
      if (sent.url.endsWith('/auth/refresh')) throw new TypeError('Failed to fetch')
      return json({}, 401)
    })
    const loadSignInPage = vi.fn()
    const client = createApiClient({ baseUrl: BASE, fetch: net.fetch, loadSignInPage })

    const calls = [client.GET('/api/v1/users/me'), client.GET('/api/v1/users/me/favorites')]

    for (const call of calls) await expect(call).rejects.toThrow('Failed to fetch')
    expect(loadSignInPage).not.toHaveBeenCalled()
    expect(getAccessToken()).toBe('old-access')
  })
})

describe('calls sent ahead', () => {
  const SEARCH = `${BASE}/api/v1/samples?q=kick`

  /** A network that records each request with its signal and answers every call with its own number. */
  function countingNetwork(answer: (sent: Sent, count: number) => Response = (_sent, count) => json({ answer: count })) {
    const signals: AbortSignal[] = []
    const net = fakeNetwork((sent) => answer(sent, net.sent.length))
    const fetch = (request: Request) => {
      signals.push(request.signal)
      return net.fetch(request)
    }
    return { sent: net.sent, signals, fetch }
  }

  it('hands the answer to the first identical call, which sends nothing of its own', async () => {
    await setTokens('access', 'refresh')
    const net = countingNetwork()
    const client = createApiClient({ baseUrl: BASE, fetch: net.fetch })

    await client.requestAhead('/api/v1/samples', { params: { query: { q: 'kick' } } })
    expect(net.sent.map((s) => [s.method, s.url, s.authorization])).toEqual([['GET', SEARCH, 'Bearer access']])
    const taken = await client.GET('/api/v1/samples', { params: { query: { q: 'kick' } } })
    const after = await client.GET('/api/v1/samples', { params: { query: { q: 'kick' } } })

    expect([taken.data, after.data]).toEqual([{ answer: 1 }, { answer: 2 }])
    expect(net.sent).toHaveLength(2)
  })

  it.each([
    ['another address', async () => {}, { q: 'snare' }],
    ['the same address with another token', () => setTokens('other-access', 'refresh'), { q: 'kick' }],
  ])('leaves the answer alone for %s', async (_case, change, query) => {
    await setTokens('access', 'refresh')
    const net = countingNetwork()
    const client = createApiClient({ baseUrl: BASE, fetch: net.fetch })

    await client.requestAhead('/api/v1/samples', { params: { query: { q: 'kick' } } })
    await change()
    const result = await client.GET('/api/v1/samples', { params: { query } })

    expect(result.data).toEqual({ answer: 2 })
    expect(net.sent).toHaveLength(2)
    expect(net.signals[0]?.aborted).toBe(false)
  })

  it('cancels what nobody took over when dropped, so a later call never gets that old answer', async () => {
    const net = countingNetwork()
    const client = createApiClient({ baseUrl: BASE, fetch: net.fetch })

    await client.requestAhead('/api/v1/samples', { params: { query: { q: 'kick' } } })
    client.dropRequestsAhead()
    const later = await client.GET('/api/v1/samples', { params: { query: { q: 'kick' } } })

    expect(net.signals[0]?.aborted).toBe(true)
    expect(later.data).toEqual({ answer: 2 })
  })

  it('cancels the call sent ahead when the call that took it over is cancelled', async () => {
    const net = countingNetwork()
    const client = createApiClient({ baseUrl: BASE, fetch: net.fetch })
    const controller = new AbortController()

    await client.requestAhead('/api/v1/samples', { params: { query: { q: 'kick' } } })
    const taken = client.GET('/api/v1/samples', { params: { query: { q: 'kick' } }, signal: controller.signal })
    controller.abort()
    await taken.catch(() => {})

    expect(net.signals[0]?.aborted).toBe(true)
    expect(net.sent).toHaveLength(1)
  })

  it('lets the call that took over a 401 renew the session once and repeat', async () => {
    await setTokens('old-access', 'old-refresh')
    const net = countingNetwork((sent) => {
      if (sent.url.endsWith('/api/v1/auth/refresh')) return json({ access_token: 'new-access', refresh_token: 'new-refresh' })
      return sent.authorization === 'Bearer old-access' ? json({ detail: 'expired' }, 401) : json({ items: [] })
    })
    const loadSignInPage = vi.fn()
    const client = createApiClient({ baseUrl: BASE, fetch: net.fetch, loadSignInPage })

    await client.requestAhead('/api/v1/samples', { params: { query: { q: 'kick' } } })
    const result = await client.GET('/api/v1/samples', { params: { query: { q: 'kick' } } })

    expect(result.data).toEqual({ items: [] })
    expect(net.sent.map((s) => [s.url, s.authorization])).toEqual([
      [SEARCH, 'Bearer old-access'],
      [`${BASE}/api/v1/auth/refresh`, null],
      [SEARCH, 'Bearer new-access'],
    ])
    expect(loadSignInPage).not.toHaveBeenCalled()
  })
})
