import { describe, expect, test } from "vitest";
import { allocateChange, buildSale, SaleBuildError, type SaleInput } from "./sale";
import { computeCartTotals, emptyCart, type Cart, type CartTotals } from "./cart";
import { NEUTRAL_STAMP_DUTY } from "./money";
import { UuidV7Generator } from "./ids";

const ids = new UuidV7Generator(() => Date.now(), (n) => crypto.getRandomValues(new Uint8Array(n)));
const newId = () => ids.next();

function cartWith(payments: Cart["payments"], unitPrice = 12_000): Cart {
  return {
    ...emptyCart(newId()),
    lines: [
      {
        id: newId(),
        productId: newId(),
        packagingId: null,
        unit: "piece",
        qtyPrecision: 0,
        qty: 1000,
        unitPrice,
        vat: { kind: "fixed", rate_bp: 1900 },
        priceOrigin: "manual",
        discount: null,
      },
    ],
    payments,
  };
}

function totalsOf(cart: Cart): CartTotals {
  const t = computeCartTotals(cart, {
    taxRegime: "real",
    priceMode: "ttc",
    vatComputation: "per_line",
    vatRates: { normal: 1900, reduced: 900, exempt: 0 },
    stampDuty: NEUTRAL_STAMP_DUTY,
    documentKind: "ticket",
    cashRounding: "none",
  });
  if (!t.ok) throw new Error(t.error.code);
  return t.value;
}

function input(cart: Cart, over: Partial<SaleInput> = {}): SaleInput {
  return {
    saleId: newId(),
    cashSessionId: newId(),
    ticketPrefix: "A1",
    ticketNumber: 1,
    taxRegime: "real",
    salespersonUserId: null,
    cart,
    totals: totalsOf(cart),
    lineMeta: {},
    references: {},
    previousGrandTotal: 0,
    creditDueDate: null,
    approvals: [],
    ...over,
  };
}

function errorOf(fn: () => unknown): [string, string] | undefined {
  try {
    fn();
  } catch (e) {
    if (e instanceof SaleBuildError) return [e.code, e.message];
    throw e;
  }
  return undefined;
}

describe("allocateChange", () => {
  test("two cash payments of 10 000 and 5 000 with change 3 000: the last one gives it", () => {
    const cart = cartWith([
      { id: "p1", method: "cash", amount: 10_000 },
      { id: "p2", method: "card_cib", amount: 1_000 },
      { id: "p3", method: "cash", amount: 5_000 },
    ]);
    expect(allocateChange(cart, 3_000)).toEqual([
      { paymentId: "p1", applied: 10_000, change: 0 },
      { paymentId: "p3", applied: 2_000, change: 3_000 },
    ]);
    expect(allocateChange(cart, 7_000)).toEqual([
      { paymentId: "p1", applied: 8_000, change: 2_000 },
      { paymentId: "p3", applied: 0, change: 5_000 },
    ]);
  });
});

describe("buildSale", () => {
  test("grand totals run on from the previous sale of the prefix", () => {
    const cart = cartWith([{ id: newId(), method: "cash", amount: 15_000 }]);
    const first = buildSale(input(cart));
    expect(first.payload).toMatchObject({ ticket_number: 1, grand_total_cents: 12_000 });
    const second = buildSale(input(cart, { ticketNumber: 2, previousGrandTotal: 12_000 }));
    expect(second.payload.grand_total_cents).toBe(24_000);
    expect(second.projections[0]).toMatchObject({ table: "sales_sales", row: { grand_total_cents: 24_000, line_count: 1 } });
  });

  test("refusals", () => {
    const paid = cartWith([{ id: newId(), method: "cash", amount: 12_000 }]);
    expect(errorOf(() => buildSale(input({ ...paid, lines: [] }, { totals: totalsOf(paid) })))?.[0]).toBe("CART_EMPTY");
    const short = cartWith([{ id: newId(), method: "cash", amount: 11_000 }]);
    expect(errorOf(() => buildSale(input(short)))).toEqual(["PAYMENT_INSUFFICIENT", "PAYMENT_INSUFFICIENT: 1000"]);
    const totals = totalsOf(paid);
    expect(errorOf(() => buildSale(input(paid, { totals: { ...totals, lines: [] } })))?.[1]).toBe(
      `PAYLOAD_INVALID: totaux absents pour ${paid.lines[0]!.id}`,
    );
    expect(errorOf(() => buildSale(input(paid, { totals: { ...totals, amountDue: 12_001 } })))?.[1]).toBe(
      "PAYLOAD_INVALID: paiements 12000 ≠ dû 12001",
    );
    expect(errorOf(() => buildSale(input(paid, { previousGrandTotal: Number.MAX_SAFE_INTEGER })))).toEqual([
      "PAYLOAD_INVALID",
      "PAYLOAD_INVALID: AMOUNT_OVERFLOW",
    ]);
    expect(errorOf(() => buildSale(input(paid, { ticketNumber: 0 })))?.[1]).toMatch(/^PAYLOAD_INVALID: ticket_number /);
  });

  test("the first approval's approver is the sale's approver; the due date only with credit", () => {
    const approver = newId();
    const cart = cartWith([{ id: newId(), method: "cash", amount: 12_000 }]);
    const built = buildSale(
      input(cart, {
        creditDueDate: "2025-07-01",
        approvals: [{ approver_user_id: approver, method: "pin", limit_key: "discount_max_bp", limit_value: 0, requested_value: 500 }],
      }),
    );
    expect(built.payload.credit_due_date).toBeNull();
    expect(built.projections[0]?.row.approved_by).toBe(approver);
  });
});
