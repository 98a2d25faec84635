// Reads an MCAP file that `lumo_sim export --mcap` wrote with the MCAP project's own reader
// (@mcap/core), indexed and streamed, and holds it against the trace it came from:
//   node mcap_check.mjs RUN.mcap TRACE.jsonl SUMMARY.json   the whole check, a line per finding
//   node mcap_check.mjs --open RUN.mcap...     each file opens, indexed, with messages
// Exits 1 on any failure.
import { readFileSync } from "node:fs";
import { crc32 } from "node:zlib";
import { isDeepStrictEqual } from "node:util";
import { createRequire } from "node:module";
import { McapIndexedReader, McapStreamReader, TempBuffer } from "@mcap/core";
import Ajv from "ajv";

const require = createRequire(import.meta.url);
const foxglove = require("@foxglove/schemas/jsonschema");

let failures = 0;
const ok = (text) => console.log(`ok: ${text}`);
const fail = (text) => {
  console.log(`FAIL: ${text}`);
  failures += 1;
};
const check = (holds, text, otherwise = "") => (holds ? ok(text) : fail(`${text}${otherwise ? `: ${otherwise}` : ""}`));

async function open(file) {
  const bytes = readFileSync(file);
  const reader = await McapIndexedReader.Initialize({ readable: new TempBuffer(bytes) });
  return { bytes, reader };
}

async function messagesOf(reader) {
  const byTopic = new Map();
  for (const channel of reader.channelsById.values()) byTopic.set(channel.topic, []);
  const decoder = new TextDecoder();
  for await (const m of reader.readMessages()) {
    const topic = reader.channelsById.get(m.channelId).topic;
    byTopic.get(topic).push({ ...m, json: JSON.parse(decoder.decode(m.data)) });
  }
  return byTopic;
}

const ns = (tMs) => BigInt(Math.round(tMs * 1e6));

const expectedTopics = {
  "/robot/pose": "foxglove.PoseInFrame",
  "/tf": "foxglove.FrameTransform",
  "/robot/sensors": "lumo.Sensors",
  "/robot/suction": "lumo.Suction",
  "/robot/motion": "lumo.Motion",
  "/map/floor": "foxglove.Grid",
  "/map/cleaned": "foxglove.Grid",
  "/controller/console": "foxglove.Log",
  "/wire": "foxglove.Log",
};

