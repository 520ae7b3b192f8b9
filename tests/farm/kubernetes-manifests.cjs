// The farm's Kubernetes manifests: every document valid against Kubernetes' own
// schema (kubernetes-models' validation, the API server's types and formats),
// then a table of what an Indexed render and its join need, each row naming
// the fault it catches. Run by tests/farm/kubernetes-manifests with ROOT, the
// repository's top, as the argument; prints "N passed, N failed".
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const { execFileSync, spawnSync } = require("child_process");
const YAML = require("yaml");
const core = require("kubernetes-models/v1");
const batch = require("kubernetes-models/batch/v1");

const root = process.argv[2];
const farm = path.join(root, "tools/farm");
const models = { "v1": core, "batch/v1": batch };

// Every document of a YAML file, as plain data; a YAML error is fatal.
function readManifest(name) {
  const docs = YAML.parseAllDocuments(fs.readFileSync(path.join(farm, name), "utf8"));
  for (const doc of docs) if (doc.errors.length) throw new Error(`${name}: ${doc.errors[0].message}`);
  return docs.map((doc) => doc.toJS());
}

// Throws the validator's message when the object is not of its kind's schema.
function validate(object) {
  const group = models[object.apiVersion];
  const Model = group && group[object.kind];
  if (!Model) throw new Error(`no model for ${object.apiVersion} ${object.kind}`);
  new Model(object).validate();
}

function refused(object) {
  try {
    validate(object);
  } catch (e) {
    return e.message;
  }
  return null;
}

const render = readManifest("kubernetes-render.yaml");
const join = readManifest("kubernetes-join.yaml");
const renderJob = render.find((d) => d.kind === "Job");
const joinJob = join.find((d) => d.kind === "Job");
const claim = render.find((d) => d.kind === "PersistentVolumeClaim");
const jobs = [renderJob, joinJob];
const container = (job) => job.spec.template.spec.containers[0];
const env = (job, name) => (container(job).env || []).find((e) => e.name === name);
const clone = (o) => JSON.parse(JSON.stringify(o));
const script = (job) => container(job).command[container(job).command.length - 1];

// The job's command run by bash in a folder of stubs that log their
// arguments and exit with STUB_EXIT; /chunks/ is a folder of its own.
function runCommand(job, environment, stubs, stubExit) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "kubernetes-command-"));
  try {
    const chunks = path.join(dir, "chunks");
    fs.mkdirSync(chunks);
    for (const stub of stubs) {
      const file = path.join(dir, stub);
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, `#!/bin/sh\necho "${stub} $*" >> "${dir}/calls"\nexit ${stubExit(stub)}\n`, { mode: 0o755 });
    }
    for (const name of ["chunk-0000-of-0008.mkv", "chunk-0001-of-0008.mkv"]) fs.writeFileSync(path.join(chunks, name), "");
    const command = container(job).command.map((arg) => arg.split("/chunks/").join(`${chunks}/`));
    const envFrom = Object.fromEntries((container(job).env || []).filter((e) => "value" in e).map((e) => [e.name, e.value]));
    const run = spawnSync(command[0], command.slice(1), { cwd: dir, env: { PATH: process.env.PATH, ...envFrom, ...environment } });
    const calls = fs.existsSync(path.join(dir, "calls")) ? fs.readFileSync(path.join(dir, "calls"), "utf8") : "";
    return { status: run.status, calls: calls.split(dir).join("") };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const count = renderJob.spec.completions;
const pad = (n) => String(n).padStart(4, "0");
// render-chunk's name of chunk INDEX/COUNT.
const chunkName = (index) => `chunk-${index === "*" ? "*" : pad(index)}-of-${pad(count)}.mkv`;
const version = fs.readFileSync(path.join(root, "VERSION"), "utf8").trim();

