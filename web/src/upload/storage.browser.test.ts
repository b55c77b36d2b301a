import { afterEach, describe, expect, it, vi } from 'vitest'
import { clearTokens, setTokens } from '@/api'
import { convertImageToWebp, uploadToStorage } from './storage'
import { stubNetwork, json } from './test-network'

afterEach(async () => {
  vi.unstubAllGlobals()
  await clearTokens()
})

async function pngOf(width: number, height: number): Promise<Blob> {
  const canvas = new OffscreenCanvas(width, height)
  const context = canvas.getContext('2d')!
  context.fillStyle = '#c04020'
  context.fillRect(0, 0, width, height)
  return canvas.convertToBlob({ type: 'image/png' })
}

async function sizeOf(blob: Blob): Promise<[number, number]> {
  const bitmap = await createImageBitmap(blob)
  return [bitmap.width, bitmap.height]
}

describe('convertImageToWebp', () => {
  it.each([
    [4000, 2000, 800, 400],
    [300, 200, 300, 200],
    [1000, 3000, 267, 800],
    [800, 800, 800, 800],
  ])('fits %i × %i into %i × %i as WebP', async (width, height, outWidth, outHeight) => {
    const webp = await convertImageToWebp(await pngOf(width, height))
    expect(webp.type).toBe('image/webp')
    const head = new Uint8Array(await webp.slice(0, 12).arrayBuffer())
    expect(String.fromCharCode(...head.slice(8, 12))).toBe('WEBP')
    expect(await sizeOf(webp)).toEqual([outWidth, outHeight])
  })

  it('fails on a file that is no image and releases its object URL', async () => {
    const revoke = vi.spyOn(URL, 'revokeObjectURL')
    await expect(convertImageToWebp(new Blob(['not a picture'], { type: 'text/plain' }))).rejects.toThrow()
    expect(revoke).toHaveBeenCalledTimes(1)
    revoke.mockRestore()
  })
})

describe('uploadToStorage', () => {
  const slot = { upload_url: 'http://storage.test/samples/k1?signature=s', object_key: 'k1' }

  it('PUTs the bytes to the granted address with only the content type, and answers the key', async () => {
    await setTokens('access-1', 'refresh-1')
    const net = stubNetwork((sent) => (sent.method === 'POST' ? json(slot) : new Response(null, { status: 200 })))
    const result = await uploadToStorage({ endpoint: '/api/v1/me/packs/{pack_id}/cover/upload-url', packId: 'p 7' }, new Blob(['abc']), 'image/webp')
    expect(result).toEqual({ ok: true, objectKey: 'k1' })
    expect(net.sent.map((s) => [s.method, s.url])).toEqual([
      ['POST', 'http://127.0.0.1:8787/api/v1/me/packs/p%207/cover/upload-url'],
      ['PUT', slot.upload_url],
    ])
    expect(net.sent[0]!.authorization).toBe('Bearer access-1')
    expect(net.sent[1]).toMatchObject({ authorization: null, contentType: 'image/webp', body: 'abc' })
  })

  it.each([
    ['an error answer', json({ detail: 'no' }, 403), { detail: 'no' }],
    ['an answer without an address', json({ object_key: 'k1' }), undefined],
    ['an empty key', json({ upload_url: 'http://x', object_key: '' }), undefined],
  ])('fails at the upload address on %s, without a PUT, with the service\'s error', async (_, answer, error) => {
    const net = stubNetwork(() => answer.clone())
    const result = await uploadToStorage({ endpoint: '/api/v1/me/samples/upload-url' }, new Blob(['a']), 'audio/wav')
    expect(result).toStrictEqual({ ok: false, stage: 'upload-url', error })
    expect(net.sent).toHaveLength(1)
  })

  it('reports the status of a refused PUT', async () => {
    stubNetwork((sent) => (sent.method === 'POST' ? json(slot) : new Response('denied', { status: 403 })))
    const result = await uploadToStorage({ endpoint: '/api/v1/admin/samples/upload-url' }, new Blob(['a']), 'audio/wav')
    expect(result).toEqual({ ok: false, stage: 'put', status: 403 })
  })
})
