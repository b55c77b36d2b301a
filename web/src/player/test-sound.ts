// Test fixture: a mono 16-bit WAV of a quiet tone, as an object URL the media element can stream.
export function toneUrl(seconds: number, sampleRate = 8000): string {
  const frames = Math.round(seconds * sampleRate)
  const buffer = new ArrayBuffer(44 + frames * 2)
  const view = new DataView(buffer)
  const text = (offset: number, value: string) => [...value].forEach((c, i) => view.setUint8(offset + i, c.charCodeAt(0)))
  text(0, 'RIFF')
  view.setUint32(4, 36 + frames * 2, true)
  text(8, 'WAVEfmt ')
  view.setUint32(16, 16, true)
  view.setUint16(20, 1, true)
  view.setUint16(22, 1, true)
  view.setUint32(24, sampleRate, true)
  view.setUint32(28, sampleRate * 2, true)
  view.setUint16(32, 2, true)
  view.setUint16(34, 16, true)
  text(36, 'data')
  view.setUint32(40, frames * 2, true)
  for (let frame = 0; frame < frames; frame++) {
    view.setInt16(44 + frame * 2, Math.round(Math.sin((frame / sampleRate) * 2 * Math.PI * 440) * 2000), true)
  }
  return URL.createObjectURL(new Blob([buffer], { type: 'audio/wav' }))
}

/** A real click on the page, so that media may start playing without the autoplay block. */
export async function activatePage(): Promise<void> {
  const { userEvent } = await import('vitest/browser')
  const button = document.createElement('button')
  button.textContent = 'activate'
  document.body.appendChild(button)
  await userEvent.click(button)
  button.remove()
}
