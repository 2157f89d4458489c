// A line taken out of the cart: the void is recorded first, and only then does the line leave the cart.
import { notifyError } from "../../app/notices";
import { appStore } from "../../app/store";
import { ids } from "../../backend/clock";
import { recordFactByUserOrNobody } from "../../backend/journal";
import { removeLine } from "../../domain/cart";
import { buildLineVoid } from "../../domain/facts";
import { cartsStore } from "./carts";

/** Answers whether the line left the cart; the cart is taken as it stands once the void is recorded. */
export async function recordLineVoid(lineId: string): Promise<boolean> {
  const { backend, identity, user, cashSession } = appStore.state;
  const entry = cartsStore.active;
  if (!backend || !identity || !entry || !removeLine(entry.cart, lineId).ok) return false;
  const voidId = ids.next();
  try {
    await recordFactByUserOrNobody(backend, user?.id ?? null, () =>
      buildLineVoid({ voidId, cart: entry.cart, lineId, cashSessionId: cashSession?.id ?? null }),
    );
  } catch (e) {
    notifyError(e);
    return false;
  }
  cartsStore.update(entry.id, (current) => {
    const removed = removeLine(current.cart, lineId);
    if (!removed.ok) return current;
    const { [lineId]: _, ...meta } = current.meta;
    return { ...current, cart: removed.value, meta };
  });
  return true;
}
