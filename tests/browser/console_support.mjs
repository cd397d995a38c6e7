// What the console's browser test needs besides the browser: the mini-program's side
// (one protocol request as the phone sends it), the WeChat sandbox's pay step and its
// request log, and readers of the exported files as Excel reads them (a CSV field by
// field as RFC 4180 has it; a workbook unzipped and its first sheet read cell by cell).
// Node's own modules only.
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

const kSandbox = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'fakes', 'sandbox');

// One protocol request (GET target HTTP/1.0), read until the server closes; resolves to
// the reply's body as a Buffer, or null when the server closed without a reply.
export function protocolGetBytes(port, target, patience) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    const socket = net.connect(Number(port), '127.0.0.1', () => {
      socket.write(`GET ${target} HTTP/1.0\r\n\r\n`);
    });
    socket.setTimeout(patience, () => socket.destroy(new Error(`no end to ${target}`)));
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('error', reject);
    socket.on('close', (hadError) => {
      if (hadError) return;
      const reply = Buffer.concat(chunks);
      const split = reply.indexOf('\r\n\r\n');
      resolve(reply.length === 0 ? null : split < 0 ? reply : reply.subarray(split + 4));
    });
  });
}

// The same, for a text reply: its body as a string (UTF-8), or null.
export async function protocolGet(port, target, patience) {
  const body = await protocolGetBytes(port, target, patience);
  return body === null ? null : body.toString('utf8');
}

// The enrollment word of the first mini-program with form (key: value, sent
// percent-encoded as the mini-program sends them); resolves to its JSON answer.
export async function enroll(port, form, patience) {
  const pairs = Object.entries(form).map(([key, value]) => `${key}=${encodeURIComponent(value)}&`);
  const target = `/protocolenrollin?${pairs.join('')}`;
  const body = await protocolGet(port, target, patience);
  if (body === null) throw new Error(`the enrollment of ${form.enrollname} got no reply`);
  try {
    return JSON.parse(body);
  } catch {
    throw new Error(`the enrollment of ${form.enrollname} answered no JSON: ${body}`);
  }
}

// The user paying the order trade in the sandbox in dir, which then notifies the server
// as WeChat Pay does; resolves to the sandbox's answer.
export function sandboxPay(dir, trade, patience) {
  return new Promise((resolve, reject) => {
    execFile(kSandbox, ['pay', '--dir', dir, '--trade', trade], { timeout: patience },
             (error, stdout, stderr) => {
               if (error) {
                 reject(new Error(`the sandbox's pay step failed: ${stderr || error.message}`));
                 return;
               }
               try {
                 resolve(JSON.parse(stdout));
               } catch {
                 reject(new Error(`the sandbox's pay step answered no JSON: ${stdout}`));
               }
             });
  });
}

// Every request the sandbox in dir has had, oldest first: {path, query, fields}.
export function sandboxRequests(dir) {
  return readFileSync(path.join(dir, 'requests.log'), 'utf8').split('\n')
    .filter((line) => line.length > 0).map((line) => JSON.parse(line));
}

// RFC 4180: fields split by commas, quoted fields with doubled quotes, CR LF between
// records; text must start after any byte-order mark.
export function parseCsv(text) {
  const rows = [];
  let row = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < text.length; ++i) {
    const ch = text[i];
    if (quoted) {
      if (ch === '"' && text[i + 1] === '"') { field += '"'; ++i; }
      else if (ch === '"') quoted = false;
      else field += ch;
    } else if (ch === '"') {
      quoted = true;
    } else if (ch === ',') {
      row.push(field); field = '';
    } else if (ch === '\r' && text[i + 1] === '\n') {
      row.push(field); rows.push(row); row = []; field = ''; ++i;
    } else {
      field += ch;
    }
  }
  if (quoted) throw new Error('the CSV ends inside a quoted field');
  if (field !== '' || row.length > 0) { row.push(field); rows.push(row); }
  return rows;
}

