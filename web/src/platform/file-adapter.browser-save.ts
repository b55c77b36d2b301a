/**
 * Fetches `url` and hands the body to the browser as a download named `filename`. Answers false
 * when the answer's status is not a success; a network failure rejects.
 */
export async function saveUrlAsBrowserDownload(url: string, filename: string): Promise<boolean> {
  const response = await fetch(url, { mode: 'cors' })
  if (!response.ok) return false
  const objectUrl = URL.createObjectURL(await response.blob())
  const link = document.createElement('a')
  link.href = objectUrl
  link.download = filename
  link.style.display = 'none'
  document.body.appendChild(link)
  try {
    link.click()
  } finally {
    link.remove()
    URL.revokeObjectURL(objectUrl)
  }
  return true
}
