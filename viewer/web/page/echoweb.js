// echoweb's page: decodes the polar frame packets of docs/protocol.md as they come
// over the WebSocket /frames and draws the sector as echoscope does, through the
// same maps (single precision, step by step) and the same JET colours, so that
// /?bare matches echoscope-snapshot --bare.
"use strict";

/*@TABLES@*/

const HEADER_BYTES = 17;
const TRAILER_V1_BYTES = 76;
const TRAILER_PREFIX_BYTES = 8;
const ROWS = 500, COLS = 1000, APEX = 500, RADIUS = 500;
const f32 = Math.fround;
const DEG_TO_RAD = f32(0.017453292);
const RAY_HALF_WIDTH = 1;
const REMAP_LIMIT = 32767;
const HISTORY = 150;           // frames kept for pause and step
const STALE_MS = 2000;         // no frame for this long: the board is said to be gone

// ---- the packet ----
// Everything from here to "the page" below is plain decoding and counting, with
// no DOM: tests/web/decoder_test.mjs runs this part alone in node against the
// receivers' shared case table.

// The header, the image and the trailer, or why the datagram cannot be drawn. t is
// a trailer that agrees with the header (null for a bare frame and for one whose
// trailer is ignored); ignored is why a trailer was ignored (null when none was),
// the frame then being read as a bare one, as every receiver reads it.
function decodePacket(buffer) {
  const len = buffer.byteLength;
  if (len < HEADER_BYTES) return { error: "shorter than the 17-byte header" };
  const v = new DataView(buffer);
  const h = {
    height: v.getUint16(0, true), width: v.getUint16(2, true), fi0: v.getFloat32(4, true),
    fps: v.getUint8(8), max_val: v.getUint32(9, true), max_row: v.getUint16(13, true),
    max_col: v.getUint16(15, true),
  };
  if (h.height === 0 || h.width === 0) return { error: "height or width is 0" };
  const imageEnd = HEADER_BYTES + h.height * h.width;
  if (len < imageEnd) return { error: "shorter than its header announces" };
  const trailer = decodeTrailer(v, len, imageEnd);
  const ignored = trailer ? trailerDisagreement(h, trailer) : null;
  return { h, image: new Uint8Array(buffer, HEADER_BYTES, h.height * h.width),
           t: ignored ? null : trailer, trailer, ignored };
}

// The trailer when one follows the image: at least 8 bytes, the magic "SNRT" and
// a length of at least 76 that fits. Version 2 adds source, conversion, imaging
// and the decibel span; a reader takes what it knows and skips the rest.
function decodeTrailer(v, len, at) {
  if (len - at < TRAILER_PREFIX_BYTES) return null;
  if (v.getUint8(at) !== 0x53 || v.getUint8(at + 1) !== 0x4e || v.getUint8(at + 2) !== 0x52 ||
      v.getUint8(at + 3) !== 0x54) return null;
  const bytes = v.getUint16(at + 6, true);
  if (bytes < TRAILER_V1_BYTES || bytes > len - at) return null;
  const t = {
    version: v.getUint8(at + 4), flags: v.getUint8(at + 5), trailer_bytes: bytes,
    sequence: v.getBigUint64(at + 8, true), capture_ns: v.getBigUint64(at + 16, true),
    bin_m: v.getFloat32(at + 24, true), range0_m: v.getFloat32(at + 28, true),
    sound_mps: v.getFloat32(at + 32, true), beam_rate_hz: v.getFloat32(at + 36, true),
    env_sf: v.getUint32(at + 40, true), pcm_length: v.getUint32(at + 44, true),
    angle0_deg: v.getFloat32(at + 48, true), angle_step_deg: v.getFloat32(at + 52, true),
    minval: v.getUint32(at + 56, true), maxval: v.getUint32(at + 60, true),
    Y0: v.getFloat32(at + 64, true), V0: v.getFloat32(at + 68, true),
    treshold: v.getFloat32(at + 72, true),
    source: 0, conversion: (v.getUint8(at + 5) & 1) ? 1 : 0, imaging: 0, log_db: 0,
  };
  if (t.version >= 2 && bytes >= 84) {
    t.source = v.getUint8(at + 76);
    t.conversion = v.getUint8(at + 77);
    t.imaging = v.getUint8(at + 78);
    t.log_db = v.getFloat32(at + 80, true);
  }
  return t;
}

// No range of an in-air echo comes near this: 58 s of sound travel there and back.
const TRAILER_MAX_RANGE_M = 10000;
const TRAILER_BYTES = 84;

