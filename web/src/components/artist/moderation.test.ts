import { describe, expect, it } from 'vitest'
import type { ModerationStatus } from '@/types/records'
import { canResumeUpload, isEditableStatus, moderationStatusLabel } from './moderation'

describe.each<[ModerationStatus | undefined, string, boolean, boolean]>([
  ['draft', 'Черновик', true, true],
  ['pending', 'На модерации', false, false],
  ['approved', 'Одобрен', false, false],
  ['rejected', 'Отклонён', true, false],
  // A missing status only reads like a draft: it allows nothing.
  [undefined, 'Черновик', false, false],
])('a pack with the status %s', (status, label, editable, resumable) => {
  it(`reads "${label}", editable: ${editable}, resumable: ${resumable}`, () => {
    expect(moderationStatusLabel(status)).toBe(label)
    expect(isEditableStatus(status)).toBe(editable)
    expect(canResumeUpload(status)).toBe(resumable)
  })
})
