// The six slips (cash movement, customer payment, credit note, session close, X report, Z close): what each
// dialog asks to print, and the document made of it.
import { meetsRequirement, REQUIREMENTS, type Actor } from "../domain/permissions";
import type { ZReport } from "../domain/z";
import type { MessageValues } from "../i18n/lookup";
import { dedupe, DocumentWriter, emptyDocument, ownDirection, type DocumentOptions, type Emphasis, type ReceiptDocument } from "./document";

export type SlipKind = "cash_movement" | "customer_payment" | "credit_note" | "session_close" | "x_report" | "z_close";
export type Signature = "cashier" | "customer" | "manager";

/** Money, a given text, a catalogue label, or an instant written in the document's first language. */
export type SlipValue = { cents: number } | { text: string } | { key: string; params?: MessageValues } | { at: string };

export interface SlipRow {
  labelKey: string;
  params?: MessageValues;
  value: SlipValue;
  emphasis?: Emphasis;
}

export interface SlipItem {
  nameFr: string;
  nameAr: string | null;
  detail: string;
  amount: number;
}

/** What a dialog asks to print. */
export interface SlipRequest {
  kind: SlipKind;
  reference: string | null;
  issuedAt: string;
  customerName: string | null;
  items: SlipItem[];
  rows: SlipRow[];
  note: string | null;
  signatures: Signature[];
}

/** The request with what the slip wrapper adds from the register, the store and the signed-in user. */
export interface SlipInput extends SlipRequest {
  company: { legalName: string | null; address: string | null; phone: string | null };
  timeZone: string;
  registerName: string;
  cashierName: string;
  duplicate: boolean;
}

/** A slip request with its drawer wish: the slips that move cash open the drawer. */
export interface Slip {
  request: SlipRequest;
  openDrawer: boolean;
}

function rowValue(w: DocumentWriter, value: SlipValue, timeZone: string): string {
  if ("cents" in value) return w.money(value.cents);
  if ("text" in value) return value.text;
  if ("at" in value) return w.dateTime(value.at, timeZone);
  // each label in its own direction, so that an Arabic one reads right to left inside the value
  return dedupe(w.every(value.key, value.params))
    .map((t) => ownDirection(t.text))
    .join(" / ");
}

export function buildSlip(input: SlipInput, options: DocumentOptions): ReceiptDocument {
  const w = new DocumentWriter(emptyDocument(options));
  if (input.duplicate) w.duplicateMark();
  const { company } = input;
  if (company.legalName) w.text(w.given(company.legalName), "center", "large");
  if (company.address) w.text(w.given(company.address), "center");
  if (company.phone) w.text(w.given(company.phone), "center");

  w.rule();
  w.text(w.every(`ticket.slip.titles.${input.kind}`), "center", "large");
  if (input.reference) w.pair(w.every("ticket.slip.reference"), input.reference, "bold");
  w.text(w.given(w.dateTime(input.issuedAt, input.timeZone)));
  w.text(w.naming("ticket.register", input.registerName));
  w.text(w.naming("ticket.cashier", input.cashierName));
  if (input.customerName) w.text(w.naming("ticket.customer", input.customerName));

  w.rule();
  for (const item of input.items) w.item(w.names(item.nameFr, item.nameAr), item.detail, w.money(item.amount, false));
  if (input.items.length > 0) w.rule();
  for (const row of input.rows) w.pair(w.every(row.labelKey, row.params), rowValue(w, row.value, input.timeZone), row.emphasis ?? "normal");

  if (input.note) {
    w.rule();
    w.text(w.every("ticket.slip.note"), "start", "bold");
    w.text(w.given(input.note));
  }
  for (const signature of input.signatures) {
    w.rule();
    w.text(w.every(`ticket.slip.signatures.${signature}`));
    w.text(w.given(" "));
  }
  if (input.duplicate) w.duplicateMark();
  return w.doc;
}

// ---------------------------------------------------------------- the dialogs' requests

function request(kind: SlipKind, issuedAt: string, fields: Partial<SlipRequest>): SlipRequest {
  return { kind, reference: null, issuedAt, customerName: null, items: [], rows: [], note: null, signatures: [], ...fields };
}

const label = (key: string): SlipValue => ({ key });
const count = (n: number): SlipValue => ({ text: String(n) });

export function cashMovementSlip(m: {
  issuedAt: string;
  direction: "in" | "out";
  kind: string;
  amount: number;
  reason: string;
  approved: boolean;
}): Slip {
  return {
    openDrawer: true,
    request: request("cash_movement", m.issuedAt, {
      rows: [
        { labelKey: "ticket.slip.rows.direction", value: label(`ticket.slip.values.${m.direction}`) },
        { labelKey: "ticket.slip.rows.kind", value: label(`ticket.slip.values.${m.kind}`) },
        { labelKey: "ticket.slip.rows.amount", value: { cents: m.amount }, emphasis: "bold" },
      ],
      note: m.reason,
      signatures: m.approved ? ["cashier", "manager"] : ["cashier"],
    }),
  };
}

