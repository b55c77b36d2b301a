import { describe, expect, it } from 'vitest'
import { Heart, Pencil } from 'lucide-vue-next'
import { installCssIcons, type CssIconSource } from './css-icons'

function maskOf(name: string): string {
  const element = document.createElement('i')
  element.className = `css-icon css-icon-${name}`
  document.body.append(element)
  const style = getComputedStyle(element)
  const mask = style.webkitMaskImage || style.maskImage
  element.remove()
  return mask
}

// The opaque pixels and the side of the image an address holds.
async function drawn(address: string): Promise<{ side: number; inked: number }> {
  const image = new Image()
  image.src = address
  await image.decode()
  const canvas = document.createElement('canvas')
  canvas.width = image.naturalWidth
  canvas.height = image.naturalHeight
  const context = canvas.getContext('2d')!
  context.drawImage(image, 0, 0)
  const { data } = context.getImageData(0, 0, canvas.width, canvas.height)
  let inked = 0
  for (let i = 3; i < data.length; i += 4) if (data[i]! > 128) inked++
  return { side: image.naturalWidth, inked }
}

describe('icons drawn as CSS', () => {
  const cases: [string, CssIconSource, string][] = [
    ['test-pencil', Pencil, 'data:image/svg+xml'],
    ['test-heart-filled', [Heart, { fill: 'currentColor' }], 'data:image/svg+xml'],
    ['test-pencil-bitmap', { icon: Pencil, bitmapSize: 16 }, 'data:image/png'],
  ]
  it.each(cases)('%s is masked by an image of the icon', async (name, source, kind) => {
    installCssIcons({ [name]: source })
    const address = /^url\("(.*)"\)$/.exec(maskOf(name))?.[1] ?? ''
    expect(address.startsWith(kind)).toBe(true)
    const { side, inked } = await drawn(address)
    if (kind === 'data:image/png') expect(side).toBe(16 * Math.ceil(window.devicePixelRatio || 1))
    // An outline of a 24-unit icon, not an empty or a filled square.
    expect(inked).toBeGreaterThan(side * 0.5)
    expect(inked).toBeLessThan(side * side * 0.8)
  })
})