// Why trailer t cannot be trusted with header h; null when it agrees. The same
// checks in the same order, and the same reasons, as the desktop viewer, sonarlog,
// the Python reader and the dissector (docs/protocol.md). The trailer's floats are
// single precision read exactly; the arithmetic on them is double, as theirs is.
function trailerDisagreement(h, t) {
  const finitePositive = (v) => Number.isFinite(v) && v > 0;
  if (t.version === 0) return "version 0";
  if (t.version >= 2 && t.trailer_bytes < TRAILER_BYTES) return "shorter than its version";
  if (!finitePositive(t.bin_m)) return "bin_m not a positive number";
  const farEnd = t.range0_m + t.bin_m * (h.width > 0 ? h.width - 1 : 0);
  if (!Number.isFinite(t.range0_m) || Math.abs(t.range0_m) > TRAILER_MAX_RANGE_M ||
      !(Math.abs(farEnd) <= TRAILER_MAX_RANGE_M))
    return "range0_m out of range";
  if (!finitePositive(t.sound_mps)) return "sound_mps not a positive number";
  if (!finitePositive(t.beam_rate_hz)) return "beam_rate_hz not a positive number";
  const expectedBin = t.sound_mps * t.env_sf / (2 * t.beam_rate_hz);
  if (!(Math.abs(t.bin_m - expectedBin) <= 1e-3 * expectedBin))
    return "bin_m disagrees with sound_mps, env_sf and beam_rate_hz";
  if (t.env_sf === 0 || Math.floor(t.pcm_length / t.env_sf) !== h.width)
    return "width disagrees with pcm_length / env_sf";
  if (!Number.isFinite(h.fi0) || !(Math.abs(t.angle0_deg - h.fi0) <= 1e-3))
    return "angle0_deg disagrees with the header's fi0";
  const step = h.height > 1 ? -2 * h.fi0 / (h.height - 1) : 0;
  if (!(Math.abs(t.angle_step_deg - step) <= 1e-3)) return "angle_step_deg disagrees with fi0 and height";
  if (((t.flags & 1) !== 0) !== (t.conversion === 1)) return "the compensation flag disagrees with the conversion";
  if (t.conversion === 0) {
    if (t.minval >= t.maxval) return "minval not below maxval";
  } else if (t.conversion === 1) {
    if (!Number.isFinite(t.Y0) || !Number.isFinite(t.V0) || !Number.isFinite(t.treshold))
      return "compensation curve not finite";
  } else if (t.conversion === 2) {
    if (!finitePositive(t.log_db)) return "log_db not a positive number";
  }
  return null;  // a conversion code this reader does not know is not checked
}

// Whether the header's strongest echo lies inside its image (or there is none).
function peakInImage(h) {
  return h.max_val === 0 || (h.max_row < h.height && h.max_col < h.width);
}

// Frames lost, counted from the sequence numbers (64-bit, as BigInt) of one
// stream, as every receiver counts them:
//   the next number, or a few ahead   the numbers skipped are lost
//   up to SEQUENCE_LATE_WINDOW back   a late frame: not lost after all
//   further back                      a new sequence (a restarted program)
//   more than SEQUENCE_MAX_GAP ahead  a new sequence too: nothing lost
//   after a new sequence's first      a number that goes on from the one before (at
//   number                            most the window ahead) shows that number to
//                                     have been a stray: the count goes on from before
// breakRun() ends a run of continuous frames (a seek in a replay): the gap to the
// next frame counts for nothing.
const SEQUENCE_LATE_WINDOW = 64n;
const SEQUENCE_MAX_GAP = 10000n;
const U64_MASK = (1n << 64n) - 1n;
class SequenceCount {
  constructor() {
    this.have = false; this.highest = 0n; this.seen = 0n;  // bit k: highest - k came, or is not missing
    this.haveBefore = false; this.beforeHighest = 0n; this.beforeSeen = 0n;
    this.lost = 0; this.late = 0; this.repeated = 0; this.restarts = 0; this.strays = 0;
  }
  add(seq) {
    if (!this.have) { this.start(seq); return; }
    const fits = seq > this.highest && seq - this.highest <= SEQUENCE_LATE_WINDOW;
    if (this.haveBefore && !fits && seq > this.beforeHighest && seq - this.beforeHighest <= SEQUENCE_LATE_WINDOW) {
      // The new sequence was one stray number: back to the one before.
      this.highest = this.beforeHighest;
      this.seen = this.beforeSeen;
      --this.restarts;
      ++this.strays;
    }
    this.haveBefore = false;
    if (seq > this.highest) {
      const gap = seq - this.highest - 1n;
      if (gap > SEQUENCE_MAX_GAP) { this.restart(seq); return; }
      this.lost += Number(gap);
      this.seen = gap + 1n >= SEQUENCE_LATE_WINDOW ? 0n : (this.seen << (gap + 1n)) & U64_MASK;
      this.seen |= 1n;
      this.highest = seq;
      return;
    }
    const back = this.highest - seq;
    if (back >= SEQUENCE_LATE_WINDOW) { this.restart(seq); return; }
    if (back === 0n) { ++this.repeated; return; }
    const bit = 1n << back;
    if (this.seen & bit) { ++this.repeated; return; }
    this.seen |= bit;
    ++this.late;
    --this.lost;  // it was counted lost when the gap was seen
  }
  breakRun() { this.have = false; this.haveBefore = false; }
  restart(seq) {
    ++this.restarts;
    this.haveBefore = true;
    this.beforeHighest = this.highest;
    this.beforeSeen = this.seen;
    this.start(seq);
  }
  start(seq) { this.have = true; this.highest = seq; this.seen = U64_MASK; }  // nothing before the first is missing
}

// ---- the page: everything below needs a browser ----

const params = new URLSearchParams(location.search);
const BARE = params.has("bare");

// ---- the sector maps, as the viewer core builds them ----

function renderable(width, height, fi0) {
  if (width < 1 || width >= REMAP_LIMIT || !Number.isFinite(fi0)) return false;
  if (height === 1) return true;
  return height >= 2 && height < REMAP_LIMIT && fi0 !== 0;
}

// Nearest integer, halves to even (cvRound, nearbyint).
function rint(x) {
  const f = Math.floor(x), d = x - f;
  if (d < 0.5) return f;
  if (d > 0.5) return f + 1;
  return (f % 2 === 0) ? f : f + 1;
}

