import { lineAmount } from "./money";
import { fail, guarded, type Outcome } from "./outcome";
import { parseTimestamp } from "./time";

/** One row of the replicated sale prices. */
export interface PriceRow {
  id: string;
  productId: string;
  packagingId: string | null;
  priceListId: string;
  customerId: string | null;
  storeId: string | null;
  priceCents: number;
  effectiveFrom: string;
}

export interface PriceRequest {
  productId: string;
  packaging: { id: string; qty: number } | null;
  storeId: string;
  customerId: string | null;
  customerPriceListId: string | null;
  defaultPriceListId: string | null;
  at: string;
}

export interface ResolvedPrice {
  unitPrice: number;
  origin: "price_list" | "customer_price";
  priceListId: string;
  sourceRowId: string;
  derivedFromUnit: boolean;
}

function instantOf(text: string): number | null {
  const r = guarded(() => parseTimestamp(text));
  return r.ok ? r.value : null;
}

function winningRow(rows: readonly PriceRow[], request: PriceRequest, packagingId: string | null): PriceRow | null {
  const at = parseTimestamp(request.at);
  const candidates = rows
    .map((row) => ({ row, from: instantOf(row.effectiveFrom) }))
    .filter(
      (c): c is { row: PriceRow; from: number } =>
        c.row.productId === request.productId && c.row.packagingId === packagingId && c.from !== null && c.from <= at,
    );
  const tiers: Array<(r: PriceRow) => boolean> = [];
  if (request.customerId !== null) tiers.push((r) => r.customerId === request.customerId);
  for (const list of [request.customerPriceListId, request.defaultPriceListId]) {
    if (list === null) continue;
    tiers.push((r) => r.customerId === null && r.priceListId === list && r.storeId === request.storeId);
    tiers.push((r) => r.customerId === null && r.priceListId === list && r.storeId === null);
  }
  for (const inTier of tiers) {
    let best: { row: PriceRow; from: number } | null = null;
    for (const c of candidates) if (inTier(c.row) && (best === null || c.from > best.from)) best = c;
    if (best) return best.row;
  }
  return null;
}

/** The unit price in force for an article (or one of its packagings) at an instant. */
export function resolvePrice(rows: readonly PriceRow[], request: PriceRequest): Outcome<ResolvedPrice> {
  const found = guarded(() => {
    const own = request.packaging ? winningRow(rows, request, request.packaging.id) : null;
    return { own, row: own ?? winningRow(rows, request, null) };
  });
  if (!found.ok) return found;
  const { own, row } = found.value;
  if (!row) return fail("PRICE_NOT_FOUND", { product_id: request.productId });
  const derived = request.packaging !== null && own === null;
  return guarded(() => ({
    unitPrice: derived && request.packaging ? lineAmount(row.priceCents, request.packaging.qty, "half_up") : row.priceCents,
    origin: row.customerId === null ? "price_list" : "customer_price",
    priceListId: row.priceListId,
    sourceRowId: row.id,
    derivedFromUnit: derived,
  }));
}
