// The back-office dialogs as a cashier and his manager use them in a browser, on the simulated back end: what the
// screen says, the rows the journal recorded and what went to the printer.
import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { qrSvg } from "../../src/receipts/barcode";
import { qrWidthDots } from "../../src/receipts/render";
import { browserSuite, liveTables, patchStorage, productBoxFocused, type Row, type Tables } from "./bed";
import { scan } from "./keys";

declare global {
  /** Every document laid out for the printer, its page and its text, gathered by the test's own page script. */
  var __printedPages: Array<{ html: string; text: string }> | undefined;
  /** Lets the reads that the test holds go on. */
  var __releaseReads: (() => void) | undefined;
  /** What the sale screen showed at each change of the page: its mode and the labels of its cart lines. */
  var __shownCarts: string[] | undefined;
}

const AMINA = "01900000-0000-7000-8000-000000000101";
const KARIM = "01900000-0000-7000-8000-000000000102";
const NBSP = "\u00a0";
const VIS = "6130000000015";
const CABLE = "6130000000022";
const LED = "6130000000060";

// Receipts are laid out in a frame before they are rasterised: its markup tells what was printed.
const suite = browserSuite(({ context }) =>
  context.addInitScript(() => {
    globalThis.__printedPages = [];
    new MutationObserver((changes) => {
      for (const change of changes)
        for (const node of change.addedNodes)
          if (node instanceof HTMLIFrameElement && node.srcdoc)
            globalThis.__printedPages!.push({
              html: node.srcdoc,
              text: new DOMParser().parseFromString(node.srcdoc, "text/html").body.textContent ?? "",
            });
    }).observe(document, { childList: true, subtree: true });
  }),
);
const { withBed } = suite;

const heading = (page: Page) => page.locator("h1").first();
const dialog = (page: Page, title: string) => page.getByRole("dialog", { name: title });

/** The database in use: the training copy while training is on. */
const tablesInUse = (page: Page): Promise<Tables> => page.evaluate(() => globalThis.__qlbkSimTables!());
const printed = (page: Page): Promise<string[]> => page.evaluate(() => globalThis.__printedPages!.map((p) => p.text));
const printedHtml = (page: Page): Promise<string[]> => page.evaluate(() => globalThis.__printedPages!.map((p) => p.html));
const printJobs = (page: Page) => page.evaluate(() => globalThis.__qlbkSimPrints!.map((j) => ({ width: j.width, open_drawer: j.open_drawer })));

async function signIn(page: Page, name: string, pin: string) {
  await page.getByRole("button", { name }).click();
  await expect.poll(() => heading(page).textContent()).toBe(`Code PIN de ${name}`);
  for (const digit of pin) await page.keyboard.press(digit);
  await page.keyboard.press("Enter");
}

/** Types an amount on a dialog's keypad, key by key. */
async function keypad(scope: Locator, text: string) {
  for (const key of text) await scope.getByRole("button", { name: key, exact: true }).click();
}

async function openSession(page: Page, float: string) {
  await expect.poll(() => heading(page).textContent()).toBe("Ouverture de la caisse");
  const card = page.locator(".open-session");
  await card.getByRole("button", { name: "Tout effacer" }).click();
  await keypad(card, float);
  await card.getByRole("button", { name: "Ouvrir la session" }).click();
  await page.locator('[data-screen="sale"]').waitFor();
}

async function fromMenu(page: Page, entry: string) {
  await page.getByRole("button", { name: "Menu" }).click();
  await dialog(page, "Menu").getByRole("button", { name: entry }).click();
}

