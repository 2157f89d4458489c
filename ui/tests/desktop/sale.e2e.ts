// A whole first day on the real till under Xvfb, against the fake back office on loopback: enrolment, the users,
// settings, catalogue and prices pulled by the sync thread, the PIN, the cash session, a scan at a scanner's pace,
// F12 and a cash payment, all as key events of the X server; then the signed sale as the back office received it,
// the till's own chain as the outside verifier reads it, and the ticket of that sale on the network printer.
import { execFileSync } from "node:child_process";
import { createServer, type Server } from "node:net";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { decodeAll } from "../barcodes";
import { decodePrinterFile, type PrinterJob } from "../escpos";
import { built, ENROLMENT_CODE, sandbox, startFakeServer, type FakeServer } from "../harness";
import { Till } from "./till";

const NBSP = "\u00a0";
const PIN = "2468";
const BARCODE = "6130000000015";
const stamp = { row_version: 1, created_at: "2026-01-05T08:00:00.000Z", updated_at: "2026-01-05T08:00:00.000Z", deleted_at: null };
const T = "$tenant";
// identifiers as the back office makes them
const id = (n: number) => `01900000-0000-7000-8000-${String(n).padStart(12, "0")}`;
const USER = id(1);
const PRODUCT = id(3);
const LIST = id(5);

/** A setting of the tenant, or of the register when `registerId` is given. */
const setting = (n: number, key: string, value: unknown, registerId: string | null = null) => ({
  tenant_id: T, id: id(n), key, level: registerId ? "register" : "tenant", scope_id: registerId, value, is_reset: 0, effective_from: null,
  reason: null, actor_kind: "user", created_by: null, row_version: 1, created_at: stamp.created_at,
});

/**
 * What the back office has for this register: one user, its settings (the rounding, a QR code on tickets, the
 * register's network printer), one article with its barcode and price.
 */
function firstPull(pinHash: string, registerId: string, printer: string) {
  return {
    "0": {
      cursor: "c1",
      has_more: false,
      changes: {
        iam_users: [{ tenant_id: T, id: USER, display_name: "Nadia Cherif", pin_hash: pinHash, pin_updated_at: null, is_owner: 0, locale: "fr", status: "active", allowed_hours: null, avatar_color: null, ...stamp }],
        settings_setting_values: [
          setting(2, "pos.cash_rounding", "none"),
          setting(7, "ticket.qr_code", true),
          setting(8, "hardware.receipt_printer", { connection: "network", target: printer, width_mm: 80 }, registerId),
        ],
        catalog_products: [{ tenant_id: T, id: PRODUCT, sku: "VIS-4x40", name_fr: "Vis à bois 4×40", name_ar: "برغي خشب 4×40", dimensions: null, search_text: "vis a bois", category_id: null, brand_id: null, sale_unit: "piece", qty_precision: 0, vat_rate_code: "normal", unit_weight_mg: null, image_key: null, min_qty_milli: null, max_qty_milli: null, is_active: 1, ...stamp }],
        catalog_barcodes: [{ tenant_id: T, id: id(4), product_id: PRODUCT, packaging_id: null, code: BARCODE, symbology: "ean13", is_internal: 0, ...stamp }],
        pricing_price_lists: [{ tenant_id: T, id: LIST, code: "PUBLIC", name_fr: "Prix public", name_ar: null, is_default: 1, sort_order: 1, ...stamp }],
        pricing_sale_prices: [{ tenant_id: T, id: id(6), product_id: PRODUCT, packaging_id: null, price_list_id: LIST, customer_id: null, store_id: null, price_cents: 12_345, effective_from: "2026-01-01T00:00:00.000Z", origin: "manual", bulk_operation_id: null, created_by: null, row_version: 1, created_at: stamp.created_at }],
      },
    },
  };
}

interface HeldEvent {
  seq: number;
  type: string;
  payload: Record<string, unknown>;
}

