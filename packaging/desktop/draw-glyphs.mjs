// Draws the status item glyph: a template image (black on transparent, the
// desktop tints it) of 18x18 pixels and its double, "MerbitMenuTemplate.png"
// and "MerbitMenuTemplate@2x.png". The shape is the M of the app icon.
// Usage: node draw-glyphs.mjs <output folder>
import { writeFileSync } from "node:fs";
import path from "node:path";
import { deflateSync } from "node:zlib";

// The M as a polyline in an 18-unit square, and its stroke width.
const points = [[3.5, 14.5], [3.5, 4], [9, 10.5], [14.5, 4], [14.5, 14.5]];
const stroke = 2.4;

function distanceToSegment(px, py, [ax, ay], [bx, by]) {
  const dx = bx - ax, dy = by - ay;
  const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)));
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}

function coverage(x, y, scale) {
  // 8x8 samples per pixel.
  let inside = 0;
  for (let i = 0; i < 8; i++) {
    for (let j = 0; j < 8; j++) {
      const px = (x + (i + 0.5) / 8) / scale, py = (y + (j + 0.5) / 8) / scale;
      let d = Infinity;
      for (let k = 0; k + 1 < points.length; k++) d = Math.min(d, distanceToSegment(px, py, points[k], points[k + 1]));
      if (d <= stroke / 2) inside++;
    }
  }
  return inside / 64;
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function png(size, scale) {
  const rows = [];
  for (let y = 0; y < size; y++) {
    const row = Buffer.alloc(1 + size * 4);
    for (let x = 0; x < size; x++) row[1 + x * 4 + 3] = Math.round(255 * coverage(x, y, scale));
    rows.push(row);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 6, 0, 0, 0], 8); // 8-bit RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(Buffer.concat(rows), { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const out = process.argv[2] ?? ".";
writeFileSync(path.join(out, "MerbitMenuTemplate.png"), png(18, 1));
writeFileSync(path.join(out, "MerbitMenuTemplate@2x.png"), png(36, 2));
