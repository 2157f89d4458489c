import { addAmounts, sumAmounts } from "./money";
import { guarded, type Outcome } from "./outcome";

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

/** What the Z close reads from the store. */
export interface ZSource {
  previous: PreviousZ | null;
  sales: ZSale[];
  creditNotesTtc: number[];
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

function byText(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

/** The figures of the next Z since `previous`, with the prefix's perpetual grand total. */
export function computeZ(
  previous: Pick<PreviousZ, "zNumber" | "lastTicketNumber" | "grandTotal"> | null,
  sales: readonly ZSale[],
  creditNotesTtc: readonly number[],
): Outcome<ZReport> {
  return guarded(() => {
    const prev = previous ?? { zNumber: 0, lastTicketNumber: 0, grandTotal: 0 };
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
      zNumber: prev.zNumber + 1,
      firstTicketNumber: first ? first.ticketNumber : prev.lastTicketNumber,
      lastTicketNumber: last ? last.ticketNumber : prev.lastTicketNumber,
      salesCount: sorted.length,
      totalTtc: sumAmounts(sorted.map((s) => s.totalTtc)),
      byPaymentMethod: [...methods].sort(([a], [b]) => byText(a, b)).map(([method, amount]) => ({ method, amount })),
      byVatRate: [...rates.values()].sort((a, b) => a.rateBp - b.rateBp),
      creditNotesTtc: sumAmounts(creditNotesTtc),
      grandTotal: last ? last.grandTotal : prev.grandTotal,
    };
  });
}
