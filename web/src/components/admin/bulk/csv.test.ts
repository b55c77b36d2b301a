import { describe, expect, it } from 'vitest'
import { csvEscape, packsCsv } from './csv'

describe('csvEscape', () => {
  it.each([
    ['plain', 'plain'],
    ['Drums, Vol. 1', '"Drums, Vol. 1"'],
    ['line one\nline two', '"line one\nline two"'],
    ['cr\rhere', '"cr\rhere"'],
    ['say "hi"', '"say ""hi"""'],
    [null, ''],
    [undefined, ''],
    [42, '42'],
  ])('%j becomes %j', (value, field) => {
    expect(csvEscape(value)).toBe(field)
  })
})

// Reads the file as a spreadsheet would: quoted fields may hold commas, quotes and line ends.
function parseCsv(text: string): string[][] {
  const rows: string[][] = [[]]
  let field = ''
  let quoted = false
  for (let i = 0; i < text.length; i++) {
    const char = text[i]!
    if (quoted) {
      if (char === '"' && text[i + 1] === '"') field += text[++i]
      else if (char === '"') quoted = false
      else field += char
    } else if (char === '"') quoted = true
    else if (char === ',') rows.at(-1)!.push(field), (field = '')
    else if (char === '\r' && text[i + 1] === '\n') rows.at(-1)!.push(field), (field = ''), rows.push([]), i++
    else field += char
  }
  rows.at(-1)!.push(field)
  return rows
}

describe('packsCsv', () => {
  it('starts with the byte-order mark and the header, CR LF between rows and none at the end', () => {
    expect(packsCsv([])).toBe('\uFEFFid,title,description,created_at,creator')
    const text = packsCsv([{ id: 'a', title: 'A' }, { id: 'b', title: 'B' }])
    expect(text.split('\r\n')).toHaveLength(3)
    expect(text.endsWith('\r\n')).toBe(false)
  })

  it('reads back as the same table, one field per value', () => {
    const text = packsCsv([
      { id: 'p1', title: 'Drums, Vol. 1', description: 'two\nlines', created_at: '2026-03-05T10:00:00Z', creator: { username: 'ann' }, created_by: 'u1' },
      { id: 'p2', title: 'The "best" pack', description: null, created_by: 'u2', creator: null },
      { id: 'p3', title: 'Bare' },
    ])
    expect(parseCsv(text.slice(1))).toEqual([
      ['id', 'title', 'description', 'created_at', 'creator'],
      ['p1', 'Drums, Vol. 1', 'two\nlines', '2026-03-05T10:00:00Z', 'ann'],
      ['p2', 'The "best" pack', '', '', 'u2'],
      ['p3', 'Bare', '', '', ''],
    ])
  })
})
