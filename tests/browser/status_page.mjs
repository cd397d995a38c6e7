// Drives the status page in Debian's headless chromium while protocol requests come in:
// their request lines must reach the live monitor over the event stream, once each, and
// the word table must count them after the page's next refresh. Run by
// status_page_test.sh, which starts the server.
//   node status_page.mjs ADMIN_URL PROTOCOL_PORT SCREENSHOT_PATH
// Exits 77 when chromium cannot start.
import net from 'node:net';
import { chromium } from 'playwright-core';

const [adminUrl, protocolPort, screenshotPath] = process.argv.slice(2);
const kSkip = 77;
const kPatience = 20000;  // for a hang, not for speed
const kWord = 'protocol9picname';

function say(text) { console.log(`status_page_test: ${text}`); }

// One protocol request as a mini-program sends it, read until the server closes. A
// request with no word gets no answer, only a close.
function request(target) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(protocolPort), '127.0.0.1', () => {
      socket.write(`GET ${target} HTTP/1.0\r\n\r\n`);
    });
    socket.setTimeout(kPatience, () => socket.destroy(new Error(`no end to ${target}`)));
    socket.on('error', (error) => { if (error.code !== 'ECONNRESET') reject(error); });
    socket.on('close', () => resolve());
    socket.resume();
  });
}

function wordCount(page, word) {
  return page.$eval(`#words tr[data-word="${word}"] .count`, (cell) => Number(cell.textContent));
}

// How many monitor lines hold each of parts.
function linesHolding(page, parts) {
  return page.$$eval('#monitor div', (lines, wanted) =>
    wanted.map((part) => lines.filter((line) => line.textContent.includes(part)).length), parts);
}

let browser;
try {
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    chromiumSandbox: false,  // run as root in CI, where chromium's sandbox refuses to start
    timeout: 60000,
  });
} catch (error) {
  say(`skipped: chromium cannot start: ${error.message.split('\n')[0]}`);
  process.exit(kSkip);
}

try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 1000 } });
  const problems = [];
  page.on('pageerror', (error) => problems.push(`script error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  page.on('requestfailed', (failed) => {
    // The event stream is cut when the browser closes; nothing else may fail.
    if (!failed.url().includes('/events')) problems.push(`request failed: ${failed.url()}`);
  });

  await page.goto(`${adminUrl}/`, { waitUntil: 'load' });
  await page.waitForSelector('#live.on', { timeout: kPatience });
  const before = await wordCount(page, kWord);
  say(`page loaded, stream open; ${kWord} counted ${before}`);

  const marker = `m${Date.now()}`;
  const targets = [
    `/${kWord}&date=1&numnum=1&from=${marker}a`,
    `/${kWord}&date=1&numnum=1&from=${marker}b`,
    `/${kWord}&date=1&numnum=1&from=${marker}c`,
    `/nothing-here-${marker}d`,
  ];
  for (const target of targets) await request(target);
  const parts = targets.map((target) => `请求：GET ${target} HTTP/1.0`);
  await page.waitForFunction((wanted) => {
    const lines = [...document.querySelectorAll('#monitor div')].map((line) => line.textContent);
    return wanted.every((part) => lines.some((line) => line.includes(part)));
  }, parts, { timeout: kPatience });
  const shown = await linesHolding(page, parts);
  if (shown.some((count) => count !== 1)) {
    throw new Error(`each request line should show once, shown ${shown.join(', ')} times`);
  }
  say('the request lines arrived over the event stream, once each');

  await page.waitForFunction(([word, count]) => {
    const cell = document.querySelector(`#words tr[data-word="${word}"] .count`);
    return cell && Number(cell.textContent) >= count;
  }, [kWord, before + 3], { timeout: kPatience });
  const after = await wordCount(page, kWord);
  if (after !== before + 3) throw new Error(`${kWord} counted ${after}, not ${before + 3}`);
  if (await page.$('#words tr[data-word=""]') === null) {
    throw new Error('the request with no word has no row after the refresh');
  }
  say(`the word table counts them: ${kWord} ${after}`);
  await page.screenshot({ path: screenshotPath, fullPage: true });
  say(`screenshot: ${screenshotPath}`);

  // More lines than the page keeps: the oldest go, the newest stay.
  const flood = Array.from({ length: 140 }, (_, i) => `/flood-${marker}-${i}`);
  for (let i = 0; i < flood.length; i += 20) {
    await Promise.all(flood.slice(i, i + 20).map(request));
  }
  const last = `请求：GET ${flood[flood.length - 1]} HTTP/1.0`;
  await page.waitForFunction((part) => [...document.querySelectorAll('#monitor div')]
    .some((line) => line.textContent.includes(part)), last, { timeout: kPatience });
  const kept = await page.$$eval('#monitor div', (lines) => lines.length);
  const limit = await page.$eval('#monitor', (monitor) => Number(monitor.dataset.kept));
  if (kept !== limit) throw new Error(`the monitor holds ${kept} lines, not ${limit}`);
  say(`after ${flood.length} more requests the monitor holds ${kept} lines`);

  if (problems.length > 0) throw new Error(problems.join('\n'));
} catch (error) {
  console.error(`status_page_test: FAILED: ${error.stack || error}`);
  process.exitCode = 1;
} finally {
  await browser.close();
}
