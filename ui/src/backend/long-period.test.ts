// A Z whose period holds more sales than one answer of the till's `query` may carry (100 000 rows, 32 MiB), read
// through the desktop back end on the real till and checked against the database's own sums of the same rows.
import { execFileSync } from "node:child_process";
import { afterAll, beforeAll, expect, it } from "vitest";
import { built, sandbox, startHarness, type Harness } from "../../tests/harness";
import { computeZFromSums } from "../domain/z";
import { commands, type JsonValue } from "../shared/shell/bindings";
import { createDesktopBackend } from "./desktop";
import { unwrap } from "./errors";

const SALES = 200_000;

const box = sandbox();
let harness: Harness;

beforeAll(() => {
  execFileSync(built("core/sale_reads_fixture"), [String(SALES)], { env: box.env });
  harness = startHarness(box.env, box.env.LOCALAPPDATA!);
  harness.install();
}, 120_000);
afterAll(async () => {
  await harness.stop();
  globalThis.webkit = undefined;
  box.remove();
});

const rows = async (sql: string, params: JsonValue[]) => (await unwrap(commands.query(sql, params))).rows;
const firstRow = async (sql: string, params: JsonValue[]) => (await rows(sql, params))[0] as number[];

it("answers the Z of 200 000 sales with the report of the database's sums", async () => {
  const backend = createDesktopBackend();
  const prefix = (await backend.identity())!.ticket_prefix;
  const source = await backend.zSource(prefix);

  const [count, first, last, total] = await firstRow(
    "SELECT count(*), min(ticket_number), max(ticket_number), sum(total_ttc_cents) FROM sales_sales WHERE ticket_prefix = ?",
    [prefix],
  );
  const [grandTotal] = await firstRow(
    "SELECT grand_total_cents FROM sales_sales WHERE ticket_prefix = ? ORDER BY ticket_number DESC LIMIT 1",
    [prefix],
  );
  const ofSales = "JOIN sales_sales s ON s.tenant_id = c.tenant_id AND s.id = c.sale_id WHERE s.ticket_prefix = ?";
  const byMethod = await rows(`SELECT c.method, sum(c.amount_cents) FROM sales_payments c ${ofSales} GROUP BY 1 ORDER BY 1`, [prefix]);
  const byRate = await rows(
    `SELECT c.vat_rate_bp, sum(c.total_ht_cents), sum(c.tax_cents) FROM sales_sale_lines c ${ofSales} GROUP BY 1 ORDER BY 1`,
    [prefix],
  );
  expect(count).toBe(SALES);
  expect(computeZFromSums(source.previous, source.sales, source.creditNotesTtc)).toEqual({
    ok: true,
    value: {
      zNumber: 1,
      firstTicketNumber: first,
      lastTicketNumber: last,
      salesCount: count,
      totalTtc: total,
      byPaymentMethod: byMethod.map(([method, amount]) => ({ method, amount })),
      byVatRate: byRate.map(([rateBp, ht, tax]) => ({ rateBp, ht, tax })),
      creditNotesTtc: 0,
      grandTotal,
    },
  });
  expect(byMethod.length * byRate.length).toBe(4);
}, 60_000);