export function customerPaymentSlip(p: {
  issuedAt: string;
  customerName: string;
  amount: number;
  method: string;
  balanceAfter: number;
}): Slip {
  return {
    openDrawer: p.method === "cash",
    request: request("customer_payment", p.issuedAt, {
      customerName: p.customerName,
      rows: [
        { labelKey: "ticket.slip.rows.amount", value: { cents: p.amount }, emphasis: "bold" },
        { labelKey: "ticket.slip.rows.method", value: label(`payment_methods.${p.method}`) },
        { labelKey: "ticket.slip.rows.balance_after", value: { cents: p.balanceAfter } },
      ],
      signatures: ["customer", "cashier"],
    }),
  };
}

export function creditNoteSlip(c: {
  issuedAt: string;
  reference: string;
  lines: Array<{ nameFr: string; nameAr: string | null; qty: number; amount: number }>;
  originTicket: string;
  refundTotal: number;
  refundMethod: string;
  reason: string;
}): Slip {
  return {
    openDrawer: c.refundMethod === "cash",
    request: request("credit_note", c.issuedAt, {
      reference: c.reference,
      items: c.lines.map((l) => ({ nameFr: l.nameFr, nameAr: l.nameAr, detail: String(l.qty / 1000), amount: l.amount })),
      rows: [
        { labelKey: "ticket.slip.rows.origin_ticket", value: { text: c.originTicket } },
        { labelKey: "ticket.slip.rows.refund_total", value: { cents: c.refundTotal }, emphasis: "bold" },
        { labelKey: "ticket.slip.rows.refund_method", value: label(`payment_methods.${c.refundMethod}`) },
      ],
      note: c.reason,
      signatures: ["customer", "cashier"],
    }),
  };
}

export function sessionCloseSlip(s: {
  issuedAt: string;
  openingFloat: number;
  declared: number;
  expected: number;
  variance: number;
  blind: boolean;
  salesCount: number;
  itemsCount: number;
  reason: string | null;
}): Slip {
  const rows: SlipRow[] = [
    { labelKey: "ticket.slip.rows.opening_float", value: { cents: s.openingFloat } },
    { labelKey: "ticket.slip.rows.declared", value: { cents: s.declared }, emphasis: "bold" },
  ];
  if (!s.blind)
    rows.push(
      { labelKey: "ticket.slip.rows.expected", value: { cents: s.expected } },
      { labelKey: "ticket.slip.rows.variance", value: { cents: s.variance } },
    );
  rows.push(
    { labelKey: "ticket.slip.rows.sales_count", value: count(s.salesCount) },
    { labelKey: "ticket.slip.rows.items_count", value: count(s.itemsCount) },
  );
  return {
    openDrawer: false,
    request: request("session_close", s.issuedAt, { rows, note: s.reason, signatures: ["cashier", "manager"] }),
  };
}

export function xReportSlip(x: { issuedAt: string; salesCount: number; itemsCount: number }): Slip {
  return {
    openDrawer: false,
    request: request("x_report", x.issuedAt, {
      rows: [
        { labelKey: "ticket.slip.rows.sales_count", value: count(x.salesCount) },
        { labelKey: "ticket.slip.rows.items_count", value: count(x.itemsCount) },
      ],
    }),
  };
}

/** 1900 basis points read "19 %", 950 "9.5 %". */
function plainRate(bp: number): string {
  return `${bp / 100} %`;
}

/** The Z slip at its period end; its money rows only for a user who may see the theoretical cash. */
export function zCloseSlip(z: {
  report: ZReport;
  businessDate: string;
  periodStart: string;
  periodEnd: string;
  actor: Actor;
  storeId: string;
}): Slip {
  const { report } = z;
  const rows: SlipRow[] = [
    { labelKey: "ticket.slip.rows.business_date", value: { text: z.businessDate } },
    { labelKey: "ticket.slip.rows.period_start", value: { at: z.periodStart } },
    { labelKey: "ticket.slip.rows.period_end", value: { at: z.periodEnd } },
    { labelKey: "ticket.slip.rows.tickets_range", value: { text: `${report.firstTicketNumber} → ${report.lastTicketNumber}` } },
    { labelKey: "ticket.slip.rows.sales_count", value: count(report.salesCount) },
  ];
  if (meetsRequirement(z.actor, REQUIREMENTS.zTotals, z.storeId)) {
    rows.push({ labelKey: "ticket.slip.rows.total_ttc", value: { cents: report.totalTtc }, emphasis: "bold" });
    for (const m of report.byPaymentMethod) rows.push({ labelKey: `payment_methods.${m.method}`, value: { cents: m.amount } });
    for (const r of report.byVatRate) {
      const params = { rate: plainRate(r.rateBp) };
      rows.push(
        { labelKey: "ticket.slip.rows.vat_base", params, value: { cents: r.ht } },
        { labelKey: "ticket.slip.rows.vat_tax", params, value: { cents: r.tax } },
      );
    }
    rows.push(
      { labelKey: "ticket.slip.rows.credit_notes", value: { cents: report.creditNotesTtc } },
      { labelKey: "ticket.slip.rows.grand_total", value: { cents: report.grandTotal }, emphasis: "bold" },
    );
  }
  return {
    openDrawer: false,
    request: request("z_close", z.periodEnd, { reference: `Z${report.zNumber}`, rows, signatures: ["manager"] }),
  };
}
