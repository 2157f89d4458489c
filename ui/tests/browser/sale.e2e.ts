// A whole day's start and sales as a new user meets them in a browser, on the simulated back end: enrolment, PIN,
// cash session, scans and searches, carts, checkout, and what the simulation recorded.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { screenshotPath } from "../screenshots";
import { browserSuite, liveTables, patchStorage, productBoxFocused, SCREEN, SMALLEST_WINDOW, type Viewport } from "./bed";
import { pressKeys, scan } from "./keys";

// the tones the till plays, as the audio output receives them
const suite = browserSuite(({ context }) =>
  context.addInitScript(() => {
    const tones: Array<{ frequency: number; at: number }> = [];
    (globalThis as { __tones?: typeof tones }).__tones = tones;
    const start = OscillatorNode.prototype.start;
    OscillatorNode.prototype.start = function (when?: number) {
      tones.push({ frequency: this.frequency.value, at: when ?? 0 });
      return start.call(this, when);
    };
  }),
);
const { withBed } = suite;

const NBSP = "\u00a0";
const NNBSP = "\u202f";
const VIS = "6130000000015";
const CABLE = "6130000000022";
const AMPOULE = "6130000000060";

const heading = (page: Page) => page.locator("h1").first();

async function signIn(page: Page, name: string, pin: string) {
  await page.getByRole("button", { name }).click();
  await page.getByRole("heading", { name: new RegExp(name) }).waitFor();
  for (const digit of pin) await page.keyboard.press(digit);
  await page.keyboard.press("Enter");
}

async function openSale(page: Page) {
  await page.goto(suite.url);
  await signIn(page, "Karim Haddad", "0000");
  await page.getByRole("button", { name: "Ouvrir la session" }).click();
  await page.locator('[data-screen="sale"]').waitFor();
  await expect.poll(() => page.locator(".cart-tab").count()).toBeGreaterThan(1);
  await productBoxFocused(page);
}

const lineRows = (page: Page) =>
  page.locator(".cart-line").evaluateAll((rows) =>
    rows.map((r) => [r.querySelector(".line-label")!.textContent, r.querySelector(".line-qty")!.textContent, r.querySelector(".line-total")!.textContent]),
  );
const total = (page: Page) => page.locator(".total-panel .money").textContent();
const tones = (page: Page) => page.evaluate(() => (globalThis as { __tones?: Array<{ frequency: number }> }).__tones!.map((t) => t.frequency));

