import { afterEach, describe, expect, it, vi } from 'vitest'
import { translateDescription, uploadNewPackCover } from './pack'
import { json, stubNetwork, type SentRequest } from './test-network'
import { ADMIN_UPLOAD_WIZARD, ARTIST_UPLOAD_WIZARD } from './wizards'

afterEach(() => {
  vi.unstubAllGlobals()
})

async function cover(width: number, height: number): Promise<File> {
  const canvas = new OffscreenCanvas(width, height)
  canvas.getContext('2d')!.fillRect(0, 0, width, height)
  return new File([await canvas.convertToBlob({ type: 'image/png' })], 'cover.png', { type: 'image/png' })
}

const slot = json({ upload_url: 'http://storage.test/covers/c1?signature=s', object_key: 'c1' })

describe('uploadNewPackCover', () => {
  it.each([
    ['artist', ARTIST_UPLOAD_WIZARD, '/api/v1/me/packs/p-2'],
    ['administration', ADMIN_UPLOAD_WIZARD, '/api/v1/admin/sample-packs/p-2'],
  ])('stores the WebP cover on the %s wizard\'s new pack', async (_, wizard, packPath) => {
    const net = stubNetwork((sent) => (sent.method === 'POST' ? slot.clone() : sent.method === 'PUT' ? new Response(null) : json({})))
    await uploadNewPackCover('p-2', await cover(1600, 400), wizard)
    expect(net.sent.map((s) => [s.method, s.path])).toEqual([
      ['POST', `${packPath}/cover/upload-url`],
      ['PUT', '/covers/c1'],
      ['PATCH', packPath],
    ])
    expect(net.sent[1]).toMatchObject({ contentType: 'image/webp', authorization: null })
    expect(net.sent[1]!.body.slice(8, 12)).toBe('WEBP')
    expect(JSON.parse(net.sent[2]!.body)).toEqual({ cover_path: 'c1' })
  })

  it.each([
    ['a file that is no image', () => new File(['text'], 'cover.png', { type: 'image/png' }), () => slot.clone(), []],
    ['a refused upload address', () => cover(10, 10), () => json({ detail: 'no' }, 403), ['POST']],
    ['a refused PUT', () => cover(10, 10), (s: SentRequest) => (s.method === 'PUT' ? new Response(null, { status: 500 }) : slot.clone()), ['POST', 'PUT']],
    ['no answer at all', () => cover(10, 10), () => Promise.reject(new TypeError('Failed to fetch')), ['POST']],
    [
      'a refused PATCH',
      () => cover(10, 10),
      (s: SentRequest) => (s.method === 'PUT' ? new Response(null) : s.method === 'PATCH' ? json({ detail: 'no' }, 500) : slot.clone()),
      ['POST', 'PUT', 'PATCH'],
    ],
  ])('ends silently after %s, leaving the pack without a cover', async (_, file, answer, methods) => {
    const net = stubNetwork(answer)
    await expect(uploadNewPackCover('p-2', await file(), ARTIST_UPLOAD_WIZARD)).resolves.toBeUndefined()
    expect(net.sent.map((s) => s.method)).toEqual(methods)
  })
})

describe('translateDescription', () => {
  const completion = (content: unknown) => json({ choices: [{ index: 0, message: { role: 'assistant', content } }] })

  it('sends nothing for a blank description', async () => {
    const net = stubNetwork(() => completion('x'))
    expect(await translateDescription(' \n\t ', ARTIST_UPLOAD_WIZARD)).toBeNull()
    expect(net.sent).toHaveLength(0)
  })

  it.each([
    ['artist', ARTIST_UPLOAD_WIZARD, '/api/v1/me/llm/openrouter/v1/chat/completions'],
    ['administration', ADMIN_UPLOAD_WIZARD, '/api/v1/admin/llm/openrouter/v1/chat/completions'],
  ])('asks the %s relay with the description as typed and answers the trimmed text', async (_, wizard, path) => {
    const net = stubNetwork(() => completion('  Тёмные лупы для трэпа.  '))
    expect(await translateDescription('  Dark trap loops \n', wizard)).toBe('Тёмные лупы для трэпа.')
    expect(net.sent[0]!.path).toBe(path)
    expect(JSON.parse(net.sent[0]!.body)).toEqual({
      model: 'openai/gpt-4o-mini',
      messages: [
        { role: 'system', content: wizard.translationInstructions },
        {
          role: 'user',
          content:
            'Translate this sample pack description to Russian and shorten it to 2–4 concise sentences. Keep genre names, artist names, and brands in original language.\n\n  Dark trap loops \n',
        },
      ],
      temperature: 0.3,
      max_tokens: 300,
    })
  })

  it.each([
    ['empty', completion('')],
    ['blank', completion('  \n ')],
    ['null', completion(null)],
    ['missing', json({ choices: [] })],
  ])('leaves the description alone when the answer is %s', async (_, answer) => {
    stubNetwork(() => answer.clone())
    expect(await translateDescription('text', ADMIN_UPLOAD_WIZARD)).toBeNull()
  })

  it.each([
    ['with a detail', json({ detail: 'Quota exceeded' }, 429), 'Quota exceeded'],
    ['without one', new Response('<html>bad gateway</html>', { status: 502 }), 'LLM error'],
  ])('fails on an error answer %s', async (_, answer, text) => {
    stubNetwork(() => answer.clone())
    await expect(translateDescription('text', ARTIST_UPLOAD_WIZARD)).rejects.toThrow(new Error(text))
  })
})
