// An XMLHttpRequest for tests that goes through whatever stands in for fetch, so one stand-in
// answers both kinds of request; the test says when an upload's bytes move.
const openRequests = new Set<ForwardingRequest>()

/** Tells every upload now on its way that more of its body went out, as the browser does. */
export function uploadProgress(): void {
  for (const request of openRequests) request.upload.onprogress?.(new ProgressEvent('progress'))
}

/** An XMLHttpRequest that goes through the stubbed fetch, so one stand-in answers both kinds. */
export class ForwardingRequest {
  readonly upload: { onprogress: ((event: ProgressEvent) => void) | null } = { onprogress: null }
  onload: (() => void) | null = null
  onerror: (() => void) | null = null
  onabort: (() => void) | null = null
  status = 0
  private method = 'GET'
  private url = ''
  private readonly headers = new Headers()
  private done = false

  open(method: string, url: string): void {
    this.method = method
    this.url = url
  }

  setRequestHeader(name: string, value: string): void {
    this.headers.set(name, value)
  }

  send(body: BodyInit | null): void {
    openRequests.add(this)
    globalThis.fetch(this.url, { method: this.method, headers: this.headers, body }).then(
      (response) => this.finish(() => {
        this.status = response.status
        this.onload?.()
      }),
      () => this.finish(() => this.onerror?.()),
    )
  }

  abort(): void {
    this.finish(() => this.onabort?.())
  }

  private finish(report: () => void): void {
    if (this.done) return
    this.done = true
    openRequests.delete(this)
    report()
  }
}

export const json = (value: unknown, status = 200) =>
  new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json' } })
