// Reads what the page tests need from a WOFF2 font: its tables, decoded
// with Node's own Brotli, and from them the glyph count, the variation
// axes and named instances, the name strings and the mapped code points.
// Transformed glyf/loca/hmtx tables are returned as stored; nothing here
// reads them.
import { brotliDecompressSync } from 'node:zlib';

// The tags a WOFF2 table directory names by index (flags & 0x3f).
const knownTags = (
  'cmap head hhea hmtx maxp name OS/2 post cvt  fpgm glyf loca prep CFF  VORG EBDT ' +
  'EBLC gasp hdmx kern LTSH PCLT VDMX vhea vmtx BASE GDEF GPOS GSUB EBSC JSTF MATH ' +
  'CBDT CBLC COLR CPAL SVG  sbix acnt avar bdat bloc bsln cvar fdsc feat fmtx fvar ' +
  'gvar hsty just lcar mort morx opbd prop trak Zapf Silf Glat Gloc Feat Sill '
)
  .match(/.{5}/g)
  .map((t) => t.slice(0, 4));

function base128(bytes, at) {
  let value = 0;
  for (let i = 0; i < 5; i++) {
    const byte = bytes[at.pos++];
    if (i === 0 && byte === 0x80) throw new Error('UIntBase128 with a leading zero');
    value = value * 128 + (byte & 0x7f);
    if (!(byte & 0x80)) return value;
  }
  throw new Error('UIntBase128 longer than five bytes');
}

// Map of tag -> Buffer of the table's (possibly transformed) bytes.
export function readWoff2(file) {
  if (file.toString('latin1', 0, 4) !== 'wOF2') throw new Error('not a WOFF2 file');
  if (file.readUInt32BE(8) !== file.length) throw new Error('header length differs from the file size');
  const numTables = file.readUInt16BE(12);
  const compressedSize = file.readUInt32BE(20);
  const at = { pos: 48 };
  const directory = [];
  for (let i = 0; i < numTables; i++) {
    const flags = file[at.pos++];
    let tag;
    if ((flags & 0x3f) === 0x3f) {
      tag = file.toString('latin1', at.pos, at.pos + 4);
      at.pos += 4;
    } else {
      tag = knownTags[flags & 0x3f];
    }
    const version = flags >> 6;
    let length = base128(file, at);
    const transformed = tag === 'glyf' || tag === 'loca' ? version !== 3 : version !== 0;
    if (transformed) length = base128(file, at);
    directory.push({ tag, length });
  }
  const stream = brotliDecompressSync(file.subarray(at.pos, at.pos + compressedSize));
  const tables = new Map();
  let offset = 0;
  for (const { tag, length } of directory) {
    tables.set(tag, stream.subarray(offset, offset + length));
    offset += length;
  }
  if (offset !== stream.length) throw new Error('table lengths do not add up to the decoded stream');
  return tables;
}

export function glyphCount(tables) {
  return tables.get('maxp').readUInt16BE(4);
}

const fixed = (table, at) => table.readInt32BE(at) / 65536;

// { axes: [{ tag, min, default, max }], instances: [{ nameId, coordinates }] }
export function variations(tables) {
  const fvar = tables.get('fvar');
  if (!fvar) return { axes: [], instances: [] };
  const axesAt = fvar.readUInt16BE(4);
  const axisCount = fvar.readUInt16BE(8);
  const axisSize = fvar.readUInt16BE(10);
  const instanceCount = fvar.readUInt16BE(12);
  const instanceSize = fvar.readUInt16BE(14);
  const axes = [];
  for (let i = 0; i < axisCount; i++) {
    const at = axesAt + i * axisSize;
    axes.push({
      tag: fvar.toString('latin1', at, at + 4),
      min: fixed(fvar, at + 4),
      default: fixed(fvar, at + 8),
      max: fixed(fvar, at + 12),
    });
  }
  const instances = [];
  const instancesAt = axesAt + axisCount * axisSize;
  for (let i = 0; i < instanceCount; i++) {
    const at = instancesAt + i * instanceSize;
    const coordinates = axes.map((_, a) => fixed(fvar, at + 4 + a * 4));
    instances.push({ nameId: fvar.readUInt16BE(at), coordinates });
  }
  return { axes, instances };
}

