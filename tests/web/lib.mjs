// Helpers of echoweb's browser tests: processes, Debian's chromium through
// puppeteer-core, and PNG pictures.
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);

export function fail(msg) {
  console.log("FAIL: " + msg);
  process.exit(1);
}

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// A child process whose standard error (and output) is collected line by line.
export function start(bin, args, opts = {}) {
  const p = spawn(bin, args, { stdio: ["ignore", "pipe", "pipe"], ...opts });
  p.text = "";
  const take = (d) => { p.text += d.toString(); };
  p.stdout.on("data", take);
  p.stderr.on("data", take);
  p.exited = new Promise((resolve) => p.on("exit", (code, sig) => resolve(code ?? sig)));
  return p;
}

export async function waitFor(what, test, seconds = 30) {
  const until = Date.now() + seconds * 1000;
  for (;;) {
    const v = await test();
    if (v) return v;
    if (Date.now() > until) fail("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// echoweb started on a free port; resolves to { proc, url }.
export async function startEchoweb(bin, args) {
  const proc = start(bin, ["--listen", "127.0.0.1:0", ...args]);
  const url = await waitFor("echoweb's URL", () => {
    const m = proc.text.match(/open (http:\/\/\S+) in a browser/);
    if (proc.exitCode !== null) fail("echoweb exited: " + proc.text);
    return m && m[1];
  });
  return { proc, url };
}

export async function stop(proc) {
  if (proc.exitCode === null && proc.signalCode === null) proc.kill("SIGTERM");
  return proc.exited;
}

// The chromium on PATH (or SONAR_CHROMIUM), headless, offline, a fresh profile.
export async function launchBrowser(profile) {
  const puppeteer = require("puppeteer-core");
  let exe = process.env.SONAR_CHROMIUM;
  if (!exe) {
    for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
      try { exe = execFileSync("sh", ["-c", "command -v " + name]).toString().trim(); } catch (e) { exe = ""; }
      if (exe) break;
    }
  }
  if (!exe) fail("no chromium on PATH (scripts/setup installs Debian's)");
  const args = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--force-color-profile=srgb", "--hide-scrollbars"];
  // Chromium will not start as root with its sandbox; users are not root.
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return puppeteer.launch({ executablePath: exe, headless: true, args, userDataDir: profile });
}

// An 8-bit RGB or RGBA PNG as { width, height, rgba } (4 bytes a pixel).
export function readPng(buf) {
  if (buf.readUInt32BE(0) !== 0x89504e47) throw new Error("not a PNG");
  let at = 8, width = 0, height = 0, type = 0;
  const idat = [];
  while (at < buf.length) {
    const len = buf.readUInt32BE(at), kind = buf.toString("latin1", at + 4, at + 8);
    const data = buf.subarray(at + 8, at + 8 + len);
    if (kind === "IHDR") {
      width = data.readUInt32BE(0); height = data.readUInt32BE(4);
      if (data[8] !== 8 || data[12] !== 0) throw new Error("only 8-bit, non-interlaced PNG");
      type = data[9];
    } else if (kind === "IDAT") idat.push(data);
    at += 12 + len;
  }
  const bpp = type === 6 ? 4 : type === 2 ? 3 : 0;
  if (!bpp) throw new Error("PNG colour type " + type);
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * bpp, out = Buffer.alloc(width * height * 4), prev = Buffer.alloc(stride), cur = Buffer.alloc(stride);
  for (let y = 0; y < height; ++y) {
    const f = raw[y * (stride + 1)];
    raw.copy(cur, 0, y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; ++i) {
      const a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
      let p = 0;
      if (f === 1) p = a;
      else if (f === 2) p = b;
      else if (f === 3) p = (a + b) >> 1;
      else if (f === 4) {
        const pa = Math.abs(b - c), pb = Math.abs(a - c), pc = Math.abs(a + b - 2 * c);
        p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      cur[i] = (cur[i] + p) & 255;
    }
    for (let x = 0; x < width; ++x) {
      out[4 * (y * width + x)] = cur[x * bpp];
      out[4 * (y * width + x) + 1] = cur[x * bpp + 1];
      out[4 * (y * width + x) + 2] = cur[x * bpp + 2];
      out[4 * (y * width + x) + 3] = bpp === 4 ? cur[x * bpp + 3] : 255;
    }
    cur.copy(prev);
  }
  return { width, height, rgba: out };
}

// Per-pixel comparison: the largest difference of any channel of each pixel.
export function comparePictures(a, b, tolerance) {
  if (a.width !== b.width || a.height !== b.height)
    return { sizeDiffers: true, a: [a.width, a.height], b: [b.width, b.height] };
  const n = a.width * a.height;
  let exact = 0, within = 0, worst = 0;
  for (let k = 0; k < n; ++k) {
    let d = 0;
    for (let c = 0; c < 3; ++c) d = Math.max(d, Math.abs(a.rgba[4 * k + c] - b.rgba[4 * k + c]));
    if (d === 0) ++exact;
    if (d <= tolerance) ++within;
    if (d > worst) worst = d;
  }
  return { pixels: n, exact, within, worst, exactShare: exact / n, withinShare: within / n };
}