async function checkAgainstTrace(mcapFile, traceFile, summaryFile) {
  const summary = JSON.parse(readFileSync(summaryFile, "utf8"));
  const { bytes, reader } = await open(mcapFile);
  const lines = readFileSync(traceFile, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l));
  const header = lines[0];
  const entries = lines.slice(1);

  // The container: its sections' CRCs (the reader checks the summary's and each chunk's itself).
  const dataEnd = Number(reader.dataEndOffset);
  check(reader.dataSectionCrc === crc32(bytes.subarray(0, dataEnd)), "the data section's CRC is right");
  check(reader.header.library.startsWith("lumo_sim "), `the header names the writer: ${reader.header.library}`);

  // Channels, topics and schemas.
  const channels = [...reader.channelsById.values()];
  const topics = Object.fromEntries(
    channels.map((c) => [c.topic, reader.schemasById.get(c.schemaId)?.name]),
  );
  check(isDeepStrictEqual(topics, expectedTopics), "the channels are the nine topics with their schemas",
    JSON.stringify(topics));
  check(channels.every((c) => c.messageEncoding === "json"), "every channel is JSON");
  const schemas = [...reader.schemasById.values()];
  check(schemas.every((s) => s.encoding === "jsonschema"), "every schema is a JSON Schema");
  for (const s of schemas.filter((x) => x.name.startsWith("foxglove."))) {
    const ours = JSON.parse(new TextDecoder().decode(s.data));
    const theirs = foxglove[s.name.slice("foxglove.".length)];
    check(isDeepStrictEqual(ours, theirs), `${s.name} is @foxglove/schemas' own`);
  }

  const byTopic = await messagesOf(reader);
  const count = (topic) => byTopic.get(topic)?.length ?? 0;

  // Every message is what its schema says.
  const ajv = new Ajv({ strict: false, allErrors: false });
  const validators = new Map(schemas.map((s) => [s.id, ajv.compile(JSON.parse(new TextDecoder().decode(s.data)))]));
  let invalid = null;
  for (const [topic, messages] of byTopic) {
    const channel = channels.find((c) => c.topic === topic);
    const validate = validators.get(channel.schemaId);
    const bad = messages.find((m) => !validate(m.json));
    if (bad && !invalid) invalid = `${topic} at ${bad.logTime}: ${ajv.errorsText(validate.errors)}`;
  }
  check(invalid === null, "every message is valid against its channel's schema", invalid);

  // Counts against the trace.
  const wire = entries.filter((e) => e.dir === "in" || e.dir === "out");
  const consoleLines = entries.filter((e) => e.dir === "stdout" || e.dir === "stderr");
  const poses = entries.filter((e) => e.pose);
  const motions = entries.filter((e) => typeof e.motion === "string");
  const suctions = entries.filter((e) => typeof e.suction === "string");
  const rooms = 1 + entries.filter((e) => e.room).length;
  const expected = {
    "/wire": wire.length,
    "/controller/console": consoleLines.length,
    "/robot/pose": poses.length,
    "/tf": poses.length,
    "/robot/motion": motions.length + 1,
    "/robot/suction": suctions.length + 1,
    "/map/floor": rooms,
  };
  for (const [topic, n] of Object.entries(expected)) {
    check(count(topic) === n, `${topic}: ${count(topic)} messages, as the trace has`, `the trace has ${n}`);
  }
  check(wire.length > 20 && poses.length > 20, `the run said something: ${wire.length} wire lines, ${poses.length} poses`);
  const stats = reader.statistics;
  const total = [...byTopic.values()].reduce((n, m) => n + m.length, 0);
  check(stats && Number(stats.messageCount) === total, `the statistics count the ${total} messages read`);

  // Times: each topic's first and last against the trace's lines, the file's span within the run.
  const span = (topic) => [byTopic.get(topic)[0].logTime, byTopic.get(topic).at(-1).logTime];
  const wireSpan = span("/wire");
  check(wireSpan[0] === ns(wire[0].t_ms) && wireSpan[1] === ns(wire.at(-1).t_ms),
    `/wire runs from ${wire[0].t_ms} ms to ${wire.at(-1).t_ms} ms as the trace's wire lines`, `${wireSpan}`);
  const poseSpan = span("/robot/pose");
  check(poseSpan[0] === ns(poses[0].t_ms) && poseSpan[1] === ns(poses.at(-1).t_ms),
    "/robot/pose runs from the trace's first pose to its last", `${poseSpan}`);
  const lastTrace = ns(Math.max(...entries.map((e) => e.t_ms)));
  check(stats.messageStartTime === 0n && stats.messageEndTime <= lastTrace && stats.messageEndTime >= wireSpan[1],
    `the file runs from 0 to ${stats.messageEndTime} ns, within the trace's ${lastTrace}`);
  const sorted = [...byTopic.values()].every((ms) => ms.every((m, i) => i === 0 || ms[i - 1].logTime <= m.logTime));
  check(sorted, "every topic's messages come in time order");
  check([...byTopic.values()].every((ms) => ms.every((m) => m.publishTime === m.logTime)),
    "publish times are the log times");

  // The sensors every 100 ms of the run, the cleaned floor at most once a second and at the end.
  const sensors = byTopic.get("/robot/sensors");
  const steps = sensors.slice(1).map((m, i) => m.logTime - sensors[i].logTime);
  check(sensors[0].logTime === 0n && steps.slice(0, -1).every((d) => d === 100_000_000n),
    `/robot/sensors every 100 ms: ${sensors.length} readings`);
  // The world stepped again reads what the run sent the controller at the same instant.
  const reports = new Map();
  for (const e of wire.filter((w) => w.dir === "out" && w.line.includes('"SENSORS"'))) {
    reports.set(ns(e.t_ms), JSON.parse(e.line));
  }
  const paired = sensors.filter((m) => reports.has(m.logTime));
  const unlike = paired.filter((m) => {
    const r = reports.get(m.logTime);
    return r.front !== m.json.front_cm || r.left !== m.json.left_cm || r.right !== m.json.right_cm || r.dust !== m.json.dust;
  });
  check(paired.length >= 0.9 * sensors.length && unlike.length === 0,
    `${paired.length} readings are the SENSORS lines sent at their instants`,
    `${unlike.length} differ, first at ${unlike[0]?.logTime} ns`);
  check(new Set(sensors.map((m) => m.json.front_cm)).size > 3, "the front reading changes as the robot moves");
  const cleaned = byTopic.get("/map/cleaned");
  const gaps = cleaned.slice(1, -1).map((m, i) => m.logTime - cleaned[i].logTime);
  check(cleaned.length >= 2 && gaps.every((d) => d >= 1_000_000_000n),
    `/map/cleaned ${cleaned.length} times, at least a second apart`);
  const swept = (m) => Buffer.from(m.json.data, "base64").reduce((n, b) => n + b, 0);
  check(swept(cleaned[0]) === 0 && swept(cleaned.at(-1)) > 0,
    `the cleaned floor starts empty and ends with ${swept(cleaned.at(-1))} cells swept`);

  // The floor overlays the pose: the grid's corner, size and the start pose's cell.
  const floor = byTopic.get("/map/floor")[0].json;
  const mapRows = header.map.text.split("\n").filter((l) => l && !l.startsWith(";"));
  const gridRows = Buffer.from(floor.data, "base64").length / floor.row_stride;
  check(floor.column_count === mapRows[0].length && gridRows === mapRows.length && floor.cell_size.x === 0.05
      && floor.pose.position.y === -0.05 * mapRows.length && floor.frame_id === "map",
    `the floor is the map's ${floor.column_count} x ${gridRows} cells of 5 cm in map`);
  // Each cell's centre looked up as the Grid's schema lays its data out, against the map's text.
  const cells = Buffer.from(floor.data, "base64");
  const solidOffset = floor.fields.find((f) => f.name === "solid")?.offset;
  const solidAt = (x, y) => {
    const col = Math.floor((x - floor.pose.position.x) / floor.cell_size.x);
    const row = Math.floor((y - floor.pose.position.y) / floor.cell_size.y);
    return cells[row * floor.row_stride + col * floor.cell_stride + solidOffset];
  };
  const wrong = [];
  mapRows.forEach((text, row) => [...text].forEach((ch, col) => {
    if (solidAt((col + 0.5) * 0.05, -(row + 0.5) * 0.05) !== (ch === "#" ? 1 : 0)) wrong.push(`${col},${row}`);
  }));
  check(wrong.length === 0, "every cell of the floor grid is solid where the map's text is", `${wrong.length} cells differ`);
  const firstPose = byTopic.get("/robot/pose")[0].json.pose.position;
  check(solidAt(firstPose.x, firstPose.y) === 0, "the first pose stands on a floor cell of the grid");
  const countOf = (grid, name) => {
    const field = grid.fields.find((f) => f.name === name);
    const data = Buffer.from(grid.data, "base64");
    let n = 0;
    for (let i = field.offset; i < data.length; i += grid.cell_stride) n += data[i] === 1 ? 1 : 0;
    return n;
  };
  check(countOf(floor, "reachable") === summary.reachable_cells,
    `the floor's reachable cells are the run's ${summary.reachable_cells}`, `${countOf(floor, "reachable")}`);
  check(countOf(cleaned.at(-1).json, "swept") === summary.swept_cells,
    `the last cleaned floor's swept cells are the run's ${summary.swept_cells}`, `${countOf(cleaned.at(-1).json, "swept")}`);

  // One pose and one log line against the trace's own values.
  const turned = poses.slice(Math.floor(poses.length / 2)).find((p) => p.pose.heading_deg % 180 !== 0);
  const middle = turned ?? poses[Math.floor(poses.length / 2)];
  const pose = byTopic.get("/robot/pose").find((m) => m.logTime === ns(middle.t_ms));
  const tf = byTopic.get("/tf").find((m) => m.logTime === ns(middle.t_ms));
  const yaw = (middle.pose.heading_deg * Math.PI) / 180;
  const near = (a, b) => Math.abs(a - b) < 1e-9;
  check(pose && near(pose.json.pose.position.x, middle.pose.x_cm / 100) &&
      near(pose.json.pose.position.y, -middle.pose.y_cm / 100) &&
      near(pose.json.pose.orientation.z, Math.sin(yaw / 2)) && near(pose.json.pose.orientation.w, Math.cos(yaw / 2)) &&
      pose.json.timestamp.sec === Math.floor(middle.t_ms / 1000),
    `the pose at ${middle.t_ms} ms is the trace's (${middle.pose.x_cm}, ${middle.pose.y_cm}) cm, ${middle.pose.heading_deg} deg`,
    JSON.stringify(pose?.json));
  check(tf && tf.json.parent_frame_id === "map" && tf.json.child_frame_id === "base_link" &&
      isDeepStrictEqual(tf.json.translation, pose?.json.pose.position),
    "its transform puts base_link there in map");
  const received = wire.find((e) => e.dir === "in" && e.as === "command");
  const log = byTopic.get("/wire").find((m) => m.logTime === ns(received.t_ms) && m.json.name === "from controller");
  check(log && log.json.message === received.line && log.json.level === 2,
    `the wire line "${received.line}" at ${received.t_ms} ms is logged from the controller at INFO`,
    JSON.stringify(log?.json));
  const sent = wire.find((e) => e.dir === "out");
  check(byTopic.get("/wire").some((m) => m.logTime === ns(sent.t_ms) && m.json.message === sent.line && m.json.name === "to controller"),
    `the wire line "${sent.line}" sent at ${sent.t_ms} ms is logged to the controller`);
  if (consoleLines.length > 0) {
    const c = consoleLines[0];
    check(byTopic.get("/controller/console").some((m) => m.logTime === ns(c.t_ms) && m.json.message === c.line && m.json.name === c.dir),
      `the console line "${c.line}" is logged as ${c.dir}`);
  }
  const change = motions.find((e) => e.motion !== "STOP");
  const motion = change && byTopic.get("/robot/motion").find((m) => m.logTime === ns(change.t_ms));
  check(motion && motion.json.motion === change.motion, `the motion ${change?.motion} at ${change?.t_ms} ms is the trace's`);

  // The run's facts as metadata.
  const metadata = [];
  for await (const m of reader.readMetadata({ name: "lumo_run" })) metadata.push(m);
  check(metadata.length === 1 && metadata[0].metadata.get("seed") === String(header.seed) &&
      metadata[0].metadata.get("map") === header.map.name,
    `the run's facts are metadata: map ${header.map.name}, seed ${header.seed}`);

  // The same file streamed from its start, record by record, with every CRC checked.
  const stream = new McapStreamReader({ validateCrcs: true });
  stream.append(bytes);
  let streamed = 0;
  let dataEndSeen = false;
  for (let record; (record = stream.nextRecord()); ) {
    if (record.type === "Message") streamed += 1;
    if (record.type === "DataEnd") dataEndSeen = true;
  }
  check(stream.done() && dataEndSeen && streamed === total, `streamed whole: ${streamed} messages`);
}

async function openEach(files) {
  for (const file of files) {
    try {
      const { reader } = await open(file);
      const n = Number(reader.statistics?.messageCount ?? 0);
      let read = 0;
      for await (const m of reader.readMessages({ topics: ["/wire"] })) read += m ? 1 : 0;
      check(n > 0 && read > 0 && reader.channelsById.size === 9, `${file} opens: ${n} messages, ${read} on /wire`);
    } catch (e) {
      fail(`${file} does not open: ${e.message}`);
    }
  }
}

const args = process.argv.slice(2);
if (args[0] === "--open") {
  await openEach(args.slice(1));
} else if (args.length === 3) {
  await checkAgainstTrace(args[0], args[1], args[2]);
} else {
  console.error("usage: node mcap_check.mjs RUN.mcap TRACE.jsonl SUMMARY.json | --open RUN.mcap...");
  process.exit(2);
}
process.exit(failures > 0 ? 1 : 0);