/** Keeps, from now on, each state of the sale screen's carts as "training: labels" or "live: labels". */
const watchShownCarts = (page: Page) =>
  page.evaluate(() => {
    const shown: string[] = (globalThis.__shownCarts = []);
    new MutationObserver(() => {
      if (!document.querySelector('[data-screen="sale"]')) return;
      const mode = document.querySelector(".training-banner") ? "training" : "live";
      const labels = [...document.querySelectorAll(".cart-line .line-label")].map((l) => l.textContent).join(", ");
      if (shown.at(-1) !== `${mode}: ${labels}`) shown.push(`${mode}: ${labels}`);
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  });

/** A manager approves with his PIN in the dialog that asks for it. */
async function approve(page: Page, name: string, pin: string) {
  const approval = dialog(page, "Validation par le gérant");
  await approval.getByRole("button", { name }).click();
  await approval.getByRole("heading", { name: `Code PIN de ${name}` }).waitFor();
  for (const digit of pin) await page.keyboard.press(digit);
  await page.keyboard.press("Enter");
  await approval.waitFor({ state: "detached" });
}

async function notice(page: Page, text: string) {
  await page.locator(".notice", { hasText: text }).first().waitFor();
}

/** Checkout of the active cart: cash handed over, or the exact amount by card. */
async function pay(page: Page, how: { cash: string } | "card") {
  await page.keyboard.press("F12");
  const checkout = dialog(page, "Encaissement");
  await checkout.waitFor();
  if (how === "card") {
    await checkout.getByRole("button", { name: "Carte CIB" }).click();
    await checkout.getByRole("button", { name: "Montant exact" }).click();
  } else {
    await page.keyboard.type(how.cash);
    await page.keyboard.press("Enter");
  }
  await checkout.waitFor({ state: "detached" });
}

const setting = (key: string, value: unknown, n: number): Row => ({
  tenant_id: "01900000-0000-7000-8000-000000000001",
  id: `01900000-0000-7000-8000-0000000009${String(n).padStart(2, "0")}`,
  key,
  level: "tenant",
  scope_id: null,
  value,
  is_reset: false,
  effective_from: null,
  reason: null,
  actor_kind: "user",
  created_by: null,
  row_version: 2,
  created_at: "2026-01-05T08:00:00.000Z",
});

/** What the recorded sales add up to, by method and by rate, summed here from their rows alone. */
function daySums(t: Tables) {
  const sales = t.sales_sales!.filter((s) => s.ticket_prefix === "DEMO");
  const ids = new Set(sales.map((s) => s.id));
  const byMethod = new Map<string, number>();
  for (const p of t.sales_payments!.filter((p) => ids.has(p.sale_id)))
    byMethod.set(p.method as string, (byMethod.get(p.method as string) ?? 0) + (p.amount_cents as number));
  const byRate = new Map<number, { ht: number; tax: number }>();
  for (const l of t.sales_sale_lines!.filter((l) => ids.has(l.sale_id))) {
    const r = byRate.get(l.vat_rate_bp as number) ?? { ht: 0, tax: 0 };
    byRate.set(l.vat_rate_bp as number, { ht: r.ht + (l.total_ht_cents as number), tax: r.tax + (l.tax_cents as number) });
  }
  return {
    salesCount: sales.length,
    totalTtc: sales.reduce((sum, s) => sum + (s.total_ttc_cents as number), 0),
    byMethod: [...byMethod].sort(([a], [b]) => (a < b ? -1 : 1)).map(([method, amount_cents]) => ({ method, amount_cents })),
    byRate: [...byRate].sort(([a], [b]) => a - b).map(([vat_rate_bp, r]) => ({ vat_rate_bp, ht_cents: r.ht, tax_cents: r.tax })),
    creditNotes: t.sales_credit_notes!.reduce((sum, n) => sum + (n.total_ttc_cents as number), 0),
  };
}

describe("the back-office dialogs", () => {
  it("moves cash, takes a customer's payment, reads the X, closes blind with a justified variance and runs the Z", () =>
    withBed(async ({ page }) => {
      await page.goto(suite.url);
      await signIn(page, "Karim Haddad", "0000");
      await openSession(page, "3000");

      // cash in: no approval, whatever the cashier's limits
      await fromMenu(page, "Entrée ou sortie d’espèces");
      let movement = dialog(page, "Entrée ou sortie d’espèces");
      await movement.getByRole("button", { name: "Entrée", exact: true }).click();
      await expect.poll(() => movement.locator('[aria-pressed="true"]').allTextContents()).toEqual(["Entrée", "Complément du fond de caisse"]);
      await movement.getByLabel("Motif").fill("Monnaie");
      await keypad(movement, "50");
      await movement.getByRole("button", { name: "Enregistrer le mouvement" }).click();
      await notice(page, "Mouvement enregistré");
      await movement.waitFor({ state: "detached" });

      // cash out above the cashier's 2 000 DA: the reason first, then the manager
      await fromMenu(page, "Entrée ou sortie d’espèces");
      movement = dialog(page, "Entrée ou sortie d’espèces");
      await expect.poll(() => movement.locator('[aria-pressed="true"]').allTextContents()).toEqual(["Sortie", "Dépense"]);
      await keypad(movement, "2500");
      await movement.getByRole("button", { name: "Enregistrer le mouvement" }).click();
      expect(await movement.getByRole("alert").textContent()).toBe("Motif obligatoire");
      await movement.getByLabel("Motif").fill("  Facture d’électricité ");
      await movement.getByRole("button", { name: "Enregistrer le mouvement" }).click();
      await approve(page, "Amina Belkacem", "1234");
      await notice(page, "Mouvement enregistré");

      let tables = await liveTables(page);
      expect(
        tables.treasury_cash_movements!.map((m) => [m.direction, m.kind, m.amount_cents, m.reason, m.approved_by, m.user_id]),
      ).toEqual([
        ["in", "float_topup", 5_000, "Monnaie", null, KARIM],
        ["out", "expense", 250_000, "Facture d’électricité", AMINA, KARIM],
      ]);

      // a customer's payment on account
      await fromMenu(page, "Versement d’un client");
      const payment = dialog(page, "Versement sur le compte client");
      await payment.getByRole("button", { name: "Enregistrer le versement" }).click();
      expect(await payment.getByRole("alert").textContent()).toBe("Choisissez un client");
      await payment.getByRole("searchbox").fill("benali");
      await payment.getByRole("button", { name: "Entreprise Benali — 0550123456" }).click();
      await expect.poll(() => payment.locator('[data-figure="balance"]').textContent()).toBe("12\u202f500,00\u00a0DA");
      await keypad(payment, "30");
      await payment.getByRole("button", { name: "Enregistrer le versement" }).click();
      await notice(page, "Versement enregistré");
      tables = await liveTables(page);
      expect(tables.customers_ledger_entries!.map((e) => [e.entry_type, e.amount_cents, e.payment_method])).toEqual([["payment", -3_000, "cash"]]);

      // the X report reads the session and records nothing
      const before = (await liveTables(page)).sales_cash_session_closes?.length ?? 0;
      await fromMenu(page, "Rapport X");
      const x = dialog(page, "Rapport X (lecture de la session)");
      await expect.poll(() => x.locator('[data-figure="sales"]').textContent()).toBe("0");
      await x.getByRole("button", { name: "Imprimer le rapport X" }).click();
      await expect.poll(async () => (await printed(page)).some((t) => t.includes("Rapport X"))).toBe(true);
      await x.getByRole("button", { name: "Retour" }).click();

      // expected: 3 000 + 50 - 2 500 + 30 = 580 DA; counted 2 x 200 DA notes and 3 x 5 DA coins = 415 DA
      await fromMenu(page, "Clôturer la session");
      const close = dialog(page, "Clôture de la session de caisse");
      await close.getByLabel("200", { exact: true }).first().fill("2");
      await close.getByRole("textbox", { name: "5", exact: true }).fill("3");
      await close.getByRole("textbox", { name: "10", exact: true }).fill("x");
      await expect.poll(() => close.locator('[data-figure="declared"]').textContent()).toBe("415,00\u00a0DA");
      expect(await close.locator('[data-figure="expected"]').count()).toBe(0); // blind
      await close.getByRole("button", { name: "Clôturer la session" }).click();
      expect(await close.getByRole("alert").textContent()).toBe("Motif obligatoire");
      expect(await close.locator(".variance-reason").textContent()).toContain("Écart à justifier");
      expect((await liveTables(page)).sales_cash_session_closes?.length ?? 0).toBe(before);
      await close.getByLabel("Motif de l’écart").fill("Erreur de rendu");
      await close.getByRole("button", { name: "Clôturer la session" }).click();
      await approve(page, "Amina Belkacem", "1234");
      await notice(page, "Session clôturée");
      await expect.poll(() => heading(page).textContent()).toBe("Ouverture de la caisse");
      tables = await liveTables(page);
      const [closed] = tables.sales_cash_session_closes!;
      expect(closed).toMatchObject({ declared_cents: 41_500, blind: true, reason: "Erreur de rendu", approved_by: AMINA });
      expect(closed!.declared_breakdown).toMatchObject({ b200: 2, c5: 3, c10: 0, b2000: 0 });

      // the Z from the open-session screen, every session being closed
      await page.getByRole("button", { name: "Clôture Z" }).click();
      const z = dialog(page, "Clôture Z");
      await expect.poll(() => z.locator('[data-figure="sales"]').textContent()).toBe("Ventes depuis le dernier Z : 0");
      await z.getByRole("button", { name: "Lancer la clôture Z" }).click();
      await notice(page, "Z n° 1 enregistré");
      tables = await liveTables(page);
      expect(tables.sales_z_closes!.map((r) => [r.z_number, r.sales_count, r.total_ttc_cents])).toEqual([[1, 0, 0]]);
      await expect.poll(async () => (await printed(page)).filter((t) => t.includes("Clôture Z")).length).toBe(1);

      // slips: two movements, the payment, the X, the close and the Z; the cash ones with the drawer pulse (pin 2)
      await expect.poll(() => printJobs(page)).toEqual(
        [false, false, false, null, null, null].map((open_drawer) => ({ width: 576, open_drawer })),
      );
    }));

  it("runs a whole day to its Z, whose totals are those of the recorded sales", () =>
    withBed(async ({ page }) => {
      await page.goto(suite.url);
      await signIn(page, "Karim Haddad", "0000");
      await openSession(page, "3000");
      // the shop is under the real regime with two VAT rates, and its tickets carry their QR code
      await patchStorage(page, (t) => {
        t.settings_setting_values!.push(setting("company.tax_regime", "real", 1), setting("ticket.qr_code", true, 2));
        t.catalog_products!.find((p) => p.sku === "CAB-2.5")!.vat_rate_code = "reduced";
      });
      await signIn(page, "Karim Haddad", "0000");
      await page.locator('[data-screen="sale"]').waitFor();
      await productBoxFocused(page);

      // two sales: three screws and a metre of cable in cash, a bulb and a metre of cable by card
      await page.keyboard.type("3x");
      await scan(page, VIS);
      await scan(page, CABLE);
      await expect.poll(() => page.locator(".cart-line .line-qty").allTextContents()).toEqual([`3${NBSP}pce ×`, `1${NBSP}m ×`]);
      await pay(page, { cash: "200" });
      await notice(page, "Vente DEMO1 enregistrée");
      await scan(page, LED);
      await scan(page, CABLE);
      await expect.poll(() => page.locator(".cart-line").count()).toBe(2);
      await pay(page, "card");
      await notice(page, "Vente DEMO2 enregistrée");
      await fromMenu(page, "Rapport X");
      const x = dialog(page, "Rapport X (lecture de la session)");
      await expect.poll(() => x.locator(".figures dd").allTextContents()).toEqual(["2", "4"]);
      await x.getByRole("button", { name: "Retour" }).click();

      // 2 500 DA out, above the cashier's limit: a manager approves with his PIN
      await fromMenu(page, "Entrée ou sortie d’espèces");
      const movement = dialog(page, "Entrée ou sortie d’espèces");
      await movement.getByLabel("Motif").fill("Dépôt du matin");
      await movement.getByRole("button", { name: "Dépôt en banque" }).click();
      await keypad(movement, "2500");
      await movement.getByRole("button", { name: "Enregistrer le mouvement" }).click();
      await approve(page, "Amina Belkacem", "1234");
      await notice(page, "Mouvement enregistré");

      // a return found by the first ticket's QR code: its payload, as the receipt drew it, is what a scan types
      const [sold] = (await liveTables(page)).sales_sales!;
      const qr = `DEMO1|${sold!.id}`;
      expect((await printedHtml(page))[0]).toContain(qrSvg(qr, qrWidthDots(80)));
      await fromMenu(page, "Retour d’articles");
      let returns = dialog(page, "Retour d’articles");
      await returns.getByLabel("Numéro du ticket").fill(qr);
      await returns.getByLabel("Numéro du ticket").press("Enter");
      const screws = returns.locator("li", { hasText: "Vis à bois 4×40" });
      await screws.getByRole("button", { name: "+" }).click();
      expect(await screws.locator(".returns-qty").textContent()).toBe("1");
      expect(await returns.getByRole("button", { name: "Avoir sur le compte client" }).count()).toBe(0); // no customer
      await returns.getByLabel("Motif du retour").fill("Tête abîmée");
      await screws.getByRole("button", { name: "Revendable" }).click();
      await returns.getByRole("button", { name: "Valider le retour" }).click();
      await notice(page, "Avoir DEMOAV-1 enregistré");
      await expect.poll(async () => (await printed(page)).some((t) => t.includes("DEMOAV-1") && t.includes("Tête abîmée"))).toBe(true);

      // the second, partial return, by the printed number: one screw is already back, two remain
      await fromMenu(page, "Retour d’articles");
      returns = dialog(page, "Retour d’articles");
      await returns.getByLabel("Numéro du ticket").fill("DEMO1");
      await returns.getByRole("button", { name: "Chercher" }).click();
      const again = returns.locator("li", { hasText: "Vis à bois 4×40" });
      await expect.poll(() => again.locator(".returns-already").textContent()).toBe("Déjà retourné : 1");
      await again.getByRole("button", { name: "+" }).click();
      await again.getByRole("button", { name: "+" }).click();
      expect(await again.getByRole("button", { name: "+" }).isDisabled()).toBe(true);
      expect(await again.locator(".returns-qty").textContent()).toBe("2");
      await returns.getByLabel("Motif du retour").fill("Commande annulée");
      await returns.getByRole("button", { name: "Valider le retour" }).click();
      await notice(page, "Avoir DEMOAV-2 enregistré");

      let t = await liveTables(page);
      const screwLine = t.sales_sale_lines!.find((l) => l.sale_id === sold!.id && l.qty_milli === 3000)!;
      expect(t.sales_credit_notes!.map((n) => [n.prefix, n.number, n.refund_method, n.origin_sale_id])).toEqual([
        ["DEMOAV-", 1, "cash", sold!.id],
        ["DEMOAV-", 2, "cash", sold!.id],
      ]);
      expect(t.sales_credit_note_lines!.map((l) => [l.origin_sale_line_id, l.qty_milli, l.return_to_status])).toEqual([
        [screwLine.id, 1000, "defective"],
        [screwLine.id, 2000, "sellable"],
      ]);
      // the two returns add up to the line as sold, to the centime
      const returned = (column: string) => t.sales_credit_note_lines!.reduce((sum, l) => sum + (l[column] as number), 0);
      expect([returned("total_ttc_cents"), returned("tax_cents")]).toEqual([screwLine.total_ttc_cents, screwLine.tax_cents]);

      // a customer's payment on his account
      await fromMenu(page, "Versement d’un client");
      const payment = dialog(page, "Versement sur le compte client");
      await payment.getByRole("button", { name: "Mourad Ziani — 0661987654" }).click();
      await expect.poll(() => payment.locator('[data-figure="balance"]').textContent()).toBe(`0,00${NBSP}DA`);
      await page.keyboard.type("50"); // the keypad takes the keyboard too
      await page.keyboard.press("Enter");
      await notice(page, "Versement enregistré");

      // the blind close: one 500 DA note where more is expected, so a reason and the manager
      await fromMenu(page, "Clôturer la session");
      const close = dialog(page, "Clôture de la session de caisse");
      await close.getByLabel("500", { exact: true }).fill("1");
      await close.getByRole("button", { name: "Clôturer la session" }).click();
      await close.getByLabel("Motif de l’écart").fill("Rendu de monnaie à vérifier");
      await close.getByRole("button", { name: "Clôturer la session" }).click();
      await approve(page, "Amina Belkacem", "1234");
      await notice(page, "Session clôturée");
      t = await liveTables(page);
      expect(t.sales_cash_session_closes![0]).toMatchObject({ declared_cents: 50_000, blind: true, approved_by: AMINA });

      // the Z, from the open-session screen
      await expect.poll(() => heading(page).textContent()).toBe("Ouverture de la caisse");
      await page.getByRole("button", { name: "Clôture Z" }).click();
      const z = dialog(page, "Clôture Z");
      await expect.poll(() => z.locator('[data-figure="sales"]').textContent()).toBe("Ventes depuis le dernier Z : 2");
      await z.getByRole("button", { name: "Lancer la clôture Z" }).click();
      await notice(page, "Z n° 1 enregistré");
      await expect.poll(async () => (await printed(page)).filter((p) => p.includes("Clôture Z") && p.includes("Z1")).length).toBe(1);

      t = await liveTables(page);
      const sums = daySums(t);
      const [recorded] = t.sales_z_closes!;
      expect(recorded).toMatchObject({ z_number: 1, sales_count: sums.salesCount, total_ttc_cents: sums.totalTtc });
      expect(recorded!.breakdown).toEqual({
        first_ticket_number: 1,
        last_ticket_number: 2,
        by_payment_method: sums.byMethod,
        by_vat_rate: sums.byRate,
        credit_notes_ttc_cents: sums.creditNotes,
      });
      // the day really was of two methods and two rates
      expect(sums.byMethod.map((m) => m.method)).toEqual(["card_cib", "cash"]);
      expect(sums.byRate.map((r) => r.vat_rate_bp)).toEqual([900, 1900]);
      expect(recorded!.grand_total_cents).toBe(t.sales_sales!.find((s) => s.ticket_number === 2)!.grand_total_cents);
    }));

  it("shows the Z's period being read, and can be cancelled meanwhile and opened again", () =>
    withBed(async ({ page }) => {
      await page.goto(suite.url);
      await signIn(page, "Karim Haddad", "0000");
      await expect.poll(() => heading(page).textContent()).toBe("Ouverture de la caisse");
      const hold = () =>
        page.evaluate(() => void (globalThis.__qlbkSimReadsHeld = new Promise<void>((go) => (globalThis.__releaseReads = go))));
      const release = () => page.evaluate(() => globalThis.__releaseReads!());

      await hold();
      await page.getByRole("button", { name: "Clôture Z" }).click();
      const z = dialog(page, "Clôture Z");
      await z.getByText("Chargement…").waitFor();
      expect(await z.getByRole("button", { name: "Lancer la clôture Z" }).isDisabled()).toBe(true);
      await z.getByRole("button", { name: "Annuler" }).click();
      await z.waitFor({ state: "detached" });
      // the read ends after the dialog went: nothing is shown of it
      await release();

      await hold();
      await page.getByRole("button", { name: "Clôture Z" }).click();
      await z.getByText("Chargement…").waitFor();
      await release();
      await expect.poll(() => z.locator('[data-figure="sales"]').textContent()).toBe("Ventes depuis le dernier Z : 0");
      expect(await z.getByText("Chargement…").count()).toBe(0);
      expect(await z.getByRole("button", { name: "Lancer la clôture Z" }).isDisabled()).toBe(false);
    }));

  it("enters training with a manager, sells on FORMATION tickets, refuses the drawer, and comes back to the live carts and session", () =>
    withBed(async ({ page }) => {
      await page.goto(suite.url);
      await signIn(page, "Karim Haddad", "0000");
      await openSession(page, "0");
      await scan(page, VIS); // a live cart left waiting
      await expect.poll(() => page.locator(".cart-line").count()).toBe(1);
      const liveSession = (await liveTables(page)).sales_cash_sessions![0]!.id;
      await watchShownCarts(page);

      await fromMenu(page, "Passer en mode formation");
      await approve(page, "Amina Belkacem", "1234");
      await page.locator(".training-banner").waitFor();
      expect(await page.locator(".training-banner").textContent()).toBe("MODE FORMATION — ventes fictives, rien n’est enregistré ni compté");
      await openSession(page, "0");
      expect(await page.locator(".cart-line").count()).toBe(0);

      // a training sale: its own numbers, the watermark on the ticket, and never the drawer's pulse
      await scan(page, CABLE);
      await expect.poll(() => page.locator(".cart-line").count()).toBe(1);
      await pay(page, { cash: "100" });
      await notice(page, "Vente FORMATION1 enregistrée");
      await expect.poll(async () => (await printed(page)).filter((p) => p.includes("FORMATION1")).length).toBe(1);
      const trainingTicket = (await printed(page)).find((p) => p.includes("FORMATION1"))!;
      const watermark = "FORMATION — SANS VALEURتدريب — بدون قيمة";
      expect([trainingTicket.startsWith(watermark), trainingTicket.endsWith(watermark)]).toEqual([true, true]);
      await expect.poll(() => printJobs(page)).toEqual([{ width: 576, open_drawer: null }]);

      // the drawer, by F11 and by the menu: refused, nothing recorded, nothing sent
      await page.keyboard.press("F11");
      await approve(page, "Amina Belkacem", "1234");
      await notice(page, "Tiroir désactivé en formation");
      await fromMenu(page, "Ouvrir le tiroir");
      await approve(page, "Amina Belkacem", "1234");
      await expect.poll(() => page.locator(".notice", { hasText: "Tiroir désactivé en formation" }).count()).toBe(2);
      expect((await tablesInUse(page)).treasury_drawer_openings ?? []).toEqual([]);
      expect(await page.evaluate(() => globalThis.__qlbkSimDrawerOpens!.length)).toBe(0);

      // a training cart left waiting stays in training
      await scan(page, LED);
      await expect.poll(() => page.locator(".cart-line").count()).toBe(1);
      await fromMenu(page, "Quitter le mode formation");
      await approve(page, "Amina Belkacem", "1234");
      await expect.poll(() => page.locator(".training-banner").count()).toBe(0);
      await page.locator('[data-screen="sale"]').waitFor();
      await expect.poll(() => page.locator(".line-label").allTextContents()).toEqual(["Vis à bois 4×40"]);
      // neither mode ever showed, even for a moment, a cart of the other
      const shown = await page.evaluate(() => globalThis.__shownCarts!);
      expect(shown.filter((s) => s.startsWith("training:") && s.includes("Vis à bois"))).toEqual([]);
      expect(shown.filter((s) => s.startsWith("live:") && s.includes("Ampoule"))).toEqual([]);

      const live = await liveTables(page);
      expect(live.sales_cash_sessions!.map((s) => s.id)).toEqual([liveSession]);
      expect(live.sales_sales ?? []).toEqual([]);
      expect(live.audit_audit_events!.map((a) => [a.action, a.subject_type, a.approver_user_id, a.user_id, a.method])).toEqual([
        ["training.entered", "register", AMINA, KARIM, "pin"],
        ["training.exited", "register", AMINA, KARIM, "pin"],
      ]);
      expect(live.treasury_drawer_openings ?? []).toEqual([]);
      expect((await tablesInUse(page)).audit_audit_events).toHaveLength(2);
    }));
});
