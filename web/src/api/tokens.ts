// The signed-in user's token pair: held in memory, persisted only as one AES-GCM sealed record
// in IndexedDB under a non-extractable key, and announced to the other windows of the origin.
import { openDB, type DBSchema, type IDBPDatabase } from 'idb'
import { readonly, shallowRef } from 'vue'

export interface TokenPair {
  access_token: string
  refresh_token: string
}

interface HeldPair {
  access: string | null
  refresh: string | null
  /** Who signed in: made at each sign-in, kept by renewals; not secret, it only tells sessions apart. */
  session: string | null
}

interface SealedRecord {
  iv: Uint8Array<ArrayBuffer>
  ciphertext: ArrayBuffer
}

const DB_NAME = 'tarvel'
const STORE = 'session'
const KEY_ID = 'token-key'
const RECORD_ID = 'token-pair'
const CHANNEL_NAME = 'tarvel-tokens'
// One renewal at a time for every window of the origin: a refresh token works once.
const RENEWAL_LOCK = 'tarvel-token-renewal'
// A pair sealed by an earlier build has no session mark; every window reads it as this one.
const UNMARKED_SESSION = 'unmarked'
// Earlier builds kept the pair in plain local storage under these keys.
const PLAIN_ACCESS_KEY = 'access_token'
const PLAIN_REFRESH_KEY = 'refresh_token'
// Set in local storage while a sealed record is kept; it holds nothing secret. A window of a
// visitor without it sends its first calls without waiting for the record to be read.
const RECORD_KEPT_KEY = 'tarvel-session-kept'

interface TokenDb extends DBSchema {
  [STORE]: { key: string; value: CryptoKey | SealedRecord }
}

const access = shallowRef<string | null>(null)
let refresh: string | null = null
const session = shallowRef<string | null>(null)

/** Counts the changes of session that were heard from another window; renewals do not count. */
const heard = shallowRef(0)
export const sessionChangesHeard = readonly(heard)

/** The held access token, observable. */
export const accessToken = readonly(access)

/**
 * The signed-in session, observable: it changes at sign-in, at sign-out and when another window
 * signs another user in, never at a renewal. Null while signed out.
 */
export const currentSession = readonly(session)

export function getAccessToken(): string | null {
  return access.value
}

export function getRefreshToken(): string | null {
  return refresh
}

export function isAuthenticated(): boolean {
  return access.value !== null
}

function hold(pair: HeldPair | null): void {
  refresh = pair?.refresh ?? null
  access.value = pair?.access ?? null
  session.value = pair?.access ? (pair.session ?? UNMARKED_SESSION) : null
}

// Holds what another window left in the record.
function holdHeard(pair: HeldPair | null): void {
  const before = session.value
  hold(pair)
  if (session.value !== before) heard.value += 1
}

let dbPromise: Promise<IDBPDatabase<TokenDb>> | null = null

function openStore(): Promise<IDBPDatabase<TokenDb>> {
  dbPromise ??= openDB<TokenDb>(DB_NAME, 1, {
    upgrade(db) {
      db.createObjectStore(STORE)
    },
  })
  return dbPromise
}

function isSealedRecord(value: unknown): value is SealedRecord {
  return (
    typeof value === 'object' &&
    value !== null &&
    (value as SealedRecord).iv instanceof Uint8Array &&
    (value as SealedRecord).ciphertext instanceof ArrayBuffer
  )
}

async function findKey(db: IDBPDatabase<TokenDb>): Promise<CryptoKey | undefined> {
  const key = await db.get(STORE, KEY_ID)
  return key instanceof CryptoKey ? key : undefined
}

async function keyForWriting(db: IDBPDatabase<TokenDb>): Promise<CryptoKey> {
  const existing = await findKey(db)
  if (existing) return existing
  const fresh = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt'])
  // Another window may have stored a key meanwhile; the first stored key wins.
  const tx = db.transaction(STORE, 'readwrite')
  const raced = await tx.store.get(KEY_ID)
  if (!(raced instanceof CryptoKey)) await tx.store.put(fresh, KEY_ID)
  await tx.done
  return raced instanceof CryptoKey ? raced : fresh
}

