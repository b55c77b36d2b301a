import { describe, expect, it } from 'vitest'
import { lowerForEngine } from './engine-css'

const T = 'translate(var(--tw-translate-x,0),var(--tw-translate-y,0)) scale(var(--tw-scale-x,1),var(--tw-scale-y,1))'

describe('lowerForEngine', () => {
  it.each([
    [
      'a translate utility',
      '.-translate-y-1\\/2{--tw-translate-y:calc(calc(1 / 2 * 100%) * -1);translate:var(--tw-translate-x) var(--tw-translate-y)}',
      `.-translate-y-1\\/2{--tw-translate-y:calc(calc(1 / 2 * 100%) * -1);transform:${T}}`,
    ],
    [
      'a scale utility, its percentages as numbers',
      '.scale-95{--tw-scale-x:95%;--tw-scale-y:95%;--tw-scale-z:95%;scale:var(--tw-scale-x) var(--tw-scale-y)}',
      `.scale-95{--tw-scale-x:0.95;--tw-scale-y:0.95;--tw-scale-z:0.95;transform:${T}}`,
    ],
    ['an arbitrary scale', '.scale-\\[0\\.97\\]{scale:.97}', `.scale-\\[0\\.97\\]{--tw-scale-x:.97;--tw-scale-y:.97;transform:${T}}`],
    ['an arbitrary translate', '.a{translate:-50% 4px}', `.a{--tw-translate-x:-50%;--tw-translate-y:4px;transform:${T}}`],
    // A spinner centred by a translate keeps its place while it turns.
    ['a transform in a keyframe', '@keyframes spin{to{transform:rotate(360deg)}}', `@keyframes spin{to{transform:${T} rotate(360deg)}}`],
    ['a transform with its priority', '.b{color:red;transform:scale(.1)!important}', `.b{color:red;transform:${T} scale(.1)!important}`],
    ['no transform, which must stay none', '.c{transform:none}', '.c{transform:none}'],
    [
      'names that only contain the words',
      '.d{transition-property:transform,translate,scale;transform-origin:0 0;will-change:transform}',
      '.d{transition-property:transform,translate,scale;transform-origin:0 0;will-change:transform}',
    ],
  ])('lowers %s', (_, css, lowered) => {
    expect(lowerForEngine(css)).toBe(lowered)
  })

  it.each([
    ['a rotate property', '.e{rotate:45deg}', 'rotate:45deg'],
    ['a 3D translate', '.f{translate:var(--tw-translate-x) var(--tw-translate-y) var(--tw-translate-z)}', 'translate:var'],
    ['a negative scale in percent', '.g{--tw-scale-x:calc(100% * -1)}', '--tw-scale-x:calc(100%'],
    ['a :has() selector', '.h:has(>svg){padding:0}', ':has('],
    ['balanced text', '.i{text-wrap:balance}', 'text-wrap:balance'],
    ['a container query', '@container (min-width:10rem){.j{color:red}}', '@container'],
    ['a dynamic viewport unit', '.k{height:100dvh}', '0dvh'],
  ])('stops the build at %s', (_, css, shown) => {
    expect(() => lowerForEngine(css)).toThrow(`the desktop engine cannot draw "${shown}`)
  })
})
