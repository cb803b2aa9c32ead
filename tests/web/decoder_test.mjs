// echoweb's decoder against the C++ receivers: the trailer case table, bare and
// cut frames, the peak check and streams of sequence numbers, each through the
// page's own functions and compared with what receiver_cases_json says the C++
// makes of them.
//   node decoder_test.mjs RECEIVER_CASES_JSON ECHOWEB_JS
// The page's script is run only up to its "the page" marker: the part above is
// plain decoding and counting and needs no browser.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const [generator, script] = process.argv.slice(2);
if (!generator || !script) {
  console.error("usage: node decoder_test.mjs RECEIVER_CASES_JSON ECHOWEB_JS");
  process.exit(2);
}

const MARKER = "// ---- the page: everything below needs a browser ----";
const source = readFileSync(script, "utf8");
const at = source.indexOf(MARKER);
if (at < 0) {
  console.error("decoder_test: " + script + " has no line " + JSON.stringify(MARKER));
  process.exit(2);
}
// No window, document or location in this context: the decoder must do without.
const echoweb = vm.runInNewContext(source.slice(0, at) + "\n({ decodePacket, peakInImage, SequenceCount });",
  {}, { filename: script });

const cases = JSON.parse(execFileSync(generator, { maxBuffer: 64 << 20 }).toString());
let failures = 0, checks = 0;
function check(ok, what) {
  ++checks;
  if (!ok) { ++failures; console.log("FAIL " + what); }
}

function bytes(hex) {
  const b = new Uint8Array(hex.length / 2);
  for (let k = 0; k < b.length; ++k) b[k] = parseInt(hex.substr(2 * k, 2), 16);
  return b.buffer;
}

// The table's reason, the C++ verdict and the page's, all three alike; an ignored
// trailer leaves the frame bare (no trailer for the scale, the count or the readout).
for (const c of cases.trailers) {
  const p = echoweb.decodePacket(bytes(c.datagram));
  const state = p.error ? "error: " + p.error : p.ignored ? "ignored" : p.t ? "valid" : "none";
  if ("table" in c) check(c.table === c.why, `${c.name}: the C++ gives ${c.why}, the table ${c.table}`);
  check(state === c.state, `${c.name}: the page finds the trailer ${state}, the C++ ${c.state}`);
  check(p.ignored === c.why, `${c.name}: the page's reason ${p.ignored}, the C++'s ${c.why}`);
  if (p.ignored) check(p.t === null && p.trailer !== null, `${c.name}: an ignored trailer leaves a bare frame`);
  if (c.state !== "none") check(p.trailer && p.trailer.sequence === 7n, `${c.name}: sequence ${p.trailer && p.trailer.sequence}`);
}
check(cases.trailers.length >= 29, "the table has its cases: " + cases.trailers.length);

for (const h of cases.peaks)
  check(echoweb.peakInImage(h) === h.inside, `peak at row ${h.max_row}, bin ${h.max_col}, level ${h.max_val}`);

// The counters after every number.
for (const s of cases.sequences) {
  const count = new echoweb.SequenceCount();
  let first = null;  // the first step where the two part
  for (let k = 0; k < s.steps.length && first === null; ++k) {
    if (s.steps[k] === "break") count.breakRun(); else count.add(BigInt(s.steps[k]));
    const got = [count.lost, count.late, count.repeated, count.restarts, count.strays];
    if (got.join() !== s.counts[k].join())
      first = `step ${k} (${s.steps[k]}): lost, late, repeated, restarts, strays ` +
        `${got.join()} in the page, ${s.counts[k].join()} in the C++`;
  }
  check(first === null, `${s.name}, ${first}`);
}

console.log(`${checks - failures} of ${checks} checks passed`);
process.exit(failures ? 1 : 0);
