// echoweb's latency: from a datagram's sending (its capture_ns, stamped by
// echoweb_feed as it sends) to the page's paint in Debian's chromium (the page's
// own timestamps, window.echoweb.latencies: the first animation frame after the
// one that drew it), over 30 frames a second for SECONDS (default 20). Prints the
// p50 and p99 of send -> WebSocket message and of send -> paint. Inside the
// private network namespace:
//   scripts/netns node bench/viewer/echoweb_latency.mjs build/bin/echoweb build/tests/echoweb_feed [SECONDS]
import { execFileSync } from "node:child_process";
import path from "node:path";
import { fail, launchBrowser, startEchoweb, stop, tempDir, waitFor } from "../../tests/web/lib.mjs";

const [echoweb, feed, secondsArg] = process.argv.slice(2);
const seconds = Number(secondsArg || 20);
const work = tempDir("echoweb-latency-");
const server = await startEchoweb(echoweb, []);
const browser = await launchBrowser(path.join(work, "profile"));
const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1200, height: 900, deviceScaleFactor: 1 });
  await page.goto(server.url, { waitUntil: "load" });
  await waitFor("the page connected", async () => (await page.$eval("#conn", (e) => e.textContent)) === "connected");
  execFileSync(feed, ["30", String(Math.round(30 * seconds))]);
  await new Promise((r) => setTimeout(r, 500));
  const lat = await page.evaluate(() => window.echoweb.latencies);
  const received = await page.evaluate(() => window.echoweb.received);
  if (lat.length < 10) fail("only " + lat.length + " frames painted");
  // The first second warms up (the maps are built on the first frame).
  const steady = lat.slice(30);
  const toMessage = steady.map((l) => l.arrival_ms - l.capture_ms);
  const toPaint = steady.map((l) => l.painted_ms - l.capture_ms);
  const ms = (v) => v.toFixed(2) + " ms";
  console.log(`frames sent ${Math.round(30 * seconds)}, received ${received}, painted ${lat.length} (measured ${steady.length})`);
  console.log(`send -> WebSocket message: p50 ${ms(quantile(toMessage, 0.5))}, p99 ${ms(quantile(toMessage, 0.99))}`);
  console.log(`send -> paint:             p50 ${ms(quantile(toPaint, 0.5))}, p99 ${ms(quantile(toPaint, 0.99))}`);
} finally {
  await browser.close();
  await stop(server.proc);
}