// The remap plan of a geometry: for every pixel whose value can differ from 0, its
// index in the picture, where its 2 x 2 neighbourhood starts in a zero-bordered
// copy of the polar image, and its four bilinear weights (in 1/1024). The maps
// are quantised to 1/32 of a pixel as cv::remap does.
function buildPlan(width, height, fi0, crop) {
  const plan = { width, height, fi0, crop, stride: width + 2, n: 0 };
  const pix = new Int32Array(ROWS * COLS), off = new Int32Array(ROWS * COLS);
  const w = new Uint16Array(ROWS * COLS * 4);
  if (!renderable(width, height, fi0)) {
    Object.assign(plan, { pix, off, w, padded: new Uint8Array(1) });
    return plan;
  }
  const ray = height === 1;
  const step = ray ? 1 : f32(f32(2 * fi0) / f32(height - 1));
  const widthF = f32(width), cropF = f32(crop), lastRow = height - 1;
  let n = 0;
  for (let i = 0; i < ROWS; ++i) {
    for (let j = 0; j < COLS; ++j) {
      const dx = j - APEX, dy = i;
      const d = f32(Math.sqrt(f32(f32(dx * dx) + f32(dy * dy))));
      const a = f32(f32(Math.asin(f32(dx / d))) / DEG_TO_RAD);
      let l;
      if (ray) l = Math.abs(f32(fi0 - a)) <= RAY_HALF_WIDTH ? 0 : -1;
      else l = f32(f32(fi0 - a) / step);
      const g = f32(f32(widthF * d) / RADIUS);
      const x = (g < cropF || g > widthF) ? -1 : g;
      const y = (l >= 0 && l <= lastRow) ? l : -1;
      const ix = rint(x * 32), iy = rint(y * 32);
      const sx = ix >> 5, sy = iy >> 5, fx = ix & 31, fy = iy & 31;
      if (sx >= width || sx + 1 < 0 || sy >= height || sy + 1 < 0) continue;
      // The weights of the neighbours inside the image; a pixel whose largest
      // value rounds to 0 is never anything but 0.
      const ws = [(32 - fx) * (32 - fy), fx * (32 - fy), (32 - fx) * fy, fx * fy];
      const nx = [sx, sx + 1, sx, sx + 1], ny = [sy, sy, sy + 1, sy + 1];
      let inside = 0;
      for (let k = 0; k < 4; ++k)
        if (nx[k] >= 0 && nx[k] < width && ny[k] >= 0 && ny[k] < height) inside += ws[k];
      if (((inside * 255 + 512) >> 10) <= 0) continue;
      pix[n] = i * COLS + j;
      off[n] = (sy + 1) * plan.stride + (sx + 1);
      w[4 * n] = ws[0]; w[4 * n + 1] = ws[1]; w[4 * n + 2] = ws[2]; w[4 * n + 3] = ws[3];
      ++n;
    }
  }
  plan.n = n;
  plan.pix = pix.subarray(0, n);
  plan.off = off.subarray(0, n);
  plan.w = w.subarray(0, 4 * n);
  plan.padded = new Uint8Array((height + 2) * plan.stride + 1);
  return plan;
}

// The picture's grey bytes of one frame through a plan.
function remap(plan, image, grey) {
  grey.fill(0);
  if (plan.n === 0) return;
  const p = plan.padded, s = plan.stride, W = plan.width;
  for (let r = 0; r < plan.height; ++r) p.set(image.subarray(r * W, (r + 1) * W), (r + 1) * s + 1);
  const pix = plan.pix, off = plan.off, w = plan.w;
  for (let k = 0; k < plan.n; ++k) {
    const o = off[k], q = 4 * k;
    grey[pix[k]] = (w[q] * p[o] + w[q + 1] * p[o + 1] + w[q + 2] * p[o + s] + w[q + 3] * p[o + s + 1] + 512) >> 10;
  }
}

// The peak marker's position, from the header and the map width before this frame.
function peakMarker(h, mapWidth) {
  if (mapWidth === 0) return { row: 0, col: 0 };
  const r = Math.floor((h.max_col * RADIUS) / mapWidth);
  const step = h.height > 1 ? f32(f32(-2 * h.fi0) / f32(h.height - 1)) : 0;
  let t = f32(f32(h.fi0 + f32(h.max_row * step)) * DEG_TO_RAD);
  if (!Number.isFinite(t)) t = 0;
  const c = f32(Math.cos(t)), s = f32(Math.sin(t));
  const x = f32(f32(r * c) - f32(0 * s));
  const y = f32(f32(r * s) + f32(0 * c));
  const px = (v) => Number.isNaN(v) ? 0 : rint(Math.max(-268435456, Math.min(268435456, v)));
  return { row: px(x), col: px(y) + APEX };
}

// ---- formatting, as the desktop overlay writes its lines ----

function fixed(v, d) { return Number(v).toFixed(d); }
// An angle to one decimal and its unit; one that rounds to zero has no sign.
function angleText(deg) {
  const t = fixed(deg, 1);
  return (t === "-0.0" ? "0.0" : t) + " deg";
}
// printf's %.Ng: N significant digits, trailing zeros dropped, exponent form
// outside 1e-4 to 1eN.
function fmtG(v, n) {
  if (v === 0) return "0";
  if (!Number.isFinite(v)) return Number.isNaN(v) ? "nan" : (v > 0 ? "inf" : "-inf");
  const e = Math.floor(Math.log10(Math.abs(Number(v.toPrecision(n)))));
  if (e < -4 || e >= n) {
    const [m, x] = v.toExponential(n - 1).split("e");
    const mant = m.includes(".") ? m.replace(/0+$/, "").replace(/\.$/, "") : m;
    const ex = Number(x);
    return mant + "e" + (ex < 0 ? "-" : "+") + String(Math.abs(ex)).padStart(2, "0");
  }
  return String(Number(v.toPrecision(n)));
}

