// The register's devices and health in the real till, on an X server with two monitors: the customer's window on
// the second one, and the diagnostics page with the support report.
import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { sandbox, startFakeServer, type FakeServer } from "../harness";
import { enrolFolder, makeFolders, pinHash, Till } from "./till";

const CASHIER = "Caissière Nadia";
const SCREW = "6130000000015";

const stamp = { row_version: 1, created_at: "2026-01-05T08:00:00.000Z", updated_at: "2026-01-05T08:00:00.000Z", deleted_at: null };
const id = (n: number) => `01900000-0000-7000-8000-0000000a${String(n).padStart(4, "0")}`;

/** What the back office sends the till on its first pull: the cashier (the account's owner) and one product. */
const firstPull = () => ({
  changes: {
    iam_users: [
      {
        tenant_id: "$tenant",
        id: id(1),
        display_name: CASHIER,
        pin_hash: pinHash("2468"),
        pin_updated_at: null,
        is_owner: 1,
        locale: "fr",
        status: "active",
        allowed_hours: null,
        avatar_color: null,
        ...stamp,
      },
    ],
    catalog_products: [
      {
        tenant_id: "$tenant",
        id: id(2),
        sku: "VIS-4x40",
        name_fr: "Vis à bois 4×40",
        name_ar: "برغي خشب 4×40",
        dimensions: null,
        search_text: "vis a bois 4x40",
        sale_unit: "piece",
        qty_precision: 0,
        vat_rate_code: "normal",
        is_active: 1,
        ...stamp,
      },
    ],
    catalog_barcodes: [
      { tenant_id: "$tenant", id: id(3), product_id: id(2), packaging_id: null, code: SCREW, symbology: "ean13", is_internal: 0, ...stamp },
    ],
    pricing_price_lists: [
      { tenant_id: "$tenant", id: id(4), code: "PUBLIC", name_fr: "Prix public", name_ar: "السعر العام", is_default: 1, sort_order: 1, ...stamp },
    ],
    pricing_sale_prices: [
      {
        tenant_id: "$tenant",
        id: id(5),
        product_id: id(2),
        packaging_id: null,
        price_list_id: id(4),
        customer_id: null,
        store_id: null,
        price_cents: 1500,
        effective_from: "2026-01-01T00:00:00.000Z",
        origin: "manual",
        bulk_operation_id: null,
        created_by: null,
        row_version: 1,
        created_at: stamp.created_at,
      },
    ],
  },
  cursor: "c1",
  has_more: false,
});

/** A call through the page's own command channel, as the back end's bindings make it. */
const call = (cmd: string, args: Record<string, unknown> = {}) =>
  `const reply = JSON.parse(await window.webkit.messageHandlers.pos.postMessage(${JSON.stringify({ cmd, args })}));
   if (!("ok" in reply)) throw new Error(JSON.stringify(reply.err));
   return reply.ok;`;

const clickButton = (name: string) =>
  `const b = [...document.querySelectorAll("button")].find((b) => b.textContent === ${JSON.stringify(name)});
   if (!b || b.disabled) return false;
   b.click();
   return true;`;

const textOf = (selector: string) => `return document.querySelector(${JSON.stringify(selector)})?.textContent ?? null;`;

const NBSP = "\u00a0";

