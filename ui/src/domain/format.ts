import { quantityToText, splitAmount } from "./money";

export type Locale = "fr" | "ar";
/** Message lookup for the currency and unit words; the shell passes the catalogue's own. */
export type Translate = (key: string, locale: Locale) => string;

const NNBSP = "\u202f";
const NBSP = "\u00a0";

const WORDS: Record<Locale, Record<string, string>> = {
  fr: {
    "ui.amount.currency": "DA",
    "units.piece": "pce",
    "units.m": "m",
    "units.kg": "kg",
    "units.l": "L",
    "units.m2": "m²",
  },
  ar: {
    "ui.amount.currency": "د.ج",
    "units.piece": "قطعة",
    "units.m": "م",
    "units.kg": "كغ",
    "units.l": "ل",
    "units.m2": "م²",
  },
};

export const builtInWords: Translate = (key, locale) => WORDS[locale][key] ?? key;

/** Groups decimal digits by three from the right with a narrow no-break space. */
export function groupDigits(digits: string): string {
  return digits.replace(/\B(?=(\d{3})+$)/g, NNBSP);
}

/** Between U+2066 and U+2069: laid out left to right whatever the text around it. */
const leftToRightIsolate = (text: string) => `\u2066${text}\u2069`;

export interface AmountFormatOptions {
  currency?: boolean;
  isolate?: boolean;
  translate?: Translate;
}

/** 123 456 789 centimes in French: "1 234 567,89 DA" (narrow no-break spaces, no-break space before DA). */
export function formatAmount(centimes: number, locale: Locale, options: AmountFormatOptions = {}): string {
  const { currency = true, isolate = false, translate = builtInWords } = options;
  const p = splitAmount(centimes);
  let text = `${p.negative ? "-" : ""}${groupDigits(p.units)},${p.fraction}`;
  if (currency) text += NBSP + translate("ui.amount.currency", locale);
  return isolate ? leftToRightIsolate(text) : text;
}

/** With `isolate` the number stands in its own left-to-right isolate, as an isolated amount does. */
export function formatQuantity(
  qty: number,
  precision: number,
  unit: string,
  locale: Locale,
  translate: Translate = builtInWords,
  isolate = false,
): string {
  const [integer = "", decimals] = quantityToText(qty, precision).split(".");
  const negative = integer.startsWith("-");
  const grouped = (negative ? "-" : "") + groupDigits(negative ? integer.slice(1) : integer);
  const number = `${grouped}${decimals ? `,${decimals}` : ""}`;
  return `${isolate ? leftToRightIsolate(number) : number}${NBSP}${translate(`units.${unit}`, locale)}`;
}

/** Basis points as a percentage: 1900 -> "19 %", 950 -> "9,5 %", 5 -> "0,05 %". */
export function formatRate(bp: number): string {
  const digits = Math.abs(bp).toString().padStart(3, "0");
  const decimals = digits.slice(-2).replace(/0+$/, "");
  return `${bp < 0 ? "-" : ""}${digits.slice(0, -2)}${decimals ? `,${decimals}` : ""}${NBSP}%`;
}

export const LOCALE_TAGS: Record<Locale, string> = { fr: "fr-DZ", ar: "ar-DZ-u-nu-latn" };

export function formatDateTime(timestamp: number, locale: Locale, timeZone = "Africa/Algiers"): string {
  return new Intl.DateTimeFormat(LOCALE_TAGS[locale], {
    timeZone,
    year: "numeric",
    month: "2-digit",
    day: "2-digit",
    hour: "2-digit",
    minute: "2-digit",
    hourCycle: "h23",
  }).format(timestamp);
}
