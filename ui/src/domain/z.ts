import { addAmounts, sumAmounts } from "./money";
import { guarded, raise, type Outcome } from "./outcome";

export interface PreviousZ {
  zNumber: number;
  lastTicketNumber: number;
  grandTotal: number;
  periodEnd: string;
}

export interface ZSale {
  ticketNumber: number;
  totalTtc: number;
  grandTotal: number;
  payments: Array<{ method: string; amount: number }>;
  lines: Array<{ rateBp: number; ht: number; tax: number }>;
}

/**
 * What the Z needs of its period's sales, summed where they are kept: their number, the lowest ticket, the highest
 * with its grand total, and the sums by payment method and by VAT rate, in any order. An amount is null when one
 * of its cells is not a safe integer.
 */
export interface ZSalesSums {
  count: number;
  firstTicketNumber: number | null;
  last: { ticketNumber: number; grandTotal: number } | null;
  totalTtc: number | null;
  byPaymentMethod: Array<{ method: string; amount: number | null }>;
  byVatRate: Array<{ rateBp: number; ht: number | null; tax: number | null }>;
}

/** What the Z close reads from the store. */
export interface ZSource {
  previous: PreviousZ | null;
  sales: ZSalesSums;
  creditNotesTtc: number | null;
  firstFactAt: string | null;
  openSessions: number;
}

export interface ZReport {
  zNumber: number;
  firstTicketNumber: number;
  lastTicketNumber: number;
  salesCount: number;
  totalTtc: number;
  byPaymentMethod: Array<{ method: string; amount: number }>;
  byVatRate: Array<{ rateBp: number; ht: number; tax: number }>;
  creditNotesTtc: number;
  grandTotal: number;
}

type PreviousFigures = Pick<PreviousZ, "zNumber" | "lastTicketNumber" | "grandTotal"> | null;

function byText(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

/** The sums of the sales one by one, in ticket order, each step checked. */
function sumSales(sales: readonly ZSale[]): ZSalesSums {
  const sorted = [...sales].sort((a, b) => a.ticketNumber - b.ticketNumber);
  const methods = new Map<string, number>();
  const rates = new Map<number, { rateBp: number; ht: number; tax: number }>();
  for (const sale of sorted) {
    for (const p of sale.payments) methods.set(p.method, addAmounts(methods.get(p.method) ?? 0, p.amount));
    for (const l of sale.lines) {
      const r = rates.get(l.rateBp) ?? { rateBp: l.rateBp, ht: 0, tax: 0 };
      rates.set(l.rateBp, { rateBp: l.rateBp, ht: addAmounts(r.ht, l.ht), tax: addAmounts(r.tax, l.tax) });
    }
  }
  const first = sorted[0];
  const last = sorted[sorted.length - 1];
  return {
    count: sorted.length,
    firstTicketNumber: first ? first.ticketNumber : null,
    last: last ? { ticketNumber: last.ticketNumber, grandTotal: last.grandTotal } : null,
    byPaymentMethod: [...methods].map(([method, amount]) => ({ method, amount })),
    byVatRate: [...rates.values()],
    totalTtc: sumAmounts(sorted.map((s) => s.totalTtc)),
  };
}

/** A summed amount: the cells it came from must all have been safe integers, and so must the sum. */
function periodAmount(sum: number | null): number {
  if (sum === null) raise("AMOUNT_NOT_SAFE_INTEGER");
  if (!Number.isSafeInteger(sum)) raise("AMOUNT_OVERFLOW");
  return sum;
}

function report(previous: PreviousFigures, sales: ZSalesSums, creditNotesTtc: number | null): ZReport {
  const prev = previous ?? { zNumber: 0, lastTicketNumber: 0, grandTotal: 0 };
  const byPaymentMethod = sales.byPaymentMethod
    .map((m) => ({ method: m.method, amount: periodAmount(m.amount) }))
    .sort((a, b) => byText(a.method, b.method));
  const byVatRate = sales.byVatRate
    .map((r) => ({ rateBp: r.rateBp, ht: periodAmount(r.ht), tax: periodAmount(r.tax) }))
    .sort((a, b) => a.rateBp - b.rateBp);
  return {
    zNumber: prev.zNumber + 1,
    firstTicketNumber: sales.firstTicketNumber ?? prev.lastTicketNumber,
    lastTicketNumber: sales.last ? sales.last.ticketNumber : prev.lastTicketNumber,
    salesCount: sales.count,
    totalTtc: periodAmount(sales.totalTtc),
    byPaymentMethod,
    byVatRate,
    creditNotesTtc: periodAmount(creditNotesTtc),
    grandTotal: sales.last ? sales.last.grandTotal : prev.grandTotal,
  };
}

/** The figures of the next Z since `previous`, with the prefix's perpetual grand total. */
export function computeZ(previous: PreviousFigures, sales: readonly ZSale[], creditNotesTtc: readonly number[]): Outcome<ZReport> {
  return guarded(() => report(previous, sumSales(sales), sumAmounts(creditNotesTtc)));
}

/** The same figures from the period's sums, as `zSource` reads them. */
export function computeZFromSums(previous: PreviousFigures, sales: ZSalesSums, creditNotesTtc: number | null): Outcome<ZReport> {
  return guarded(() => report(previous, sales, creditNotesTtc));
}
