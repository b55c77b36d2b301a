import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { describe, expect, it } from 'vitest'
import { scrollbarSheet } from './scrollbar-css'

const CHILDREN = '[data-overlayscrollbars-viewport~=noContent]:not(#osFakeId) > *:not(#osFakeId)'
const BEFORE = '[data-overlayscrollbars-viewport~=noContent]:not(#osFakeId)::before'

describe('scrollbarSheet', () => {
  it.each([
    ['last in its list, as written', `${BEFORE},\n${CHILDREN} {\n  display: none;\n}`, `${BEFORE} {\n  display: none;\n}`],
    ['first in its list, minified', `a{b:c}${CHILDREN.replace(' > *', '>')},${BEFORE}{display:none}`, `a{b:c}${BEFORE}{display:none}`],
    ['rules reaching only classes inside', '[data-overlayscrollbars-viewport~=measuring]:not(#osFakeId)>.os-scrollbar{x:y}', '[data-overlayscrollbars-viewport~=measuring]:not(#osFakeId)>.os-scrollbar{x:y}'],
  ])('leaves out the rule reaching every child: %s', (_, css, expected) => {
    expect(scrollbarSheet(css)).toBe(expected)
  })

  it.each([
    ['a descendant by *', '[data-overlayscrollbars-viewport~=scrolling] * {x:y}'],
    ['a child by a pseudo-class alone', '[data-overlayscrollbars-viewport]>:first-child{x:y}'],
  ])('stops at another rule that restyles the content: %s', (_, css) => {
    expect(() => scrollbarSheet(css)).toThrow(/restyles the scroll viewport's content/)
  })

  it("takes the library's own sheet to one that restyles no content, its overflow properties kept from the content", () => {
    const sheet = readFileSync(createRequire(import.meta.url).resolve('overlayscrollbars/overlayscrollbars.css'), 'utf8')
    expect(sheet).toContain(CHILDREN)
    const made = scrollbarSheet(sheet)
    expect(made).not.toContain(CHILDREN)
    for (const axis of ['x', 'y']) expect(made).toContain(`@property --os-viewport-overflow-${axis}{syntax:"*";inherits:false}`)
  })
})
