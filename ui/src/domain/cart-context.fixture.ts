// The cart context most tests start from: real regime, prices with VAT, per-document VAT, tickets, rounding to 5.
import type { CartContext } from "./cart";
import { NEUTRAL_STAMP_DUTY } from "./money";

export const cartContext = (over: Partial<CartContext> = {}): CartContext => ({
  taxRegime: "real",
  priceMode: "ttc",
  vatComputation: "per_document",
  vatRates: { normal: 1900, reduced: 900, exempt: 0 },
  stampDuty: NEUTRAL_STAMP_DUTY,
  documentKind: "ticket",
  cashRounding: "5",
  ...over,
});
