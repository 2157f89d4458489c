import { addAmounts, checkAmount, subtractAmounts, sumAmounts } from "./money";
import { fail, guarded, type Outcome } from "./outcome";

export interface Denomination {
  key: string;
  kind: "note" | "coin";
  value: number;
}

/** The drawer's notes and coins, largest first. */
export const DENOMINATIONS: readonly Denomination[] = [
  { key: "b2000", kind: "note", value: 200000 },
  { key: "b1000", kind: "note", value: 100000 },
  { key: "b500", kind: "note", value: 50000 },
  { key: "b200", kind: "note", value: 20000 },
  { key: "c200", kind: "coin", value: 20000 },
  { key: "c100", kind: "coin", value: 10000 },
  { key: "c50", kind: "coin", value: 5000 },
  { key: "c20", kind: "coin", value: 2000 },
  { key: "c10", kind: "coin", value: 1000 },
  { key: "c5", kind: "coin", value: 500 },
];

export type CashCount = Record<string, number>;

export function countCash(counts: CashCount, denominations: readonly Denomination[] = DENOMINATIONS): Outcome<number> {
  const products: number[] = [];
  for (const [key, count] of Object.entries(counts)) {
    const denomination = denominations.find((d) => d.key === key);
    if (!denomination || !Number.isSafeInteger(count) || count < 0) return fail("CASH_COUNT_INVALID", { key });
    products.push(denomination.value * count);
  }
  return guarded(() => sumAmounts(products.map(checkAmount)));
}

export type CashFact =
  | { kind: "sale_payment"; method: string; amount: number }
  | { kind: "refund"; method: string; amount: number }
  | { kind: "movement"; direction: "in" | "out"; amount: number }
  | { kind: "customer_payment"; method: string; amount: number };

export interface CashSummary {
  openingFloat: number;
  cashSales: number;
  cashRefunds: number;
  cashIn: number;
  cashOut: number;
  customerPaymentsCash: number;
  expected: number;
}

/** What the drawer of a session should hold: the float plus the cash kept, minus the cash paid out. */
export function expectedCash(openingFloat: number, facts: readonly CashFact[]): Outcome<CashSummary> {
  for (const value of [openingFloat, ...facts.map((f) => f.amount)])
    if (!Number.isSafeInteger(value) || value < 0) return fail("CASH_AMOUNT_INVALID", { value });
  const total = (pick: (f: CashFact) => boolean) => sumAmounts(facts.filter(pick).map((f) => f.amount));
  const inCash = (f: CashFact) => "method" in f && f.method === "cash";
  return guarded(() => {
    const cashSales = total((f) => f.kind === "sale_payment" && inCash(f));
    const cashRefunds = total((f) => f.kind === "refund" && inCash(f));
    const cashIn = total((f) => f.kind === "movement" && f.direction === "in");
    const cashOut = total((f) => f.kind === "movement" && f.direction === "out");
    const customerPaymentsCash = total((f) => f.kind === "customer_payment" && inCash(f));
    let expected = addAmounts(openingFloat, cashSales);
    expected = subtractAmounts(expected, cashRefunds);
    expected = addAmounts(expected, cashIn);
    expected = subtractAmounts(expected, cashOut);
    expected = addAmounts(expected, customerPaymentsCash);
    return { openingFloat, cashSales, cashRefunds, cashIn, cashOut, customerPaymentsCash, expected };
  });
}

export function cashVariance(declared: number, expected: number): Outcome<number> {
  return guarded(() => subtractAmounts(checkAmount(declared), checkAmount(expected)));
}

export function addChecked(a: number, b: number): Outcome<number> {
  return guarded(() => addAmounts(checkAmount(a), checkAmount(b)));
}