function scaleOf(h, t) {
  const s = { metric: false, range0: 0, bin: 1, width: h.width, height: h.height, fi0: h.fi0 };
  if (t && Number.isFinite(t.bin_m) && t.bin_m > 0 && Number.isFinite(t.range0_m)) {
    s.metric = true; s.range0 = t.range0_m; s.bin = t.bin_m;
  }
  return s;
}
const rangeAtRadius = (s, px) => s.range0 + s.bin * s.width * px / 500;
const radiusOfRange = (s, r) => (r - s.range0) / s.bin * 500 / s.width;
function ringStep(s) {
  const span = Math.abs(s.bin * s.width);
  if (!(span > 0) || !Number.isFinite(span)) return 1;
  let decade = Math.pow(10, Math.floor(Math.log10(span / 6)));
  for (let k = 0; k < 4; ++k, decade *= 10)
    for (const m of [1, 2, 2.5, 5])
      if (span / (m * decade) <= 8) return s.metric ? m * decade : Math.max(1, m * decade);
  return span;
}
function rowAngle(s, h, t, r) {
  if (s.metric && t && Number.isFinite(t.angle0_deg) && Number.isFinite(t.angle_step_deg))
    return t.angle0_deg + r * t.angle_step_deg;
  if (h.height < 2) return h.fi0;
  return h.fi0 - r * 2 * h.fi0 / (h.height - 1);
}
function ringLabel(r, s, step) {
  if (!s.metric) return fixed(r, 0) + " bins";
  let decimals = 0;
  for (let sc = step; decimals < 4 && Math.abs(sc - Math.round(sc)) > 1e-6; sc *= 10) ++decimals;
  return fixed(r, decimals) + " m";
}
function peakText(h, t, s) {
  if (h.max_val === 0) return "peak: none";
  if (!peakInImage(h)) return "peak outside the image (row " + h.max_row + ", bin " + h.max_col + ")  level " + h.max_val;
  let out = "peak " + (s.metric ? fixed(s.range0 + s.bin * h.max_col, 3) + " m" : "bin " + h.max_col);
  out += "  " + angleText(rowAngle(s, h, t, h.max_row));
  if (!s.metric) out += " (header)";
  return out + "  level " + h.max_val;
}
// Range and bearing of a picture point (sector pixels, apex at 500, 0).
function pointAt(s, x, y) {
  const dx = x - APEX, dy = y, d = Math.hypot(dx, dy);
  if (d > 500 || y < 0 || y >= ROWS || x < 0 || x >= COLS) return null;
  const angle = d > 0 ? Math.asin(dx / d) * 180 / Math.PI : 0;
  return { range: rangeAtRadius(s, d), angle, d };
}
function pointText(s, p) {
  return (s.metric ? fixed(p.range, 3) + " m" : "bin " + fixed(p.range, 1)) + "  " + angleText(p.angle);
}
const SOURCES = ["", "board", "SIMULATED", "REPLAY"];
const IMAGING = ["das", "cf", "dmas"];

// ---- settings ----

const DEFAULTS = { crop: 1, low: 0, high: 255, palette: "jet", overlay: true };
function loadSettings() {
  if (BARE) return { ...DEFAULTS };
  try {
    const s = JSON.parse(localStorage.getItem("echoweb.settings") || "{}");
    const out = { ...DEFAULTS };
    if (Number.isInteger(s.crop) && s.crop >= 1 && s.crop <= 500) out.crop = s.crop;
    if (Number.isInteger(s.low) && s.low >= 0 && s.low <= 254) out.low = s.low;
    if (Number.isInteger(s.high) && s.high > out.low && s.high <= 255) out.high = s.high;
    if (["jet", "grey", "viridis"].includes(s.palette)) out.palette = s.palette;
    if (typeof s.overlay === "boolean") out.overlay = s.overlay;
    return out;
  } catch (e) {
    return { ...DEFAULTS };
  }
}
function saveSettings() {
  if (BARE) return;
  try { localStorage.setItem("echoweb.settings", JSON.stringify(settings)); } catch (e) { /* private mode */ }
}
const settings = loadSettings();

// ---- the viewer ----

const $ = (id) => document.getElementById(id);
const sectorCanvas = $("sector"), overlayCanvas = $("overlay"), marksCanvas = $("marks");
const ctx = sectorCanvas.getContext("2d");
const octx = overlayCanvas.getContext("2d");
const mctx = marksCanvas.getContext("2d");
const imageData = ctx.createImageData(COLS, ROWS);
const out32 = new Uint32Array(imageData.data.buffer);
const grey = new Uint8Array(ROWS * COLS);
const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

