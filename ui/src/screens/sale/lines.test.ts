import { describe, expect, it } from "vitest";
import type { ProductCard } from "../../backend/types";
import { addLine, emptyCart, type Cart, type CartLine } from "../../domain/cart";
import { cartContext } from "../../domain/cart-context.fixture";
import type { PriceRow } from "../../domain/price";
import { lineFromCard, lineLabel, mergeOrAddLine, quantityPrefix, withTypedQty } from "./lines";

describe("the quantity typed before a scan", () => {
  it.each([
    ["3x", 3],
    [" 12 X ", 12],
    ["٣×", 3],
    ["9999*", 9999],
    ["10000x", null],
    ["x", null],
    ["3x4", null],
    ["3", null],
    ["-3x", null],
    ["", null],
  ] as const)("%j gives %j", (text, count) => expect(quantityPrefix(text)).toBe(count));
});

const card = (over: Partial<ProductCard> = {}): ProductCard => ({
  productId: "P1",
  packagingId: null,
  sku: "VIS",
  nameFr: "Vis",
  nameAr: "برغي",
  dimensions: null,
  unit: "piece",
  qtyPrecision: 0,
  vatCode: "normal",
  packQty: null,
  packNameFr: null,
  packNameAr: null,
  ...over,
});

const price = (over: Partial<PriceRow> = {}): PriceRow => ({
  id: "R1",
  productId: "P1",
  packagingId: null,
  priceListId: "L1",
  customerId: null,
  storeId: null,
  priceCents: 1500,
  effectiveFrom: "2026-01-01T00:00:00.000Z",
  ...over,
});

const request = (lineId: string, qty = 1000) => ({ lineId, qty, storeId: "S1", defaultPriceListId: "L1", at: "2026-03-01T10:00:00.000Z" });

function lineOf(c: ProductCard, lineId: string, qty = 1000, prices = [price()]): CartLine {
  const built = lineFromCard(c, prices, request(lineId, qty));
  if (!built.ok) throw new Error(built.error.code);
  return built.value.line;
}

function cartWith(...lines: CartLine[]): Cart {
  return lines.reduce((cart, line) => {
    const added = addLine(cart, line);
    if (!added.ok) throw new Error(added.error.code);
    return added.value;
  }, emptyCart("C1"));
}

describe("a line from a product card", () => {
  it("sells a packaging by the piece at its own price, else at the unit's price times its content", () => {
    const box = card({ packagingId: "B100", packQty: 100_000, packNameFr: "Boîte de 100", packNameAr: null });
    const built = lineFromCard(box, [price(), price({ id: "R2", packagingId: "B100", priceCents: 120_000 })], request("L"));
    expect(built.ok && built.value).toEqual({
      line: { id: "L", productId: "P1", packagingId: "B100", unit: "piece", qtyPrecision: 0, qty: 1000, unitPrice: 120_000, vat: { kind: "code", code: "normal" }, priceOrigin: "price_list", discount: null },
      meta: { nameFr: "Vis", nameAr: "برغي", packNameFr: "Boîte de 100", packNameAr: null, priceListId: "L1" },
    });
    expect(lineOf(box, "L2", 1000, [price()]).unitPrice).toBe(150_000);
    expect(lineOf(card({ unit: "kg", qtyPrecision: 3 }), "L3", 3000)).toMatchObject({ unit: "kg", qtyPrecision: 3, qty: 3000 });
    expect(lineFromCard(card(), [], request("L4"))).toEqual({ ok: false, error: { code: "PRICE_NOT_FOUND", params: { product_id: "P1" } } });
    expect(lineLabel(built.ok ? built.value.meta : undefined, "P1", "ar")).toBe("برغي — Boîte de 100");
    expect(lineLabel(undefined, "P1", "fr")).toBe("P1");
  });
});

describe("merging a scan into the last line", () => {
  const vis = card();
  const other = card({ productId: "P2" });

  it("grows the last line for the same article in whole units, without a discount, at the same price", () => {
    const merged = mergeOrAddLine(cartWith(lineOf(vis, "A", 3000)), lineOf(vis, "B"), cartContext());
    expect(merged.ok && [merged.value.lineId, merged.value.merged, merged.value.cart.lines.map((l) => l.qty)]).toEqual(["A", true, [4000]]);
  });

  it.each([
    ["another article in between", cartWith(lineOf(vis, "A"), lineOf(other, "X", 1000, [price({ productId: "P2" })])), lineOf(vis, "B")],
    ["a discounted last line", cartWith({ ...lineOf(vis, "A"), discount: { kind: "rate", bp: 500 } }), lineOf(vis, "B")],
    ["a decimal article", cartWith(lineOf(card({ unit: "m", qtyPrecision: 2 }), "A")), lineOf(card({ unit: "m", qtyPrecision: 2 }), "B")],
    ["another price", cartWith(lineOf(vis, "A")), { ...lineOf(vis, "B"), unitPrice: 1400 }],
    ["another packaging", cartWith(lineOf(vis, "A")), { ...lineOf(vis, "B"), packagingId: "B100" }],
  ] as const)("starts a new line after %s", (_, cart, line) => {
    const added = mergeOrAddLine(cart, line, cartContext());
    expect(added.ok && [added.value.lineId, added.value.merged, added.value.cart.lines.length]).toEqual(["B", false, cart.lines.length + 1]);
  });

  it("refuses what the cart refuses, and what it could no longer total", () => {
    expect(mergeOrAddLine(emptyCart("C1"), { ...lineOf(vis, "A"), qty: 0 }, cartContext())).toMatchObject({ ok: false, error: { code: "QTY_INVALID" } });
    // 9 999 of a line at 1 000 000 000 000 DA: past the safe amounts, whether merged or a line of its own
    const huge = { ...lineOf(vis, "A"), unitPrice: 100_000_000_000_000 };
    for (const cart of [cartWith(huge), cartWith(lineOf(other, "X", 1000, [price({ productId: "P2" })]))])
      expect(mergeOrAddLine(cart, { ...huge, id: "B", qty: 9_999_000 }, cartContext())).toMatchObject({ ok: false, error: { code: "AMOUNT_OVERFLOW" } });
  });
});

describe("the quantity typed for a line", () => {
  const ampoule = lineOf(card({ unit: "piece" }), "A", 1000, [price({ priceCents: 35_000 })]);
  const cable = lineOf(card({ productId: "P2", unit: "m", qtyPrecision: 2 }), "C", 1000, [price({ productId: "P2", priceCents: 9500 })]);
  const cart = cartWith(ampoule, cable);

  it.each([
    ["12", ampoule, { ok: true }],
    ["1,25", cable, { ok: true }],
    ["1,255", cable, { ok: false, error: { code: "QTY_PRECISION_EXCEEDED" } }],
    ["0", ampoule, { ok: false, error: { code: "QTY_INVALID" } }],
    // the line at 350 DA would be 349 999 999 999 650 DA: past the amounts the till can hold
    ["999999999999", ampoule, { ok: false, error: { code: "AMOUNT_OVERFLOW" } }],
    // a line of 9 007 199 254 739 500 centimes fits alone, not beside the other
    ["948126237341", cable, { ok: false, error: { code: "AMOUNT_OVERFLOW" } }],
  ] as const)("%s typed for its line", (typed, line, outcome) => {
    expect(withTypedQty(cart, line, typed, cartContext())).toMatchObject(outcome);
  });
});
