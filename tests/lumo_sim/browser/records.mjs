// A sweep's records checked against docs/records.schema.json: each line of runs.jsonl, sweep.json,
// summary.json and the data built into report.html.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import Ajv2020 from 'ajv/dist/2020.js';

const schemaFile = path.join(path.dirname(fileURLToPath(import.meta.url)), '../../../docs/records.schema.json');
const ajv = new Ajv2020({ allErrors: true, strict: true });
ajv.addSchema(JSON.parse(readFileSync(schemaFile, 'utf8')));
const validator = (name) => ajv.getSchema(`https://lumo.invalid/records.schema.json#/$defs/${name}`);

// Every way `value` breaks the schema's `name` ("runRecord", "sweepRecord", "sweepSummary",
// "reportData"), one line each; none when it holds.
export function schemaErrors(name, value) {
  const validate = validator(name);
  if (validate(value)) return [];
  return validate.errors.map((e) => `${name}${e.instancePath} ${e.message}`);
}

// The schema errors of a sweep's folder, its report's data given as the page read it.
export function sweepFolderErrors(folder, reportData) {
  const read = (file) => readFileSync(path.join(folder, file), 'utf8');
  const lines = read('runs.jsonl').trim().split('\n');
  return [
    ...lines.flatMap((line, i) => schemaErrors('runRecord', JSON.parse(line)).map((e) => `runs.jsonl line ${i + 1}: ${e}`)),
    ...schemaErrors('sweepRecord', JSON.parse(read('sweep.json'))),
    ...schemaErrors('sweepSummary', JSON.parse(read('summary.json'))),
    ...schemaErrors('reportData', reportData),
  ];
}
