// Draws the app's raster images: the status item glyph, a template image
// (black on transparent, the desktop tints it) of 18x18 pixels and its double,
// "MerbitMenuTemplate.png" and "MerbitMenuTemplate@2x.png"; and the window
// icon "merbit-128.png", merbit.svg at 128x128, so that the window needs no
// SVG renderer (librsvg alone is 6 MB of the app's memory). Also the status
// item's symbolic icon "merbit-status-symbolic.svg": the same M as one flat
// grey stroke, which the panel repaints in its own text colour (light or
// dark) because of the "-symbolic" name.
// Usage: node draw-images.mjs <output folder>
import { writeFileSync } from "node:fs";
import path from "node:path";
import { deflateSync } from "node:zlib";

function distanceToSegment(px, py, [ax, ay], [bx, by]) {
  const dx = bx - ax, dy = by - ay;
  const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)));
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// Whether (px, py) lies within half the stroke of the polyline: round caps
// and joins, as the icon's stroke has.
function onStroke(px, py, points, stroke) {
  for (let k = 0; k + 1 < points.length; k++) {
    if (distanceToSegment(px, py, points[k], points[k + 1]) <= stroke / 2) return true;
  }
  return false;
}

// The colour of one point in image units, [r, g, b, a] from 0 to 1, averaged
// over 8x8 samples per pixel.
function pixel(x, y, scale, paint) {
  const sum = [0, 0, 0, 0];
  for (let i = 0; i < 8; i++) {
    for (let j = 0; j < 8; j++) {
      const [r, g, b, a] = paint((x + (i + 0.5) / 8) / scale, (y + (j + 0.5) / 8) / scale);
      sum[0] += r * a, sum[1] += g * a, sum[2] += b * a, sum[3] += a;
    }
  }
  return sum[3] === 0 ? [0, 0, 0, 0] : [sum[0] / sum[3], sum[1] / sum[3], sum[2] / sum[3], sum[3] / 64];
}

// The glyph: the M of the app icon in an 18-unit square.
const glyphM = [[3.5, 14.5], [3.5, 4], [9, 10.5], [14.5, 4], [14.5, 14.5]];
const glyph = (px, py) => [0, 0, 0, onStroke(px, py, glyphM, 2.4) ? 1 : 0];

// The symbolic icon: the glyph's M in a 16-unit square (the size symbolic
// icons are drawn at), in the grey that marks the colour to replace.
function symbolicSvg() {
  const scale = 16 / 18;
  const points = glyphM.map(([x, y]) => `${+(x * scale).toFixed(3)},${+(y * scale).toFixed(3)}`).join(" ");
  return `<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">
  <polyline points="${points}" fill="none" stroke="#bebebe" stroke-width="${+(2.4 * scale).toFixed(3)}" stroke-linecap="round" stroke-linejoin="round"/>
</svg>
`;
}

// The icon, in merbit.svg's 256-unit square: a rounded square with a
// top-to-bottom gradient and a white M.
const iconM = [[64, 188], [64, 72], [128, 146], [192, 72], [192, 188]];
function inRoundedSquare(px, py, x0, size, radius) {
  const cx = Math.min(Math.max(px, x0 + radius), x0 + size - radius);
  const cy = Math.min(Math.max(py, x0 + radius), x0 + size - radius);
  return Math.hypot(px - cx, py - cy) <= radius && px >= x0 && py >= x0 && px <= x0 + size && py <= x0 + size;
}
function icon(px, py) {
  if (!inRoundedSquare(px, py, 16, 224, 48)) return [0, 0, 0, 0];
  if (onStroke(px, py, iconM, 26)) return [1, 1, 1, 1];
  const t = (py - 16) / 224;
  const top = [0x3b, 0x7d, 0xd8], bottom = [0x1f, 0x4f, 0x9a];
  return [...top.map((c, k) => (c + (bottom[k] - c) * t) / 255), 1];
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

function png(size, scale, paint) {
  const rows = [];
  for (let y = 0; y < size; y++) {
    const row = Buffer.alloc(1 + size * 4);
    for (let x = 0; x < size; x++) {
      pixel(x, y, scale, paint).forEach((v, k) => (row[1 + x * 4 + k] = Math.round(255 * v)));
    }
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
writeFileSync(path.join(out, "MerbitMenuTemplate.png"), png(18, 1, glyph));
writeFileSync(path.join(out, "MerbitMenuTemplate@2x.png"), png(36, 2, glyph));
writeFileSync(path.join(out, "merbit-128.png"), png(128, 0.5, icon));
writeFileSync(path.join(out, "merbit-status-symbolic.svg"), symbolicSvg());
