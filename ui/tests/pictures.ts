// Finds a small printed picture (a text drawn alone in the receipt's fonts) inside a printed 1-bit image, as an
// eye finds a word on the paper: a value that reads in its right order is found, the same glyphs in another
// order are not.
import { luminance, type PrintedImage } from "./barcodes";

interface Dots {
  width: number;
  height: number;
  black: Uint8Array;
}

function dotsOf(image: PrintedImage): Dots {
  const grey = luminance(image);
  return { width: image.width, height: image.height, black: Uint8Array.from(grey, (g) => (g === 0 ? 1 : 0)) };
}

/** The picture's ink alone, cut to its bounds. */
function inked(dots: Dots): Dots & { ink: number } {
  let [left, top, right, bottom] = [dots.width, dots.height, -1, -1];
  for (let y = 0; y < dots.height; y++)
    for (let x = 0; x < dots.width; x++)
      if (dots.black[y * dots.width + x]) [left, top, right, bottom] = [Math.min(left, x), Math.min(top, y), Math.max(right, x), Math.max(bottom, y)];
  if (right < 0) throw new Error("a picture without ink");
  const width = right - left + 1;
  const height = bottom - top + 1;
  const black = new Uint8Array(width * height);
  let ink = 0;
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) ink += black[y * width + x] = dots.black[(y + top) * dots.width + x + left]!;
  return { width, height, black, ink };
}

/** Black wherever a black dot lies within one dot: the same glyphs drawn a fraction of a dot apart still meet. */
function spread(dots: Dots): Uint8Array {
  const out = new Uint8Array(dots.black.length);
  for (let y = 0; y < dots.height; y++)
    for (let x = 0; x < dots.width; x++) {
      if (!dots.black[y * dots.width + x]) continue;
      for (let dy = -1; dy <= 1; dy++)
        for (let dx = -1; dx <= 1; dx++) {
          const [nx, ny] = [x + dx, y + dy];
          if (nx >= 0 && ny >= 0 && nx < dots.width && ny < dots.height) out[ny * dots.width + nx] = 1;
        }
    }
  return out;
}

/** Rows of ink between blank rows: the printed lines. */
function bands(dots: Dots): Array<[top: number, bottom: number]> {
  const found: Array<[number, number]> = [];
  let top = -1;
  for (let y = 0; y <= dots.height; y++) {
    const inkedRow = y < dots.height && dots.black.subarray(y * dots.width, (y + 1) * dots.width).includes(1);
    if (inkedRow && top < 0) top = y;
    if (!inkedRow && top >= 0) {
      found.push([top, y - 1]);
      top = -1;
    }
  }
  return found;
}

/** Share of the part's ink, and of the paper's ink under it, that the other lacks; 0 is the same picture. */
const MISMATCH_ALLOWED = 0.1;

/**
 * Where the part is drawn on the image (its ink's top left corner), or null. The part must be found whole: its
 * ink on the image's ink, and no other ink of the image inside its bounds.
 */
export function findPicture(image: PrintedImage, picture: PrintedImage): { x: number; y: number; mismatch: number } | null {
  const paper = dotsOf(image);
  const part = inked(dotsOf(picture));
  const paperSpread = spread(paper);
  const partSpread = spread(part);
  const allowed = MISMATCH_ALLOWED * part.ink;
  let best: { x: number; y: number; mismatch: number } | null = null;
  const at = (x: number, y: number): number => {
    let misses = 0;
    for (let py = 0; py < part.height; py++)
      for (let px = 0; px < part.width; px++) {
        const i = (y + py) * paper.width + x + px;
        if (part.black[py * part.width + px] && !paperSpread[i] && ++misses > allowed) return Infinity;
        if (paper.black[i] && !partSpread[py * part.width + px] && ++misses > allowed) return Infinity;
      }
    return misses;
  };
  for (const [top, bottom] of bands(paper)) {
    if (bottom - top + 3 < part.height) continue;
    for (let y = Math.max(0, top - 1); y <= Math.min(bottom - part.height + 2, paper.height - part.height); y++)
      for (let x = 0; x + part.width <= paper.width; x++) {
        // the part's first column starts where ink starts on the paper, within a dot
        const starts = [-1, 0, 1].some((d) => {
          const c = x + d;
          if (c < 0 || c >= paper.width) return false;
          let here = false;
          let before = false;
          for (let row = y; row < y + part.height; row++) {
            here ||= paper.black[row * paper.width + c] === 1;
            before ||= c > 0 && paper.black[row * paper.width + c - 1] === 1;
          }
          return here && !before;
        });
        if (!starts) continue;
        const misses = at(x, y);
        if (misses !== Infinity && (!best || misses < best.mismatch * part.ink)) best = { x, y, mismatch: misses / part.ink };
      }
  }
  return best;
}