const state = {
  plan: null, geometry: { width: 0, height: 0, fi0: 0 }, lut: new Uint32Array(256),
  frame: null, history: [], shownAt: -1, paused: false,
  fps: 0, meanInterval: 0, fpsShown: 0, fpsShownAt: 0, lastArrival: 0,
  // The lost frames of the one stream the server forwards (it does not say which
  // sender a frame came from, so the senders cannot be counted apart here).
  sequence: new SequenceCount(), lastIgnored: null,
  overlayKey: "", pointer: null, measuring: false, points: [], received: 0, drawn: 0,
  latencies: [], ws: null, connected: false, retryMs: 1000, lastFrameAt: 0, drawPending: false,
  replay: null,
};
window.echoweb = state;  // for tests and the curious: state.latencies, state.drawn

function pack(r, g, b) {
  return littleEndian ? ((255 << 24) | (b << 16) | (g << 8) | r) >>> 0 : ((r << 24) | (g << 16) | (b << 8) | 255) >>> 0;
}
function paletteRGB(v) {
  if (settings.palette === "grey") return [v, v, v];
  const t = settings.palette === "viridis" ? VIRIDIS : JET;
  return [t[3 * v], t[3 * v + 1], t[3 * v + 2]];
}
// The colour of every byte: the window [low, high] stretched over the palette
// (the whole range, 0 to 255, leaves the bytes as they are).
function buildLut() {
  const lo = settings.low, hi = settings.high;
  for (let v = 0; v < 256; ++v) {
    let u = v;
    if (lo !== 0 || hi !== 255) u = Math.max(0, Math.min(255, Math.round((v - lo) * 255 / (hi - lo))));
    const [r, g, b] = paletteRGB(u);
    state.lut[v] = pack(r, g, b);
  }
}
buildLut();

function render(frame) {
  const { h, image } = frame.packet;
  const g = state.geometry;
  const marker = peakMarker(h, g.width);
  if (g.width !== h.width || g.height !== h.height || !Object.is(g.fi0, h.fi0) || Number.isNaN(h.fi0) ||
      !state.plan || state.plan.crop !== settings.crop) {
    state.geometry = { width: h.width, height: h.height, fi0: h.fi0 };
    state.plan = buildPlan(h.width, h.height, h.fi0, settings.crop);
  }
  remap(state.plan, image, grey);
  const lut = state.lut;
  for (let k = 0; k < ROWS * COLS; ++k) out32[k] = lut[grey[k]];
  const white = pack(255, 255, 255);
  for (let k = 0; k < MARKER.length; k += 2) {
    const x = marker.col + MARKER[k], y = marker.row + MARKER[k + 1];
    if (x >= 0 && x < COLS && y >= 0 && y < ROWS) out32[y * COLS + x] = white;
  }
  ctx.putImageData(imageData, 0, 0);
  state.drawn += 1;
  sectorCanvas.dataset.seq = frame.packet.t ? String(frame.packet.t.sequence) : "";
  sectorCanvas.dataset.drawn = String(state.drawn);
  if (!BARE) {
    drawOverlay(frame);
    showReadout(frame);
  }
}

// ---- overlay ----

function bandText(c, text, x, y, align) {
  c.font = "13px sans-serif";
  const w = Math.ceil(c.measureText(text).width);
  const left = align === "right" ? x - w : align === "center" ? x - w / 2 : x;
  c.fillStyle = "rgba(24,24,24,0.85)";
  c.fillRect(left - 3, y - 12, w + 6, 16);
  c.fillStyle = "#fff";
  c.textBaseline = "alphabetic";
  c.fillText(text, left, y);
}

function drawOverlay(frame) {
  const { h, t } = frame.packet;
  const s = scaleOf(h, t);
  const key = [h.width, h.height, h.fi0, settings.crop, s.metric, s.range0, s.bin, settings.palette,
    settings.overlay, t ? [t.minval, t.maxval, t.conversion, t.treshold, t.log_db].join() : "-"].join("|");
  if (key === state.overlayKey) return;
  state.overlayKey = key;
  const c = octx;
  c.clearRect(0, 0, COLS, ROWS);
  if (!settings.overlay) return;
  const fan = renderable(h.width, h.height, h.fi0);
  const half = fan ? Math.min(90, Math.abs(h.fi0)) : 0;
  const inner = Math.max(24, settings.crop * 500 / Math.max(1, h.width));
  const at = (d, deg) => [APEX + d * Math.sin(deg * Math.PI / 180), d * Math.cos(deg * Math.PI / 180)];
  if (fan) {
    c.strokeStyle = "rgba(235,235,235,0.6)";
    c.lineWidth = 1;
    for (let a = -90; a <= 90; a += 10) {
      if (Math.abs(a) > half + 1e-6) continue;
      const [x0, y0] = at(inner, a), [x1, y1] = at(500, a);
      c.beginPath(); c.moveTo(x0, y0); c.lineTo(x1, y1); c.stroke();
    }
    const step = ringStep(s);
    const first = Math.ceil(rangeAtRadius(s, inner) / step) * step;
    const labelAngle = Math.min(half + 3, 86);
    for (let k = 0; k < 64; ++k) {
      const r = first + k * step, d = radiusOfRange(s, r);
      if (d > 500) break;
      if (d < inner) continue;
      c.beginPath();
      // Canvas angles run clockwise from +x; the fan's centre line points down (+y).
      c.arc(APEX, 0, d, (90 - half) * Math.PI / 180, (90 + half) * Math.PI / 180);
      c.stroke();
      const [lx, ly] = at(d, labelAngle);
      bandText(c, ringLabel(Math.abs(r) < step * 1e-6 ? 0 : r, s, step), lx + 2, ly + 5, "left");
    }
    for (let a = -90; a <= 90; a += 10) {
      if (Math.abs(a) > half + 1e-6) continue;
      const [x, y] = at(474, a);
      bandText(c, a + " deg", x, y + 4, "center");
    }
  }
  // The colour bar, 255 at the top, with what its ends stand for.
  const bx = 968, bw = 14, by0 = 80, by1 = 260;  // below the two readout lines on the right, as echoscope
  c.fillStyle = "rgb(24,24,24)";
  c.fillRect(bx - 2, by0 - 2, bw + 4, by1 - by0 + 5);
  for (let y = by0; y <= by1; ++y) {
    const v = Math.round(255 * (by1 - y) / (by1 - by0));
    const [r, g, b] = paletteRGB(v);
    c.fillStyle = `rgb(${r},${g},${b})`;
    c.fillRect(bx, y, bw, 1);
  }
  // As the desktop overlay labels it: bytes, decibels (0 to -D), ratios or levels.
  let heading = "byte", top = "255", bottom = "0";
  const bt = s.metric ? t : null;
  if (bt && bt.conversion === 2 && Number.isFinite(bt.log_db) && bt.log_db > 0) {
    heading = "dB"; top = "0"; bottom = "-" + fmtG(bt.log_db, 6);
  } else if (bt && (bt.flags & 1)) { heading = "ratio"; top = "1"; bottom = fmtG(bt.treshold, 3); }
  else if (bt) { heading = "level"; top = String(bt.maxval); bottom = String(bt.minval); }
  bandText(c, heading, bx + bw, by0 - 8, "right");
  bandText(c, top, bx - 6, by0 + 8, "right");
  bandText(c, bottom, bx - 6, by1 + 2, "right");
  if (!s.metric) bandText(c, "no trailer: range in bins, angles from the header", 8, ROWS - 10, "left");
}

