// The reads a sale makes (next ticket number, last grand total, open session) through the desktop back end and the
// till's real `query`, on a journal of 100 000 recorded sales beside the same reads on 100: the two stay alike.
// The whole-table read that the last grand total used to be is timed beside them on the large journal.
//   cd ui && POS_BUILD_DIR=../build npx vitest run --config vitest.bench.config.ts
import { execFileSync } from "node:child_process";
import { it } from "vitest";
import { createDesktopBackend, queryRows } from "../src/backend/desktop";
import type { Backend } from "../src/backend/types";
import { built, sandbox, startHarness } from "../tests/harness";
import { percentile, timings } from "./timing";

const RUNS = 500;

async function time(runs: number, read: () => Promise<unknown>) {
  const ms = await timings(runs, Math.min(50, runs), read);
  return { median: percentile(ms, 50), p99: percentile(ms, 99) };
}

async function measure(sales: number) {
  const box = sandbox();
  execFileSync(built("core/sale_reads_fixture"), [String(sales)], { env: box.env, stdio: "inherit" });
  const harness = startHarness(box.env, box.env.LOCALAPPDATA!);
  harness.install();
  const backend: Backend = createDesktopBackend();
  const identity = (await backend.identity())!;
  const prefix = identity.ticket_prefix;
  const figures = {
    "next ticket number": await time(RUNS, () => backend.nextTicketNumber(prefix)),
    "last grand total": await time(RUNS, () => backend.lastGrandTotal(prefix)),
    "open session": await time(RUNS, () => backend.openCashSession(identity.register_id)),
    "the three, one sale": await time(RUNS, () =>
      Promise.all([backend.nextTicketNumber(prefix), backend.lastGrandTotal(prefix), backend.openCashSession(identity.register_id)]),
    ),
    "whole-table grand total (before)": await time(sales > 1000 ? 3 : RUNS, async () => {
      const rows = await queryRows.rows("sales_sales", { eq: { ticket_prefix: prefix } });
      return rows.reduce((best, r) => Math.max(best, Number(r.ticket_number)), 0);
    }),
  };
  await harness.stop();
  box.remove();
  return figures;
}

it("prints the sale's reads on 100 000 recorded sales beside 100", async () => {
  const small = await measure(100);
  const large = await measure(100_000);
  const f = (ms: number) => `${ms.toFixed(3)} ms`.padStart(12);
  console.log(`\n${"read".padEnd(34)}${"100 sales".padStart(26)}${"100 000 sales".padStart(26)}   ratio of medians`);
  console.log(`${"".padEnd(34)}${"median / p99".padStart(26)}${"median / p99".padStart(26)}`);
  for (const name of Object.keys(small) as Array<keyof typeof small>) {
    const a = small[name];
    const b = large[name];
    console.log(`${name.padEnd(34)}${f(a.median)} / ${f(a.p99)}${f(b.median)} / ${f(b.p99)}   ${(b.median / a.median).toFixed(2)}`);
  }
});