// The members of a zip archive by name, found through its central directory as an
// unzipper finds them; stored and deflated members only, as a workbook has.
export function unzip(archive) {
  const kEndSignature = 0x06054b50;
  let end = archive.length - 22;
  while (end >= 0 && archive.readUInt32LE(end) !== kEndSignature) --end;
  if (end < 0) throw new Error('no zip archive: its end record is missing');
  const count = archive.readUInt16LE(end + 10);
  let at = archive.readUInt32LE(end + 16);
  const members = new Map();
  for (let i = 0; i < count; ++i) {
    if (archive.readUInt32LE(at) !== 0x02014b50) {
      throw new Error(`zip entry ${i}: no central header`);
    }
    const method = archive.readUInt16LE(at + 10);
    const packed = archive.readUInt32LE(at + 20);
    const nameLength = archive.readUInt16LE(at + 28);
    const extraLength = archive.readUInt16LE(at + 30);
    const commentLength = archive.readUInt16LE(at + 32);
    const local = archive.readUInt32LE(at + 42);
    const name = archive.toString('utf8', at + 46, at + 46 + nameLength);
    if (archive.readUInt32LE(local) !== 0x04034b50) throw new Error(`${name}: no local header`);
    const start = local + 30 + archive.readUInt16LE(local + 26) + archive.readUInt16LE(local + 28);
    const bytes = archive.subarray(start, start + packed);
    if (method === 0) members.set(name, bytes);
    else if (method === 8) members.set(name, zlib.inflateRawSync(bytes));
    else throw new Error(`${name}: zip method ${method}`);
    at += 46 + nameLength + extraLength + commentLength;
  }
  return members;
}

function xmlText(text) {
  return text.replace(/&(#x[0-9a-fA-F]+|#[0-9]+|amp|lt|gt|quot|apos);/g, (_, entity) => {
    if (entity.startsWith('#x')) return String.fromCodePoint(parseInt(entity.slice(2), 16));
    if (entity.startsWith('#')) return String.fromCodePoint(parseInt(entity.slice(1), 10));
    return { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" }[entity];
  }).replace(/_x([0-9A-F]{4})_/g, (_, code) => String.fromCharCode(parseInt(code, 16)));
}

// The text of every <t> in one string item (a shared string or an inline one).
function itemText(xml) {
  return [...xml.matchAll(/<t(?:\s[^>]*)?>([\s\S]*?)<\/t>|<t(?:\s[^>]*)?\/>/g)]
    .map((match) => xmlText(match[1] ?? '')).join('');
}

function columnIndex(reference) {
  let index = 0;
  for (const letter of reference.match(/^[A-Z]+/)[0]) {
    index = index * 26 + letter.charCodeAt(0) - 64;
  }
  return index - 1;
}

// The first sheet of the workbook in archive as rows of cells: a string as its text, a
// number as {number}, a cell not written as ''.
export function readSheet(archive) {
  const members = unzip(archive);
  const sheet = members.get('xl/worksheets/sheet1.xml');
  if (!sheet) {
    throw new Error(`the workbook has no first sheet; it holds ${[...members.keys()].join(', ')}`);
  }
  const shared = members.has('xl/sharedStrings.xml')
    ? [...members.get('xl/sharedStrings.xml').toString('utf8').matchAll(/<si>([\s\S]*?)<\/si>/g)]
      .map((match) => itemText(match[1]))
    : [];
  const rows = [];
  for (const [, rowXml] of sheet.toString('utf8').matchAll(/<row\b[^>]*>([\s\S]*?)<\/row>/g)) {
    const row = [];
    for (const [, attributes, inner] of rowXml.matchAll(/<c\b([^>]*?)(?:\/>|>([\s\S]*?)<\/c>)/g)) {
      const reference = attributes.match(/\br="([A-Z]+)[0-9]+"/)[1];
      const type = (attributes.match(/\bt="([^"]*)"/) || [])[1] || 'n';
      const value = ((inner || '').match(/<v>([\s\S]*?)<\/v>/) || [])[1];
      let cell = '';
      if (type === 'inlineStr') cell = itemText(inner || '');
      else if (type === 's') cell = shared[Number(value)];
      else if (type === 'str') cell = xmlText(value ?? '');
      else if (value !== undefined) cell = { number: Number(value) };
      while (row.length < columnIndex(reference)) row.push('');
      row.push(cell);
    }
    rows.push(row);
  }
  return rows;
}