function showReadout(frame) {
  const { h, t } = frame.packet;
  const s = scaleOf(h, t);
  $("peak").textContent = peakText(h, s.metric ? t : null, s);
  const now = performance.now();
  if (now - state.fpsShownAt >= 500) { state.fpsShown = state.fps; state.fpsShownAt = now; }
  let status = fixed(state.fpsShown, 1) + " fps  lost " + (s.metric ? state.sequence.lost : "?") + "  crop " +
    (s.metric ? fixed(s.range0 + s.bin * settings.crop, 3) + " m" : settings.crop + " bins");
  if (s.metric && t && t.imaging !== null)
    status += "  imaging " + (IMAGING[t.imaging] || t.imaging + " (unknown)");
  if (state.paused) status += "  PAUSED";
  if (frame.packet.ignored) status += "  trailer ignored: " + frame.packet.ignored;
  $("status").textContent = status;
  $("seq").textContent = t ? String(t.sequence) : "none";
  const src = $("source");
  const name = t ? SOURCES[t.source] || "" : "";
  const text = name || (state.replay ? "REPLAY" : "");
  src.textContent = text ? "source " + text : "";
  src.className = "source" + (text === "SIMULATED" || text === "REPLAY" ? " flag" : "");
  showPointer();
}

function currentScale() {
  return state.frame ? scaleOf(state.frame.packet.h, state.frame.packet.t) : null;
}

function showPointer() {
  const s = currentScale();
  const p = state.pointer && s ? pointAt(s, state.pointer.x, state.pointer.y) : null;
  $("pointer").textContent = p ? "pointer " + pointText(s, p) : "";
}

function drawMarks() {
  mctx.clearRect(0, 0, COLS, ROWS);
  const s = currentScale();
  const pts = state.points;
  mctx.strokeStyle = "#fff";
  mctx.fillStyle = "#fff";
  mctx.lineWidth = 2;
  pts.forEach((p, i) => {
    mctx.beginPath(); mctx.arc(p.x, p.y, 5, 0, 2 * Math.PI); mctx.stroke();
    mctx.font = "bold 14px sans-serif";
    mctx.fillText(i === 0 ? "A" : "B", p.x + 8, p.y - 8);
  });
  if (pts.length === 2) {
    mctx.setLineDash([6, 4]);
    mctx.beginPath(); mctx.moveTo(pts[0].x, pts[0].y); mctx.lineTo(pts[1].x, pts[1].y); mctx.stroke();
    mctx.setLineDash([]);
  }
  let text = "";
  if (state.measuring && s) {
    const q = pts.map((p) => pointAt(s, p.x, p.y));
    if (pts.length === 0) text = "measure: click or touch two points";
    q.forEach((p, i) => {
      text += (i ? "   " : "") + (i === 0 ? "A " : "B ") + (p ? pointText(s, p) : "outside the fan");
    });
    if (q.length === 2 && q[0] && q[1]) {
      const xy = (p) => [p.range * Math.sin(p.angle * Math.PI / 180), p.range * Math.cos(p.angle * Math.PI / 180)];
      const [ax, ay] = xy(q[0]), [bx, by] = xy(q[1]);
      text += "   distance " + (s.metric ? fixed(Math.hypot(ax - bx, ay - by), 3) + " m" : fixed(Math.hypot(ax - bx, ay - by), 1) + " bins");
    }
  }
  $("measure").textContent = text;
}

// ---- frames in ----

