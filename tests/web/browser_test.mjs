// echoweb in a real browser (Debian's chromium, headless, inside the private
// network namespace):
//   - /?bare of a replayed log against echoscope-snapshot --bare of the same
//     frames played onto the group: the pixel comparison;
//   - the page with its overlay: no console error, the readout's peak range and
//     angle, the pointer readout at a computed position, the source of a version-2
//     trailer, a frame without a trailer, a trailer ignored and why;
//   - replay: pause, seek to a frame, its sequence number on the page; a seek
//     forward over frames not yet seen counts none of them lost;
//   - live: frames from the group drawn; the server gone and back, reconnected.
//   node browser_test.mjs ECHOWEB SNAPSHOT SONARLOG WEB_TEST_LOG FRAME_SENDER NETNS
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { comparePictures, fail, launchBrowser, readPng, start, startEchoweb, stop, tempDir, waitFor } from "./lib.mjs";

const [echoweb, snapshot, sonarlog, testLog, sender, netns] = process.argv.slice(2);
try { execFileSync(netns, ["--inside"]); } catch (e) { fail("runs only inside scripts/netns"); }

// Within 2 grey levels: a channel of the JET table moves by at most 4 levels per
// grey level, so a pixel whose map value fell on the other side of a 1/32 step
// (a last-bit difference of asin between C and JavaScript) differs by at most 8.
const TOLERANCE = 8;
const FRAMES = 10;
const FIRST_SEQ = 1000;
const work = tempDir("echoweb-browser-");
const logV1 = path.join(work, "v1.pcap"), logV2 = path.join(work, "v2.pcap"), logBare = path.join(work, "bare.pcap");
const logForged = path.join(work, "forged.pcap"), logSlow = path.join(work, "slow.pcap");
execFileSync(testLog, [logV1, "--frames", String(FRAMES), "--trailer", "v1", "--first-seq", String(FIRST_SEQ)]);
execFileSync(testLog, [logV2, "--frames", "3", "--trailer", "v2", "--source", "2"]);
execFileSync(testLog, [logBare, "--frames", "3", "--trailer", "none", "--height", "19", "--width", "800", "--fi0", "-40"]);
execFileSync(testLog, [logForged, "--frames", "3", "--trailer", "forged"]);
execFileSync(testLog, [logSlow, "--frames", "10", "--trailer", "v1", "--interval-ms", "3000", "--first-seq", String(FIRST_SEQ)]);

const results = [];
const check = (ok, what) => { results.push([ok, what]); console.log((ok ? "ok   " : "FAIL ") + what); };

// The desktop picture of a log: the same frames played onto the group.
async function desktopPicture(log, frames, png) {
  const snap = start(snapshot, ["--bare", "--frames", String(frames), "--out", png, "--timeout", "20"]);
  await waitFor("echoscope-snapshot's socket", () => snap.text.includes("Socket set to timeout"));
  execFileSync(sonarlog, ["play", log]);
  if ((await snap.exited) !== 0) fail("echoscope-snapshot: " + snap.text);
}
const snapPng = path.join(work, "snapshot.png"), snapBarePng = path.join(work, "snapshot-bare.png");
await desktopPicture(logV1, FRAMES, snapPng);
await desktopPicture(logBare, 3, snapBarePng);

const browser = await launchBrowser(path.join(work, "profile"));
const errors = [];
async function openPage(url, viewport) {
  const page = await browser.newPage();
  await page.setViewport(viewport);
  page.on("console", (m) => { if (m.type() === "error") errors.push(url + ": " + m.text()); });
  page.on("pageerror", (e) => errors.push(url + ": " + e.message));
  await page.goto(url, { waitUntil: "load" });
  return page;
}
const seqShown = (page) => page.$eval("#sector", (c) => c.dataset.seq);
const text = (page, sel) => page.$eval(sel, (e) => e.textContent);

