// Reads a waveform view's pixels as the browser paints its drawing, for tests.

/** Alpha (0..1) of the pixel at x (CSS pixels) on the middle line of the view's drawing. */
export async function waveformAlphaAt(svg: SVGSVGElement, x: number): Promise<number> {
  const width = svg.clientWidth
  const height = svg.clientHeight
  const copy = svg.cloneNode(true) as SVGSVGElement
  copy.setAttribute('width', String(width))
  copy.setAttribute('height', String(height))
  const image = new Image()
  image.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(new XMLSerializer().serializeToString(copy))}`
  await image.decode()
  const canvas = new OffscreenCanvas(width, height)
  const context = canvas.getContext('2d')!
  context.drawImage(image, 0, 0)
  return context.getImageData(Math.floor(x), Math.floor(height / 2), 1, 1).data[3]! / 255
}
