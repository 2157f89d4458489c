import { describe, expect, test } from "vitest";
import { resolvePrice, type PriceRequest, type PriceRow } from "./price";

describe("resolvePrice", () => {
  const today = "2025-06-10T12:00:00Z";
  const yesterday = "2025-06-09T12:00:00Z";
  const tomorrow = "2025-06-11T12:00:00Z";
  const lastYear = "2024-06-10T12:00:00Z";
  const row = (id: string, over: Partial<PriceRow>): PriceRow => ({
    id,
    productId: "p1",
    packagingId: null,
    priceListId: "L",
    customerId: null,
    storeId: "S",
    priceCents: 100,
    effectiveFrom: yesterday,
    ...over,
  });
  const request = (over: Partial<PriceRequest> = {}): PriceRequest => ({
    productId: "p1",
    packaging: null,
    storeId: "S",
    customerId: null,
    customerPriceListId: null,
    defaultPriceListId: "L",
    at: today,
    ...over,
  });

  test.each<[string, PriceRow[], Partial<PriceRequest>, string, number]>([
    [
      "yesterday's row wins today, not tomorrow's",
      [row("y", { priceCents: 400 }), row("t", { priceCents: 500, effectiveFrom: tomorrow })],
      {},
      "y",
      400,
    ],
    [
      "tomorrow's row wins the day after tomorrow",
      [row("y", { priceCents: 400 }), row("t", { priceCents: 500, effectiveFrom: tomorrow })],
      { at: "2025-06-12T12:00:00Z" },
      "t",
      500,
    ],
    [
      "a customer row beats any list row",
      [row("list", { priceCents: 400, effectiveFrom: today }), row("cust", { priceCents: 350, customerId: "C", effectiveFrom: lastYear })],
      { customerId: "C" },
      "cust",
      350,
    ],
    [
      "a store row beats an every-store row even when older",
      [row("all", { storeId: null, priceCents: 300, effectiveFrom: today }), row("store", { priceCents: 320, effectiveFrom: lastYear })],
      {},
      "store",
      320,
    ],
    [
      "another store's row never applies",
      [row("other", { storeId: "S2", priceCents: 1 }), row("all", { storeId: null, priceCents: 300 })],
      {},
      "all",
      300,
    ],
    [
      "the customer's list comes before the default list",
      [row("def", { priceCents: 300 }), row("cl", { priceListId: "CL", priceCents: 280, storeId: null })],
      { customerId: "C", customerPriceListId: "CL" },
      "cl",
      280,
    ],
    ["equal instants: the first row met wins", [row("first", { priceCents: 1 }), row("second", { priceCents: 2 })], {}, "first", 1],
  ])("%s", (_name, rows, over, id, price) => {
    const r = resolvePrice(rows, request(over));
    expect(r.ok && [r.value.sourceRowId, r.value.unitPrice]).toEqual([id, price]);
  });

  test("origin follows the winning row", () => {
    const r = resolvePrice([row("cust", { customerId: "C", priceListId: "L" })], request({ customerId: "C" }));
    expect(r).toEqual({
      ok: true,
      value: { unitPrice: 100, origin: "customer_price", priceListId: "L", sourceRowId: "cust", derivedFromUnit: false },
    });
  });

  test("a packaging of 2,5 units without its own row derives from the unit price; with one, it uses it", () => {
    const unit = row("u", { priceCents: 400 });
    const derived = resolvePrice([unit], request({ packaging: { id: "pk", qty: 2500 } }));
    expect(derived.ok && [derived.value.unitPrice, derived.value.derivedFromUnit]).toEqual([1000, true]);
    const own = resolvePrice([unit, row("pk", { packagingId: "pk", priceCents: 950 })], request({ packaging: { id: "pk", qty: 2500 } }));
    expect(own.ok && [own.value.unitPrice, own.value.derivedFromUnit, own.value.sourceRowId]).toEqual([950, false, "pk"]);
  });

  test("no price", () => {
    expect(resolvePrice([row("u", { productId: "p2" })], request())).toEqual({
      ok: false,
      error: { code: "PRICE_NOT_FOUND", params: { product_id: "p1" } },
    });
    expect(resolvePrice([row("u", {})], request({ defaultPriceListId: "" })).ok).toBe(false);
  });
});
