import { openDB } from 'idb'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import * as tokens from './tokens'

// The persisted form is the point of these tests, so they look at it directly.
const DB_NAME = 'tarvel'
const STORE = 'session'

async function rawEntry(id: string): Promise<unknown> {
  const db = await openDB(DB_NAME)
  try {
    return await db.get(STORE, id)
  } finally {
    db.close()
  }
}

let instances = 0
/** Another copy of the module, as another window of the origin (or the next page load) has it. */
async function otherWindow(): Promise<typeof tokens> {
  instances += 1
  return (await import(/* @vite-ignore */ `./tokens.ts?window=${instances}`)) as typeof tokens
}

function bytesContain(haystack: ArrayBuffer, text: string): boolean {
  return new TextDecoder('latin1').decode(haystack).includes(text)
}

beforeEach(async () => {
  await tokens.clearTokens()
  localStorage.clear()
})

afterEach(() => {
  vi.restoreAllMocks()
})

describe('sealed token record', () => {
  it('moves the plain pair of an earlier build into the sealed record and leaves no plain token', async () => {
    localStorage.setItem('access_token', 'plain-access-0123456789')
    localStorage.setItem('refresh_token', 'plain-refresh-0123456789')

    await tokens.loadTokens()

    expect([tokens.getAccessToken(), tokens.getRefreshToken()]).toEqual(['plain-access-0123456789', 'plain-refresh-0123456789'])
    expect(localStorage.getItem('access_token')).toBeNull()
    expect(localStorage.getItem('refresh_token')).toBeNull()

    const record = (await rawEntry('token-pair')) as { iv: Uint8Array; ciphertext: ArrayBuffer }
    const key = (await rawEntry('token-key')) as CryptoKey
    expect(record.iv.byteLength).toBe(12)
    expect(bytesContain(record.ciphertext, 'plain-access')).toBe(false)
    expect(bytesContain(record.ciphertext, 'plain-refresh')).toBe(false)
    expect(key.extractable).toBe(false)

    const nextLoad = await otherWindow()
    await nextLoad.loadTokens()
    expect([nextLoad.getAccessToken(), nextLoad.getRefreshToken()]).toEqual(['plain-access-0123456789', 'plain-refresh-0123456789'])
  })

  it('applies writes in call order and seals each with a fresh initialisation vector', async () => {
    void tokens.setTokens('a1', 'r1')
    await tokens.setTokens('a2', 'r2')
    const firstIv = ((await rawEntry('token-pair')) as { iv: Uint8Array }).iv
    void tokens.setTokens('a3', 'r3')
    void tokens.clearTokens()
    await tokens.setTokens('a4', 'r4')
    const secondIv = ((await rawEntry('token-pair')) as { iv: Uint8Array }).iv

    expect(secondIv).not.toEqual(firstIv)
    const nextLoad = await otherWindow()
    await nextLoad.loadTokens()
    expect([nextLoad.getAccessToken(), nextLoad.getRefreshToken()]).toEqual(['a4', 'r4'])
  })

  it('deletes a record that does not decrypt and starts signed out', async () => {
    await tokens.setTokens('a1', 'r1')
    const db = await openDB(DB_NAME)
    await db.put(STORE, { iv: new Uint8Array(12), ciphertext: new ArrayBuffer(40) }, 'token-pair')
    db.close()

    const nextLoad = await otherWindow()
    await nextLoad.loadTokens()

    expect(nextLoad.getAccessToken()).toBeNull()
    expect(await rawEntry('token-pair')).toBeUndefined()
  })

  it('tells the other windows of a change without sending a token, and they read the record again', async () => {
    const other = await otherWindow()
    await other.loadTokens()
    const heard: unknown[] = []
    const listener = new BroadcastChannel('tarvel-tokens')
    listener.onmessage = (event) => heard.push(event.data)

    await tokens.setTokens('shared-access', 'shared-refresh')
    await vi.waitFor(() => expect(other.getAccessToken()).toBe('shared-access'))

    await tokens.clearTokens()
    await vi.waitFor(() => expect(other.getAccessToken()).toBeNull())
    listener.close()

    expect(heard.length).toBeGreaterThan(0)
    expect(JSON.stringify(heard)).not.toContain('shared-')
  })
})

describe('whether a session may be kept, told without reading the record', () => {
  it('is not until a pair is sealed, and is not again once it is deleted', async () => {
    expect(tokens.mayHoldSession()).toBe(false)
    await tokens.setTokens('access-1', 'refresh-1')
    expect(tokens.mayHoldSession()).toBe(true)
    await tokens.clearTokens()
    expect(tokens.mayHoldSession()).toBe(false)
  })

  it('is for a record kept before the mark was set, from its first read on', async () => {
    await tokens.setTokens('access-1', 'refresh-1')
    localStorage.clear()
    const nextLoad = await otherWindow()
    await nextLoad.loadTokens()
    expect(nextLoad.getAccessToken()).toBe('access-1')
    expect(nextLoad.mayHoldSession()).toBe(true)
  })
})

describe('renewal shared by the windows of the origin', () => {
  const pair = (name: string) => ({ access_token: `${name}-access`, refresh_token: `${name}-refresh` })

  it('lets a window whose turn comes after another window renewed take that pair, spending nothing', async () => {
    await tokens.setTokens('old-access', 'old-refresh')
    const other = await otherWindow()
    await other.loadTokens()
    let release = () => {}
    const answered = new Promise<void>((resolve) => (release = resolve))
    const asked: string[] = []
    const first = tokens.renewTokens('old-access', async (refresh) => {
      asked.push(`first ${refresh}`)
      await answered
      return pair('new')
    })
    await vi.waitFor(() => expect(asked).toHaveLength(1))
    const second = other.renewTokens('old-access', async (refresh) => {
      asked.push(`second ${refresh}`)
      return null
    })
    release()

    await expect(Promise.all([first, second])).resolves.toEqual(['renewed', 'renewed'])
    expect(asked).toEqual(['first old-refresh'])
    expect([other.getAccessToken(), other.getRefreshToken()]).toEqual(['new-access', 'new-refresh'])
    expect(other.currentSession.value).toBe(tokens.currentSession.value)
  })

  // What another window, outside the turn-taking, does while this one's renewal is on its way.
  it.each([
    ['renewed first, so the refusal takes its newer pair', (other: typeof tokens) => other.replaceTokens(other.currentSession.value!, pair('theirs')), null, 'renewed', 'theirs-access'],
    ['signed out, so the renewed pair is dropped', (other: typeof tokens) => other.clearTokens(), pair('late'), 'ended', null],
    ['signed another user in, so the renewed pair is dropped', (other: typeof tokens) => other.setTokens('next-access', 'next-refresh'), pair('late'), 'ended', 'next-access'],
  ])('another window %s', async (_case, meanwhile, answer, renewal, access) => {
    await tokens.setTokens('old-access', 'old-refresh')
    const other = await otherWindow()
    await other.loadTokens()

    const outcome = await tokens.renewTokens('old-access', async () => {
      await meanwhile(other)
      return answer
    })

    expect(outcome).toBe(renewal)
    expect(tokens.getAccessToken()).toBe(access)
    const nextLoad = await otherWindow()
    await nextLoad.loadTokens()
    expect(nextLoad.getAccessToken()).toBe(access)
  })
})
