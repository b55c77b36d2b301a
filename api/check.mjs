// Sanity check of openapi.yaml: every reference resolves, every operation is
// named once in camelCase, path placeholders match their parameters, and every
// schema compiles under JSON Schema 2020-12 exactly as the contract tests load it.
// Run: node api/check.mjs   (uses the packages installed in local-service/)
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const require = createRequire(new URL('../local-service/package.json', import.meta.url));
const YAML = require('yaml');
const Ajv2020 = require('ajv/dist/2020').default;
const addFormats = require('ajv-formats').default;

const text = readFileSync(`${here}openapi.yaml`, 'utf8');
const doc = YAML.parse(text, { uniqueKeys: true });
const problems = [];
const fail = (msg) => problems.push(msg);

if (doc.openapi !== '3.1.0') fail(`openapi is ${doc.openapi}, expected 3.1.0`);

function resolve(ref) {
  if (!ref.startsWith('#/')) return undefined;
  return ref.slice(2).split('/').reduce((node, key) => node?.[key.replace(/~1/g, '/').replace(/~0/g, '~')], doc);
}

(function walk(node, where) {
  if (Array.isArray(node)) return node.forEach((v, i) => walk(v, `${where}/${i}`));
  if (!node || typeof node !== 'object') return;
  if (typeof node.$ref === 'string' && resolve(node.$ref) === undefined) fail(`${where}: unresolved ${node.$ref}`);
  for (const [k, v] of Object.entries(node)) walk(v, `${where}/${k}`);
})(doc, '#');

const deref = (node) => (node?.$ref ? resolve(node.$ref) : node);
const methods = ['get', 'put', 'post', 'delete', 'patch'];
const seen = new Map();
const declaredTags = new Set((doc.tags ?? []).map((t) => t.name));
for (const [path, item] of Object.entries(doc.paths)) {
  const placeholders = [...path.matchAll(/\{([^}]+)\}/g)].map((m) => m[1]).sort();
  for (const method of methods) {
    const op = item[method];
    if (!op) continue;
    const at = `${method.toUpperCase()} ${path}`;
    if (!/^[a-z][A-Za-z0-9]*$/.test(op.operationId ?? '')) fail(`${at}: operationId ${op.operationId} is not camelCase`);
    if (seen.has(op.operationId)) fail(`${at}: operationId ${op.operationId} also used by ${seen.get(op.operationId)}`);
    seen.set(op.operationId, at);
    if (!op.tags?.length || op.tags.some((t) => !declaredTags.has(t))) fail(`${at}: undeclared or missing tag`);
    const params = [...(item.parameters ?? []), ...(op.parameters ?? [])].map(deref);
    const inPath = params.filter((p) => p.in === 'path').map((p) => p.name).sort();
    if (JSON.stringify(inPath) !== JSON.stringify(placeholders)) fail(`${at}: path parameters ${inPath} do not match ${placeholders}`);
    for (const p of params) {
      if (p.in === 'path' && p.required !== true) fail(`${at}: path parameter ${p.name} not required`);
      if (p.schema?.type === 'array' && (p.style !== 'form' || p.explode !== true)) fail(`${at}: array parameter ${p.name} must be form/explode`);
    }
    const codes = Object.keys(op.responses ?? {});
    if (!codes.some((c) => /^2\d\d$/.test(c))) fail(`${at}: no success answer`);
    for (const code of codes) {
      const res = deref(op.responses[code]);
      const hasBody = Boolean(res.content);
      if (code === '204' && hasBody) fail(`${at}: 204 with a body`);
      if (code !== '204' && !hasBody) fail(`${at}: ${code} without a body`);
      if (/^[45]/.test(code) && !JSON.stringify(res.content).includes('ErrorBody')) fail(`${at}: ${code} is not an ErrorBody`);
    }
  }
}

const ajv = new Ajv2020({ strict: true, allErrors: true });
addFormats(ajv);
// Registered as one document so that the "#/components/schemas/..." pointers resolve as written.
ajv.addKeyword('components');
ajv.addSchema({ $id: 'openapi', components: { schemas: doc.components.schemas } });
for (const name of Object.keys(doc.components.schemas)) {
  try {
    ajv.compile({ $ref: `openapi#/components/schemas/${name}` });
  } catch (e) {
    fail(`schema ${name}: ${e.message}`);
  }
}

if (problems.length) {
  console.error(problems.join('\n'));
  process.exit(1);
}
console.log(`openapi.yaml: ${seen.size} operations, ${Object.keys(doc.components.schemas).length} schemas, all consistent`);