/** A network receipt printer on loopback: it keeps what the till sent on each connection, once that is closed. */
function startPrinter(): Promise<{ address: string; received(): Buffer; close(): void }> {
  const sent: Buffer[] = [];
  const server: Server = createServer((socket) => {
    const chunks: Buffer[] = [];
    socket.on("data", (chunk) => chunks.push(chunk));
    socket.on("end", () => sent.push(Buffer.concat(chunks)));
  });
  return new Promise((done) =>
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as { port: number };
      done({ address: `127.0.0.1:${port}`, received: () => Buffer.concat(sent), close: () => server.close() });
    }),
  );
}

/** The printer's jobs, once a first connection has sent one. */
async function printedJobs(printer: { received(): Buffer }): Promise<PrinterJob[]> {
  for (const end = Date.now() + 30_000; Date.now() < end; await new Promise((r) => setTimeout(r, 250))) {
    const bytes = printer.received();
    if (bytes.length) return decodePrinterFile(bytes);
  }
  throw new Error("nothing printed");
}

const heading = "return document.querySelector('h1')?.textContent ?? null;";
const click = (text: string) => `[...document.querySelectorAll('button')].find((b) => b.textContent === ${JSON.stringify(text)}).click(); return true;`;

describe("a sale on the real till", () => {
  const box = sandbox();
  let server: FakeServer;
  let till: Till;
  let printer: Awaited<ReturnType<typeof startPrinter>>;

  beforeAll(async () => {
    printer = await startPrinter();
    server = await startFakeServer(box.dir);
    till = new Till({ ...box.env, POS_HARNESS_SERVER_URL: server.url, POS_HARNESS_CA_FILE: server.caFile });
  });
  afterAll(async () => {
    await till?.stop();
    server?.stop();
    printer?.close();
    box.remove();
  });

  it("enrols, pulls what the back office holds, sells with key events and pushes the signed sale", async () => {
    expect(await till.waitFor<string | null>(heading, (t) => t !== null, 60_000)).toBe("Activer ce poste de caisse");
    await till.focus();
    await till.type(ENROLMENT_CODE.toLowerCase(), 40, { enter: true });
    await till.waitFor<string | null>(heading, (t) => t === "Aucun utilisateur sur ce poste pour l’instant", 60_000);

    // the back office now has the register's first day ready; the cashier asks for it
    const hash = execFileSync("argon2", ["till-journey-salt", "-id", "-t", "2", "-m", "12", "-p", "1", "-e"], { input: PIN }).toString().trim();
    const [register] = ((await server.control({ op: "registers" })) as { registers: Array<{ register_id: string }> }).registers;
    expect(await server.control({ op: "pull_pages", pages: firstPull(hash, register!.register_id, printer.address) })).toEqual({ ok: true });
    await till.evaluate(click("Réessayer maintenant"));
    await till.waitFor<string | null>(heading, (t) => t === "Qui est à la caisse ?", 60_000);

    await till.evaluate(click("Nadia Cherif"));
    await till.waitFor<string | null>(heading, (t) => t === "Code PIN de Nadia Cherif");
    await till.type(PIN, 60, { enter: true });
    await till.waitFor<string | null>(heading, (t) => t === "Ouverture de la caisse");
    // the float shows the setting's "0,00", which the first key typed replaces
    await till.waitFor<string | null>("return document.querySelector('.keypad-value')?.textContent ?? null;", (t) => t === "0,00");
    await till.type("100", 60, { enter: true });
    await till.waitFor<boolean>("return document.querySelector('.cart-tab[aria-pressed=true]') !== null;", Boolean);

    await till.scan(BARCODE);
    const line = await till.waitFor<string[] | null>(
      "const row = document.querySelector('.cart-line'); return row && [...row.children].map((c) => c.textContent);",
      (cells) => cells !== null,
    );
    expect(line).toEqual(["Vis à bois 4×40", `1${NBSP}pce ×`, "123,45", "123,45"]);
    // the pulled rounding rule "none" leaves the due as it is (the built-in rule would make it 125,00)
    expect(await till.evaluate<string>("return document.querySelector('.total-panel .money').textContent;")).toBe(`123,45${NBSP}DA`);

    // the cash typed on straight after F12, faster than the page shows the dialog: every key is the dialog's
    await till.xdotool("key", "--delay", "5", "F12", "2", "0", "0");
    await till.waitFor<string | null>("return document.querySelector('.checkout .keypad-value')?.textContent ?? null;", (t) => t === "200");
    await till.key("Return");
    // the change once recorded, else what the dialog says
    const change = await till.waitFor<string | null>(
      "return document.querySelector('.last-sale .money')?.textContent ?? document.querySelector('.checkout [role=alert]')?.textContent ?? null;",
      (t) => t !== null,
    );
    expect(change).toBe(`76,55${NBSP}DA`);

    // pushed by the sync thread, which the record woke; the back office checked its hash chain and signature
    let held: HeldEvent[] = [];
    for (const end = Date.now() + 60_000; Date.now() < end && !held.some((e) => e.type === "sales.sale.recorded"); ) {
      await new Promise((r) => setTimeout(r, 250));
      held = ((await server.control({ op: "journal" })) as { events: HeldEvent[] }).events;
    }
    expect(held.map((e) => [e.seq, e.type])).toEqual([
      [1, "sales.cash_session.opened"],
      [2, "sales.sale.recorded"],
    ]);
    expect(held[1]!.payload).toMatchObject({ ticket_number: 1, cash_rounding_cents: 0, grand_total_cents: 12_345 });
    expect(held[1]!.payload.payments).toEqual([expect.objectContaining({ method: "cash", amount_cents: 12_345, tendered_cents: 20_000, change_cents: 7_655 })]);

    // the journal in the till's data folder: one unbroken signed chain up to its stored head
    const checked = JSON.parse(execFileSync(built("core/till_chain_check"), [box.env.LOCALAPPDATA!], { env: box.env }).toString());
    expect(checked).toEqual({ ok: { events: 2, head_seq: 2 } });

    // the ticket printed is the recorded sale's: its QR code names that sale; the cash sale opens the drawer
    const { sale_id, ticket_prefix, ticket_number } = held[1]!.payload as { sale_id: string; ticket_prefix: string; ticket_number: number };
    const [ticket, ...more] = await printedJobs(printer);
    expect(more).toEqual([]);
    if (ticket?.kind !== "raster") throw new Error("the printer got no ticket");
    expect([ticket.width, ticket.pulse]).toEqual([576, 0]);
    const image = { width: ticket.width, height: ticket.height, bits_b64: ticket.bits.toString("base64") };
    expect(await decodeAll(image)).toEqual([`qrcode:${ticket_prefix}${ticket_number}|${sale_id}`]);
    expect(till.problems()).toEqual([]);
  });

  it("shows a notice above the menu, where the pointer dismisses it", async () => {
    await till.scan("4001200");
    await till.waitFor<string | null>("return document.querySelector('.notice-error')?.textContent ?? null;", (t) => t === "Code inconnu : 4001200");
    await till.evaluate(click("Menu"));
    await till.waitFor<boolean>("return document.querySelector('dialog[open]') !== null;", Boolean);
    // the notice's middle, on the page and on the screen, and what the page has there
    const middle = await till.evaluate<{ onTop: boolean; x: number; y: number }>(`
      const notice = document.querySelector('.notice-error');
      const r = notice.getBoundingClientRect();
      const [x, y] = [r.left + r.width / 2, r.top + r.height / 2];
      return { onTop: notice.contains(document.elementFromPoint(x, y)), x: Math.round(screenX + x), y: Math.round(screenY + y) };`);
    expect(middle.onTop).toBe(true);
    await till.xdotool("mousemove", String(middle.x), String(middle.y), "click", "1");
    // gone at the click, well before its eight seconds
    await till.waitFor<boolean>("return document.querySelector('.notice-error') === null;", Boolean, 4_000);
    expect(await till.evaluate<boolean>("return document.querySelector('dialog[open]') !== null;")).toBe(true);
    expect(till.problems()).toEqual([]);
  });
});
