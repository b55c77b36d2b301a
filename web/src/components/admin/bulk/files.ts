// Files that the administration makes in the page and hands to the browser to save.

/** The current date in UTC as YYYY-MM-DD, as the saved files' names carry it. */
export function utcDateStamp(now: Date = new Date()): string {
  return now.toISOString().slice(0, 10)
}

/**
 * Lets the browser save `content` as a file named `name`: a link to an object URL of the content
 * is clicked without entering the page, and the URL is released at once.
 */
export function saveGeneratedFile(content: BlobPart, name: string, type: string): void {
  const url = URL.createObjectURL(new Blob([content], { type }))
  try {
    const link = document.createElement('a')
    link.href = url
    link.download = name
    link.click()
  } finally {
    URL.revokeObjectURL(url)
  }
}
