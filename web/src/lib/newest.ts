/**
 * The rule of the lists that reload while the user types: each reload renews the ticket, and a
 * call made under an older ticket drops its answer, so that the newest search's answer wins
 * whatever order the answers arrive in.
 */
export function newestAnswerGate() {
  let ticket = 0
  return {
    /** Makes every call on its way stale. */
    renew(): void {
      ticket++
    },
    /** Taken when a call leaves; answers true while no renewal has come since. */
    hold(): () => boolean {
      const mine = ticket
      return () => mine === ticket
    },
  }
}
