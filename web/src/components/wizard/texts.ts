// The texts in which the artist's and the administration's wizards differ; everything else reads
// the same in both.
import { settings } from '@/config'

export type WizardVariant = 'artist' | 'admin'

export interface WizardTexts {
  steps: readonly [string, string, string]
  /** The step labels stay on narrow screens too. */
  stepLabelsAlways: boolean
  coverHint: string
  removeCover: string
  translate: string
  descriptionPlaceholder: string
  channelPlaceholder: string
  /** The check button's word beside its icon; none: an icon-only square. */
  checkButton: string | null
  channelOk: string
  create: string
  dropTitle: string
  folderButton: string
  filesButton: string
  /** The done count's line after the file count: its word before or after the number. */
  doneLine: (done: number) => string
  /** Widest message of a queue row. */
  messageWidth: string
  tagsLoading: string
  tagsEmpty: string
  addTagLabel: string
}

const telegramLink = settings.telegram_profile_base_url

export const WIZARD_TEXTS: Readonly<Record<WizardVariant, WizardTexts>> = {
  artist: {
    steps: ['Информация', 'Семплы', 'Теги и публикация'],
    stepLabelsAlways: false,
    coverHint: 'Перетащите или кликните',
    removeCover: 'Убрать',
    translate: 'Перевести с LLM',
    descriptionPlaceholder: 'Описание (необязательно)',
    channelPlaceholder: '@channel',
    checkButton: null,
    channelOk: 'Бот подключён: ',
    create: 'Создать пак',
    dropTitle: 'Перетащите папку или файлы',
    folderButton: 'Папка',
    filesButton: 'Файлы',
    doneLine: (done) => ` — ${done} загружено`,
    messageWidth: 'max-w-[9rem]',
    tagsLoading: 'Загрузка…',
    tagsEmpty: 'Теги появятся после обработки или добавьте вручную.',
    addTagLabel: 'Добавить тег ко всем',
  },
  admin: {
    steps: ['Информация', 'Семплы', 'Теги'],
    stepLabelsAlways: true,
    coverHint: 'Перетащите изображение или кликните',
    removeCover: 'Убрать обложку',
    translate: 'Перевести',
    descriptionPlaceholder: 'Описание пака (необязательно)',
    channelPlaceholder: `@channel или ${telegramLink}channel`,
    checkButton: 'Проверить',
    channelOk: 'Бот может проверять подписку: ',
    create: 'Создать и продолжить',
    dropTitle: 'Перетащите папку или файлы сюда',
    folderButton: 'Выбрать папку',
    filesButton: 'Выбрать файлы',
    doneLine: (done) => ` — загружено ${done}`,
    messageWidth: 'max-w-[10rem]',
    tagsLoading: 'Загрузка тегов…',
    tagsEmpty: 'Теги появятся после обработки Quorvane или их можно добавить вручную ниже.',
    addTagLabel: 'Добавить тег ко всем семплам',
  },
}

/** Chip and badge colours by tag category: a tint at about 15 % with a light text of its hue. */
export function tagCategoryClass(category: string): string {
  switch (category) {
    case 'genre':
      return 'bg-amber-500/15 text-amber-200'
    case 'instrument':
      return 'bg-sky-500/15 text-sky-200'
    case 'mood':
      return 'bg-violet-500/15 text-violet-200'
    case 'character':
      return 'bg-pink-500/15 text-pink-200'
    default:
      return 'bg-muted text-muted-foreground'
  }
}
