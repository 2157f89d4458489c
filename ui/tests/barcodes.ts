// Reads the codes back from a printed 1-bit image, as a scanner would from the paper: ZXing's C++ reader, which
// finds every code in the whole image at once (the TypeScript port lost some perfectly drawn QR codes to finder
// patterns it saw in the data).
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import bwipjs from "bwip-js/node";
import { prepareZXingModule, readBarcodes, type ReadInputBarcodeFormat } from "zxing-wasm/reader";

export interface PrintedImage {
  width: number;
  height: number;
  bits_b64: string;
}

/** One grey level per dot: black dots 0, white 255. */
export function luminance(image: PrintedImage): Uint8ClampedArray {
  const bits = Buffer.from(image.bits_b64, "base64");
  const rowBytes = image.width / 8;
  const grey = new Uint8ClampedArray(image.width * image.height);
  for (let y = 0; y < image.height; y++)
    for (let x = 0; x < image.width; x++) grey[y * image.width + x] = bits[y * rowBytes + (x >> 3)]! & (0x80 >> (x & 7)) ? 0 : 255;
  return grey;
}

// The reader's machine code comes from the installed package, never from the network.
const wasm = readFileSync(createRequire(import.meta.url).resolve("zxing-wasm/reader/zxing_reader.wasm"));
prepareZXingModule({ overrides: { wasmBinary: wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.byteLength) } });

const KINDS: ReadonlyArray<[ReadInputBarcodeFormat, string]> = [
  ["QRCode", "qrcode"],
  ["EAN13", "ean13"],
  ["Code128", "code128"],
];
const kindOf = new Map<string, string>(KINDS);

function rgba(image: PrintedImage): Uint8ClampedArray<ArrayBuffer> {
  const grey = luminance(image);
  const pixels = new Uint8ClampedArray(grey.length * 4).fill(255);
  grey.forEach((g, i) => pixels.fill(g, i * 4, i * 4 + 3));
  return pixels;
}

/** The smallest upright rectangle around the corners the reader found, in dots. */
export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** Every code found in the image with where it was found. */
export async function readCodes(image: PrintedImage): Promise<Array<{ code: string; box: Box }>> {
  const found = await readBarcodes(
    { data: rgba(image), width: image.width, height: image.height, colorSpace: "srgb" },
    { formats: KINDS.map(([format]) => format), tryHarder: true },
  );
  return found
    .filter((r) => r.isValid)
    .map((r) => {
      const corners = Object.values(r.position);
      const xs = corners.map((p) => p.x);
      const ys = corners.map((p) => p.y);
      return {
        code: `${kindOf.get(r.format) ?? r.format}:${r.text}`,
        box: { left: Math.min(...xs), top: Math.min(...ys), right: Math.max(...xs), bottom: Math.max(...ys) },
      };
    });
}

/** Every code found in the image, as "kind:text", each once. */
export async function decodeAll(image: PrintedImage): Promise<string[]> {
  return [...new Set((await readCodes(image)).map((c) => c.code))].sort();
}

/** Whether the dot at x, y is black; outside the paper counts as no dot at all. */
function dots(image: PrintedImage): (x: number, y: number) => boolean | null {
  const grey = luminance(image);
  return (x, y) => (x >= 0 && y >= 0 && x < image.width && y < image.height ? grey[y * image.width + x] === 0 : null);
}

/** White dots on the paper from x0 to x1 and y0 to y1, skipping the rectangle `hole`, or what breaks that. */
function quietZone(black: ReturnType<typeof dots>, x0: number, x1: number, y0: number, y1: number, hole: Box): string[] {
  let inked = 0;
  for (let y = y0; y <= y1; y++)
    for (let x = x0; x <= x1; x++) {
      if (x >= hole.left && x <= hole.right && y >= hole.top && y <= hole.bottom) continue;
      const dot = black(x, y);
      if (dot === null) return ["quiet zone beyond the paper"];
      if (dot) inked++;
    }
  return inked ? [`${inked} black dots in the quiet zone`] : [];
}

const QR_QUIET_MODULES = 4;
const BAR_QUIET_MODULES = 10;

/**
 * How a printed QR code strays from the one its payload encodes: every module must be the same whole number of
 * dots, each dot as the matrix says, inside four modules of white. A reader forgives much of this; paper and
 * lenses forgive less.
 */
export function qrFaults(image: PrintedImage, found: Box, payload: string): string[] {
  const [symbol] = bwipjs.raw({ bcid: "qrcode", text: payload }) as Array<{ pixs: number[]; pixx: number }>;
  const n = symbol!.pixx;
  const black = dots(image);
  // the ink within a little of where the reader saw the code: finders mark three of its corners
  const ink = { left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity };
  for (let y = Math.floor(found.top) - 8; y <= Math.ceil(found.bottom) + 8; y++)
    for (let x = Math.floor(found.left) - 8; x <= Math.ceil(found.right) + 8; x++)
      if (black(x, y)) Object.assign(ink, { left: Math.min(ink.left, x), top: Math.min(ink.top, y), right: Math.max(ink.right, x), bottom: Math.max(ink.bottom, y) });
  const side = ink.right - ink.left + 1;
  if (side !== ink.bottom - ink.top + 1 || side % n !== 0) return [`${side}×${ink.bottom - ink.top + 1} dots for ${n} modules`];
  const dotsPerModule = side / n;
  let wrong = 0;
  for (let y = 0; y < side; y++)
    for (let x = 0; x < side; x++)
      if (black(ink.left + x, ink.top + y) !== (symbol!.pixs[Math.floor(y / dotsPerModule) * n + Math.floor(x / dotsPerModule)] === 1)) wrong++;
  const quiet = QR_QUIET_MODULES * dotsPerModule;
  return [
    ...(wrong ? [`${wrong} dots unlike their module`] : []),
    ...quietZone(black, ink.left - quiet, ink.right + quiet, ink.top - quiet, ink.bottom + quiet, ink),
  ];
}

/**
 * How a printed EAN-13 or Code 128 strays from its text's bars, on the row through the middle of where the reader
 * saw it: every bar and space `scale` dots a module, ten modules of white on either side.
 */
export function barFaults(image: PrintedImage, found: Box, kind: "ean13" | "code128", text: string, scale: number): string[] {
  const [symbol] = bwipjs.raw({ bcid: kind, text }) as Array<{ sbs: number[] }>;
  const black = dots(image);
  const y = Math.round((found.top + found.bottom) / 2);
  const quiet = BAR_QUIET_MODULES * scale;
  let first = Math.floor(found.left) - quiet;
  while (first < found.right && !black(first, y)) first++;
  let last = Math.ceil(found.right) + quiet;
  while (last > first && !black(last, y)) last--;
  const runs: number[] = [];
  for (let x = first; x <= last; ) {
    const colour = black(x, y);
    let length = 0;
    for (; x <= last && black(x, y) === colour; x++) length++;
    runs.push(length);
  }
  const want = symbol!.sbs.map((modules) => modules * scale);
  return [
    ...(runs.join() === want.join() ? [] : [`bars ${runs.join()} instead of ${want.join()}`]),
    ...quietZone(black, first - quiet, last + quiet, y, y, { left: first, right: last, top: y, bottom: y }),
  ];
}
