// How a product becomes a cart line: the quantity typed before a scan, the price in force, and the merge of a
// repeated scan into the last line.
import type { LineMeta } from "../../app/sale";
import type { ProductCard } from "../../backend/types";
import { addLine, computeCartTotals, setLineQty, type Cart, type CartContext, type CartLine, type Unit, type VatCode } from "../../domain/cart";
import type { Locale } from "../../domain/format";
import { foldArabicDigits, parseQuantity } from "../../domain/money";
import { ok, type Outcome } from "../../domain/outcome";
import { resolvePrice, type PriceRow } from "../../domain/price";

const QTY_PREFIX = /^(\d{1,4})\s*[xX×*]$/;

/** The count of "3x" typed before a scan, or null when the text is anything else. */
export function quantityPrefix(text: string): number | null {
  const m = QTY_PREFIX.exec(foldArabicDigits(text).trim());
  return m ? Number(m[1]) : null;
}

/** A name in the current language; the French one stands in for a missing Arabic one. */
export const localName = (nameFr: string, nameAr: string | null, locale: Locale): string =>
  locale === "ar" && nameAr ? nameAr : nameFr;

/** The line's label on the screen: its name, and its packaging's after " — ". */
export function lineLabel(meta: LineMeta | undefined, productId: string, locale: Locale): string {
  if (!meta) return productId;
  const name = localName(meta.nameFr, meta.nameAr, locale);
  return meta.packNameFr ? `${name} — ${localName(meta.packNameFr, meta.packNameAr, locale)}` : name;
}

export interface LineRequest {
  lineId: string;
  qty: number;
  storeId: string;
  defaultPriceListId: string;
  at: string;
}

/** The line for `qty` of a product card (units, or packagings when the card is one), priced at `at`. */
export function lineFromCard(card: ProductCard, prices: readonly PriceRow[], request: LineRequest): Outcome<{ line: CartLine; meta: LineMeta }> {
  const packaging = card.packagingId !== null && card.packQty !== null ? { id: card.packagingId, qty: card.packQty } : null;
  const price = resolvePrice(prices, {
    productId: card.productId,
    packaging,
    storeId: request.storeId,
    customerId: null,
    customerPriceListId: null,
    defaultPriceListId: request.defaultPriceListId,
    at: request.at,
  });
  if (!price.ok) return price;
  return ok({
    line: {
      id: request.lineId,
      productId: card.productId,
      packagingId: packaging?.id ?? null,
      unit: packaging ? "piece" : (card.unit as Unit),
      qtyPrecision: packaging ? 0 : card.qtyPrecision,
      qty: request.qty,
      unitPrice: price.value.unitPrice,
      vat: { kind: "code", code: card.vatCode as VatCode },
      priceOrigin: price.value.origin,
      discount: null,
    },
    meta: {
      nameFr: card.nameFr,
      nameAr: card.nameAr,
      packNameFr: packaging ? card.packNameFr : null,
      packNameAr: packaging ? card.packNameAr : null,
      priceListId: price.value.priceListId,
    },
  });
}

/** A cart change the till can still total; one whose amounts it cannot compute is refused, and the cart stays as it was. */
function totalled(changed: Outcome<Cart>, context: CartContext): Outcome<Cart> {
  if (!changed.ok) return changed;
  const totals = computeCartTotals(changed.value, context);
  return totals.ok ? changed : totals;
}

/** The cart with the quantity typed for one of its lines, in the line's unit and precision. */
export function withTypedQty(cart: Cart, line: CartLine, typed: string, context: CartContext): Outcome<Cart> {
  const qty = parseQuantity(typed, line.qtyPrecision);
  return qty.ok ? totalled(setLineQty(cart, line.id, qty.value), context) : qty;
}

/**
 * A scan of what the last line already holds adds to it, for whole units without a discount at the same price;
 * anything else is a new line. `lineId` names the line that changed.
 */
export function mergeOrAddLine(cart: Cart, line: CartLine, context: CartContext): Outcome<{ cart: Cart; lineId: string; merged: boolean }> {
  const last = cart.lines[cart.lines.length - 1];
  const same =
    last !== undefined &&
    last.productId === line.productId &&
    last.packagingId === line.packagingId &&
    last.unitPrice === line.unitPrice &&
    last.discount === null &&
    last.qtyPrecision === 0;
  const changed = totalled(same ? setLineQty(cart, last.id, last.qty + line.qty) : addLine(cart, line), context);
  return changed.ok ? ok({ cart: changed.value, lineId: same ? last.id : line.id, merged: same }) : changed;
}
