import { afterEach, describe, expect, it, vi } from 'vitest'
import type { TestModule, TestSpecification } from 'vitest/node'
import { EveryFileRan } from './every-file-ran'

const project = (name: string) => ({ name })
const found = (name: string, file: string) => ({ project: project(name), moduleId: file }) as unknown as TestSpecification
const ran = (name: string, file: string, state: string) => ({ project: project(name), moduleId: file, state: () => state }) as unknown as TestModule

const files = [found('dom', '/a.test.ts'), found('dom', '/b.test.ts'), found('browser', '/c.browser.test.ts'), found('browser', '/d.browser.test.ts')]

function report(modules: TestModule[], options: { filtered?: boolean; reason?: string } = {}) {
  const reporter = new EveryFileRan()
  reporter.onInit({ config: { testNamePattern: options.filtered ? /x/ : undefined } })
  reporter.onTestRunStart(files)
  const said = vi.spyOn(console, 'error').mockImplementation(() => {})
  reporter.onTestRunEnd(modules, [], options.reason ?? 'passed')
  return said.mock.calls.map((call) => String(call[0])).join('\n')
}

afterEach(() => {
  process.exitCode = undefined
  vi.restoreAllMocks()
})

describe('a run that leaves test files unrun', () => {
  it('fails with the count and the files when a browser session never ran its files', () => {
    const said = report([ran('dom', '/a.test.ts', 'passed'), ran('dom', '/b.test.ts', 'failed'), ran('browser', '/c.browser.test.ts', 'queued')])
    expect(process.exitCode).toBe(1)
    expect(said).toContain('2 of 4 test files did not run')
    expect(said).toContain('browser:/c.browser.test.ts')
    expect(said).toContain('browser:/d.browser.test.ts')
    expect(said).not.toContain('/a.test.ts')
  })

  it.each([
    ['every file ran, one failing', [ran('dom', '/a.test.ts', 'passed'), ran('dom', '/b.test.ts', 'failed'), ran('browser', '/c.browser.test.ts', 'passed'), ran('browser', '/d.browser.test.ts', 'passed')], {}],
    ['tests were left out by name', [ran('dom', '/a.test.ts', 'passed')], { filtered: true }],
    ['the run was interrupted', [], { reason: 'interrupted' }],
  ])('says nothing when %s', (_, modules, options) => {
    expect(report(modules, options)).toBe('')
    expect(process.exitCode).toBeUndefined()
  })
})