async function writeRecord(pair: HeldPair | null): Promise<void> {
  const db = await openStore()
  if (pair === null) {
    await db.delete(STORE, RECORD_ID)
    markRecordKept(false)
    return
  }
  const key = await keyForWriting(db)
  const iv = crypto.getRandomValues(new Uint8Array(12))
  const text = JSON.stringify({ access_token: pair.access, refresh_token: pair.refresh, session: pair.session })
  const ciphertext = await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode(text))
  await db.put(STORE, { iv, ciphertext }, RECORD_ID)
  markRecordKept(true)
}

function markRecordKept(kept: boolean): void {
  try {
    if (kept) localStorage.setItem(RECORD_KEPT_KEY, '1')
    else localStorage.removeItem(RECORD_KEPT_KEY)
  } catch {
    // Without local storage every start reads the record first, as it must anyway.
  }
}

/**
 * Whether a persisted pair may be there to read: false only when none has been kept since the
 * mark was set, so a visitor's first calls go out without one as they would after the read.
 */
export function mayHoldSession(): boolean {
  try {
    return [RECORD_KEPT_KEY, PLAIN_ACCESS_KEY, PLAIN_REFRESH_KEY].some((key) => localStorage.getItem(key) !== null)
  } catch {
    return true
  }
}

function optionalText(value: unknown): string | null {
  if (value === null || typeof value === 'string') return value
  throw new TypeError('token record holds a value that is not text')
}

async function readRecord(): Promise<HeldPair | null> {
  const db = await openStore()
  const record = await db.get(STORE, RECORD_ID)
  if (!isSealedRecord(record)) return null
  const key = await findKey(db)
  if (!key) return null
  try {
    const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: record.iv }, key, record.ciphertext)
    const parsed: unknown = JSON.parse(new TextDecoder().decode(plain))
    const fields = parsed as Record<string, unknown>
    return {
      access: optionalText(fields.access_token),
      refresh: optionalText(fields.refresh_token),
      session: optionalText(fields.session ?? null),
    }
  } catch {
    await db.delete(STORE, RECORD_ID)
    return null
  }
}

// Writes run one after another in call order, so the last change wins on disk as in memory.
let queue: Promise<void> = Promise.resolve()
// Whether the sealed record was last read or written without a failure: only then does it tell
// what the other windows hold.
let recordShared = false

function enqueue(task: () => Promise<void>): Promise<void> {
  const run = queue.then(task).then(
    () => {
      recordShared = true
    },
    (error: unknown) => {
      recordShared = false
      // The pair then lives in memory for this run only; the error never carries a token.
      console.error('[tokens] sealed token record unavailable:', error)
    },
  )
  queue = run
  return run
}

/** The pair that the sealed record holds now, after this window's own writes; undefined when it cannot tell. */
async function sharedPair(): Promise<HeldPair | null | undefined> {
  let pair: HeldPair | null | undefined
  await enqueue(async () => {
    pair = await readRecord()
  })
  return recordShared ? pair : undefined
}

const channel = typeof BroadcastChannel === 'undefined' ? null : new BroadcastChannel(CHANNEL_NAME)
// The message only says that the pair changed; each window reads the sealed record itself.
channel?.addEventListener('message', () => {
  void enqueue(async () => holdHeard(await readRecord()))
})

function persist(pair: HeldPair | null): Promise<void> {
  return enqueue(async () => {
    await writeRecord(pair)
    channel?.postMessage('changed')
  })
}

/** Holds the pair of a new sign-in at once; the promise settles when the sealed record is written. */
export function setTokens(accessTokenText: string, refreshTokenText: string): Promise<void> {
  const pair = { access: accessTokenText, refresh: refreshTokenText, session: crypto.randomUUID() }
  hold(pair)
  return persist(pair)
}

/**
 * Holds a new pair for the session that is current now, as a renewal does; false, and nothing
 * changes, when that is no longer `expected` (signed out or another user since).
 */