describe("before the sale", () => {
  it("enrols with the code as typed, folded to eight letters and digits", () =>
    withBed(async ({ page }) => {
      await page.goto(`${suite.url}/?sim-fresh`);
      const code = page.getByLabel("Code d’activation");
      const submit = page.getByRole("button", { name: "Activer" });
      await code.pressSequentially("ab-c1 ٢٣٤");
      expect(await code.inputValue()).toBe("ABC1234");
      await expect.poll(() => submit.isDisabled()).toBe(true);
      await code.pressSequentially("5x");
      expect(await code.inputValue()).toBe("ABC12345");
      // a name of blanks is not sent
      await page.getByLabel("Nom du poste").fill("   ");
      await code.press("Enter");
      await page.waitForTimeout(300);
      expect(await heading(page).textContent()).toBe("Activer ce poste de caisse");
      await page.getByLabel("Nom du poste").fill("Caisse 2");
      await submit.click();
      await expect.poll(() => heading(page).textContent()).toBe("Qui est à la caisse ?");
    }));

  it("keeps the code and the name typed while the prerequisites are looked at", () =>
    withBed(async ({ page }) => {
      await page.goto(`${suite.url}/?sim-fresh`);
      const code = page.getByLabel("Code d’activation");
      await code.pressSequentially("ABC12345");
      await page.getByLabel("Nom du poste").fill("Caisse du fond");
      await page.getByRole("button", { name: "Prérequis du poste" }).click();
      await expect.poll(() => page.locator(".checks li").count()).toBe(10);
      await page.getByRole("button", { name: "Fermer" }).click();
      await expect.poll(() => code.inputValue()).toBe("ABC12345");
      expect(await page.getByLabel("Nom du poste").inputValue()).toBe("Caisse du fond");
      // back where the cashier was: the code field has the focus, the form may be sent
      expect(await code.evaluate((field) => field === document.activeElement)).toBe(true);
      await page.getByRole("button", { name: "Activer" }).click();
      await expect.poll(() => heading(page).textContent()).toBe("Qui est à la caisse ?");
    }));

  it("replaces a pre-filled amount or quantity with the first key typed, and edits it with Backspace", () =>
    withBed(async ({ page }) => {
      await page.goto(suite.url);
      await signIn(page, "Karim Haddad", "0000");
      const shown = page.locator(".keypad-value");
      await expect.poll(() => shown.textContent()).toBe("0,00");
      await page.keyboard.press("Backspace");
      await page.keyboard.type("5");
      await expect.poll(() => shown.textContent()).toBe("0,05");
      await page.reload();
      await signIn(page, "Karim Haddad", "0000");
      await expect.poll(() => shown.textContent()).toBe("0,00");
      await page.keyboard.type("5000");
      await expect.poll(() => shown.textContent()).toBe("5000");
      await page.getByRole("button", { name: "Ouvrir la session" }).click();
      await page.locator('[data-screen="sale"]').waitFor();
      expect((await liveTables(page)).sales_cash_sessions![0]).toMatchObject({ opening_float_cents: 500_000 });

      // the quantity dialog starts with the line's quantity: a key on the pad replaces it too
      await scan(page, CABLE);
      await expect.poll(() => lineRows(page)).toEqual([["Câble électrique 2,5 mm²", `1${NBSP}m ×`, "95,00"]]);
      await page.keyboard.press("F2");
      const qty = page.getByRole("dialog", { name: /^Quantité/ });
      await expect.poll(() => qty.locator(".keypad-value").textContent()).toBe("1");
      await qty.getByRole("button", { name: "2", exact: true }).click();
      await qty.getByRole("button", { name: ",", exact: true }).click();
      await qty.getByRole("button", { name: "5", exact: true }).click();
      await expect.poll(() => qty.locator(".keypad-value").textContent()).toBe("2,5");
      await page.keyboard.press("Enter");
      await expect.poll(() => lineRows(page)).toEqual([["Câble électrique 2,5 mm²", `2,5${NBSP}m ×`, "237,50"]]);
    }));

  it("counts wrong PINs down to the lock-out, then opens a session with its float", () =>
    withBed(async ({ page }) => {
      await page.goto(suite.url);
      await signIn(page, "Karim Haddad", "9999");
      const message = page.locator(".login [role=alert]");
      await expect.poll(() => message.textContent()).toBe("Code incorrect. Essais restants : 4");
      for (let i = 0; i < 3; i++) {
        for (const d of "9999") await page.keyboard.press(d);
        await page.keyboard.press("Enter");
      }
      await expect.poll(() => message.textContent()).toBe("Code incorrect. Essais restants : 1");
      for (const d of "9999") await page.keyboard.press(d);
      await page.keyboard.press("Enter");
      await expect.poll(() => message.textContent()).toBe("Trop d’essais. Réessayez dans 30 s");
      await page.getByRole("button", { name: "Retour" }).click();
      await signIn(page, "Amina Belkacem", "1234");
      await expect.poll(() => heading(page).textContent()).toBe("Ouverture de la caisse");
      const shown = page.locator(".keypad-value");
      expect(await shown.textContent()).toBe("0,00");
      await page.getByRole("button", { name: "Tout effacer" }).click();
      await page.keyboard.type("100,00");
      await expect.poll(() => shown.textContent()).toBe("100,00");
      await page.getByRole("button", { name: "Ouvrir la session" }).click();
      await page.locator('[data-screen="sale"]').waitFor();
      const [session] = (await liveTables(page)).sales_cash_sessions!;
      expect(session).toMatchObject({ opening_float_cents: 10_000, cashier_user_id: "01900000-0000-7000-8000-000000000101" });
    }));
});

