import { describe, expect, test } from "vitest";
import { computeZ, type ZSale } from "./z";

describe("computeZ", () => {
  const sale = (ticketNumber: number, grandTotal: number, over: Partial<ZSale> = {}): ZSale => ({
    ticketNumber,
    totalTtc: 1000,
    grandTotal,
    payments: [{ method: "cash", amount: 1000 }],
    lines: [{ rateBp: 1900, ht: 840, tax: 160 }],
    ...over,
  });

  test("sales after the previous Z, sorted by ticket", () => {
    const r = computeZ({ zNumber: 4, lastTicketNumber: 10, grandTotal: 50_000 }, [
      sale(13, 53_000, { payments: [{ method: "cash", amount: 600 }, { method: "baridimob", amount: 400 }] }),
      sale(11, 51_000, { lines: [{ rateBp: 900, ht: 917, tax: 83 }] }),
      sale(14, 54_000),
    ], [300, 200]);
    expect(r).toEqual({
      ok: true,
      value: {
        zNumber: 5,
        firstTicketNumber: 11,
        lastTicketNumber: 14,
        salesCount: 3,
        totalTtc: 3000,
        byPaymentMethod: [
          { method: "baridimob", amount: 400 },
          { method: "cash", amount: 2600 },
        ],
        byVatRate: [
          { rateBp: 900, ht: 917, tax: 83 },
          { rateBp: 1900, ht: 1680, tax: 320 },
        ],
        creditNotesTtc: 500,
        grandTotal: 54_000,
      },
    });
  });

  test("no sale: previous last ticket and grand total", () => {
    expect(computeZ({ zNumber: 4, lastTicketNumber: 10, grandTotal: 50_000 }, [], [])).toEqual({
      ok: true,
      value: {
        zNumber: 5,
        firstTicketNumber: 10,
        lastTicketNumber: 10,
        salesCount: 0,
        totalTtc: 0,
        byPaymentMethod: [],
        byVatRate: [],
        creditNotesTtc: 0,
        grandTotal: 50_000,
      },
    });
    const first = computeZ(null, [], []);
    expect(first.ok && [first.value.zNumber, first.value.firstTicketNumber, first.value.lastTicketNumber]).toEqual([1, 0, 0]);
  });
});
