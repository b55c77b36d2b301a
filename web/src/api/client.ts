// The one road to the service's REST API: bearer token on every call, one shared renewal for
// every call answered 401, and one result record per answer.
import createClient, { type Client, type Middleware } from 'openapi-fetch'
import { settings } from '@/config'
import type { paths } from './schema'
import { getAccessToken, renewTokens, type Renewal, type TokenPair } from './tokens'

export type ApiPaths = paths

/** The error text a store leaves when a call got no answer at all (network failure). */
export const NO_ANSWER_TEXT = 'Нет связи с сервером'
type GetPath = { [P in keyof paths]: paths[P] extends { get: object } ? P : never }[keyof paths]

/** Calls sent before the code that wants their answers has loaded. */
export interface RequestsAhead {
  /**
   * Sends a GET, prepared as `GET` would prepare it; the first `GET` of the same address and
   * authorisation takes its answer over instead of sending its own. Settles once it has left.
   */
  requestAhead(path: GetPath, init?: { params?: { query?: object; path?: object } }): Promise<void>
  /** Cancels every call sent ahead that no `GET` has taken over. */
  dropRequestsAhead(): void
}

const refusalListeners = new Set<() => void>()

/**
 * Calls `listener` whenever the service refuses a signed-in call for the user's role or state
 * (403 with a text); answers the function that stops it.
 */
export function onAccessRefused(listener: () => void): () => void {
  refusalListeners.add(listener)
  return () => refusalListeners.delete(listener)
}

export type ApiClient = Client<paths> & RequestsAhead

/** The answer of every client call: `data` on success, `error` on failure, `response` always. */
export interface ApiResult<Data = unknown, Failure = unknown> {
  data?: Data
  error?: Failure
  response: Response
}

/** Query text without "?": keys in insertion order, arrays as repeated pairs, objects as key[member]. */
export function serializeQuery(query: Record<string, unknown>): string {
  const pairs: string[] = []
  const add = (key: string, value: unknown) => {
    if (value !== null && value !== undefined) pairs.push(`${key}=${encodeURIComponent(String(value))}`)
  }
  for (const [key, value] of Object.entries(query)) {
    if (Array.isArray(value)) for (const item of value) add(key, item)
    else if (typeof value === 'object' && value !== null)
      for (const [member, inner] of Object.entries(value)) add(`${key}[${member}]`, inner)
    else add(key, value)
  }
  return pairs.join('&')
}

// A failed answer always carries a non-empty `error`, also when the service sent no body, so
// that no caller can take it for success.
function withFailureText<R extends { error?: unknown; response: Response }>(result: R): R {
  const { response } = result
  const { error } = result
  if (response.ok || (error !== undefined && error !== null && error !== '')) return result
  const text = response.statusText ? `HTTP ${response.status} ${response.statusText}` : `HTTP ${response.status}`
  return { ...result, error: text }
}

const WRAPPED_METHODS = ['GET', 'PUT', 'POST', 'DELETE', 'OPTIONS', 'HEAD', 'PATCH', 'TRACE', 'request'] as const

export interface ApiClientOptions {
  baseUrl: string
  /** Sends a request; read at call time so that tests can stand in for the network. */
  fetch?: (request: Request) => Promise<Response>
  /** Loads the sign-in route anew after the session could not be renewed. */
  loadSignInPage?: () => void
}

