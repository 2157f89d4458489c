// The till's resident memory, of the program (the till with its window, under Xvfb) and of pos-harness, each
// driven by the same command lines: offline, after recording 20 000 sales as the sale screen records them beside
// its figure after 1 000 (goal: within 96 MiB), and after reading every page of the tables of a 1 000 000-sale
// journal beside its figure before the read (goal: at most 256 MiB).
//   cd ui && POS_BUILD_DIR=../build npx vitest run --config vitest.bench.config.ts bench/till-memory.bench.ts
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { it } from "vitest";
import { ids } from "../src/backend/clock";
import { SCHEMA } from "../src/backend/schema";
import { computeCartTotals, emptyCart, type Cart, type CartLine } from "../src/domain/cart";
import { cartContext } from "../src/domain/cart-context.fixture";
import { buildSale } from "../src/domain/sale";
import { Till, enrolFolder, makeFolders } from "../tests/desktop/till";
import { built, sandbox, startFakeServer, startHarness } from "../tests/harness";

const FEW = 1_000;
const MANY = 20_000;
const JOURNAL = 1_000_000;
const SESSION = ids.next();

/** What the benchmark needs of either program: its command lines and its process. */
interface Program {
  call(cmd: string, args?: Record<string, unknown>): Promise<string>;
  pid(): number;
  stop(): Promise<void>;
}

async function harnessProgram(env: NodeJS.ProcessEnv): Promise<Program> {
  const harness = startHarness(env, env.LOCALAPPDATA!);
  await harness.post({ cmd: "app_info", args: {} }); // answered once the set-up is done
  return {
    call: (cmd, args = {}) => harness.post({ cmd, args }),
    pid: () => harness.pid,
    stop: () => harness.stop(),
  };
}

async function tillProgram(env: NodeJS.ProcessEnv): Promise<Program> {
  const till = new Till(env);
  await till.call("app_info"); // answered once the set-up is done
  return { call: (cmd, args = {}) => till.call(cmd, args), pid: () => till.programPid()!, stop: () => till.stop() };
}

function residentMiB(pid: number): number {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(/VmRSS:\s+(\d+)/.exec(status)?.[1]) / 1024;
}

async function answer(program: Program, cmd: string, args: Record<string, unknown> = {}) {
  const reply = JSON.parse(await program.call(cmd, args)) as { ok?: Record<string, unknown>; err?: unknown };
  if (reply.ok === undefined) throw new Error(`${cmd}: ${JSON.stringify(reply.err)}`);
  return reply.ok;
}

/** Sales as the sale screen makes them: five lines, the parked cart saved as each comes, then paid in cash. */
async function recordUpTo(program: Program, sales: number) {
  const prefix = String((await answer(program, "get_identity")).ticket_prefix);
  const last = await answer(program, "query", {
    sql: "SELECT grand_total_cents FROM sales_sales WHERE ticket_prefix = ? ORDER BY ticket_number DESC LIMIT 1",
    params: [prefix],
  });
  let grandTotal = Number((last.rows as number[][])[0]?.[0] ?? 0);
  for (let head = Number((await answer(program, "chain_head")).seq); head < sales; head++) {
    let cart: Cart = emptyCart(ids.next());
    for (let n = 1; n <= 5; n++) {
      const line: CartLine = {
        id: ids.next(), productId: ids.next(), packagingId: null, unit: "piece", qtyPrecision: 0, qty: 1000 * n,
        unitPrice: 12_500, vat: { kind: "code", code: "normal" }, priceOrigin: "price_list", discount: null,
      };
      cart = { ...cart, lines: [...cart.lines, line] };
      const parked = { cart_id: cart.id, slot: "A", cashier_user_id: null, data: cart, updated_at: new Date().toISOString() };
      await answer(program, "save_cart", { cart: parked });
    }
    cart = { ...cart, payments: [{ id: ids.next(), method: "cash", amount: 200_000 }] };
    const totals = computeCartTotals(cart, cartContext());
    if (!totals.ok) throw new Error(totals.error.code);
    const sale = buildSale({
      saleId: ids.next(), cashSessionId: SESSION, ticketPrefix: prefix, ticketNumber: head + 1, taxRegime: "real",
      salespersonUserId: null, cart, totals: totals.value, lineMeta: {}, references: {}, previousGrandTotal: grandTotal,
      creditDueDate: null, approvals: [],
    });
    grandTotal += totals.value.amountDue;
    const draft = {
      event_id: ids.next(), type: sale.type, schema_version: sale.schemaVersion, user_id: null, payload: sale.payload,
      projections: sale.projections, expected_head_seq: head, complete_cart_id: cart.id,
    };
    await answer(program, "record_event", { draft });
  }
}

/**
 * A register enrolled with a fake back office, which then goes away: the till records offline, as for days
 * without a line, and nothing but its own commands touches its database.
 */
async function whileRecording(start: (env: NodeJS.ProcessEnv) => Promise<Program>) {
  const box = sandbox();
  try {
    const server = await startFakeServer(box.dir);
    await enrolFolder(box, server).finally(() => server.stop());
    const program = await start(box.env);
    try {
      await recordUpTo(program, FEW);
      const few = residentMiB(program.pid());
      await recordUpTo(program, MANY);
      return { few, many: residentMiB(program.pid()) };
    } finally {
      await program.stop();
    }
  } finally {
    box.remove();
  }
}

/** Every column of every table read, each table along its own rows rather than an index. */
const WHOLE_TABLES = Object.entries(SCHEMA).map(
  ([table, columns]) =>
    `SELECT count(*), ${Object.keys(columns).map((c) => `total(length("${c}"))`).join(" + ")} FROM "${table}" NOT INDEXED`,
);

async function readingEveryPage(program: Program) {
  try {
    const before = residentMiB(program.pid());
    let rows = 0;
    for (const sql of WHOLE_TABLES) rows += Number(((await answer(program, "query", { sql, params: [] })).rows as number[][])[0]![0]);
    if (rows < JOURNAL * 4) throw new Error(`only ${rows} rows read`);
    return { before, after: residentMiB(program.pid()) };
  } finally {
    await program.stop();
  }
}

it("prints the till's memory after 20 000 sales beside 1 000, and after reading a 1 000 000-sale journal", async () => {
  const harness = await whileRecording(harnessProgram);
  const till = await whileRecording(tillProgram);

  const box = sandbox();
  let harnessRead, tillRead;
  try {
    makeFolders(box.env);
    execFileSync(built("core/sale_reads_fixture"), [String(JOURNAL)], { env: box.env, stdio: "inherit" });
    harnessRead = await readingEveryPage(await harnessProgram(box.env));
    tillRead = await readingEveryPage(await tillProgram(box.env));
  } finally {
    box.remove();
  }

  const m = (mib: number) => `${mib.toFixed(1)} MiB`.padStart(12);
  console.log(`\nresident memory          after ${FEW} sales   after ${MANY} sales   growth (goal +96 MiB)`);
  for (const [name, r] of [["pos-harness", harness], ["till (program)", till]] as const)
    console.log(`  ${name.padEnd(20)}${m(r.few).padStart(18)}${m(r.many).padStart(20)}${m(r.many - r.few).padStart(18)}`);
  console.log(`\nreading every page of ${JOURNAL} sales   before the read   after (goal at most 256 MiB)`);
  for (const [name, r] of [["pos-harness", harnessRead], ["till (program)", tillRead]] as const)
    console.log(`  ${name.padEnd(33)}${m(r.before)}${m(r.after).padStart(18)}`);
});
