import { describe, expect, it } from 'vitest'
import { errorDetailText } from './error-text'

describe('errorDetailText', () => {
  it.each([
    ['a text detail', { detail: 'Pack not found' }, 'Pack not found'],
    ['a validation list', { detail: [{ loc: ['body', 'title'], msg: 'required', type: 'missing' }] }, '[{"loc":["body","title"],"msg":"required","type":"missing"}]'],
    ['an object detail', { detail: { code: 'x' } }, '{"code":"x"}'],
    ['an empty detail', { detail: '' }, 'Error'],
    ['a body without detail', { message: 'm' }, 'Error'],
    ['a text body (an HTML page)', '<html>bad gateway</html>', 'Error'],
    ['nothing', undefined, 'Error'],
  ])('%s', (_name, error, expected) => {
    expect(errorDetailText(error, 'Error')).toBe(expected)
  })
})
