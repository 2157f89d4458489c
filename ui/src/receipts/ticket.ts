// The sale ticket: what the till prints after every sale, and its duplicate for a reprint.
import type { CartTotals, LineTotals } from "../domain/cart";
import { formatRate } from "../domain/format";
import { DocumentWriter, emptyDocument, type DocumentOptions, type ReceiptDocument } from "./document";
import { amountInWords } from "./words";

export const LEGAL_MENTIONS = [
  "legal_name",
  "address",
  "legal_form",
  "capital",
  "rc",
  "nif",
  "nis",
  "ai",
  "rib",
  "payment_method",
  "amount_in_words",
] as const;
export type LegalMention = (typeof LEGAL_MENTIONS)[number];

export const FISCAL_IDS = ["rc", "nif", "nis", "ai", "rib"] as const;
export type FiscalIds = Record<(typeof FISCAL_IDS)[number], string | null>;

export interface CompanyTexts {
  legalName: string | null;
  legalForm: string | null;
  capitalCents: number | null;
  address: string | null;
  phone: string | null;
  fiscalIds: FiscalIds;
}

export interface TicketLine {
  nameFr: string;
  nameAr: string | null;
  qty: number;
  qtyPrecision: number;
  unit: string;
  unitPrice: number;
  totals: LineTotals;
}

export interface SaleTicketInput {
  company: CompanyTexts;
  legalMentions: readonly string[];
  headerLines: readonly string[];
  footerLines: readonly string[];
  ticket: {
    prefix: string;
    number: number;
    issuedAt: string;
    timeZone: string;
    registerName: string;
    cashierName: string;
    customerName: string | null;
    taxRegime: "ifu" | "real";
    duplicate: boolean;
  };
  lines: TicketLine[];
  totals: CartTotals;
  payments: Array<{ method: string; amount: number }>;
  qrPayload: string | null;
}

function header(w: DocumentWriter, input: SaleTicketInput): void {
  const { company } = input;
  const mentions = new Set(input.legalMentions);
  if (mentions.has("legal_name") && company.legalName) {
    const form = mentions.has("legal_form") && company.legalForm ? ` ${company.legalForm}` : "";
    w.text(w.given(company.legalName + form), "center", "large");
  }
  if (mentions.has("capital") && company.capitalCents !== null)
    // Isolated, so that the amount keeps its order inside the Arabic sentence.
    w.text(w.every("ticket.capital", { amount: w.money(company.capitalCents, true, true) }), "center");
  if (mentions.has("address") && company.address) w.text(w.given(company.address), "center");
  if (company.phone) w.text(w.given(company.phone), "center");
  for (const id of FISCAL_IDS) {
    const value = company.fiscalIds[id];
    if (mentions.has(id) && value) w.pair(w.every(`ticket.fiscal.${id}`), value);
  }
  for (const line of input.headerLines) w.text(w.given(line), "center");
  if (input.ticket.taxRegime === "ifu") w.text(w.every("ticket.ifu_mention"), "center");
}

function identification(w: DocumentWriter, input: SaleTicketInput): void {
  const { ticket } = input;
  w.pair(w.every("ticket.number_label"), `${ticket.prefix}${ticket.number}`, "bold");
  w.text(w.given(w.dateTime(ticket.issuedAt, ticket.timeZone)));
  w.text(w.naming("ticket.register", ticket.registerName));
  w.text(w.naming("ticket.cashier", ticket.cashierName));
}

function lines(w: DocumentWriter, input: SaleTicketInput): void {
  for (const line of input.lines) {
    const detail = w.lineDetail(line.qty, line.qtyPrecision, line.unit, line.unitPrice);
    w.item(w.names(line.nameFr, line.nameAr), detail, w.money(line.totals.gross, false));
    if (line.totals.discount > 0) w.pair(w.every("ticket.discount"), `-${w.money(line.totals.discount, false)}`);
  }
}

function totals(w: DocumentWriter, input: SaleTicketInput): void {
  const t = input.totals;
  if (input.ticket.taxRegime === "real") {
    w.pair(w.every("ticket.subtotal_ht"), w.money(t.subtotalHT));
    for (const rate of t.taxByRate) w.pair(w.every("ticket.vat_line", { rate: formatRate(rate.rateBp) }), w.money(rate.tax));
    w.pair(w.every("ticket.total_ttc"), w.money(t.totalTTC), "bold");
  } else {
    w.pair(w.every("ticket.total"), w.money(t.totalTTC), "bold");
  }
  if (t.stampDuty > 0) w.pair(w.every("ticket.stamp_duty"), w.money(t.stampDuty));
  if (t.cashRounding !== 0) w.pair(w.every("ticket.cash_rounding"), w.money(t.cashRounding));
  w.pair(w.every("ticket.amount_due"), w.money(t.amountDue), "large");
}

function settlement(w: DocumentWriter, input: SaleTicketInput): void {
  const mentions = new Set(input.legalMentions);
  const t = input.totals;
  if (mentions.has("payment_method"))
    for (const p of input.payments) w.pair(w.every(`payment_methods.${p.method}`), w.money(p.amount));
  if (t.change > 0) w.pair(w.every("ticket.change"), w.money(t.change), "bold");
  if (t.remaining > 0) w.pair(w.every("ticket.remaining"), w.money(t.remaining), "bold");
  if (mentions.has("amount_in_words"))
    w.text(w.everyWith("ticket.amount_in_words", (lang) => ({ words: amountInWords(t.amountDue, lang) })));
}

export function buildSaleTicket(input: SaleTicketInput, options: DocumentOptions): ReceiptDocument {
  const w = new DocumentWriter(emptyDocument(options));
  if (input.ticket.duplicate) w.duplicateMark();
  header(w, input);
  w.rule();
  identification(w, input);
  w.rule();
  lines(w, input);
  w.rule();
  totals(w, input);
  settlement(w, input);
  w.rule();
  for (const line of input.footerLines) w.text(w.given(line), "center");
  w.text(w.every("ticket.thanks"), "center");
  if (input.qrPayload) w.qr(input.qrPayload);
  if (input.ticket.duplicate) w.duplicateMark();
  return w.doc;
}
