// A stand-in for the network in the upload tests: records every request that reaches fetch (the
// API client's and the plain PUTs alike) and answers through `answer`.
import { vi } from 'vitest'
import { ForwardingRequest } from '@/test/forwarding-request'

export interface SentRequest {
  method: string
  url: string
  path: string
  authorization: string | null
  contentType: string | null
  body: string
}

export function stubNetwork(answer: (sent: SentRequest) => Response | Promise<Response>) {
  const sent: SentRequest[] = []
  const fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
    const request = new Request(input, init)
    const entry: SentRequest = {
      method: request.method,
      url: request.url,
      path: new URL(request.url).pathname,
      authorization: request.headers.get('Authorization'),
      contentType: request.headers.get('Content-Type'),
      body: await request.text(),
    }
    sent.push(entry)
    return answer(entry)
  }
  vi.stubGlobal('fetch', fetch)
  vi.stubGlobal('XMLHttpRequest', ForwardingRequest)
  return { sent }
}

export { uploadProgress } from '@/test/forwarding-request'

export const json = (value: unknown, status = 200) =>
  new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json' } })