function accept(buffer, arrival) {
  const packet = decodePacket(buffer);
  state.received += 1;
  state.lastFrameAt = arrival;
  if (packet.error) return;
  if (packet.t) state.sequence.add(packet.t.sequence);
  // The reason in the readout with every such frame; on the console once a run.
  if (packet.ignored && packet.ignored !== state.lastIgnored)
    console.warn("echoweb: trailer ignored: " + packet.ignored + " (the frame is read as a bare one)");
  state.lastIgnored = packet.ignored;
  // The rate from a moving average of the intervals: messages that the browser
  // hands over in one go (a short interval, then a long one) average out, where an
  // average of the rates would be pulled up by every short interval.
  if (state.lastArrival > 0) {
    const dt = arrival - state.lastArrival;
    state.meanInterval = state.meanInterval > 0 ? 0.9 * state.meanInterval + 0.1 * dt : dt;
    if (state.meanInterval > 0) state.fps = 1000 / state.meanInterval;
  }
  state.lastArrival = arrival;
  const frame = { packet, arrival, buffer };
  state.history.push(frame);
  if (state.history.length > HISTORY) state.history.shift();
  if (state.paused) return;
  state.shownAt = state.history.length - 1;
  show(frame);
}

function show(frame) {
  state.frame = frame;
  if (state.drawPending) return;  // the next paint draws the newest frame
  state.drawPending = true;
  requestAnimationFrame(() => {
    state.drawPending = false;
    const f = state.frame;
    render(f);
    // The page's paint: the first animation frame after the one that drew it.
    requestAnimationFrame(() => {
      if (f.packet.t && state.latencies.length < 100000)
        state.latencies.push({
          seq: Number(f.packet.t.sequence),
          capture_ms: Number(f.packet.t.capture_ns / 1000n) / 1000,
          arrival_ms: performance.timeOrigin + f.arrival,
          painted_ms: performance.timeOrigin + performance.now(),
        });
    });
  });
}

function redraw() {
  state.overlayKey = "";
  if (state.frame) show(state.frame);
}

function banner(text) {
  const b = $("banner");
  b.textContent = text || "";
  b.hidden = !text;
}

function setConn(text, up) {
  const c = $("conn");
  c.textContent = text;
  c.className = "conn" + (up ? "" : " down");
}

