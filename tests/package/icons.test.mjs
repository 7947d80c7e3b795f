// The committed icon files, read back with small readers of the ICO and ICNS containers: the
// Windows icon group must hold six 32-bit RGBA PNG images in the order 32, 16, 24, 48, 64, 256,
// and the macOS icon set every size from 16 to 512.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { PNG_SIGNATURE, pngHeader, readIco, readIcns, jp2Size } from './lib/readers.mjs';

const ICONS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../icons');
const read = (name) => fs.readFileSync(path.join(ICONS, name));

test('icon.ico holds six 32-bit RGBA PNG images: 32, 16, 24, 48, 64, 256 in this order', () => {
  const bytes = read('icon.ico');
  const images = readIco(bytes);
  assert.deepEqual(images.map((i) => i.width), [32, 16, 24, 48, 64, 256]);
  let end = 6 + 16 * images.length;
  for (const image of images) {
    const { width } = image;
    assert.equal(image.height, width);
    assert.equal(image.colours, 0, `${width}: no palette`);
    assert.equal(image.reserved, 0);
    assert.equal(image.planes, 1, `${width}: one plane`);
    assert.equal(image.bitCount, 32, `${width}: 32 bits per pixel`);
    assert.deepEqual(pngHeader(image.data), { width, height: width, bitDepth: 8, colourType: 6 });
    // Images follow one another without overlap.
    assert.ok(image.offset >= end, `${width}: does not overlap the one before`);
    end = image.offset + image.data.length;
  }
  // The first image is the default window icon, the same file as the 32 x 32 icon; every image
  // is the committed PNG of its size.
  const committed = { 32: '32x32.png', 16: '16x16.png', 24: '24x24.png', 48: '48x48.png', 64: '64x64.png', 256: '128x128@2x.png' };
  for (const image of images) {
    assert.ok(image.data.equals(read(committed[image.width])), `${image.width}: ${committed[image.width]}`);
  }
});

test('the PNG icons have their sizes and are RGBA', () => {
  const sizes = {
    '16x16.png': 16,
    '24x24.png': 24,
    '32x32.png': 32,
    '48x48.png': 48,
    '64x64.png': 64,
    '128x128.png': 128,
    '128x128@2x.png': 256,
    'icon-512.png': 512,
  };
  for (const [name, size] of Object.entries(sizes)) {
    assert.deepEqual(pngHeader(read(name)), { width: size, height: size, bitDepth: 8, colourType: 6 }, name);
  }
});

test('icon.icns holds 16, 32, 48 and 128 with their masks, and 256 and 512', () => {
  const elements = readIcns(read('icon.icns'));
  assert.deepEqual(
    [...elements.keys()].sort(),
    ['h8mk', 'ic08', 'ic09', 'ih32', 'il32', 'is32', 'it32', 's8mk', 't8mk', 'l8mk'].sort(),
  );
  // 8-bit masks: one byte per pixel.
  for (const [type, size] of [['s8mk', 16], ['l8mk', 32], ['h8mk', 48], ['t8mk', 128]]) {
    assert.equal(elements.get(type).length, size * size, type);
  }
  // The large sizes are stored as PNG or JPEG 2000 images of their size.
  for (const [type, size] of [['ic08', 256], ['ic09', 512]]) {
    const data = elements.get(type);
    const found = data.subarray(0, 8).equals(PNG_SIGNATURE) ? pngHeader(data) : jp2Size(data);
    assert.equal(found.width, size, type);
    assert.equal(found.height, size, type);
  }
});

test('the readers refuse damaged containers', () => {
  const ico = Buffer.from(read('icon.ico'));
  ico.writeUInt32LE(ico.length, 6 + 12); // first image's offset past the end
  assert.throws(() => readIco(ico), /inside the file/);
  const icns = Buffer.from(read('icon.icns'));
  icns.writeUInt32BE(icns.length + 1, 4);
  assert.throws(() => readIcns(icns), /declared length/);
});