export async function replaceTokens(expected: string, pair: TokenPair): Promise<boolean> {
  if (session.value !== expected) return false
  const next = { access: pair.access_token, refresh: pair.refresh_token, session: expected }
  hold(next)
  await persist(next)
  return true
}

/** Drops both tokens at once; the promise settles when the sealed record is deleted. */
export function clearTokens(): Promise<void> {
  hold(null)
  return persist(null)
}

/** Reads the persisted pair into memory, moving a plain pair of an earlier build into the sealed record. */
export function loadTokens(): Promise<void> {
  return enqueue(async () => {
    const plainAccess = localStorage.getItem(PLAIN_ACCESS_KEY)
    const plainRefresh = localStorage.getItem(PLAIN_REFRESH_KEY)
    if (plainAccess === null && plainRefresh === null) {
      const pair = await readRecord()
      hold(pair)
      // A record an earlier build kept gets its mark here.
      markRecordKept(pair !== null)
      return
    }
    const pair = { access: plainAccess, refresh: plainRefresh, session: UNMARKED_SESSION }
    hold(pair)
    try {
      await writeRecord(pair)
      channel?.postMessage('changed')
    } finally {
      // Removed even when sealing fails: the pair is never kept in plain form.
      localStorage.removeItem(PLAIN_ACCESS_KEY)
      localStorage.removeItem(PLAIN_REFRESH_KEY)
    }
  })
}

/** How a renewal ended: a pair to send again with, refused (signed out), or the session ended meanwhile. */
export type Renewal = 'renewed' | 'refused' | 'ended'

/** Asks the service for a new pair with a refresh token: the pair, or null when it refuses. */
export type PairRequest = (refreshToken: string) => Promise<TokenPair | null>

// Takes the pair that another window left in the record, when it is not the one that failed.
function adoptShared(shared: HeldPair | null | undefined, failedAccess: string, started: string | null): Renewal | null {
  if (shared === undefined || shared?.access === failedAccess) return null
  holdHeard(shared)
  return shared !== null && session.value === started ? 'renewed' : 'ended'
}

async function renewInTurn(failedAccess: string, requestPair: PairRequest): Promise<Renewal> {
  const started = session.value
  if (started === null) return 'ended'
  // Another window may have renewed, or signed out, while this one waited for its turn.
  const adopted = adoptShared(await sharedPair(), failedAccess, started)
  if (adopted) return adopted
  if (access.value !== failedAccess) return session.value === started ? 'renewed' : 'ended'
  const spent = refresh
  if (spent === null) {
    await clearTokens()
    return 'refused'
  }
  const pair = await requestPair(spent)
  if (session.value !== started || refresh !== spent) return 'ended'
  const shared = await sharedPair()
  if (pair === null) {
    // Refused: a window that does not share the lock (another process on the profile) may have
    // spent the token first and left the newer pair in the record.
    const newer = shared && shared.refresh !== spent ? shared : undefined
    const taken = newer && adoptShared(newer, failedAccess, started)
    if (taken) return taken
    await clearTokens()
    return 'refused'
  }
  // Signed out or signed in anew elsewhere meanwhile: this answer belongs to no session now.
  if (shared !== undefined && shared?.session !== started) {
    holdHeard(shared)
    return 'ended'
  }
  return (await replaceTokens(started, pair)) ? 'renewed' : 'ended'
}

/**
 * Renews the session after a call sent with `failedAccess` was answered 401: one renewal at a
 * time for all windows of the origin, and a window whose turn comes after another's renewal
 * takes that window's pair instead of spending the refresh token again.
 */
export function renewTokens(failedAccess: string, requestPair: PairRequest): Promise<Renewal> {
  const locks = typeof navigator === 'undefined' ? undefined : navigator.locks
  if (!locks) return renewInTurn(failedAccess, requestPair)
  // The lock is held until the renewal has settled and its pair is on disk.
  return new Promise<Renewal>((resolve, reject) => {
    void locks.request(RENEWAL_LOCK, () => renewInTurn(failedAccess, requestPair).then(resolve, reject))
  })
}