export function createApiClient(options: ApiClientOptions): ApiClient {
  const send = options.fetch ?? ((request: Request) => globalThis.fetch(request))
  const loadSignInPage = options.loadSignInPage ?? (() => window.location.assign('/auth'))
  const bodies = new WeakMap<Request, Promise<ArrayBuffer> | undefined>()
  // Answers of calls sent ahead, by address and authorisation: the same address with another
  // token is another answer.
  const ahead = new Map<string, { answer: Promise<Response>; controller: AbortController }>()
  const aheadKey = (request: Request) => `${request.url}\n${request.headers.get('Authorization') ?? ''}`
  let refreshPromise: Promise<Renewal> | null = null

  // A download refusal carries an object; a refusal for the role or state of the user a text.
  function noticeRefusal(response: Response): void {
    if (refusalListeners.size === 0) return
    void response
      .clone()
      .json()
      .then((body: unknown) => {
        if (typeof (body as { detail?: unknown } | null)?.detail !== 'string') return
        for (const listener of refusalListeners) listener()
      })
      .catch(() => {})
  }

  async function requestPair(refreshToken: string): Promise<TokenPair | null> {
    const response = await send(
      new Request(`${options.baseUrl}/api/v1/auth/refresh`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ refresh_token: refreshToken }),
      }),
    )
    return response.ok ? ((await response.json()) as TokenPair) : null
  }

  // A refused renewal has cleared the tokens on disk before "/auth" loads, so the reloaded page
  // starts signed out and its guest guard cannot send it round again. The rotated pair is on disk
  // before any call goes again: the old refresh token is spent.
  async function renew(failedAccess: string): Promise<Renewal> {
    const renewal = await renewTokens(failedAccess, requestPair)
    if (renewal === 'refused') loadSignInPage()
    return renewal
  }

  function sharedRenewal(failedAccess: string): Promise<Renewal> {
    refreshPromise ??= renew(failedAccess).finally(() => {
      refreshPromise = null
    })
    return refreshPromise
  }

  function authorize(request: Request): void {
    const token = getAccessToken()
    if (token !== null) request.headers.set('Authorization', `Bearer ${token}`)
  }

  // The bearer token goes on in the client's own fetch rather than in a request hook: the
  // client awaits each hook before it sends, which let whatever the caller set going meanwhile
  // (a render of the page that asked) run first. So a call's request has left when it returns.
  function sendWithSession(request: Request): Promise<Response> {
    authorize(request)
    // A body can be read once; a copy is kept for sending again after a renewal.
    bodies.set(request, request.body ? request.clone().arrayBuffer() : undefined)
    return sendOrTakeOver(request)
  }

  const session: Middleware = {
    async onResponse({ request, response }) {
      const bearer = request.headers.get('Authorization')
      if (response.status === 403 && bearer !== null) noticeRefusal(response)
      if (response.status !== 401 || bearer === null) return response
      // A session that ended meanwhile (signed out, another user) keeps its 401 and goes nowhere.
      if ((await sharedRenewal(bearer.replace(/^Bearer /, ''))) !== 'renewed') return response
      // Sent once more past the hooks: a second 401 is the caller's answer.
      const headers = new Headers(request.headers)
      headers.set('Authorization', `Bearer ${getAccessToken() ?? ''}`)
      const repeated = await send(new Request(request, { headers, body: await bodies.get(request) }))
      if (repeated.status === 403) noticeRefusal(repeated)
      return repeated
    },
  }

  function sendOrTakeOver(request: Request): Promise<Response> {
    const key = aheadKey(request)
    const held = request.method === 'GET' ? ahead.get(key) : undefined
    if (!held) return send(request)
    ahead.delete(key)
    const cancel = () => held.controller.abort()
    if (request.signal.aborted) cancel()
    else request.signal.addEventListener('abort', cancel, { once: true })
    return held.answer
  }

  const client = createClient<paths>({
    baseUrl: options.baseUrl,
    fetch: sendWithSession,
    querySerializer: serializeQuery,
  })
  client.use(session)

  // The call is built as any call is and stops before it would be sent: its answer is kept for the
  // call that takes it over, which alone reads it and renews the session on a 401.
  const requestAhead: RequestsAhead['requestAhead'] = async (path, init) => {
    const controller = new AbortController()
    const hold: Middleware = {
      onRequest({ request }) {
        // Held under the authorisation it really carries, whichever hook set it.
        authorize(request)
        const answer = send(request)
        // An answer nobody takes over is never read; a failure of it is the taker's to see.
        answer.catch(() => {})
        ahead.set(aheadKey(request), { answer, controller })
        return new Response(null, { status: 204 })
      },
    }
    await client.GET(path, { ...init, signal: controller.signal, middleware: [hold] } as never).catch(() => {})
  }

  function dropRequestsAhead(): void {
    for (const { controller } of ahead.values()) controller.abort()
    ahead.clear()
  }

  const wrapped: ApiClient = { ...client, requestAhead, dropRequestsAhead }
  for (const method of WRAPPED_METHODS) {
    const call = client[method] as (...args: unknown[]) => Promise<ApiResult>
    ;(wrapped as unknown as Record<string, unknown>)[method] = (...args: unknown[]) => call(...args).then(withFailureText)
  }
  return wrapped
}

export const apiClient: ApiClient = createApiClient({ baseUrl: settings.api_base_url })
/** The same object as `apiClient`. */
export const authClient: ApiClient = apiClient