// The Windows English (platform 3, encoding 1, language 0x409) string of a name id.
export function nameString(tables, nameId) {
  const name = tables.get('name');
  const count = name.readUInt16BE(2);
  const storage = name.readUInt16BE(4);
  for (let i = 0; i < count; i++) {
    const at = 6 + i * 12;
    const [platform, encoding, language, id, length, offset] = [0, 2, 4, 6, 8, 10].map((o) =>
      name.readUInt16BE(at + o),
    );
    if (platform === 3 && encoding === 1 && language === 0x409 && id === nameId) {
      return Buffer.from(name.subarray(storage + offset, storage + offset + length))
        .swap16()
        .toString('utf16le');
    }
  }
  return undefined;
}

function format4(cmap, at, into) {
  const segments = cmap.readUInt16BE(at + 6) / 2;
  const ends = at + 14;
  const starts = ends + segments * 2 + 2;
  const deltas = starts + segments * 2;
  const rangeOffsets = deltas + segments * 2;
  for (let s = 0; s < segments; s++) {
    const end = cmap.readUInt16BE(ends + s * 2);
    const start = cmap.readUInt16BE(starts + s * 2);
    const delta = cmap.readUInt16BE(deltas + s * 2);
    const rangeAt = rangeOffsets + s * 2;
    const range = cmap.readUInt16BE(rangeAt);
    for (let c = start; c <= end && c !== 0xffff; c++) {
      let glyph;
      if (range === 0) glyph = (c + delta) & 0xffff;
      else {
        glyph = cmap.readUInt16BE(rangeAt + range + (c - start) * 2);
        if (glyph !== 0) glyph = (glyph + delta) & 0xffff;
      }
      if (glyph !== 0) into.add(c);
    }
  }
}

function format12(cmap, at, into) {
  const groups = cmap.readUInt32BE(at + 12);
  for (let g = 0; g < groups; g++) {
    const start = cmap.readUInt32BE(at + 16 + g * 12);
    const end = cmap.readUInt32BE(at + 20 + g * 12);
    const glyph = cmap.readUInt32BE(at + 24 + g * 12);
    for (let c = start; c <= end; c++) if (glyph + (c - start) !== 0) into.add(c);
  }
}

// The sorted code points of the font's Unicode subtable (full repertoire
// first, then the BMP one).
export function codePoints(tables) {
  const cmap = tables.get('cmap');
  const records = [];
  for (let i = 0; i < cmap.readUInt16BE(2); i++) {
    const at = 4 + i * 8;
    records.push({
      platform: cmap.readUInt16BE(at),
      encoding: cmap.readUInt16BE(at + 2),
      offset: cmap.readUInt32BE(at + 4),
    });
  }
  const pick =
    records.find((r) => r.platform === 3 && r.encoding === 10) ??
    records.find((r) => r.platform === 3 && r.encoding === 1);
  if (!pick) throw new Error('no Windows Unicode cmap subtable');
  const found = new Set();
  const format = cmap.readUInt16BE(pick.offset);
  if (format === 4) format4(cmap, pick.offset, found);
  else if (format === 12) format12(cmap, pick.offset, found);
  else throw new Error(`cmap format ${format} is not read here`);
  return [...found].sort((a, b) => a - b);
}

// "U+0020-007E, U+00A0" -> the code points it names, sorted.
export function parseRanges(text) {
  const points = [];
  for (const [, first, last] of text.matchAll(/U\+([0-9A-F]{4,6})(?:-([0-9A-F]{4,6}))?/gi)) {
    for (let c = parseInt(first, 16); c <= parseInt(last ?? first, 16); c++) points.push(c);
  }
  return points.sort((a, b) => a - b);
}
