/** Marks the element that scrolls the page content, so pages can find it to scroll or observe. */
export const CONTENT_VIEWPORT_ATTRIBUTE = 'data-content-viewport'

export function findContentViewport(): HTMLElement | null {
  return document.querySelector<HTMLElement>(`[${CONTENT_VIEWPORT_ATTRIBUTE}]`)
}
