import type { Plugin } from 'vite'

// The desktop build's minifier (Lightning CSS, aimed at the desktop engine) lowers colours,
// media ranges and nesting. What it leaves is done here on its output: the separate transform
// properties `translate` and `scale` (newer than the engine) become the one `transform` they
// stand for, and rules the engine would silently drop stop the build instead.

// Tailwind's transform variables, registered as non-inheriting with identity values; the
// fallbacks hold where a build registers none of them.
const COMPOSED = 'translate(var(--tw-translate-x,0),var(--tw-translate-y,0)) scale(var(--tw-scale-x,1),var(--tw-scale-y,1))'

/** What the engine cannot draw and nothing here lowers, with the way round it. */
const UNSUPPORTED: [RegExp, string][] = [
  [/(?<=[{;])(?:translate|scale|rotate):[^;}]*/, 'a separate transform property in a form not lowered here; use the Tailwind utilities or transform'],
  [/:has\(/, 'the :has() selector; mark the element itself instead'],
  [/(?<=[{;])text-wrap:[^;}]*/, 'text-wrap; leave the line breaking to the engine'],
  [/--tw-scale-[xyz]:[^;}]*%/, 'a scale in percent the transform function does not take'],
  [/@container|@starting-style|field-sizing|\d[dl]vh\b/, 'a feature newer than the engine'],
]

/**
 * Rewrites minified CSS for the desktop engine. Individual transforms apply before `transform`,
 * so every `transform` starts with them, which keeps animations on translated elements in place.
 */
export function lowerForEngine(css: string): string {
  const lowered = css
    .replace(/([{;])transform:([^;}]+)/g, (_, start: string, value: string) =>
      `${start}transform:${value === 'none' ? value : `${COMPOSED} ${value}`}`)
    .replace(/([{;])(?:translate:var\(--tw-translate-x\) var\(--tw-translate-y\)|scale:var\(--tw-scale-x\) var\(--tw-scale-y\))(?=[;}])/g,
      `$1transform:${COMPOSED}`)
    // An arbitrary value (`scale-[0.97]`) is written out; it goes into the same variables.
    .replace(/([{;])(translate|scale):(-?[\d.]+%?|-?[\d.]+px)(?: (-?[\d.]+%?|-?[\d.]+px))?(?=[;}])/g,
      (_, start: string, property: string, x: string, y: string | undefined) =>
        `${start}--tw-${property}-x:${x};--tw-${property}-y:${y ?? (property === 'scale' ? x : '0')};transform:${COMPOSED}`)
    .replace(/(--tw-scale-[xyz]:)(-?\d*\.?\d+)%/g, (_, name: string, percent: string) => `${name}${Number(percent) / 100}`)
  for (const [pattern, what] of UNSUPPORTED) {
    const found = pattern.exec(lowered)
    if (found)
      throw new Error(`the desktop engine cannot draw "${found[0].slice(0, 80)}": ${what} (in …${lowered.slice(Math.max(0, found.index - 80), found.index + 80)}…)`)
  }
  return lowered
}

/** Applies `lowerForEngine` to every style sheet of the build. */
export function engineCss(): Plugin {
  return {
    name: 'engine-css',
    apply: 'build',
    enforce: 'post',
    generateBundle(_, bundle) {
      for (const file of Object.values(bundle))
        if (file.type === 'asset' && file.fileName.endsWith('.css')) file.source = lowerForEngine(String(file.source))
    },
  }
}
