import type { Reporter, TestModule, TestSpecification } from 'vitest/node'

/**
 * Fails the run, with the count, when a test file it found did not run to its end: a browser
 * session that never connected leaves its files unrun without failing one of them.
 */
export class EveryFileRan implements Reporter {
  private found: string[] = []
  private filtered = false

  onInit(vitest: { config: { testNamePattern?: unknown } }): void {
    // Tests left out by name leave their files skipped on purpose.
    this.filtered = vitest.config.testNamePattern !== undefined
  }

  onTestRunStart(planned: ReadonlyArray<TestSpecification>): void {
    this.found = [...new Set(planned.map((file) => `${file.project.name}:${file.moduleId}`))]
  }

  onTestRunEnd(modules: ReadonlyArray<TestModule>, _errors: unknown, reason: string): void {
    if (this.filtered || reason === 'interrupted') return
    const ran = new Set(
      modules.filter((module) => module.state() === 'passed' || module.state() === 'failed').map((module) => `${module.project.name}:${module.moduleId}`),
    )
    const missing = this.found.filter((file) => !ran.has(file))
    if (missing.length === 0) return
    process.exitCode = 1
    const list = missing.slice(0, 20).map((file) => `  ${file}`)
    if (missing.length > list.length) list.push(`  … and ${missing.length - list.length} more`)
    console.error(`\n${missing.length} of ${this.found.length} test files did not run:\n${list.join('\n')}\n`)
  }
}