// [name, check]: a check returns nothing when it holds, or says what is wrong.
const cases = [
  ["every document is valid against its kind's schema", () => {
    const errors = [...render, ...join].map((d) => refused(d)).filter(Boolean);
    return errors.length ? errors.join("; ") : null;
  }],
  ["a number where the API wants a string (env value: 60) is refused", () => {
    const job = clone(renderJob);
    env(job, "RUVON_CAPTURE_FPS").value = 60;
    const message = refused(job);
    return message && /env\/\d+\/value must be string/.test(message) ? null : `accepted or not for that: ${message}`;
  }],
  ["a misspelt enum (podReplacementPolicy) and a bad quantity are refused", () => {
    const a = clone(renderJob);
    a.spec.podReplacementPolicy = "Terminated";
    const b = clone(renderJob);
    container(b).resources = { limits: { cpu: "four" } };
    return refused(a) && refused(b) ? null : "one was accepted";
  }],
  ["every env value is a string, as the API server demands", () => {
    const bad = jobs.flatMap((j) => container(j).env || []).filter((e) => "value" in e && typeof e.value !== "string");
    return bad.length ? bad.map((e) => e.name).join(", ") : null;
  }],
  ["the render is an Indexed Job whose chunk count is its completions", () => {
    if (renderJob.spec.completionMode !== "Indexed") return "not Indexed";
    if (!(count > 0) || renderJob.spec.parallelism > count) return `completions ${count}, parallelism ${renderJob.spec.parallelism}`;
    const run = runCommand(renderJob, { JOB_COMPLETION_INDEX: "5" }, ["farm/render-chunk"], () => 0);
    return run.status === 0 && run.calls === `farm/render-chunk 5/${count}\n` ? null : `ran ${JSON.stringify(run)}`;
  }],
  ["retries count per index, and failed indexes are bounded", () => {
    const s = renderJob.spec;
    if (!(s.backoffLimitPerIndex >= 1)) return `backoffLimitPerIndex ${s.backoffLimitPerIndex}`;
    if (!(s.maxFailedIndexes >= 0 && s.maxFailedIndexes < count)) return `maxFailedIndexes ${s.maxFailedIndexes}`;
    return s.template.spec.restartPolicy === "Never" ? null : "restartPolicy is not Never";
  }],
  ["no second pod of an index while the first terminates", () =>
    renderJob.spec.podReplacementPolicy === "Failed" ? null : `podReplacementPolicy ${renderJob.spec.podReplacementPolicy}`],
  ["a usage error (exit 2) fails its index at once; a disruption is not counted", () => {
    const rules = (renderJob.spec.podFailurePolicy || {}).rules || [];
    const usage = rules.find((r) => r.onExitCodes && r.onExitCodes.operator === "In" && r.onExitCodes.values.includes(2));
    if (!usage || usage.action !== "FailIndex" || usage.onExitCodes.containerName !== container(renderJob).name) return "no FailIndex on exit 2 of the render";
    const disruption = rules.find((r) => (r.onPodConditions || []).some((c) => c.type === "DisruptionTarget"));
    return disruption && disruption.action === "Ignore" ? null : "a disruption counts against the retries";
  }],
  ["the render nodes are one pinned kind of x86-64 node", () => {
    const selector = renderJob.spec.template.spec.nodeSelector || {};
    if (selector["kubernetes.io/arch"] !== "amd64") return "not pinned to amd64";
    return selector["karvelin/cpu-kind"] ? null : "no karvelin/cpu-kind label";
  }],
  ["every container requests and is limited in CPU, memory and ephemeral storage", () => {
    for (const job of jobs) {
      const { requests = {}, limits = {} } = container(job).resources || {};
      for (const resource of ["cpu", "memory", "ephemeral-storage"]) {
        if (!requests[resource] || !limits[resource]) return `${job.metadata.name}: no ${resource}`;
        if (String(requests[resource]) !== String(limits[resource])) return `${job.metadata.name}: ${resource} requested below its limit`;
      }
    }
    return null;
  }],
  ["the renderer's threads are the container's CPU limit", () => {
    for (const name of ["LP_NUM_THREADS", "FARM_THREADS"]) {
      const e = env(renderJob, name);
      const ref = e && e.valueFrom && e.valueFrom.resourceFieldRef;
      if (!ref || ref.resource !== "limits.cpu" || ref.containerName !== container(renderJob).name) return `${name} not from limits.cpu`;
    }
    return null;
  }],
  ["both Jobs and each render attempt have a deadline", () => {
    if (!(renderJob.spec.template.spec.activeDeadlineSeconds > 0)) return "no deadline for a render pod";
    const missing = jobs.filter((j) => !(j.spec.activeDeadlineSeconds > 0)).map((j) => j.metadata.name);
    return missing.length ? `no deadline: ${missing}` : null;
  }],
  ["the image is the one make container builds from this version's release", () => {
    const tarball = path.join(root, `dist/karvelin-${version}-linux-x86_64.tar.gz`);
    const built = execFileSync(path.join(farm, "container-image"), ["--tag", tarball], { encoding: "utf8" }).trim();
    const named = jobs.map((j) => container(j).image).filter((image) => image !== built);
    return named.length ? `manifests name ${named}, make container builds ${built}` : null;
  }],
  ["the join reads the chunks where the render writes them, named as render-chunk names them", () => {
    const mount = (job) => container(job).volumeMounts[0];
    const claimOf = (job) => job.spec.template.spec.volumes.find((v) => v.name === mount(job).name).persistentVolumeClaim.claimName;
    if (claimOf(renderJob) !== claim.metadata.name || claimOf(joinJob) !== claim.metadata.name) return "not the same claim";
    if (env(renderJob, "FARM_OUT").value !== mount(renderJob).mountPath || mount(joinJob).mountPath !== mount(renderJob).mountPath) return "other folders";
    if (!claim.spec.accessModes.includes("ReadWriteMany")) return "the claim is not ReadWriteMany";
    return script(joinJob).includes(`${mount(joinJob).mountPath}/${chunkName("*")}`) ? null : `the join does not take ${chunkName("*")}`;
  }],
  ["the join checks first with the render's settings, then joins with them", () => {
    const value = (job, name) => (env(job, name) || {}).value;
    for (const name of ["FARM_SIZE", "RUVON_CAPTURE_FPS", "FARM_START"]) {
      if (value(joinJob, name) !== value(renderJob, name)) return `${name} differs from the render's`;
    }
    const run = runCommand(joinJob, { FARM_START: "165" }, ["karvelin-join"], () => 0);
    const args = `--size ${env(renderJob, "FARM_SIZE").value} --fps ${env(renderJob, "RUVON_CAPTURE_FPS").value} --start 165 /chunks/karvelin.mkv /chunks/${chunkName(0)} /chunks/${chunkName(1)}`;
    const want = `karvelin-join --check ${args}\nkarvelin-join ${args}\n`;
    return run.status === 0 && run.calls === want ? null : `ran ${JSON.stringify(run)}, wanted ${JSON.stringify(want)}`;
  }],
  ["chunks that fail the check fail the join Job at once, and nothing is joined", () => {
    const run = runCommand(joinJob, {}, ["karvelin-join"], () => 1);
    if (run.status !== 3 || run.calls.split("\n").filter(Boolean).length !== 1) return `ran ${JSON.stringify(run)}`;
    const rules = (joinJob.spec.podFailurePolicy || {}).rules || [];
    return rules.some((r) => r.action === "FailJob" && r.onExitCodes && r.onExitCodes.values.includes(3)) ? null : "exit 3 is retried";
  }],
];

let passed = 0;
let failed = 0;
for (const [name, check] of cases) {
  let problem;
  try {
    problem = check();
  } catch (e) {
    problem = e.message;
  }
  if (problem) {
    failed++;
    console.log(`FAILED: ${name}: ${problem}`);
  } else {
    passed++;
    console.log(`ok: ${name}`);
  }
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
