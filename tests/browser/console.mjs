// The organisers' console as its users meet it, in Debian's headless chromium on the
// real server that console_test.sh starts: an admin sets up a competition and its
// organiser; participants enroll and pay through the protocol port and the WeChat
// sandbox; the organiser follows them, exports them, refunds one, publishes results and
// photos that the protocol port then serves; and the console refuses what it must. Each step below says what it checks. A screenshot of each main page is
// left in ARTIFACTS_DIR/console-*.png.
//   CONSOLE_ADMIN=NAME CONSOLE_ADMIN_PASSWORD=PW \
//     node console.mjs CONSOLE_URL PROTOCOL_PORT SANDBOX_DIR ARTIFACTS_DIR
// The admin exists already (ludora user add). Exits 77 when chromium cannot start.
import { randomBytes } from 'node:crypto';
import { accessSync, constants, readFileSync } from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { fileURLToPath } from 'node:url';
import {
  enroll, parseCsv, protocolGet, protocolGetBytes, readSheet, sandboxPay, sandboxRequests,
} from './console_support.mjs';

const [consoleUrl, protocolPort, sandboxDir, artifactsDir] = process.argv.slice(2);
const kSkip = 77;
// For a hang, not for speed: the sanitizer builds are several times slower.
const kPatience = 60000;

const admin = { name: process.env.CONSOLE_ADMIN, password: process.env.CONSOLE_ADMIN_PASSWORD };
const organiser = { name: 'xihu-organiser', password: randomBytes(9).toString('hex') };
const otherOrganiser = { name: 'qiantang-organiser', password: randomBytes(9).toString('hex') };
const kCompetition = '2026西湖环湖骑行赛';
const kGroup = '个人组';
// Another organiser's competition, which ours must not reach.
const kOtherCompetition = '2026钱塘江夜跑';
const kFeeYuan = '88';
const kFeeFen = '8800';
// Two places for three participants: the third is turned away.
const kPlaces = '2';
const participants = [
  { enrollname: '张三', enrolltelephone: '13800138000', telephone2: '13900139000',
    idcard: '33010619900307123X', enrollsex: '男', laizi: '杭州', remark: '第一次参加', code: 'zhang' },
  { enrollname: '李四', enrolltelephone: '13800138001', telephone2: '13900139001',
    idcard: '330106199104081234', enrollsex: '女', laizi: '宁波', remark: '', code: 'li' },
  { enrollname: '王五', enrolltelephone: '13800138002', telephone2: '13900139002',
    idcard: '330106199205091235', enrollsex: '男', laizi: '绍兴', remark: '', code: 'wang' },
];
const overviewPath = `/competition?c=${encodeURIComponent(kCompetition)}&list=list`;

function say(text) { console.log(`console_test: ${text}`); }

function check(condition, message) {
  if (!condition) throw new Error(message);
}

function expectEqual(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  check(a === e, `${what}: ${a}, expected ${e}`);
}

// The chromium on PATH (or CHROMIUM), as a user's machine may have it elsewhere than
// Debian puts it.
function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const folder of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(folder, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch { /* not here */ }
    }
  }
  return '/usr/bin/chromium';
}

// --- driving pages -------------------------------------------------------------------------

