// A receipt document as a small HTML page at the printer's exact width in dots.
import type { LangText, PaperWidthMm, ReceiptBlock, ReceiptDocument } from "./document";
import { qrSvg } from "./barcode";

export const PAPER_DOTS: Readonly<Record<PaperWidthMm, number>> = { 58: 384, 80: 576 };
const BASE_FONT_PX: Readonly<Record<PaperWidthMm, number>> = { 58: 18, 80: 22 };

const ENTITIES: Readonly<Record<string, string>> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" };

/** Catalogue texts, product names and settings come from the server: they are text, never markup. */
export function escapeHtml(text: string): string {
  return text.replace(/[&<>"]/g, (c) => ENTITIES[c]!);
}

function style(paper: PaperWidthMm, fontSheet: string): string {
  const dots = PAPER_DOTS[paper];
  const base = BASE_FONT_PX[paper];
  return `${fontSheet}
*{box-sizing:border-box;margin:0;padding:0}
body{inline-size:${dots}px;background:#fff;color:#000;font-family:Inter,"IBM Plex Sans Arabic",sans-serif;font-size:${base}px;line-height:1.3;font-variant-numeric:tabular-nums;padding-block:8px}
.text{padding-block:2px}
.text>span{display:block}
.center{text-align:center}
.start{text-align:start}
.end{text-align:end}
.bold{font-weight:700}
.large{font-weight:700;font-size:${base + 8}px}
.pair{display:flex;justify-content:space-between;align-items:flex-start;gap:8px;padding-block:1px}
.item{padding-block:3px}
.item .line{display:flex;justify-content:space-between;gap:8px;padding-inline-start:12px}
.value{white-space:nowrap}
hr{border:0;border-top:2px dashed #000;margin-block:6px}
.qr{text-align:center;padding-block:8px}`;
}

function span(t: LangText): string {
  return `<span lang="${t.lang}" dir="${t.lang === "ar" ? "rtl" : "ltr"}">${escapeHtml(t.text)}</span>`;
}

const lines = (texts: LangText[]) => texts.map(span).join("<br>");
const isolated = (dir: "ltr" | "rtl", text: string, cls = "") => `<bdi dir="${dir}"${cls ? ` class="${cls}"` : ""}>${escapeHtml(text)}</bdi>`;
const ltr = (text: string, cls = "") => isolated("ltr", text, cls);
const withEmphasis = (cls: string, emphasis: string) => (emphasis === "normal" ? cls : `${cls} ${emphasis}`);

/** The QR picture's widest: half the paper, at most 240 dots. */
export const qrWidthDots = (paper: PaperWidthMm): number => Math.min(PAPER_DOTS[paper] / 2, 240);

function block(b: ReceiptBlock, doc: ReceiptDocument): string {
  switch (b.type) {
    case "rule":
      return "<hr>";
    case "qr":
      return `<div class="qr">${qrSvg(b.payload, qrWidthDots(doc.paperWidthMm))}</div>`;
    case "text":
      return `<div class="${withEmphasis(`text ${b.align}`, b.emphasis)}">${b.texts.map(span).join("")}</div>`;
    case "pair":
      return `<div class="${withEmphasis("pair", b.emphasis)}"><div class="labels">${lines(b.labels)}</div>${ltr(b.value, "value")}</div>`;
    case "item":
      // the detail reads in the document's direction: an Arabic reader meets the quantity, the unit, then the price
      return `<div class="item"><div class="names">${lines(b.names)}</div><div class="line">${isolated(doc.dir, b.detail)}${ltr(b.amount, "value")}</div></div>`;
  }
}

/** `extraHtml` (already markup: barcodes of the test ticket) goes just before the end of the body. */
export function renderReceiptHtml(doc: ReceiptDocument, fontSheet: string, extraHtml = ""): string {
  return (
    `<!DOCTYPE html><html lang="${doc.languages[0]}" dir="${doc.dir}"><head><meta charset="utf-8">` +
    `<style>${style(doc.paperWidthMm, fontSheet)}</style></head>` +
    `<body>${doc.blocks.map((b) => block(b, doc)).join("")}${extraHtml}</body></html>`
  );
}
