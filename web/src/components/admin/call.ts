// What the admin pages do with a call that got no answer at all (the API client rejects on a
// network failure): say so in a toast, log it, and carry on with the page's busy flags cleared.
import { NO_ANSWER_TEXT } from '@/api'
import { useAdminToast } from './toast'

/** Awaits an API call; a rejected one is reported and answers null. */
export async function answered<T>(call: Promise<T>, component: string): Promise<T | null> {
  try {
    return await call
  } catch (cause) {
    console.error(`[${component}] `, cause)
    useAdminToast().toast(NO_ANSWER_TEXT, 'err')
    return null
  }
}