// Every page's problems: a script error, a console error (a refused style or script
// shows there too) or a request that failed. The console errors of answers the test asks
// for on purpose (a 404, a 403, a 429) are not problems, and a download is no page.
const problems = [];
const consoleErrors = [];
const refusedOnPurpose = new Set();
function watch(page, who) {
  page.setDefaultTimeout(kPatience);
  page.setDefaultNavigationTimeout(kPatience);
  page.on('pageerror', (error) => problems.push(`${who}: script error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() !== 'error') return;
    const { url } = message.location();
    consoleErrors.push({ url, text: `${who}: console: ${message.text()} (${url})` });
  });
  page.on('requestfailed', (failed) => {
    if (failed.url().includes('/competition/export.')) return;
    problems.push(`${who}: request failed: ${failed.url()} (${failed.failure()?.errorText})`);
  });
}

async function newPerson(browser, who) {
  const context = await browser.newContext({
    viewport: { width: 1280, height: 900 }, acceptDownloads: true,
  });
  const page = await context.newPage();
  watch(page, who);
  return page;
}

async function open(page, target, status = 200) {
  const response = await page.goto(`${consoleUrl}${target}`, { waitUntil: 'load' });
  check(response.status() === status,
        `GET ${target}: status ${response.status()}, expected ${status}`);
  if (status !== 200) refusedOnPurpose.add(response.url());
  return response;
}

// Sends the form of button and waits for the page it leads to (after a redirect, the
// page redirected to); resolves to that page's response.
async function submit(page, button, status = 200) {
  const [response] = await Promise.all([
    page.waitForNavigation({ waitUntil: 'load' }),
    page.click(button),
  ]);
  check(response.status() === status,
        `${button} on ${page.url()}: status ${response.status()}, expected ${status}`);
  if (status !== 200) refusedOnPurpose.add(response.url());
  return response;
}

// The text of selector on the page as loaded (the console renders every page on the
// server: what is not there now will not come).
async function text(page, selector) {
  const element = await page.$(selector);
  check(element !== null, `no ${selector} on ${page.url()}`);
  return (await element.textContent()).trim();
}

async function expectText(page, selector, expected) {
  expectEqual(await text(page, selector), expected, `${selector} on ${page.url()}`);
}

async function flash(page) {
  return (await page.$('#flash')) ? text(page, '#flash') : '';
}

async function shoot(page, name) {
  const file = path.join(artifactsDir, `console-${name}.png`);
  await page.screenshot({ path: file, fullPage: true });
  say(`  screenshot ${file}`);
}

// Loads target again until ready(page) holds: for what the server does on its own time
// (a payment notification arriving).
async function eventually(page, target, ready, what) {
  const deadline = Date.now() + kPatience;
  for (;;) {
    await open(page, target);
    if (await ready(page)) return;
    if (Date.now() > deadline) throw new Error(`${what}: not within ${kPatience / 1000} s`);
    await page.waitForTimeout(200);  // a pause between looks, not a wait for the result
  }
}

async function logIn(page, account, status = 200) {
  await open(page, '/login');
  await page.fill('#login-name', account.name);
  await page.fill('#login-password', account.password);
  return submit(page, '#login-submit', status);
}

async function logOut(page) {
  await submit(page, '#logout-submit');
  check(new URL(page.url()).pathname === '/login', `the logout led to ${page.url()}`);
  await expectText(page, '#flash', 'You have logged out.');
  await open(page, '/');
  check(new URL(page.url()).pathname === '/login',
        `after the logout / led to ${page.url()}, not /login`);
}

// The figures of the overview's line for a group ("group-1") or "totals".
async function groupFigures(page, line) {
  const figures = {};
  for (const key of ['places', 'paid', 'held', 'free', 'enrolled', 'refunded']) {
    figures[key] = await text(page, `#${line}-${key}`);
  }
  return figures;
}

// The list's rows: {row, name, state, telephone, idcard}.
async function listRows(page) {
  return page.$$eval('table#enrollments tr[id^="enrollment-"]', (lines) => lines.map((line) => ({
    row: line.id.slice('enrollment-'.length),
    name: line.querySelector('td.name').textContent,
    state: line.querySelector('td.state').textContent,
    telephone: line.querySelector('td.telephone').textContent,
    idcard: line.querySelector('td.idcard').textContent,
  })));
}

// --- the steps -----------------------------------------------------------------------------

// What the steps learn and hand on.
const run = { people: {}, trades: [], rows: {} };

// The admin of `ludora user add` logs in; creates our competition (one group, 2 places)
// and another one, and an organiser for each on the Accounts page; logs out, after which
// the console sends the browser to the login page.
async function adminSetsUp(browser) {
  const page = await newPerson(browser, 'admin');
  await open(page, '/');
  check(new URL(page.url()).pathname === '/login', `/ without a session led to ${page.url()}`);
  await open(page, '/login');
  await shoot(page, 'login');
  await logIn(page, admin);
  check(new URL(page.url()).pathname === '/', `the admin's login led to ${page.url()}`);
  await expectText(page, '#nav-account', `${admin.name} (admin)`);
  say('  the admin made by `ludora user add` logs in');

  const competitions = [[kCompetition, '杭州西湖', kGroup, 'xihu2026', '环湖一圈，约十公里'],
                        [kOtherCompetition, '杭州钱塘江', '夜跑组', 'qiantang2026', '沿江夜跑']];
  for (const [name, place, group, id, remark] of competitions) {
    await open(page, '/competitions/new?list=list');
    await page.fill('#competition-name', name);
    await page.fill('#competition-place', place);
    await page.fill('#competition-date', '2026-09-15');
    await page.fill('#competition-fee', kFeeYuan);
    await page.fill('#competition-remark', remark);
    await page.fill('#competition-competitionid', id);
    await page.fill('#competition-group1', group);
    await submit(page, '#competition-submit');
    const created = await flash(page);
    check(created.startsWith(`Created ${name}.`), `creating ${name}: ${created}`);
  }
  await open(page, `/competition/edit?c=${encodeURIComponent(kCompetition)}&list=list`);
  await page.fill('#places-places1', kPlaces);
  await submit(page, '#places-submit');
  expectEqual(await flash(page), 'Places saved.', 'the places form');
  expectEqual(await page.inputValue('#places-places1'), kPlaces, `the places of ${kCompetition}`);
  say(`  created ${kCompetition} (${kGroup}: ${kPlaces} places) and ${kOtherCompetition}`);

  const accounts = [[organiser, kCompetition], [otherOrganiser, kOtherCompetition]];
  for (const [account, competition] of accounts) {
    await open(page, '/accounts');
    await page.fill('#account-new-name', account.name);
    await page.selectOption('#account-new-role', 'organiser');
    await page.selectOption('#account-new-competitions', competition);
    await page.fill('#account-new-password', account.password);
    await page.fill('#account-new-again', account.password);
    await submit(page, '#account-new-submit');
    expectEqual(await flash(page), `Added the account ${account.name}.`, 'the new account');
  }
  const listed = await page.$$eval('table#accounts tr', (rows) => rows.slice(1).map((row) =>
    [...row.querySelectorAll('td')].slice(0, 3).map((cell) => cell.textContent)));
  expectEqual(listed, [[admin.name, 'admin', 'all'],
                       [otherOrganiser.name, 'organiser', kOtherCompetition],
                       [organiser.name, 'organiser', kCompetition]], 'the accounts');
  say(`  made the organisers ${organiser.name} and ${otherOrganiser.name}`);

  await logOut(page);
  await page.context().close();
}

// The organiser's dashboard lists its competition only, and the navigation no admin page.
async function organiserLogsIn(browser) {
  const page = await newPerson(browser, 'organiser');
  await logIn(page, organiser);
  await expectText(page, '#nav-account', `${organiser.name} (organiser)`);
  const shown = await page.$$eval('table#dashboard-competitions tr td:first-child', (cells) =>
    cells.map((cell) => cell.textContent));
  expectEqual(shown, [kCompetition], "the organiser's dashboard");
  const links = await page.$$eval('#nav a[id]', (anchors) => anchors.map((anchor) => anchor.id));
  check(!links.includes('nav-accounts') && !links.includes('nav-audit'),
        `the organiser's navigation links the admins' pages: ${links.join(', ')}`);
  run.people.organiser = page;
  say(`  the dashboard shows ${kCompetition} only, and no admin pages`);
}

// Through the protocol port, as the mini-program: 2 enrollments answered ok with their
// trade numbers, the third errorfull; the sandbox pays the first and notifies the server.
async function enrollAndPay() {
  const answers = [];
  for (const participant of participants) {
    answers.push(await enroll(protocolPort, {
      fee: kFeeFen, competitionname: kCompetition, group: kGroup, TShirt: 'L', biketype: '公路车',
      ...participant,
    }, kPatience));
  }
  expectEqual(answers.map((answer) => answer.tip), ['ok', 'ok', 'errorfull'],
              'the three enrollments');
  check(answers[0].TradeNo && answers[1].TradeNo && !answers[2].TradeNo,
        `trade numbers: ${answers.map((answer) => answer.TradeNo).join(', ')}`);
  run.trades = answers.slice(0, 2).map((answer) => answer.TradeNo);
  say(`  enrolled ${participants[0].enrollname} and ${participants[1].enrollname}; ` +
      `${participants[2].enrollname} was told the group is full`);

  const paid = await sandboxPay(sandboxDir, run.trades[0], kPatience);
  check(paid.notify === true, `the sandbox's pay step: ${JSON.stringify(paid)}`);
  say(`  ${participants[0].enrollname} paid ${run.trades[0]} in the sandbox, ` +
      'which notifies the server');
}

// Once the notification has come: the overview counts 1 paid, 1 held, 0 free and the fee
// received; the list shows both rows newest first with masked numbers; the paid one's
// page shows its form and its payment, confirmed by the notification.
async function overviewCounts() {
  const page = run.people.organiser;
  await eventually(page, overviewPath, async () => (await text(page, '#group-1-paid')) === '1',
                   "the payment's notification reaching the overview");
  await expectText(page, '#group-1 td a', kGroup);
  expectEqual(await groupFigures(page, 'group-1'),
              { places: kPlaces, paid: '1', held: '1', free: '0', enrolled: '2', refunded: '0' },
              `the overview's ${kGroup}`);
  await expectText(page, '#totals-received', '88.00');
  await expectText(page, '#money-received b', '88.00');
  await shoot(page, 'overview');
  say('  the overview shows 1 paid, 1 held, 0 free, 88.00 received');

  await open(page, `/competition/enrollments?c=${encodeURIComponent(kCompetition)}`);
  await expectText(page, '#enrollment-count', '2 enrollments.');
  const rows = await listRows(page);
  // Newest first.
  expectEqual(rows.map((row) => [row.name, row.state, row.telephone]),
              [['李四', 'held', '138****8001'], ['张三', 'paid', '138****8000']],
              'the enrollment list');
  expectEqual(rows[1].idcard, '330***********123X', "the list's masked ID card");
  for (const row of rows) run.rows[row.name] = row.row;
  await shoot(page, 'enrollments');

  await submit(page, `#open-${run.rows['张三']}`);
  await expectText(page, '#payment-state', 'State: paid');
  await expectText(page, '#field-name', '张三');
  await expectText(page, '#field-remark', '第一次参加');
  await expectText(page, '#field-telephone', '138****8000');
  await expectText(page, '#payment-fee-paid', '88.00');
  await expectText(page, '#field-trade-no', run.trades[0]);
  const confirmedBy = await text(page, '#payment-confirmed-by');
  check(confirmedBy.startsWith('notify'),
        `the payment was confirmed by ${confirmedBy}, not the notification`);
  await shoot(page, 'enrollment');
  say("  the list masks the numbers; the paid one's page shows its payment, " +
      'confirmed by the notification');
}

// Both downloads of the list: the CSV with its byte-order mark, named after the
// competition, both rows oldest first with their Chinese text and their numbers in full;
// the workbook's first sheet holds the same cells (numbers as numbers).
async function exportsReadBack() {
  const page = run.people.organiser;
  await open(page, `/competition/enrollments?c=${encodeURIComponent(kCompetition)}`);
  const download = async (link) => {
    const [file] = await Promise.all([page.waitForEvent('download'), page.click(link)]);
    const failure = await file.failure();
    check(failure === null, `the download of ${link} failed: ${failure}`);
    return { name: file.suggestedFilename(), bytes: readFileSync(await file.path()) };
  };

  const csv = await download('#export-csv');
  expectEqual(csv.name, `${kCompetition}.csv`, "the CSV's file name");
  expectEqual([...csv.bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], "the CSV's byte-order mark");
  const table = parseCsv(csv.bytes.subarray(3).toString('utf8'));
  const titles = table[0];
  const column = (title) => {
    const index = titles.indexOf(title);
    check(index >= 0, `the CSV has no column ${title}: ${titles.join(', ')}`);
    return index;
  };
  expectEqual(table.length, 3, 'the CSV rows (titles and two enrollments)');
  const picked = ['Competition', 'Name', 'Group', 'Telephone', 'ID card', 'From', 'Remark',
                  'Trade number', 'State', 'Fee paid (yuan)'];
  const expected = [
    [kCompetition, '张三', kGroup, '13800138000', '33010619900307123X', '杭州', '第一次参加',
     run.trades[0], 'paid', '88.00'],
    [kCompetition, '李四', kGroup, '13800138001', '330106199104081234', '宁波', '',
     run.trades[1], 'held', ''],
  ];
  expectEqual(table.slice(1).map((row) => picked.map((title) => row[column(title)])), expected,
              "the CSV's enrollments (oldest first, numbers in full)");

  const xlsx = await download('#export-xlsx');
  expectEqual(xlsx.name, `${kCompetition}.xlsx`, "the workbook's file name");
  const sheet = readSheet(xlsx.bytes);
  expectEqual(sheet[0], titles, "the workbook's titles");
  expectEqual(sheet.length, table.length, "the workbook's rows");
  // The same cells as the CSV's: a number where the CSV has its digits.
  for (let r = 1; r < sheet.length; ++r) {
    const cells = titles.map((_, c) => {
      const cell = sheet[r][c] ?? '';
      return typeof cell === 'object' ? cell : String(cell);
    });
    const want = table[r].map((value, c) =>
      (typeof cells[c] === 'object' ? { number: Number(value) } : value));
    expectEqual(cells, want, `the workbook's row ${r}`);
  }
  say(`  the CSV (with its byte-order mark) and the workbook hold both rows, Chinese and all`);
}

// Another organiser's competition and the admins' pages answer 404 as if they did not
// exist; the refund and places forms sent without their token answer 403, and the
// enrollment stays paid (WeChat Pay was asked nothing) and the places stay 2.
async function refusals() {
  const page = run.people.organiser;
  const other = encodeURIComponent(kOtherCompetition);
  const hidden = [`/competition?c=${other}&list=list`, `/competition/enrollments?c=${other}`,
                  `/competition/edit?c=${other}&list=list`, `/competition/export.csv?c=${other}`,
                  '/accounts', '/audit'];
  for (const target of hidden) {
    await open(page, target, 404);
    await expectText(page, '#title', 'Not found');
  }
  say(`  ${kOtherCompetition} and the admins' pages answer 404, as if they did not exist`);

  // The console's own forms, sent without their token: nothing changes.
  const row = run.rows['张三'];
  const ours = encodeURIComponent(kCompetition);
  const cases = [
    { form: 'refund', page: `/competition/refund?c=${ours}&row=${row}`,
      fill: async () => page.fill('#refund-reason', 'sent without its token'),
      unchanged: async () => {
        await open(page, `/competition/enrollment?c=${ours}&row=${row}`);
        await expectText(page, '#payment-state', 'State: paid');
        check(!sandboxRequests(sandboxDir).some((request) => request.path.includes('refund')),
              'WeChat Pay was asked for a refund');
      } },
    { form: 'places', page: `/competition/edit?c=${ours}&list=list`,
      fill: async () => page.fill('#places-places1', '5'),
      unchanged: async () => {
        await open(page, `/competition/edit?c=${ours}&list=list`);
        expectEqual(await page.inputValue('#places-places1'), kPlaces,
                    'the places after a POST without its token');
      } },
  ];
  for (const refused of cases) {
    await open(page, refused.page);
    await refused.fill();
    await page.$eval(`form#${refused.form} input[name="csrf"]`, (input) => input.remove());
    await submit(page, `#${refused.form}-submit`, 403);
    await expectText(page, '#title', 'The form has expired');
    await refused.unchanged();
  }
  say('  the refund and places forms without their token are answered 403 and change nothing');
}

// The refund, confirmed with a reason: WeChat Pay (the sandbox, over the client
// certificate) is asked once, the enrollment shows refunded with its reason and who asked,
// and the overview frees its place, which the participant turned away then gets.
async function refund() {
  const page = run.people.organiser;
  const row = run.rows['张三'];
  await open(page, `/competition/enrollment?c=${encodeURIComponent(kCompetition)}&row=${row}`);
  await submit(page, '#refund-link');
  await page.fill('#refund-reason', '参赛者因伤退赛');
  await shoot(page, 'refund');
  await submit(page, '#refund-submit');
  expectEqual(await flash(page),
              'Refunded: WeChat Pay took the refund, and the place is free again.',
              "the refund's message");
  await expectText(page, '#payment-state', 'State: refunded');
  await expectText(page, '#payment-refund-reason', '参赛者因伤退赛');
  await expectText(page, '#payment-refund-by', organiser.name);
  const asked = sandboxRequests(sandboxDir)
    .filter((request) => request.path === '/secapi/pay/refund');
  expectEqual(asked.map((request) => request.fields.out_trade_no), [run.trades[0]],
              'the refunds WeChat Pay was asked for');

  await open(page, overviewPath);
  expectEqual(await groupFigures(page, 'group-1'),
              { places: kPlaces, paid: '0', held: '1', free: '1', enrolled: '2', refunded: '1' },
              `the overview's ${kGroup} after the refund`);
  say('  refunded over the client certificate; the overview shows the place free again');

  // The freed place is real: the participant turned away gets it now.
  const answer = await enroll(protocolPort, {
    fee: kFeeFen, competitionname: kCompetition, group: kGroup, ...participants[2],
  }, kPatience);
  expectEqual(answer.tip, 'ok', `${participants[2].enrollname}'s second try`);
  await open(page, overviewPath);
  expectEqual(await groupFigures(page, 'group-1'),
              { places: kPlaces, paid: '0', held: '2', free: '0', enrolled: '3', refunded: '1' },
              `the overview's ${kGroup} once the freed place is taken`);
  say(`  ${participants[2].enrollname} takes the freed place through the protocol port`);
}

// --- publishing: results and photos reach the mini-program ---------------------------------

// The event the organiser publishes into: the store (console_test.sh's empty folder) holds
// none of it yet, so its first publish binds it to the organiser's competition.
const kEventDate = '20260412';
const kEventNumber = '1';
const kPhotographer = 'xihu01';
const kResults = '1\nA1001\n陈志远\n00:35:12.48\n男\n~\n' +
                 '2\nA1017\n刘海峰\n00:36:40.02\n男\n~\n' +
                 '3\nA1023\n欧阳·娜\n00:37:05\n女\n~\n';
// Three photos of the demo store, as a photographer's camera would hand them over.
const kDemoPhotos = ['IMG_0010', 'IMG_0012', 'IMG_0013'].map((name) => path.join(
  path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'demo', 'ftp', 'ZPVpicture',
  '202405121', 'photog001', 'big', `${name}.jpg`));
const competitionQuery = `c=${encodeURIComponent(kCompetition)}&list=list`;

// Results pasted as text, previewed (the sentence the inquiry will answer, through the
// words' own code), published; then a participant's found through "protocolinquiry" on
// the protocol port. Three photos uploaded at once into a new folder; the photographer's
// listing through "protocol9picname", and one small picture through
// "protocoldownloadpicsmall=", a JPEG the console made.
async function publishing() {
  const page = run.people.organiser;
  await open(page, `/competition/results?${competitionQuery}`);
  await page.fill('#results-date', kEventDate);
  await page.fill('#results-numnum', kEventNumber);
  await page.selectOption('#results-letter', 'A');
  await page.selectOption('#results-format', 'text');
  await page.fill('#results-text', kResults);
  await submit(page, '#results-submit');
  const previewed = await text(page, 'table#results-preview');
  check(previewed.includes('刘海峰') && previewed.includes('00:36:40'),
        `the results' preview does not show 刘海峰's result: ${previewed}`);
  await shoot(page, 'results-preview');
  await submit(page, '#results-publish-submit');
  const inquiry = await protocolGet(
    protocolPort, `/protocolinquiry&date=${kEventDate}&numnum=${kEventNumber}&numcode=a1017`,
    kPatience);
  check(inquiry !== null, 'protocolinquiry got no reply');
  expectEqual(JSON.parse(inquiry).tip, '刘海峰  第2名  成绩00:36:40',
              "protocolinquiry's answer for A1017");
  say('  results previewed, published and found through protocolinquiry');

  await open(page, `/competition/photos?${competitionQuery}`);
  await page.selectOption('#photos-folder', '');
  await page.fill('#photos-date', kEventDate);
  await page.fill('#photos-numnum', kEventNumber);
  await page.fill('#photos-photographer', kPhotographer);
  await page.setInputFiles('#photos-files', kDemoPhotos);
  await submit(page, '#photos-submit');
  const listed = await page.$$eval('table#photo-list tr', (rows) => rows.length - 1);
  expectEqual(listed, 3, "the folder's photos after the upload");
  await shoot(page, 'photos');
  const listing = await protocolGet(
    protocolPort,
    `/protocol9picname&date=${kEventDate}&numnum=${kEventNumber}&name9pic=${kPhotographer}` +
      '&pagenumber=0',
    kPatience);
  check(listing !== null, 'protocol9picname got no reply');
  for (const name of ['IMG_0001', 'IMG_0002', 'IMG_0003']) {
    check(listing.includes(name), `protocol9picname does not list ${name}: ${listing}`);
  }
  const small = await protocolGetBytes(
    protocolPort,
    `/?protocoldownloadpicsmall=&date=${kEventDate}&numnum=${kEventNumber}` +
      `&name9pic=${kPhotographer}&smallpic=IMG_0002`,
    kPatience);
  check(small !== null && small.length > 100 && small[0] === 0xff && small[1] === 0xd8,
        `protocoldownloadpicsmall= did not send a JPEG (${small ? small.length : 0} bytes)`);
  check(small.length < readFileSync(kDemoPhotos[1]).length,
        'the small picture is not smaller than the photo');
  say('  three photos uploaded; their listing and a small picture through the protocol port');
}

// The admin's dashboard (places taken and paid), the competitions (both), the edit page
// and the accounts; the session is kept for the audit log after the next step.
async function adminPages(browser) {
  const page = await newPerson(browser, 'admin');
  await logIn(page, admin);
  const dashboard = await page.$$eval('table#dashboard-competitions tr', (rows) =>
    rows.slice(1).map((row) => [...row.querySelectorAll('td')].map((cell) => cell.textContent)));
  const ours = dashboard.find((line) => line[0] === kCompetition);
  check(ours !== undefined, `the admin's dashboard does not list ${kCompetition}`);
  expectEqual(ours.slice(3), [kPlaces, '2', '0'],
              `the admin's dashboard: places, taken and paid of ${kCompetition}`);
  await shoot(page, 'dashboard');
  await open(page, '/competitions');
  const names = await page.$$eval('table#competitions tr td:first-child a',
                                  (links) => links.map((link) => link.textContent));
  expectEqual(names.sort(), [kCompetition, kOtherCompetition].sort(), 'the competitions page');
  await shoot(page, 'competitions');
  await open(page, `/competition/edit?c=${encodeURIComponent(kCompetition)}&list=list`);
  await shoot(page, 'competition-edit');
  await open(page, '/accounts');
  await shoot(page, 'accounts');
  run.people.admin = page;
  say("  the admin's dashboard, competitions, edit page and accounts");
}

// Five wrong passwords for the organiser, then the right one: refused (429, Retry-After)
// all the same. The admin's session, made before, finds in the audit log the failures,
// the throttled login, and the organiser's exports, refund and login. Last, because the
// failures also throttle every login from this address for a quarter of an hour.
async function throttled(browser) {
  const page = await newPerson(browser, 'stranger');
  for (let i = 1; i <= 5; ++i) {
    await logIn(page, { name: organiser.name, password: `wrong-password-${i}` }, 403);
    await expectText(page, '#flash', 'Wrong name or password.');
  }
  const sixth = await logIn(page, organiser, 429);
  const refusal = await flash(page);
  check(refusal.startsWith('Too many failed logins'), `the sixth login: ${refusal}`);
  const retryAfter = sixth.headers()['retry-after'];
  check(Number(retryAfter) > 0, `the sixth login's Retry-After: ${retryAfter}`);
  check(new URL(page.url()).pathname === '/login', `the throttled login led to ${page.url()}`);
  say('  five wrong passwords, then the right one is refused (429) all the same');

  // The admin's session, made before, reads what happened in the audit log.
  const adminPage = run.people.admin;
  await open(adminPage, '/audit');
  const entries = await adminPage.$$eval('table#audit tr', (rows) =>
    rows.slice(1).map((row) => [...row.querySelectorAll('td')].map((cell) => cell.textContent)));
  const actions = (who) => entries.filter((entry) => entry[1] === who).map((entry) => entry[3]);
  const ours = actions(organiser.name);
  expectEqual(ours.slice(0, 6), ['login-throttled', ...Array(5).fill('login-failed')],
              `the audit log's newest entries of ${organiser.name}`);
  for (const action of ['export xlsx', 'export csv', 'login']) {
    check(ours.includes(action),
          `the audit log has no ${action} of ${organiser.name}: ${ours.join(', ')}`);
  }
  // One refund, the real one: the forms sent without their token left no trace.
  expectEqual(ours.filter((action) => action === 'refund' || action === 'places-set'),
              ['refund'], `the refunds and places of ${organiser.name} in the audit log`);
  await shoot(adminPage, 'audit');
  say('  the audit log holds the failures, the throttled login, the refund and the exports');
}

const steps = [
  ['the admin sets up a competition and its organiser, and logs out', adminSetsUp],
  ['the organiser logs in', organiserLogsIn],
  ['three enroll through the protocol port, one pays in the sandbox', enrollAndPay],
  ['the overview, the list and the enrollment follow them', overviewCounts],
  ['the exports read back', exportsReadBack],
  ["refused: another organiser's competition, forms without their token", refusals],
  ['the refund frees the place', refund],
  ['results and photos reach the mini-program', publishing],
  ["the admin's pages", adminPages],
  ['a sixth wrong password is throttled', throttled],
];

let browser;
try {
  browser = await chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    // Chromium's sandbox does not start as root (CI runs as root); anyone else keeps it.
    chromiumSandbox: process.getuid?.() !== 0,
    // This machine's network is closed: no background connections to refuse.
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
    timeout: kPatience,
  });
} catch (error) {
  say(`skipped: chromium cannot start: ${error.message.split('\n')[0]}`);
  process.exit(kSkip);
}

let current = '';
try {
  for (const [name, step] of steps) {
    current = name;
    say(`step: ${name}`);
    await step(browser);
  }
  current = 'the pages had no problems';
  for (const error of consoleErrors) {
    // The browser asks for an icon the console does not have.
    const icon = error.url.endsWith('/favicon.ico');
    if (!refusedOnPurpose.has(error.url) && !icon) problems.push(error.text);
  }
  check(problems.length === 0, problems.join('\n'));
} catch (error) {
  console.error(`console_test: FAILED in "${current}": ${error.stack || error}`);
  for (const context of browser.contexts()) {
    for (const page of context.pages()) {
      console.error(`console_test: a page was at ${page.url()}`);
    }
  }
  if (problems.length > 0) {
    console.error(`console_test: the pages' problems:\n${problems.join('\n')}`);
  }
  process.exitCode = 1;
} finally {
  await browser.close();
}