try {
  // --- /?bare against the snapshot: the default geometry with trailers, and
  // another geometry (19 x 800, 40 degrees) of frames without one ---
  async function compareBare(log, lastSeq, png, what) {
    const srv = await startEchoweb(echoweb, ["--replay", log]);
    const bare = await openPage(srv.url + "?bare", { width: 1000, height: 500, deviceScaleFactor: 1 });
    await waitFor("the last frame on /?bare", async () =>
      (await bare.evaluate((n) => window.echoweb.received >= n, lastSeq.frames)) &&
      (await seqShown(bare)) === lastSeq.seq);
    await bare.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const shot = await bare.screenshot({ clip: { x: 0, y: 0, width: 1000, height: 500 }, type: "png" });
    fs.writeFileSync(png.replace(/\.png$/, "-page.png"), shot);
    const cmp = comparePictures(readPng(Buffer.from(shot)), readPng(fs.readFileSync(png)), TOLERANCE);
    if (cmp.sizeDiffers) check(false, what + ": /?bare is " + cmp.a + ", the snapshot " + cmp.b);
    else {
      console.log(`${what}: pixels ${cmp.pixels}, identical ${cmp.exact} (${(100 * cmp.exactShare).toFixed(3)} %), ` +
        `within ${TOLERANCE} levels ${cmp.within} (${(100 * cmp.withinShare).toFixed(3)} %), largest difference ${cmp.worst}`);
      check(cmp.withinShare >= 0.99, what + ": /?bare equals echoscope-snapshot --bare, at least 99 % of the pixels within " + TOLERANCE + " levels");
    }
    await bare.close();
    await stop(srv.proc);
  }
  await compareBare(logV1, { frames: FRAMES, seq: String(FIRST_SEQ + FRAMES - 1) }, snapPng, "25 x 1000, trailers");
  await compareBare(logBare, { frames: 3, seq: "" }, snapBarePng, "19 x 800, no trailer");
  const v1 = await startEchoweb(echoweb, ["--replay", logV1]);

  // --- the page with its overlay ---
  const page = await openPage(v1.url, { width: 1200, height: 900, deviceScaleFactor: 1 });
  await waitFor("the last frame on the page", async () => (await text(page, "#seq")) === String(FIRST_SEQ + FRAMES - 1));
  const peak = await text(page, "#peak");
  // The last frame's peak: bin 355 of row 5, as in docs/protocol.md's worked example.
  check(/^peak 0\.552 m  -29\.2 deg  level 16918$/.test(peak), "readout gives the peak's range and angle: " + peak);
  // The pointer at 0.5 m, 20 degrees right of centre.
  const rect = await page.$eval("#sector", (c) => { const r = c.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
  const d = (0.5 + 0.0817978) / 0.0017864583 * 500 / 1000, a = 20 * Math.PI / 180;
  await page.mouse.move(Math.round(rect.x + (500 + d * Math.sin(a)) * rect.w / 1000), Math.round(rect.y + d * Math.cos(a) * rect.h / 500));
  const pointer = await waitFor("the pointer readout", async () => (await text(page, "#pointer")) || null, 10);
  const pm = pointer.match(/^pointer (-?[\d.]+) m  (-?[\d.]+) deg$/);
  check(pm && Math.abs(Number(pm[1]) - 0.5) <= 0.004 && Math.abs(Number(pm[2]) - 20) <= 0.5,
    "pointer readout at 0.5 m, 20 deg: " + pointer);
  // Just left of the centre line: an angle that rounds to zero, written without a sign.
  await page.mouse.move(rect.x + 499.8 * rect.w / 1000, rect.y + 300 * rect.h / 500);
  const centre = await waitFor("the pointer on the centre line", async () => {
    const t = await text(page, "#pointer");
    return / deg$/.test(t) && !t.startsWith(pointer) ? t : null;
  }, 10);
  const px = await page.evaluate(() => window.echoweb.pointer.x);
  check(px < 500 && /  0\.0 deg$/.test(centre), "an angle that rounds to zero has no sign: " + centre + " at x " + px.toFixed(2));
  const status = await text(page, "#status");
  check(/fps  lost 0  crop /.test(status), "status line: " + status);

  // --- replay: pause, seek, the frame's sequence number ---
  await page.click("#play");
  await page.$eval("#slider", (s) => { s.value = "4"; s.dispatchEvent(new Event("input")); });
  await waitFor("frame 5 after the seek", async () => (await text(page, "#seq")) === String(FIRST_SEQ + 4), 10);
  check((await text(page, "#replaytime")).includes("frame 5 / 10"), "seek to frame 5 shows sequence " + (FIRST_SEQ + 4));
  await page.click("#fwd");
  await waitFor("a step forward", async () => (await text(page, "#seq")) === String(FIRST_SEQ + 5), 10);
  check(true, "a step forward shows the next frame");
  await page.close();
  await stop(v1.proc);

  // --- a version-2 trailer: the source ---
  const v2 = await startEchoweb(echoweb, ["--replay", logV2]);
  const p2 = await openPage(v2.url, { width: 1200, height: 900, deviceScaleFactor: 1 });
  await waitFor("a version-2 frame", async () => (await text(p2, "#seq")) !== "-");
  check((await text(p2, "#source")) === "source SIMULATED", "version-2 source 2 shown as SIMULATED");
  check((await text(p2, "#status")).endsWith("  imaging das"), "version-2 imaging shown: " + (await text(p2, "#status")));
  await p2.close();
  await stop(v2.proc);

  // --- frames without a trailer ---
  const vb = await startEchoweb(echoweb, ["--replay", logBare]);
  const p3 = await openPage(vb.url, { width: 1200, height: 900, deviceScaleFactor: 1 });
  await waitFor("a bare frame", async () => (await text(p3, "#seq")) === "none");
  const bp = await text(p3, "#peak");
  check(/^peak bin 284  -?[\d.]+ deg \(header\)  level 16918$/.test(bp), "a frame without a trailer: " + bp);
  await p3.close();
  await stop(vb.proc);

  // --- a trailer that disagrees with its header: read as bare, and why ---
  const vf = await startEchoweb(echoweb, ["--replay", logForged]);
  const p5 = await openPage(vf.url, { width: 1200, height: 900, deviceScaleFactor: 1 });
  await waitFor("a frame with a forged trailer", async () => (await text(p5, "#status")).includes("trailer ignored"));
  const fs5 = await text(p5, "#status"), fp5 = await text(p5, "#peak");
  check(/ fps  lost \?  crop \d+ bins  trailer ignored: angle0_deg disagrees with the header's fi0$/.test(fs5),
    "an ignored trailer in the status line: " + fs5);
  check(/^peak bin 355  -?[\d.]+ deg \(header\)  level 16918$/.test(fp5) && (await text(p5, "#seq")) === "none",
    "a frame whose trailer is ignored is read as a bare one: " + fp5);
  await p5.close();
  await stop(vf.proc);

  // --- a seek is no loss: frames 3 s apart, paused at the first, then a seek past
  // frames never sent and a step back ---
  const vs = await startEchoweb(echoweb, ["--replay", logSlow]);
  const p6 = await openPage(vs.url, { width: 1200, height: 900, deviceScaleFactor: 1 });
  await waitFor("the first slow frame", async () => (await text(p6, "#seq")) === String(FIRST_SEQ));
  await p6.click("#play");
  await p6.$eval("#slider", (s) => { s.value = "8"; s.dispatchEvent(new Event("input")); });
  await waitFor("frame 9 after the seek", async () => (await text(p6, "#seq")) === String(FIRST_SEQ + 8), 10);
  await p6.click("#back");
  await waitFor("a step back", async () => (await text(p6, "#seq")) === String(FIRST_SEQ + 7), 10);
  const ss = await text(p6, "#status");
  check(/fps  lost 0  crop /.test(ss), "a seek forward and a step back count nothing lost: " + ss);
  await p6.close();
  await stop(vs.proc);

  // --- live: the group, then the server gone and back ---
  const port = "18080";
  let live = start(echoweb, ["--listen", "127.0.0.1:" + port]);
  await waitFor("live echoweb", () => live.text.includes("in a browser"));
  const p4 = await openPage("http://127.0.0.1:" + port + "/", { width: 390, height: 844, deviceScaleFactor: 1 });
  await waitFor("the live page connected", async () => (await text(p4, "#conn")) === "connected");
  execFileSync(sender, ["--interval-ms", "30", "frames:5"]);
  await waitFor("live frames drawn", async () => Number(await p4.$eval("#sector", (c) => c.dataset.drawn || "0")) >= 1);
  check(true, "live frames from the group drawn");
  await waitFor("the page noticing the board gone", async () => (await text(p4, "#banner")).startsWith("No frames from the board"), 15);
  check(true, "the page says when the board has gone quiet");
  await stop(live);
  await waitFor("the page noticing the server gone", async () => (await text(p4, "#banner")).startsWith("Lost the connection"), 10);
  check(true, "the page says the connection is lost");
  live = start(echoweb, ["--listen", "127.0.0.1:" + port]);
  await waitFor("the page reconnected", async () => (await text(p4, "#conn")) === "connected", 20);
  check(true, "the page reconnects by itself");
  await p4.close();
  await stop(live);

  check(errors.length === 0, "no console error" + (errors.length ? ": " + errors.join("; ") : ""));
} finally {
  await browser.close();
}
const failed = results.filter((r) => !r[0]).length;
if (failed) fail(failed + " of " + results.length + " checks failed (pictures in " + work + ")");
fs.rmSync(work, { recursive: true, force: true });
console.log("PASS: " + results.length + " checks");