describe("the sale", () => {
  it("scans with a quantity, merges a repeated scan, tells a typist from a scanner and searches in both languages", () =>
    withBed(async (bed) => {
      const { page } = bed;
      const display = await bed.context.newPage();
      await display.goto(`${suite.url}/#/customer-display`);
      const shownTo = () => display.locator('[data-screen="customer-display"]').getAttribute("data-kind");
      await openSale(page);
      await expect.poll(shownTo).toBe("idle");

      await page.keyboard.type("3x");
      await scan(page, VIS);
      await expect.poll(() => lineRows(page)).toEqual([["Vis à bois 4×40", `3${NBSP}pce ×`, "45,00"]]);
      expect(await page.locator(".product-box").inputValue()).toBe("");
      await scan(page, VIS);
      await expect.poll(() => lineRows(page)).toEqual([["Vis à bois 4×40", `4${NBSP}pce ×`, "60,00"]]);
      await expect.poll(() => display.locator(".display-lines li").allTextContents()).toEqual(["Vis à bois 4×40 · برغي خشب 4×4060,00"]);
      expect(await display.locator(".display-total .money").textContent()).toBe(`60,00${NBSP}DA`);

      // the same digits typed by a person: no scan, so neither the quantity nor a lookup happens
      await page.keyboard.type(`2x${CABLE}`, { delay: 120 });
      await page.keyboard.press("Enter");
      await page.waitForTimeout(200);
      expect(await page.locator(".product-box").inputValue()).toBe(`2x${CABLE}`);
      expect(await page.locator(".cart-line").count()).toBe(1);
      await page.keyboard.press("Escape");

      // an unknown code: the error tones and its notice, the cart unchanged
      await scan(page, "4001200");
      await expect.poll(() => page.locator(".notice-error").textContent()).toBe("Code inconnu : 4001200");
      expect(await tones(page)).toEqual([1760, 1760, 220, 220]);

      for (const [typed, name] of [
        ["ciment", "Ciment gris"],
        ["إسمنت", "Ciment gris"],
        ["vis-4", "Vis à bois 4×40"],
      ]) {
        await page.locator(".product-box").fill(typed!);
        await expect.poll(() => page.locator(".suggestion.highlighted span").first().textContent()).toBe(name);
      }
      await page.locator(".product-box").fill("ampoule");
      await page.locator(".suggestion", { hasText: "Ampoule LED 9 W" }).click();
      await expect.poll(() => page.locator(".cart-line").count()).toBe(2);
      await page.locator(".product-box").fill("zzz");
      await expect.poll(() => page.locator(".suggestions").textContent()).toBe("Aucun article trouvé");
    }));

  it("refuses a quantity, typed or put before a scan, that would take the cart past the amounts it can total", () =>
    withBed(async ({ page }) => {
      await openSale(page);
      await scan(page, AMPOULE);
      await expect.poll(() => lineRows(page)).toEqual([["Ampoule LED 9 W", `1${NBSP}pce ×`, "350,00"]]);
      const setQuantity = async (typed: string) => {
        await page.keyboard.press("F2");
        const dialog = page.getByRole("dialog", { name: /^Quantité/ });
        await dialog.waitFor();
        await page.getByRole("button", { name: "Tout effacer" }).click();
        await page.keyboard.type(typed);
        await page.keyboard.press("Enter");
        return dialog;
      };
      const refused = await setQuantity("999999999999");
      await expect.poll(() => refused.locator("[role=alert]").textContent()).toBe("Montant trop élevé pour être traité.");
      await refused.getByRole("button", { name: "Annuler" }).click();
      await expect.poll(() => lineRows(page)).toEqual([["Ampoule LED 9 W", `1${NBSP}pce ×`, "350,00"]]);

      // 257 348 550 135 bulbs leave room for ten screws, not for eleven
      const taken = await setQuantity("257348550135");
      await expect.poll(() => taken.count()).toBe(0);
      // the prefix goes to the product box once the closed dialog has given it the focus back
      await productBoxFocused(page);
      await page.keyboard.type("11x");
      await scan(page, VIS);
      await expect.poll(() => page.locator(".notice-error").textContent()).toBe("Montant trop élevé pour être traité.");
      expect(await page.locator(".cart-line").count()).toBe(1);
      await page.keyboard.press("Escape");
      await productBoxFocused(page);
      await page.keyboard.type("10x");
      await scan(page, VIS);
      await expect.poll(() => page.locator(".cart-line").count()).toBe(2);
      expect(await total(page)).toBe(`90${NNBSP}071${NNBSP}992${NNBSP}547${NNBSP}400,00${NBSP}DA`);
      expect(await page.getByRole("button", { name: "F12 Encaisser" }).isDisabled()).toBe(false);
    }));

  it("tells a barcode lookup that failed by one notice of its error, scanned or typed", () =>
    withBed(async ({ page }) => {
      await openSale(page);
      await page.evaluate(() => void (globalThis.__qlbkSimFailures!.findBarcode = "LOCAL_DB_ERROR"));
      const notices = page.locator(".notice");
      for (const send of [() => scan(page, VIS), () => pressKeys(page, VIS, { gapMs: 120, enter: true })]) {
        // the box takes the focus back from the notice clicked away
        await productBoxFocused(page);
        await send();
        await expect.poll(() => notices.allTextContents()).toEqual(["Erreur de la base locale : contactez le support"]);
        await page.waitForTimeout(300);
        expect(await notices.count()).toBe(1);
        await notices.click();
      }
      expect(await page.locator(".cart-line").count()).toBe(0);
    }));

  it("takes 200 DA in cash for a smaller total, shows the change and records the sale's rows", () =>
    withBed(async (bed) => {
      const { page } = bed;
      const display = await bed.context.newPage();
      await display.goto(`${suite.url}/#/customer-display`);
      await openSale(page);
      await page.keyboard.type("3x");
      await scan(page, VIS);
      await expect.poll(() => total(page)).toBe(`45,00${NBSP}DA`);
      // the cashier types the cash on straight after F12: those keys are the dialog's
      await page.keyboard.press("F12");
      await page.keyboard.type("200");
      const dialog = page.getByRole("dialog", { name: "Encaissement" });
      await expect.poll(() => dialog.locator(".keypad-value").textContent()).toBe("200");
      await page.keyboard.press("Enter");
      await expect.poll(() => page.locator(".notice-success").textContent()).toBe("Vente DEMO1 enregistrée");
      await expect.poll(() => dialog.count()).toBe(0);
      await expect.poll(() => page.locator(".last-sale .money").textContent()).toBe(`155,00${NBSP}DA`);
      await expect.poll(() => display.locator('[data-screen="customer-display"]').getAttribute("data-kind")).toBe("done");
      expect(await display.locator(".display-done .money").allTextContents()).toEqual([`45,00${NBSP}DA`, `155,00${NBSP}DA`]);
      // the ticket went to the printer with the drawer's pulse, the sale being in cash
      await expect.poll(() => page.evaluate(() => globalThis.__qlbkSimPrints?.map((p) => p.open_drawer))).toEqual([false]);

      const t = await liveTables(page);
      const [sale] = t.sales_sales!;
      expect(sale).toMatchObject({ ticket_prefix: "DEMO", ticket_number: 1, total_ttc_cents: 4500, cash_rounding_cents: 0, grand_total_cents: 4500, line_count: 1 });
      expect(t.sales_sale_lines).toEqual([expect.objectContaining({ sale_id: sale!.id, qty_milli: 3000, unit_price_cents: 1500, total_ttc_cents: 4500 })]);
      expect(t.sales_payments).toEqual([expect.objectContaining({ sale_id: sale!.id, method: "cash", amount_cents: 4500, tendered_cents: 20_000, change_cents: 15_500 })]);
      expect(t.inventory_stock_movements).toEqual([expect.objectContaining({ origin_doc_id: sale!.id, qty_milli: -3000, movement_type: "sale" })]);
      // the sold cart is gone from the parked ones; an empty one takes its place
      await expect.poll(() => page.locator(".cart-line").count()).toBe(0);
    }));

  it("keeps the amount and the Enter typed straight after F12, before the page has painted or rendered them", () =>
    withBed(async ({ page }) => {
      await openSale(page);
      await scan(page, VIS);
      await expect.poll(() => total(page)).toBe(`15,00${NBSP}DA`);
      // a cashier faster than a loaded machine: every key reaches the focused element before the page paints again,
      // and the amount's keys before it renders them
      const typed = await page.evaluate(async () => {
        const press = (key: string) =>
          (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
        press("F12");
        for (let i = 0; i < 100 && !document.querySelector(".checkout"); i++) await Promise.resolve();
        if (!document.querySelector(".checkout")) return "no checkout after F12";
        for (const key of "200") press(key);
        press("Enter");
        return "typed";
      });
      expect(typed).toBe("typed");
      await expect.poll(() => page.locator(".last-sale .money").textContent()).toBe(`185,00${NBSP}DA`);
      expect((await liveTables(page)).sales_payments).toEqual([expect.objectContaining({ tendered_cents: 20_000, change_cents: 18_500 })]);
    }));

  it("pays by card the goods alone and refuses a card above them", () =>
    withBed(async ({ page }) => {
      await openSale(page);
      await scan(page, CABLE);
      await page.keyboard.press("F2");
      const qty = page.getByRole("dialog", { name: /^Quantité/ });
      await qty.waitFor();
      await page.getByRole("button", { name: "Tout effacer" }).click();
      await page.keyboard.type("1,3");
      await page.keyboard.press("Enter");
      await expect.poll(() => lineRows(page)).toEqual([["Câble électrique 2,5 mm²", `1,3${NBSP}m ×`, "123,50"]]);
      await page.keyboard.press("F12");
      const dialog = page.getByRole("dialog", { name: "Encaissement" });
      await expect.poll(() => dialog.locator(".checkout-totals").textContent()).toContain(`Arrondi1,50${NBSP}DA`);
      await dialog.getByRole("button", { name: "Carte CIB" }).click();
      await page.keyboard.type("200");
      await page.keyboard.press("Enter");
      await expect.poll(() => dialog.locator("[role=alert]").textContent()).toBe("Le rendu de monnaie n’est possible que sur les espèces.");
      expect(await dialog.locator(".payments").count()).toBe(0);
      await dialog.getByLabel("Référence (n° de chèque, de transaction…)").fill("TX-77");
      await dialog.getByRole("button", { name: "Montant exact" }).dblclick();
      await expect.poll(() => page.locator(".notice-success").textContent()).toBe("Vente DEMO1 enregistrée");
      const t = await liveTables(page);
      expect(t.sales_sales).toHaveLength(1);
      expect(t.sales_sales![0]).toMatchObject({ total_ttc_cents: 12_350, cash_rounding_cents: 0 });
      expect(t.sales_payments).toEqual([expect.objectContaining({ method: "card_cib", amount_cents: 12_350, tendered_cents: null, reference: "TX-77" })]);
    }));

  it("voids a line with F4 and keeps carts A to D in their slots across a reload", () =>
    withBed(async ({ page }) => {
      await openSale(page);
      await scan(page, VIS);
      await scan(page, CABLE);
      await expect.poll(() => page.locator(".cart-line").count()).toBe(2);
      await page.keyboard.press("F4");
      await expect.poll(() => lineRows(page)).toEqual([["Vis à bois 4×40", `1${NBSP}pce ×`, "15,00"]]);
      expect((await liveTables(page)).sales_line_voids).toEqual([expect.objectContaining({ qty_milli: 1000, amount_cents: 9500, reason: null })]);

      for (let i = 0; i < 3; i++) await page.keyboard.press("F6");
      await scan(page, CABLE);
      const tabs = page.locator(".cart-tab");
      await expect.poll(() => tabs.allTextContents()).toEqual(["Panier A1", "Panier B", "Panier C", "Panier D1", "+"]);
      await page.getByRole("button", { name: "Nouveau panier" }).click();
      await expect.poll(() => page.locator(".notice-error").textContent()).toBe("Nombre maximal de paniers en attente atteint");

      await page.reload();
      await signIn(page, "Karim Haddad", "0000");
      await expect.poll(() => tabs.allTextContents()).toEqual(["Panier A1", "Panier B", "Panier C", "Panier D1", "+"]);
      expect(await page.locator(".cart-tab[aria-pressed=true]").textContent()).toBe("Panier D1");
      await expect.poll(() => lineRows(page)).toEqual([["Câble électrique 2,5 mm²", `1${NBSP}m ×`, "95,00"]]);
      await page.keyboard.press("F7");
      await expect.poll(() => lineRows(page)).toEqual([["Vis à bois 4×40", `1${NBSP}pce ×`, "15,00"]]);
    }));

  it("works right to left in Arabic and takes Arabic-Indic digits for the float and the amount", () =>
    withBed(async ({ page }) => {
      await page.goto(suite.url);
      // Yasmine works in Arabic: the screens follow her from the PIN on
      await signIn(page, "Yasmine Saadi", "1111");
      await expect.poll(() => page.locator("html").getAttribute("dir")).toBe("rtl");
      await page.getByRole("button", { name: "مسح الكل" }).click();
      await pressKeys(page, "١٠٠٫٥");
      await expect.poll(() => page.locator(".keypad-value").textContent()).toBe("100,5");
      await page.locator(".open-session .btn-primary").last().click();
      await page.locator('[data-screen="sale"]').waitFor();
      expect((await liveTables(page)).sales_cash_sessions![0]).toMatchObject({ opening_float_cents: 10_050 });
      await scan(page, VIS);
      await expect.poll(() => page.locator(".line-label").textContent()).toBe("برغي خشب 4×40");
      await page.keyboard.press("F12");
      await page.locator(".checkout").waitFor();
      await pressKeys(page, "٢٠");
      await page.keyboard.press("Enter");
      await expect.poll(() => page.locator(".last-sale .money").textContent()).toBe(`5,00${NBSP}د.ج`);
      expect((await liveTables(page)).sales_payments![0]).toMatchObject({ tendered_cents: 2000, change_cents: 500 });
    }));
});

/** The sale screen with the price of the product of `code` changed as the back office would send it. */
async function openSaleWithPrice(page: Page, code: string, cents: number) {
  await openSale(page);
  await patchStorage(page, (tables) => {
    const product = tables.catalog_barcodes!.find((b) => b.code === code)!.product_id;
    for (const price of tables.pricing_sale_prices!) if (price.product_id === product) price.price_cents = cents;
  });
  await signIn(page, "Karim Haddad", "0000");
  await page.locator('[data-screen="sale"]').waitFor();
  await productBoxFocused(page);
}

/**
 * The amounts of the sale screen that are not wholly inside the window and each box around them, or that a box
 * scrolls to.
 */
const cutAmounts = (page: Page) =>
  page.locator(".sale .money").evaluateAll((amounts) =>
    amounts
      .filter((amount) => {
        const text = document.createRange();
        text.selectNodeContents(amount);
        const { left, right } = text.getBoundingClientRect();
        if (left < 0 || right > innerWidth) return true;
        for (let box = amount.parentElement; box && box !== document.body; box = box.parentElement) {
          const edges = box.getBoundingClientRect();
          if (left < edges.left - 0.5 || right > edges.right + 0.5) return true;
          if (box.scrollWidth > box.clientWidth && getComputedStyle(box).overflowX !== "visible") return true;
        }
        return false;
      })
      .map((amount) => amount.textContent),
  );

/** Where each part of a text sits on the screen: the left and right edges of the characters from `at` on. */
const placeOf = (page: Page, selector: string, parts: Array<[number, number]>) =>
  page.locator(selector).evaluate(
    (element, parts) => {
      const text = element.firstChild!;
      return parts.map(([from, to]) => {
        const range = document.createRange();
        range.setStart(text, from);
        range.setEnd(text, to);
        const { left, right } = range.getBoundingClientRect();
        return { left, right };
      });
    },
    parts,
  );

/** The language changed from the menu, which is then closed. */
const switchLanguage = async (page: Page, menu: string, language: string, lang: string) => {
  await page.getByRole("button", { name: menu, exact: true }).click();
  await page.getByRole("button", { name: language }).click();
  await expect.poll(() => page.locator("html").getAttribute("lang")).toBe(lang);
  await page.keyboard.press("Escape");
  await page.locator("dialog").waitFor({ state: "detached" });
};

const sized = ({ width, height }: Viewport) => `${width}x${height}`;

describe("the sale screen's layout", () => {
  // the largest amount a cart can hold, rounded to the 5 DA of the cash: beyond it the totals cannot be computed
  const LARGEST = 9_007_199_254_740_500;
  const LARGEST_TEXT = `90${NNBSP}071${NNBSP}992${NNBSP}547${NNBSP}405,00`;

  it.each([SCREEN, SMALLEST_WINDOW])("shows the largest amounts of a cart whole at %o, in French and in Arabic", (viewport) =>
    withBed(async ({ page }) => {
      await openSaleWithPrice(page, VIS, LARGEST);
      await scan(page, VIS);
      await expect.poll(() => lineRows(page)).toEqual([["Vis à bois 4×40", `1${NBSP}pce ×`, LARGEST_TEXT]]);
      expect(await total(page)).toBe(`${LARGEST_TEXT}${NBSP}DA`);
      expect(await cutAmounts(page)).toEqual([]);
      await page.screenshot({ path: screenshotPath(`sale-largest-amounts-${sized(viewport)}-fr`) });

      await switchLanguage(page, "Menu", "العربية", "ar");
      await expect.poll(() => total(page)).toBe(`${LARGEST_TEXT}${NBSP}د.ج`);
      expect(await cutAmounts(page)).toEqual([]);
      await page.screenshot({ path: screenshotPath(`sale-largest-amounts-${sized(viewport)}-ar`) });

      // the change of the most cash the checkout takes, in another cart
      await page.keyboard.press("F6");
      await scan(page, CABLE);
      await expect.poll(() => total(page)).toBe(`95,00${NBSP}د.ج`);
      await page.keyboard.press("F12");
      await page.keyboard.type("999999999999");
      await page.keyboard.press("Enter");
      await expect.poll(() => page.locator(".last-sale .money").textContent()).toBe(`999${NNBSP}999${NNBSP}999${NNBSP}904,00${NBSP}د.ج`);
      expect(await cutAmounts(page)).toEqual([]);
      await page.screenshot({ path: screenshotPath(`sale-largest-change-${sized(viewport)}-ar`) });
    }, viewport),
  );

  it("shows every entry of the menu on the smallest window, in French and in Arabic", () =>
    withBed(async ({ page }) => {
      await openSale(page);
      await page.getByRole("button", { name: "Menu", exact: true }).click();
      // the language changes under the open menu
      for (const [menu, lang, other] of [
        ["Menu", "fr", "العربية"],
        ["القائمة", "ar", "Français"],
      ] as const) {
        const dialog = page.getByRole("dialog", { name: menu });
        const entries = dialog.locator(".menu button");
        expect(await entries.count()).toBe(15);
        const outside = await dialog.evaluate((d) => {
          const shown = d.getBoundingClientRect();
          const within = (r: DOMRect) => r.top >= Math.max(shown.top, 0) && r.bottom <= Math.min(shown.bottom, innerHeight) && r.left >= shown.left && r.right <= shown.right;
          return {
            scrolls: d.scrollHeight > d.clientHeight,
            entries: [...d.querySelectorAll(".menu button")].filter((b) => !within(b.getBoundingClientRect())).map((b) => b.textContent),
          };
        });
        expect(outside).toEqual({ scrolls: false, entries: [] });
        await page.screenshot({ path: screenshotPath(`sale-menu-${sized(SMALLEST_WINDOW)}-${lang}`) });
        await dialog.getByRole("button", { name: other }).click();
      }
    }, SMALLEST_WINDOW));

  it("keeps a cart tab's label, slot letter and count apart in both directions", () =>
    withBed(async ({ page }) => {
      await openSale(page);
      await scan(page, VIS);
      await scan(page, CABLE);
      const tab = page.locator(".cart-tab[aria-pressed=true]");
      await expect.poll(() => tab.textContent()).toBe("Panier A2");
      // left to right: the word, the letter, the count
      const [word, letter] = await placeOf(page, ".cart-tab[aria-pressed=true]", [[0, 6], [7, 8]]);
      const count = await tab.locator(".badge").boundingBox();
      expect(word!.right).toBeLessThan(letter!.left);
      expect(count!.x).toBeGreaterThan(letter!.right + 4);
      await tab.screenshot({ path: screenshotPath("sale-cart-tab-fr") });

      await switchLanguage(page, "Menu", "العربية", "ar");
      await expect.poll(() => tab.textContent()).toBe("السلة A2");
      // right to left: the word, the letter, the count; the count never between the two
      const [arabicWord, arabicLetter] = await placeOf(page, ".cart-tab[aria-pressed=true]", [[0, 5], [6, 7]]);
      const arabicCount = await tab.locator(".badge").boundingBox();
      expect(arabicLetter!.right).toBeLessThan(arabicWord!.left);
      expect(arabicCount!.x + arabicCount!.width).toBeLessThan(arabicLetter!.left - 4);
      await tab.screenshot({ path: screenshotPath("sale-cart-tab-ar") });
    }));
});
