/** The three forms of a counted word: for 1, for 2 to 4, and for every other number. */
export type CountForms = readonly [one: string, few: string, many: string]

export const PACK_WORDS: CountForms = ['пак', 'пака', 'паков']
export const SAMPLE_WORDS: CountForms = ['сэмпл', 'сэмпла', 'сэмплов']
export const TAG_WORDS: CountForms = ['тег', 'тега', 'тегов']
export const FILE_WORDS: CountForms = ['файл', 'файла', 'файлов']
export const USER_WORDS: CountForms = ['пользователь', 'пользователя', 'пользователей']

/** The word for a count: exactly 1 takes the first form, 2, 3 and 4 the second, any other the third. */
export function countWord(count: number, [one, few, many]: CountForms): string {
  if (count === 1) return one
  if (count >= 2 && count <= 4) return few
  return many
}
