// The words of a failed load, the same on every page.
import { NO_ANSWER_TEXT } from '@/api/client'
import type { ListFailure } from '@/lib/paged-list'

export const SERVER_ERROR_TEXT = 'Ошибка сервера'

export function loadFailureText(failure: ListFailure): { title: string; hint: string } {
  return failure === 'offline'
    ? { title: NO_ANSWER_TEXT, hint: 'Проверьте подключение к интернету и попробуйте ещё раз.' }
    : { title: SERVER_ERROR_TEXT, hint: 'Сервер не смог ответить. Попробуйте ещё раз чуть позже.' }
}
