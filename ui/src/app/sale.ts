// Recording a paid cart as one sale event: ticket number and grand total read from the store at each attempt of
// the append loop, so two writes can never give the same number.
import { ids, now } from "../backend/clock";
import { PosError } from "../backend/errors";
import { checkoutTotals, type Cart, type CartTotals } from "../domain/cart";
import type { ApprovalRecord } from "../domain/events";
import type { Row } from "../domain/facts";
import { buildSale, SaleBuildError } from "../domain/sale";
import { recordFactBySignedInUser } from "./facts";
import { appStore } from "./store";

/** Display data of a cart line, kept beside the cart. */
export interface LineMeta {
  nameFr: string;
  nameAr: string | null;
  packNameFr: string | null;
  packNameAr: string | null;
  priceListId: string | null;
}

/** One cart of the carts store, as it is parked. */
export interface ParkedCart {
  id: string;
  slot: string;
  cart: Cart;
  meta: Record<string, LineMeta>;
}

export interface SaleResult {
  ticket: string;
  change: number;
  payload: Row;
  cart: Cart;
  totals: CartTotals;
}

export interface SaleOptions {
  creditDueDate?: string | null;
  approvals?: ApprovalRecord[];
}

export async function commitSale(
  parked: Pick<ParkedCart, "id" | "meta">,
  cart: Cart,
  references: Record<string, string | undefined> = {},
  options: SaleOptions = {},
): Promise<SaleResult> {
  const { backend, identity, settings, cashSession, user } = appStore.state;
  if (!backend || !identity || !settings || !cashSession || !user) throw new PosError("REGISTER_NOT_ENROLLED");
  const context = settings.cartContext(now());
  const computed = checkoutTotals(cart, context);
  if (!computed.ok) throw new PosError(computed.error.code, JSON.stringify(computed.error.params ?? {}), computed.error.params);
  const totals = computed.value;
  const saleId = ids.next();
  const prefix = identity.ticket_prefix;

  let ticketNumber = 0;
  try {
    const { fact } = await recordFactBySignedInUser(async () => {
      ticketNumber = await backend.nextTicketNumber(prefix);
      const previousGrandTotal = await backend.lastGrandTotal(prefix);
      return buildSale({
        saleId,
        cashSessionId: cashSession.id,
        ticketPrefix: prefix,
        ticketNumber,
        taxRegime: context.taxRegime,
        salespersonUserId: user.id,
        cart,
        totals,
        lineMeta: parked.meta,
        references,
        previousGrandTotal,
        creditDueDate: options.creditDueDate ?? null,
        approvals: options.approvals ?? [],
      });
    }, parked.id);
    return { ticket: `${prefix}${ticketNumber}`, change: totals.change, payload: fact.payload, cart, totals };
  } catch (e) {
    if (e instanceof SaleBuildError) throw new PosError(e.code, e.message);
    throw e;
  }
}
