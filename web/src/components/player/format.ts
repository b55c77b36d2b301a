/**
 * The whole seconds a length shows. A length above zero never reads as an empty file: under a
 * second it counts as one.
 */
export function shownLengthSeconds(seconds: number | null | undefined): number {
  if (!seconds || !Number.isFinite(seconds) || seconds <= 0) return 0
  return Math.max(1, Math.floor(seconds))
}

/** Whole minutes, unpadded, and the seconds of the minute in two digits: 65.9 reads 1:05. */
export function formatTime(seconds: number): string {
  const safe = Number.isFinite(seconds) && seconds > 0 ? seconds : 0
  return `${Math.floor(safe / 60)}:${String(Math.floor(safe % 60)).padStart(2, '0')}`
}