function connect(query) {
  if (state.ws) { state.ws.onclose = null; state.ws.close(); }
  const url = (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/frames" + (query || "");
  const ws = new WebSocket(url);
  ws.binaryType = "arraybuffer";
  state.ws = ws;
  ws.onopen = () => {
    state.connected = true;
    state.retryMs = 1000;
    setConn(state.replay ? "replaying" : "connected", true);
    banner("");
  };
  ws.onmessage = (ev) => {
    if (!(ev.data instanceof ArrayBuffer)) return;
    if (state.replay) state.replay.position += 1;
    accept(ev.data, performance.now());
    if (state.replay) showReplayPosition();
  };
  ws.onclose = () => {
    state.connected = false;
    state.ws = null;
    if (state.replay && !state.replay.playing) return;
    setConn("disconnected", false);
    const s = Math.round(state.retryMs / 1000);
    banner("Lost the connection to echoweb: trying again in " + s + " s");
    setTimeout(() => {
      if (state.replay) replayPlay(); else connect("");
    }, state.retryMs);
    state.retryMs = Math.min(state.retryMs * 2, 8000);
  };
}

// No frames for a while on an open connection: the board (or its network) is gone.
setInterval(() => {
  if (!state.connected || state.replay || state.paused) return;
  const quiet = performance.now() - state.lastFrameAt;
  if (state.lastFrameAt === 0) banner("Connected: no frames from the board yet");
  else if (quiet > STALE_MS) banner("No frames from the board for " + Math.round(quiet / 1000) + " s");
  else banner("");
}, 500);

// ---- replay ----

function showReplayPosition() {
  const r = state.replay;
  const i = Math.max(0, Math.min(r.frames - 1, r.position));
  $("slider").value = String(i);
  $("replaytime").textContent = fixed(r.t_ms[i] / 1000, 1) + " / " + fixed(r.duration_s, 1) + " s  frame " +
    (i + 1) + " / " + r.frames;
}

function replayPlay() {
  const r = state.replay;
  r.playing = true;
  $("play").textContent = "Pause";
  if (r.position >= r.frames - 1) {  // at the end: from the start, a seek
    r.position = -1;
    state.sequence.breakRun();
  }
  const from = Math.max(0, r.position + 1);
  r.position = from - 1;
  state.paused = false;
  connect("?from=" + from + "&speed=" + $("speed").value);
}

function replayStop() {
  const r = state.replay;
  r.playing = false;
  $("play").textContent = "Play";
  if (state.ws) { state.ws.onclose = null; state.ws.close(); state.ws = null; }
  setConn("replay paused", true);
}

async function replaySeek(i) {
  const r = state.replay;
  i = Math.max(0, Math.min(r.frames - 1, i));
  // A seek (a step is one too) is no loss: the gap to the frame it brings counts
  // for nothing, as in the desktop viewer's replay.
  if (r.playing) {
    r.position = i - 1;
    state.sequence.breakRun();
    connect("?from=" + i + "&speed=" + $("speed").value);
    return;
  }
  const res = await fetch("/frame?i=" + i, { cache: "no-store" });
  if (!res.ok) return;
  const buf = await res.arrayBuffer();
  r.position = i;
  state.paused = false;
  state.sequence.breakRun();
  accept(buf, performance.now());
  showReplayPosition();
}

async function startReplayOrLive() {
  let index = null;
  try {
    const res = await fetch("/replay.json", { cache: "no-store" });
    if (res.ok) index = await res.json();
  } catch (e) { /* live */ }
  if (index && index.frames > 0) {
    state.replay = { frames: index.frames, duration_s: index.duration_s, t_ms: index.t_ms, position: -1, playing: false };
    $("replay").hidden = false;
    $("slider").max = String(index.frames - 1);
    replayPlay();
  } else {
    connect("");
  }
}

// ---- controls ----

function toSector(ev) {
  const rect = sectorCanvas.getBoundingClientRect();
  return { x: (ev.clientX - rect.left) * COLS / rect.width, y: (ev.clientY - rect.top) * ROWS / rect.height };
}

function setupControls() {
  const stage = $("stage");
  stage.addEventListener("pointermove", (ev) => { state.pointer = toSector(ev); showPointer(); });
  // A touch leaves its readout when the finger lifts; a mouse's goes with it.
  stage.addEventListener("pointerleave", (ev) => {
    if (ev.pointerType !== "mouse") return;
    state.pointer = null;
    showPointer();
  });
  stage.addEventListener("pointerdown", (ev) => {
    state.pointer = toSector(ev);
    showPointer();
    if (!state.measuring) return;
    if (state.points.length >= 2) state.points = [];
    state.points.push(state.pointer);
    drawMarks();
  });
  const crop = $("crop"), low = $("low"), high = $("high"), palette = $("palette"), overlayOn = $("overlayon");
  const sync = () => {
    crop.value = settings.crop; low.value = settings.low; high.value = settings.high;
    palette.value = settings.palette; overlayOn.checked = settings.overlay;
  };
  sync();
  crop.addEventListener("input", () => { settings.crop = Number(crop.value); saveSettings(); redraw(); });
  const windowChanged = (which) => {
    let lo = Number(low.value), hi = Number(high.value);
    if (hi <= lo) { if (which === "low") hi = lo + 1; else lo = hi - 1; }
    settings.low = lo; settings.high = hi; sync();
    saveSettings(); buildLut(); redraw();
  };
  low.addEventListener("input", () => windowChanged("low"));
  high.addEventListener("input", () => windowChanged("high"));
  palette.addEventListener("change", () => { settings.palette = palette.value; saveSettings(); buildLut(); redraw(); });
  overlayOn.addEventListener("change", () => { settings.overlay = overlayOn.checked; saveSettings(); redraw(); });
  $("reset").addEventListener("click", () => { Object.assign(settings, DEFAULTS); sync(); saveSettings(); buildLut(); redraw(); });
  $("pause").addEventListener("click", () => {
    if (state.replay) { if (state.replay.playing) replayStop(); else replayPlay(); return; }
    state.paused = !state.paused;
    $("pause").textContent = state.paused ? "Resume" : "Pause";
    if (!state.paused && state.history.length) { state.shownAt = state.history.length - 1; show(state.history[state.shownAt]); }
    else if (state.frame) showReadout(state.frame);
  });
  const step = (n) => {
    if (state.replay) {
      if (state.replay.playing) replayStop();
      replaySeek(state.replay.position + n);
      return;
    }
    if (!state.paused) { state.paused = true; $("pause").textContent = "Resume"; }
    if (!state.history.length) return;
    state.shownAt = Math.max(0, Math.min(state.history.length - 1, state.shownAt + n));
    show(state.history[state.shownAt]);
  };
  $("back").addEventListener("click", () => step(-1));
  $("fwd").addEventListener("click", () => step(1));
  $("measurebtn").addEventListener("click", () => {
    state.measuring = !state.measuring;
    state.points = [];
    $("measurebtn").setAttribute("aria-pressed", String(state.measuring));
    drawMarks();
  });
  $("save").addEventListener("click", savePng);
  $("full").addEventListener("click", () => {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (stage.requestFullscreen) stage.requestFullscreen().catch(() => {});
  });
  $("play").addEventListener("click", () => { if (state.replay.playing) replayStop(); else replayPlay(); });
  $("slider").addEventListener("input", () => replaySeek(Number($("slider").value)));
  $("speed").addEventListener("change", () => { if (state.replay && state.replay.playing) replayPlay(); });
  document.addEventListener("keydown", (ev) => {
    if (ev.target && (ev.target.tagName === "INPUT" || ev.target.tagName === "SELECT")) return;
    if (ev.key === " ") { $("pause").click(); ev.preventDefault(); }
    else if (ev.key === "ArrowLeft") step(-1);
    else if (ev.key === "ArrowRight") step(1);
  });
}

// The picture as shown, overlay and measurements included, as a PNG download.
function savePng() {
  const c = document.createElement("canvas");
  c.width = COLS; c.height = ROWS;
  const g = c.getContext("2d");
  g.drawImage(sectorCanvas, 0, 0);
  g.drawImage(overlayCanvas, 0, 0);
  g.drawImage(marksCanvas, 0, 0);
  c.toBlob((blob) => {
    if (!blob) return;
    const a = document.createElement("a");
    const seq = state.frame && state.frame.packet.t ? "-" + state.frame.packet.t.sequence : "";
    a.download = "echoweb" + seq + ".png";
    a.href = URL.createObjectURL(blob);
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 1000);
  }, "image/png");
}

if (BARE) document.body.classList.add("bare");
else setupControls();
// The background before the first frame: what a frame of zeros gives.
out32.fill(state.lut[0]);
ctx.putImageData(imageData, 0, 0);
startReplayOrLive();
