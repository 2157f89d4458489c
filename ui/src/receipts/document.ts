// A receipt as a list of language-aware blocks, independent of paper and printer, and the writer that the
// builders use to make them in the document's languages.
import { formatAmount, formatDateTime, formatQuantity, type Locale, type Translate } from "../domain/format";
import { parseTimestamp } from "../domain/time";
import { translateKey } from "../i18n";
import type { MessageValues } from "../i18n/lookup";

export type PaperWidthMm = 58 | 80;
export type DocumentLanguage = "fr" | "ar" | "bilingual";

export interface LangText {
  lang: Locale;
  text: string;
}

export type Align = "center" | "start";
export type Emphasis = "normal" | "large" | "bold";

export type ReceiptBlock =
  | { type: "text"; texts: LangText[]; align: Align; emphasis: Emphasis }
  | { type: "pair"; labels: LangText[]; value: string; emphasis: Emphasis }
  | { type: "item"; names: LangText[]; detail: string; amount: string }
  | { type: "rule" }
  | { type: "qr"; payload: string };

export interface ReceiptDocument {
  kind: "ticket";
  paperWidthMm: PaperWidthMm;
  dir: "ltr" | "rtl";
  /** The first entry is the document's first language. */
  languages: Locale[];
  blocks: ReceiptBlock[];
}

export interface DocumentOptions {
  language: DocumentLanguage;
  paperWidthMm: PaperWidthMm;
}

export const catalogueWords: Translate = (key, locale) => translateKey(locale, key);

/**
 * A value from outside the catalogue (company data, names, header and footer lines) between a first-strong isolate
 * and its end: it is laid out in its own direction, so "021 00 00 00" or "Karim B." read the same inside Arabic.
 */
export const ownDirection = (text: string): string => `\u2068${text}\u2069`;

export function languagesOf(language: DocumentLanguage): Locale[] {
  return language === "bilingual" ? ["fr", "ar"] : [language];
}

export function emptyDocument(options: DocumentOptions): ReceiptDocument {
  return {
    kind: "ticket",
    paperWidthMm: options.paperWidthMm,
    dir: options.language === "ar" ? "rtl" : "ltr",
    languages: languagesOf(options.language),
    blocks: [],
  };
}

/** Appends blocks to a document; texts are looked up in each of its languages, values in its first. */
export class DocumentWriter {
  readonly first: Locale;

  constructor(readonly doc: ReceiptDocument) {
    this.first = doc.languages[0]!;
  }

  /** One catalogue text per document language, each in its own language, with the same parameters. */
  every(key: string, params?: MessageValues): LangText[] {
    return this.everyWith(key, () => params);
  }

  /** The same with parameters made for each language. */
  everyWith(key: string, params: (lang: Locale) => MessageValues | undefined): LangText[] {
    return this.doc.languages.map((lang) => ({ lang, text: translateKey(lang, key, params(lang)) }));
  }

  /** A given text under the first language (company data, header and footer lines, dates), in its own direction. */
  given(text: string): LangText[] {
    return [{ lang: this.first, text: ownDirection(text) }];
  }

  /** A catalogue text that names a register, a cashier or a customer: the name, from outside, in its own direction. */
  naming(key: string, name: string): LangText[] {
    return this.every(key, { name: ownDirection(name) });
  }

  /** One entry per document language, the Arabic one falling back to the French text, repeats dropped. */
  names(nameFr: string, nameAr: string | null): LangText[] {
    return dedupe(this.doc.languages.map((lang) => ({ lang, text: ownDirection(lang === "ar" ? (nameAr ?? nameFr) : nameFr) })));
  }

  money(cents: number, currency = true, isolate = false): string {
    return formatAmount(cents, this.first, { currency, isolate, translate: catalogueWords });
  }

  /** "3 pce × 45,00" with each number isolated, so that the numbers never read as one in either direction. */
  lineDetail(qty: number, precision: number, unit: string, unitPrice: number): string {
    return `${formatQuantity(qty, precision, unit, this.first, catalogueWords, true)} × ${this.money(unitPrice, false, true)}`;
  }

  dateTime(iso: string, timeZone: string): string {
    return formatDateTime(parseTimestamp(iso), this.first, timeZone);
  }

  text(texts: LangText[], align: Align = "start", emphasis: Emphasis = "normal"): void {
    this.doc.blocks.push({ type: "text", texts, align, emphasis });
  }

  pair(labels: LangText[], value: string, emphasis: Emphasis = "normal"): void {
    this.doc.blocks.push({ type: "pair", labels, value, emphasis });
  }

  item(names: LangText[], detail: string, amount: string): void {
    this.doc.blocks.push({ type: "item", names, detail, amount });
  }

  rule(): void {
    this.doc.blocks.push({ type: "rule" });
  }

  qr(payload: string): void {
    this.doc.blocks.push({ type: "qr", payload });
  }

  duplicateMark(): void {
    this.text(this.every("ticket.duplicate"), "center", "large");
  }
}

export function dedupe(texts: LangText[]): LangText[] {
  return texts.filter((t, i) => texts.findIndex((o) => o.text === t.text) === i);
}

/** The training mark as first and last block, so a practice paper can never pass for a real one. */
export function withTrainingWatermark(doc: ReceiptDocument): ReceiptDocument {
  const writer = new DocumentWriter({ ...doc, blocks: [] });
  const mark: ReceiptBlock = { type: "text", texts: writer.every("pos.training.ticket_watermark"), align: "center", emphasis: "large" };
  return { ...doc, blocks: [mark, ...doc.blocks, mark] };
}
