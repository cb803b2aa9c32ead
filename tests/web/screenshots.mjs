// The page's screenshots for the docs: a desktop window with the pointer readout
// and a measurement, and a phone-sized viewport. Used by scripts/echoweb-screenshot.
//   node screenshots.mjs URL DESKTOP.png PHONE.png PROFILE_DIR
import { fail, launchBrowser, waitFor } from "./lib.mjs";

const [url, desktopPng, phonePng, profile] = process.argv.slice(2);
const browser = await launchBrowser(profile);
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1100, height: 820, deviceScaleFactor: 1 });
  await page.goto(url, { waitUntil: "load" });
  await waitFor("frames on the page", async () => Number(await page.$eval("#sector", (c) => c.dataset.drawn || "0")) > 30, 30);
  const rect = await page.$eval("#sector", (c) => { const r = c.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width }; });
  const at = (x, y) => [rect.x + x * rect.w / 1000, rect.y + y * rect.w / 1000];
  await page.click("#measurebtn");
  await page.mouse.click(...at(430, 180));
  await page.mouse.click(...at(610, 330));
  await page.mouse.move(...at(705, 372));
  await page.evaluate(() => window.scrollTo(0, 0));
  await new Promise((r) => setTimeout(r, 1200));
  await page.screenshot({ path: desktopPng });
  await page.close();

  const phone = await browser.newPage();
  await phone.setViewport({ width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
  await phone.goto(url, { waitUntil: "load" });
  await waitFor("frames on the phone", async () => Number(await phone.$eval("#sector", (c) => c.dataset.drawn || "0")) > 30, 30);
  const pr = await phone.$eval("#sector", (c) => { const r = c.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width }; });
  await phone.touchscreen.tap(pr.x + 0.62 * pr.w, pr.y + 0.3 * pr.w);
  await new Promise((r) => setTimeout(r, 1200));
  await phone.screenshot({ path: phonePng });
} catch (e) {
  fail(String(e));
} finally {
  await browser.close();
}
console.log("screenshots: wrote " + desktopPng + " and " + phonePng);
