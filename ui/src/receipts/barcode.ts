// Barcode and QR pictures for the receipts, as SVG text drawn by bwip-js (its glyphs are paths: no font needed).
// Every module is a whole number of printer dots, drawn without anti-aliasing, inside its quiet zone: a module
// stretched to a fraction of a dot leaves grey seams that the 1-bit threshold turns into white lines.
import { code128, drawingSVG, ean13, qrcode, type RenderOptions } from "bwip-js/browser";

export type BarcodeKind = "ean13" | "code128" | "qrcode";

const RENDERERS = { ean13, code128, qrcode } as const;

const QR_SCALE = 3;
/** bwip-js draws a QR module 2 units wide at scale 1 (a bar module 1 unit); its padding is in those units too. */
const QR_UNITS_PER_MODULE = 2;
const QR_QUIET_MODULES = 4;
const BAR_QUIET_MODULES = 10;

function render(kind: BarcodeKind, options: Omit<RenderOptions, "bcid">): { svg: string; width: number; height: number } {
  const svg = RENDERERS[kind]({ bcid: kind, ...options }, drawingSVG());
  const box = /viewBox="0 0 (\d+(?:\.\d+)?) (\d+(?:\.\d+)?)"/.exec(svg);
  if (!box) throw new Error("rendu du ticket impossible");
  return { svg, width: Number(box[1]), height: Number(box[2]) };
}

/** bwip-js gives only a view box; the size in px keeps the picture at its scale wherever it is placed, and edges
 * drawn without anti-aliasing land on whole dots even where the layout puts the picture between two. */
function sized(svg: string, width: number, height: number): string {
  return svg.replace("<svg ", `<svg width="${width}" height="${height}" shape-rendering="crispEdges" `);
}

/** The code with its human-readable text centred under the bars; the height is in millimetres. */
export function barcodeSvg(kind: BarcodeKind, text: string, scale = 2, heightMm = 10): string {
  const { svg, width, height } = render(kind, { text, scale, height: heightMm, includetext: true, textxalign: "center", paddingwidth: BAR_QUIET_MODULES });
  return sized(svg, width, height);
}

/** As wide as the largest whole number of dots a module allows within `maxDots`, quiet zone included. */
export function qrSvg(payload: string, maxDots: number): string {
  const { svg, width } = render("qrcode", { text: payload, scale: QR_SCALE, padding: QR_QUIET_MODULES * QR_UNITS_PER_MODULE });
  const modules = width / (QR_SCALE * QR_UNITS_PER_MODULE);
  const side = Math.max(1, Math.floor(maxDots / modules)) * modules;
  return sized(svg, side, side);
}

/** EAN-13 check digit of twelve digits: weights 1, 3, 1, 3… from the left. */
export function ean13CheckDigit(twelveDigits: string): number {
  let sum = 0;
  for (let i = 0; i < 12; i++) sum += Number(twelveDigits[i]) * (i % 2 === 0 ? 1 : 3);
  return (10 - (sum % 10)) % 10;
}
