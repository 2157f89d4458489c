import { describe, expect, test } from "vitest";
import { addChecked, cashVariance, countCash, expectedCash } from "./cash";

describe("cash count and expected cash", () => {
  test.each([
    [{ b1000: 2, c5: 3 }, { ok: true, value: 201_500 }],
    [{}, { ok: true, value: 0 }],
    [{ b5: 1 }, { ok: false, error: { code: "CASH_COUNT_INVALID", params: { key: "b5" } } }],
    [{ c10: -1 }, { ok: false, error: { code: "CASH_COUNT_INVALID", params: { key: "c10" } } }],
    [{ c10: 1.5 }, { ok: false, error: { code: "CASH_COUNT_INVALID", params: { key: "c10" } } }],
    [{ b2000: 2 ** 40 }, { ok: false, error: { code: "AMOUNT_NOT_SAFE_INTEGER", params: { value: 200000 * 2 ** 40 } } }],
  ])("countCash(%j)", (counts, expected) => {
    expect(countCash(counts)).toEqual(expected);
  });

  test("expected cash", () => {
    const r = expectedCash(10_000, [
      { kind: "sale_payment", method: "cash", amount: 7_500 },
      { kind: "sale_payment", method: "card_cib", amount: 5_000 },
      { kind: "refund", method: "cash", amount: 1_000 },
      { kind: "refund", method: "customer_credit", amount: 700 },
      { kind: "movement", direction: "in", amount: 2_000 },
      { kind: "movement", direction: "out", amount: 3_000 },
      { kind: "customer_payment", method: "cash", amount: 4_000 },
      { kind: "customer_payment", method: "cheque", amount: 9_000 },
    ]);
    expect(r).toEqual({
      ok: true,
      value: { openingFloat: 10_000, cashSales: 7_500, cashRefunds: 1_000, cashIn: 2_000, cashOut: 3_000, customerPaymentsCash: 4_000, expected: 19_500 },
    });
    expect(expectedCash(-1, [])).toEqual({ ok: false, error: { code: "CASH_AMOUNT_INVALID", params: { value: -1 } } });
    expect(expectedCash(0, [{ kind: "movement", direction: "out", amount: -5 }])).toEqual({
      ok: false,
      error: { code: "CASH_AMOUNT_INVALID", params: { value: -5 } },
    });
  });

  test("variance and checked addition", () => {
    expect(cashVariance(19_000, 19_500)).toEqual({ ok: true, value: -500 });
    expect(addChecked(Number.MAX_SAFE_INTEGER, 1)).toEqual({ ok: false, error: { code: "AMOUNT_OVERFLOW" } });
  });
});
