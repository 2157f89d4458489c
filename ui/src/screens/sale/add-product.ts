// An article into the active cart: its card, its price in force, then a new line or more of the last one.
import { errorNotice } from "../../app/language";
import { appStore } from "../../app/store";
import { ids, now, nowIso } from "../../backend/clock";
import type { ProductHit } from "../../backend/types";
import { MILLI } from "../../domain/money";
import { playErrorBeep, playSuccessBeep } from "./beeps";
import { cartsStore } from "./carts";
import { lineFromCard, localName, mergeOrAddLine } from "./lines";

function refuse(key: string, params?: Record<string, unknown>): null {
  playErrorBeep();
  appStore.notify("error", key, params);
  return null;
}

/** Adds `count` units (or packagings) of the hit; answers the id of the line that changed, or null. */
export async function addProduct(hit: ProductHit, count: number): Promise<string | null> {
  const { backend, identity, settings, defaultPriceListId, locale } = appStore.state;
  if (!backend || !identity || !settings) return null;
  try {
    const [card] = await backend.productCards([hit]);
    if (!card) return refuse("pos.sale.not_found", { code: hit.matched_barcode ?? hit.product_id });
    const prices = await backend.salePrices(card.productId);
    const built = lineFromCard(card, prices, {
      lineId: ids.next(),
      qty: count * MILLI,
      storeId: identity.store_id,
      defaultPriceListId: defaultPriceListId ?? "",
      at: nowIso(),
    });
    if (!built.ok) return refuse("pos.sale.no_price", { name: localName(card.nameFr, card.nameAr, locale) });
    const entry = cartsStore.active;
    if (!entry) return null;
    const merged = mergeOrAddLine(entry.cart, built.value.line, settings.cartContext(now()));
    if (!merged.ok) return refuse(`errors.${merged.error.code}`, merged.error.params);
    const { cart, lineId } = merged.value;
    cartsStore.update(entry.id, (e) => ({ ...e, cart, meta: merged.value.merged ? e.meta : { ...e.meta, [lineId]: built.value.meta } }));
    playSuccessBeep();
    return lineId;
  } catch (e) {
    const notice = errorNotice(e);
    return refuse(notice.key, notice.params);
  }
}