describe("the till's devices and health on two monitors", () => {
  const box = sandbox();
  let server: FakeServer;
  let till: Till;

  beforeAll(async () => {
    makeFolders(box.env);
    server = await startFakeServer(box.dir);
    await server.control({ op: "pull_pages", pages: { "0": firstPull() } });
    await enrolFolder(box, server);
    till = new Till({ ...box.env, POS_HARNESS_SERVER_URL: server.url, POS_HARNESS_CA_FILE: server.caFile }, "two-monitors");

    // the cashier arrives with the sync thread's first pull
    await till.waitFor<boolean>(clickButton(CASHIER), (clicked) => clicked, 60_000);
    await till.waitFor<string | null>(textOf("h1"), (t) => t === `Code PIN de ${CASHIER}`);
    await till.focus();
    await till.type("2468", 60, { enter: true });
    await till.waitFor<boolean>(clickButton("Ouvrir la session"), (clicked) => clicked);
    await till.waitFor<boolean>(`return document.querySelector('[data-screen="sale"]') !== null;`, (shown) => shown);
  }, 120_000);

  afterAll(async () => {
    await till?.stop();
    server?.stop();
    box.remove();
  });

  it("shows the figures of the diagnostics report, its technical log, and exports the report file", async () => {
    // a drawer on a port the till does not have: the failure lands in the technical log
    const refused = await till.evaluate<{ err?: { code: string } }>(
      `return JSON.parse(await window.webkit.messageHandlers.pos.postMessage(${JSON.stringify({
        cmd: "open_drawer",
        args: { target: { kind: "com", port: "COM97" }, pin5: false },
      })}));`,
    );
    expect(refused.err?.code).toMatch(/^[A-Z_]+$/);
    await till.evaluate(`location.hash = "#/diagnostics";`);
    const rows = () =>
      till.waitFor<Record<string, string>>(
        `return Object.fromEntries([...document.querySelectorAll("[data-row]")].map((r) => [r.dataset.row, r.querySelector("dd").textContent]));`,
        (r) => r["pos.diagnostics.acked"] !== undefined && r["pos.diagnostics.acked"] !== "—",
      );
    const shown = await rows();
    const report = await till.evaluate<{
      app_version: string;
      os: string;
      pending_ops: number;
      acked_seq: number;
      chain_head_seq: number;
      last_sync_at: string | null;
      log: Array<{ at: string; level: string; component: string; code: string; detail: string | null }>;
    }>(call("diagnostics_report"));
    const status = await till.evaluate<{ online: boolean }>(call("sync_status"));
    // the session's opening is the register's first event
    expect(report.chain_head_seq).toBeGreaterThanOrEqual(1);
    expect(shown).toMatchObject({
      "pos.diagnostics.network": status.online ? "En ligne" : "Hors ligne — les ventes continuent",
      "pos.diagnostics.pending_ops": String(report.pending_ops),
      "pos.diagnostics.acked": `${report.acked_seq} / ${report.chain_head_seq}`,
      "pos.diagnostics.clock": "À l’heure",
      "pos.diagnostics.database": "Chiffrée",
      "pos.diagnostics.version": `${report.app_version} · ${report.os}`,
      "pos.menu.hardware": "none · 80 mm",
    });
    if (report.last_sync_at === null) expect(shown["pos.diagnostics.sync"]).toBe("Jamais synchronisé");
    else expect(shown["pos.diagnostics.sync"]).toMatch(/^\d\d\/\d\d\/\d{4} \d\d:\d\d$/);

    expect(report.log[0]).toMatchObject({ level: "warn", component: "printer", code: refused.err!.code });
    const logged = await till.evaluate<string[]>(`
      document.querySelector(".diagnostics-log summary").click();
      return [...document.querySelectorAll(".diagnostics-log li")].map((li) => li.textContent);`);
    expect(logged).toEqual(report.log.map((e) => `${e.at} ${e.level} ${e.component} ${e.code} ${e.detail ?? ""}`));

    await till.waitFor<boolean>(clickButton("Exporter le rapport pour le support"), (clicked) => clicked);
    await till.waitFor<boolean>(clickButton("Oui"), (clicked) => clicked);
    const notice = await till.waitFor<string | null>(textOf(".notice-success"), (t) => t !== null);
    const path = notice!.replace(/^Rapport enregistré : /, "");
    expect(dirname(path)).toBe(join(box.env.LOCALAPPDATA!, "Quillabrook"));
    expect(path).toMatch(/\/rapport-support-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.json$/);
    expect(existsSync(path)).toBe(true);
    const saved = JSON.parse(readFileSync(path, "utf8")) as typeof report & { encrypted_db: boolean };
    expect(saved).toMatchObject({ app_version: report.app_version, chain_head_seq: report.chain_head_seq, encrypted_db: true });

    await till.waitFor<boolean>(clickButton("Fermer"), (clicked) => clicked);
    await till.waitFor<boolean>(`return document.querySelector('[data-screen="sale"]') !== null;`, (back) => back);
  });

  const customerView = `const v = document.querySelector('[data-screen="customer-display"]');
    return v && { kind: v.dataset.kind, text: v.textContent, width: innerWidth, height: innerHeight, x: screenX };`;
  type CustomerView = { kind: string; text: string; width: number; height: number; x: number };
  const customerShows = async (ready: (v: CustomerView) => boolean) =>
    (await till.waitFor<CustomerView | null>(customerView, (v) => v !== null && ready(v), 30_000, "customer"))!;

  it("sets the customer display up on the second monitor with the wizard, stores it and reports it", async () => {
    await till.evaluate(`location.hash = "#/hardware";`);
    for (let step = 0; step < 4; step++) await till.waitFor<boolean>(clickButton("Passer"), (clicked) => clicked);
    const options = await till.waitFor<string[]>(
      `return [...document.querySelectorAll("option")].map((o) => o.textContent);`,
      (o) => o.length > 0,
    );
    expect(options).toEqual(["1. 0: 1920×1080", "2. 1: 1280×1024"]);
    // the second monitor, the one turned to the customer, unless told otherwise
    expect(await till.evaluate<string>(`return document.querySelector("select").selectedOptions[0].textContent;`)).toBe("2. 1: 1280×1024");
    await till.evaluate(`document.querySelector('.wizard-step input[type="checkbox"]').click();`);
    await till.waitFor<boolean>(clickButton("Tester l’afficheur"), (clicked) => clicked);
    // the window has just been made: the test pattern still reaches it once its page listens
    expect(await customerShows((v) => v.kind === "test")).toMatchObject({ width: 1280, height: 1024, x: 1920 });

    await till.waitFor<boolean>(clickButton("Terminer"), (clicked) => clicked);
    await till.waitFor<string | null>(textOf(".notice-success"), (t) => t === "Matériel enregistré");
    const stored = await till.evaluate<unknown[][]>(
      call("query", { sql: "SELECT value FROM local_sync_state WHERE key = ?1", params: ["pos:hardware"] }).replace(
        "return reply.ok;",
        "return reply.ok.rows;",
      ),
    );
    expect(JSON.parse(stored[0]![0] as string)).toMatchObject({ customerDisplay: { enabled: true, screenIndex: 1 } });

    // the presence now carries the set-up: the next heartbeat tells the back office
    await till.evaluate(call("sync_now"));
    const told = async () => {
      const { heartbeats } = (await server.control({ op: "journal", envelopes: false })) as { heartbeats: Array<{ hardware?: unknown }> };
      return heartbeats.at(-1)?.hardware;
    };
    await expect
      .poll(told, { timeout: 30_000 })
      .toEqual({ customer_display: true, drawer: "via_printer", paper_width_mm: 80, printer: "none", scanner_suffix: "enter" });
  });

  it("shows a sale in the real till on the customer's window: the welcome, the cart, then the change", async () => {
    await till.evaluate(`location.hash = "#/";`);
    // the sale screen opens the display the wizard set up and greets the customer
    expect(await customerShows((v) => v.kind === "idle")).toEqual({
      kind: "idle",
      text: "Bienvenue · مرحبًا بكم",
      width: 1280,
      height: 1024,
      x: 1920,
    });

    await till.waitFor<boolean>(`return document.querySelector(".product-box") !== null;`, (shown) => shown);
    // the customer's window came up last: the keyboard goes back to the cashier's
    await till.focus();
    await till.scan(SCREW);
    const cart = await customerShows((v) => v.kind === "cart");
    expect(cart.text).toBe(`Vis à bois 4×40 · برغي خشب 4×4015,00Total · المجموع15,00${NBSP}DA`);

    await till.key("F12");
    await till.waitFor<string | null>(textOf("dialog h2"), (t) => t === "Encaissement");
    // 200 DA received, typed on the keyboard
    await till.type("200", 60, { enter: true });
    const done = await customerShows((v) => v.kind === "done");
    expect(done.text).toBe(`Total · المجموع15,00${NBSP}DAMonnaie rendue · الباقي185,00${NBSP}DA`);
    await till.waitFor<string | null>(textOf(".notice-success"), (t) => t !== null && /^Vente .+ enregistrée$/.test(t));

    // the main window saw none of it
    expect(await till.evaluate<boolean>(`return document.querySelector('[data-screen="customer-display"]') === null;`)).toBe(true);
    expect(till.problems()).toEqual([]);
  });
});
