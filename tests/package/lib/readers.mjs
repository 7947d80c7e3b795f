// Small readers of the icon containers the product ships (ICO, ICNS) and of the PNG and
// JPEG 2000 headers inside them. They check what they read and throw on damaged input.
import assert from 'node:assert/strict';

export const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const JP2_SIGNATURE = Buffer.from([0, 0, 0, 0x0c, 0x6a, 0x50, 0x20, 0x20, 0x0d, 0x0a, 0x87, 0x0a]);

// Size and pixel format from a PNG's header chunk, which must come first.
export function pngHeader(bytes) {
  assert.ok(bytes.subarray(0, 8).equals(PNG_SIGNATURE), 'PNG signature');
  assert.equal(bytes.toString('latin1', 12, 16), 'IHDR');
  return {
    width: bytes.readUInt32BE(16),
    height: bytes.readUInt32BE(20),
    bitDepth: bytes[24],
    colourType: bytes[25],
  };
}

// The ICO directory: header, then one 16-byte entry per image, each pointing at its data.
export function readIco(bytes) {
  assert.ok(bytes.length >= 6, 'ICO header');
  assert.equal(bytes.readUInt16LE(0), 0, 'reserved');
  assert.equal(bytes.readUInt16LE(2), 1, 'type 1: icon');
  const count = bytes.readUInt16LE(4);
  const images = [];
  for (let i = 0; i < count; i++) {
    const e = 6 + 16 * i;
    assert.ok(e + 16 <= bytes.length, `entry ${i} inside the file`);
    const size = bytes.readUInt32LE(e + 8);
    const offset = bytes.readUInt32LE(e + 12);
    assert.ok(offset >= 6 + 16 * count && offset + size <= bytes.length, `image ${i} inside the file`);
    images.push({
      width: bytes[e] || 256,
      height: bytes[e + 1] || 256,
      colours: bytes[e + 2],
      reserved: bytes[e + 3],
      planes: bytes.readUInt16LE(e + 4),
      bitCount: bytes.readUInt16LE(e + 6),
      offset,
      data: bytes.subarray(offset, offset + size),
    });
  }
  return images;
}

// The ICNS container: "icns", total length, then typed elements, each with its own length.
export function readIcns(bytes) {
  assert.equal(bytes.toString('latin1', 0, 4), 'icns');
  assert.equal(bytes.readUInt32BE(4), bytes.length, 'declared length is the file length');
  const elements = new Map();
  for (let o = 8; o < bytes.length; ) {
    assert.ok(o + 8 <= bytes.length, 'element header inside the file');
    const type = bytes.toString('latin1', o, o + 4);
    const length = bytes.readUInt32BE(o + 4);
    assert.ok(length > 8 && o + length <= bytes.length, `element ${type} inside the file`);
    assert.ok(!elements.has(type), `element ${type} once`);
    elements.set(type, bytes.subarray(o + 8, o + length));
    o += length;
  }
  return elements;
}

// Width and height of a JPEG 2000 file: the image header box inside the header super box.
export function jp2Size(bytes) {
  assert.ok(bytes.subarray(0, 12).equals(JP2_SIGNATURE), 'JPEG 2000 signature');
  const boxes = (from, to) => {
    const found = new Map();
    for (let o = from; o + 8 <= to; ) {
      const length = bytes.readUInt32BE(o);
      const type = bytes.toString('latin1', o + 4, o + 8);
      if (length < 8) break;
      found.set(type, [o + 8, o + length]);
      o += length;
    }
    return found;
  };
  const header = boxes(0, bytes.length).get('jp2h');
  assert.ok(header, 'JP2 header box');
  const [ihdr] = boxes(...header).get('ihdr');
  return { height: bytes.readUInt32BE(ihdr), width: bytes.readUInt32BE(ihdr + 4) };
}

// A Windows version resource (VS_VERSIONINFO) as it is stored in the executable: nested blocks
// of length, value length, type (1: text, 0: binary), a UTF-16 key, then the value and the
// child blocks, each aligned to four bytes from the start of the resource.
export function readVersionBlock(bytes, offset = 0) {
  const align = (n) => (n + 3) & ~3;
  assert.ok(offset + 6 <= bytes.length, 'block header inside the resource');
  const length = bytes.readUInt16LE(offset);
  const valueLength = bytes.readUInt16LE(offset + 2);
  const type = bytes.readUInt16LE(offset + 4);
  const end = offset + length;
  assert.ok(length >= 6 && end <= bytes.length, 'block inside the resource');
  let o = offset + 6;
  let keyEnd = o;
  while (keyEnd + 1 < end && bytes.readUInt16LE(keyEnd) !== 0) keyEnd += 2;
  const key = bytes.toString('utf16le', o, keyEnd);
  o = align(keyEnd + 2);
  // Text values count UTF-16 units (the terminating zero included), binary ones bytes.
  const valueBytes = type === 1 ? valueLength * 2 : valueLength;
  const value = bytes.subarray(o, Math.min(o + valueBytes, end));
  o = align(o + valueBytes);
  const children = [];
  while (o < end) {
    const child = readVersionBlock(bytes, o);
    children.push(child);
    o = align(o + child.length);
  }
  return { key, type, length, value, children };
}

// The fixed part of a version resource (VS_FIXEDFILEINFO).
export function readFixedFileInfo(value) {
  assert.equal(value.length, 52, 'fixed part size');
  const dword = (i) => value.readUInt32LE(4 * i);
  assert.equal(dword(0), 0xfeef04bd, 'fixed part signature');
  const version = (ms, ls) => [ms >>> 16, ms & 0xffff, ls >>> 16, ls & 0xffff].join('.');
  return {
    fileVersion: version(dword(2), dword(3)),
    productVersion: version(dword(4), dword(5)),
    flagsMask: dword(6),
    flags: dword(7),
    os: dword(8),
    type: dword(9),
    subtype: dword(10),
    date: [dword(11), dword(12)],
  };
}
