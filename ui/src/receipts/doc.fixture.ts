// Blocks as one line of text each, so document tests read like the paper (the no-break spaces of amounts shown as
// plain blanks and the marks that isolate values left out; their exact forms are the formatting's tests).
import type { ReceiptBlock, ReceiptDocument } from "./document";

const blanks = (text: string) => text.replace(/[\u00a0\u202f]/g, " ").replace(/[\u2066-\u2069]/g, "");
const texts = (ts: Array<{ lang: string; text: string }>) => ts.map((t) => `${t.lang}:${blanks(t.text)}`).join(" | ");

export function paperLine(b: ReceiptBlock): string {
  switch (b.type) {
    case "rule":
      return "----";
    case "qr":
      return `[qr ${b.payload}]`;
    case "text":
      return `${b.align} ${b.emphasis}: ${texts(b.texts)}`;
    case "pair":
      return `${b.emphasis}: ${texts(b.labels)} = ${blanks(b.value)}`;
    case "item":
      return `item: ${texts(b.names)} = ${blanks(b.detail)} = ${blanks(b.amount)}`;
  }
}

export const paper = (doc: ReceiptDocument) => doc.blocks.map(paperLine);
