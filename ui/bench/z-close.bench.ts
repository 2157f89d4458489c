// The Z of a period of 1 000, 10 000 and 100 000 sales since the last Z (the Z source read and its report made),
// through the desktop back end and the till's real `query`, beside one aggregate SQL statement over the same rows:
// each size against the one before (linear: within 12×), and the largest against its 2 s goal.
//   cd ui && POS_BUILD_DIR=../build npx vitest run --config vitest.bench.config.ts bench/z-close.bench.ts
import { execFileSync } from "node:child_process";
import { it } from "vitest";
import { createDesktopBackend } from "../src/backend/desktop";
import { unwrap } from "../src/backend/errors";
import { computeZFromSums } from "../src/domain/z";
import { commands } from "../src/shared/shell/bindings";
import { built, sandbox, startHarness } from "../tests/harness";
import { percentile, timings } from "./timing";

const SIZES = [1_000, 10_000, 100_000];
const RUNS = 15;

// What the Z sums, in one statement: the period's sales joined to their payments and lines.
const AGGREGATE =
  "SELECT count(*), sum(s.total_ttc_cents), sum(p.amount_cents), sum(l.total_ht_cents), sum(l.tax_cents) " +
  "FROM sales_sales s JOIN sales_payments p ON p.tenant_id = s.tenant_id AND p.sale_id = s.id " +
  "JOIN sales_sale_lines l ON l.tenant_id = s.tenant_id AND l.sale_id = s.id WHERE s.ticket_prefix = ? AND s.ticket_number > 0";

const median = async (read: () => Promise<unknown>) => percentile(await timings(RUNS, 1, read), 50);

async function measure(sales: number) {
  const box = sandbox();
  execFileSync(built("core/sale_reads_fixture"), [String(sales)], { env: box.env, stdio: "inherit" });
  const harness = startHarness(box.env, box.env.LOCALAPPDATA!);
  harness.install();
  try {
    const backend = createDesktopBackend();
    const prefix = (await backend.identity())!.ticket_prefix;
    const z = await median(async () => {
      const source = await backend.zSource(prefix);
      const report = computeZFromSums(source.previous, source.sales, source.creditNotesTtc);
      if (!report.ok || report.value.salesCount !== sales) throw new Error(`the Z counts ${JSON.stringify(report)}`);
    });
    const sql = await median(() => unwrap(commands.query(AGGREGATE, [prefix])));
    return { sales, z, sql };
  } finally {
    await harness.stop();
    box.remove();
  }
}

it("prints the Z of 1 000, 10 000 and 100 000 sales beside one aggregate statement", async () => {
  const rows: Array<Awaited<ReturnType<typeof measure>>> = [];
  for (const sales of SIZES) rows.push(await measure(sales));
  const f = (ms: number) => `${ms.toFixed(1)} ms`.padStart(11);
  console.log(`\nZ since the last Z (median of ${RUNS})   zSource + report   one aggregate SQL   Z / SQL   step (Z)   step (SQL)`);
  rows.forEach((r, i) => {
    const before = rows[i - 1];
    const step = (now: number, then?: number) => (then === undefined ? "" : `${(now / then).toFixed(2)}×`).padStart(10);
    console.log(
      `  ${r.sales.toLocaleString("fr-FR").padEnd(34)}${f(r.z)}${f(r.sql).padStart(20)}${(r.z / r.sql).toFixed(2).padStart(10)}` +
        `${step(r.z, before?.z)}${step(r.sql, before?.sql)}`,
    );
  });
  const largest = rows[rows.length - 1]!;
  const linear = rows.every((r, i) => i === 0 || r.z / rows[i - 1]!.z <= 12);
  console.log(`  each step within 12×: ${linear ? "yes" : "NO"}; ${largest.sales} sales within 2 s: ${largest.z <= 2000 ? "yes" : "NO"}`);
});
