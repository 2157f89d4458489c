// The register's devices and health as a new user meets them in a browser, on the simulated back end: the
// hardware wizard, the customer's screen in a second page, the diagnostics page, the machine's prerequisites.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { browserSuite, signInAndOpen as openAt, type Bed } from "./bed";
import { scan } from "./keys";

const suite = browserSuite();
const withBed = suite.withBed;
const signInAndOpen = (page: Page) => openAt(page, suite.url);

/** The customer's screen in a page of its own, as the till's second window. */
async function openDisplay(bed: Bed): Promise<Page> {
  const display = await bed.context.newPage();
  await display.goto(`${suite.url}/#/customer-display`);
  await display.locator('[data-screen="customer-display"]').waitFor();
  return display;
}

/** What the sale screen sends, posted from another page of the simulation's origin. */
const send = (page: Page, payload: unknown) =>
  page.evaluate((p) => new BroadcastChannel("quillabrook-sim-customer-display").postMessage(p), payload);

const NBSP = "\u00a0";
const NNBSP = "\u202f";

describe("the hardware wizard", () => {
  it("detects the printer, prints a 58 mm test, opens the drawer, reads the test codes and saves the set-up", () =>
    withBed(async (bed) => {
      const { page } = bed;
      await signInAndOpen(page);
      const display = await openDisplay(bed);
      await page.bringToFront();
      await page.evaluate(() => (location.hash = "#hardware"));
      const wizard = page.locator('[data-screen="hardware"]');
      const current = wizard.locator('.wizard-steps [aria-current="step"]');
      expect(await wizard.locator(".wizard-steps li").allTextContents()).toEqual([
        "Imprimante",
        "Ticket de test",
        "Tiroir-caisse",
        "Lecteur de codes-barres",
        "Afficheur client",
      ]);
      expect(await current.textContent()).toBe("Imprimante");
      expect(await wizard.getByRole("button", { name: "Annuler" }).count()).toBe(1);

      await wizard.getByRole("button", { name: "Rechercher les imprimantes" }).click();
      const candidate = wizard.getByRole("radio", { name: "Imprimante du système (CUPS) — Imprimante simulée" });
      await candidate.waitFor();
      expect(await candidate.isChecked()).toBe(false); // the simulation prints to its own target
      expect(await wizard.locator(".warning").count()).toBe(0);
      await wizard.getByRole("button", { name: "58 mm" }).click();
      expect(await wizard.getByRole("button", { name: "58 mm" }).getAttribute("aria-pressed")).toBe("true");

      await wizard.getByRole("button", { name: "Suivant" }).click();
      expect(await current.textContent()).toBe("Ticket de test");
      await wizard.getByRole("button", { name: "Imprimer le ticket de test" }).click();
      await expect.poll(() => page.evaluate(() => globalThis.__qlbkSimPrints!.length)).toBe(1);
      const job = await page.evaluate(() => globalThis.__qlbkSimPrints![0]!);
      expect([job.width, job.open_drawer]).toEqual([384, null]);
      expect(job.height).toBeGreaterThan(400);
      await wizard.getByRole("button", { name: "Non" }).click();
      expect(await wizard.locator(".warning").textContent()).toMatch(/^Le ticket est imprimé comme une image/);

      await wizard.getByRole("button", { name: "Suivant" }).click();
      expect(await current.textContent()).toBe("Tiroir-caisse");
      await wizard.getByRole("button", { name: "Broche 5" }).click();
      await wizard.getByRole("button", { name: "Ouvrir le tiroir" }).click();
      await expect.poll(() => page.evaluate(() => globalThis.__qlbkSimDrawerOpens)).toEqual([true]);

      await wizard.getByRole("button", { name: "Passer" }).click();
      expect(await current.textContent()).toBe("Lecteur de codes-barres");
      const status = wizard.locator(".scan-status");
      expect(await status.textContent()).toBe("Codes reconnus : 0 / 3");
      await scan(page, "6130000000015");
      await expect.poll(() => status.textContent()).toBe("Codes reconnus : 1 / 3");
      await scan(page, "6130000000015"); // the same code counts once
      await scan(page, "QLBK-TEST-9");
      await scan(page, "QLBK-TEST-2");
      await expect.poll(() => status.textContent()).toBe("Lecteur de codes-barres prêt");
      await scan(page, "QLBK-TEST-3");
      await expect.poll(() => wizard.locator(".test-codes li.success").count()).toBe(3);
      expect(await wizard.locator(".test-codes li").first().textContent()).toBe("Code de test 1 6130000000015 ✓");

      await wizard.getByRole("button", { name: "Suivant" }).click();
      expect(await current.textContent()).toBe("Afficheur client");
      const test = wizard.getByRole("button", { name: "Tester l’afficheur" });
      expect(await test.isDisabled()).toBe(true);
      await wizard.getByRole("checkbox", { name: "Utiliser un afficheur client" }).check();
      expect(await wizard.locator("option").allTextContents()).toEqual(["1. 0: 1366×768"]);
      await wizard.getByRole("combobox").selectOption("0");
      await test.click();
      await expect.poll(() => display.locator('[data-screen="customer-display"]').getAttribute("data-kind")).toBe("test");

      await wizard.getByRole("button", { name: "Terminer" }).click();
      await page.locator('[data-screen="sale"]').waitFor();
      await expect.poll(() => page.locator(".notice-success").textContent()).toBe("Matériel enregistré");
      const saved = await page.evaluate(() => JSON.parse(localStorage.getItem("quillabrook-sim-v1")!).ui["pos:hardware"]);
      expect(saved).toEqual({
        printer: { kind: "simulated", path: "tickets" },
        paperWidthMm: 58,
        drawer: "via_printer",
        drawerPin5: true,
        customerDisplay: { enabled: true, screenIndex: 0 },
        scannerSuffix: "enter",
      });
      // the store took it: the diagnostics page shows it
      await page.evaluate(() => (location.hash = "#/diagnostics"));
      await expect.poll(() => page.locator('[data-row="pos.menu.hardware"] dd').textContent()).toBe("simulated · 58 mm");
    }));

  it("offers and stores the only monitor there is, the customer display off until it is turned on", () =>
    withBed(async ({ page }) => {
      await signInAndOpen(page);
      await page.evaluate(() => (location.hash = "#hardware"));
      const wizard = page.locator('[data-screen="hardware"]');
      for (let step = 0; step < 4; step++) await wizard.getByRole("button", { name: "Passer" }).click();
      const screen = wizard.getByRole("combobox");
      await expect.poll(() => screen.inputValue()).toBe("0");
      expect(await screen.evaluate((s: HTMLSelectElement) => s.selectedOptions[0]?.textContent)).toBe("1. 0: 1366×768");
      expect(await wizard.getByRole("checkbox", { name: "Utiliser un afficheur client" }).isChecked()).toBe(false);
      await wizard.getByRole("button", { name: "Terminer" }).click();
      await page.locator('[data-screen="sale"]').waitFor();
      const saved = await page.evaluate(() => JSON.parse(localStorage.getItem("quillabrook-sim-v1")!).ui["pos:hardware"]);
      expect(saved.customerDisplay).toEqual({ enabled: false, screenIndex: 0 });
    }));

  it("starts from the configuration the sale screen loaded, stays on a step whose device fails, and cancels without saving", () =>
    withBed(async ({ page }) => {
      await signInAndOpen(page);
      await page.evaluate(() => (location.hash = "#hardware"));
      const wizard = page.locator('[data-screen="hardware"]');
      const current = wizard.locator('.wizard-steps [aria-current="step"]');
      // the simulation's printer, from the register's settings
      expect(await wizard.getByRole("button", { name: "80 mm" }).getAttribute("aria-pressed")).toBe("true");
      await wizard.getByRole("button", { name: "Suivant" }).click();
      expect(await wizard.getByRole("button", { name: "Imprimer le ticket de test" }).isDisabled()).toBe(false);
      await wizard.getByRole("button", { name: "Retour" }).click();

      // a printer the simulation cannot reach: each test says so and the wizard stays where it is
      await wizard.getByRole("button", { name: "Rechercher les imprimantes" }).click();
      await wizard.getByRole("radio", { name: "Imprimante du système (CUPS) — Imprimante simulée" }).check();
      await wizard.getByRole("button", { name: "Suivant" }).click();
      await wizard.getByRole("button", { name: "Imprimer le ticket de test" }).click();
      await expect.poll(() => page.locator(".notice-error").textContent()).toBe("Matériel injoignable");
      expect(await current.textContent()).toBe("Ticket de test");
      await wizard.getByRole("button", { name: "Suivant" }).click();
      await wizard.getByRole("button", { name: "Ouvrir le tiroir" }).click();
      await expect.poll(() => page.locator(".notice-error").count()).toBe(2);
      expect(await current.textContent()).toBe("Tiroir-caisse");
      expect(await wizard.getByRole("button", { name: "Ouvrir le tiroir" }).isDisabled()).toBe(false);
      expect(await page.evaluate(() => [globalThis.__qlbkSimPrints!.length, globalThis.__qlbkSimDrawerOpens!.length])).toEqual([0, 0]);

      for (let step = 0; step < 2; step++) await wizard.getByRole("button", { name: "Retour" }).click();
      await wizard.getByRole("button", { name: "Annuler" }).click();
      await page.locator('[data-screen="sale"]').waitFor();
      expect(await page.evaluate(() => JSON.parse(localStorage.getItem("quillabrook-sim-v1")!).ui["pos:hardware"])).toBeUndefined();
    }));
});

describe("the sale menu", () => {
  it("opens the wizard and the diagnostics with a manager's approval, the prerequisites without", () =>
    withBed(async ({ page }) => {
      await signInAndOpen(page);
      const menu = page.getByRole("dialog", { name: "Menu" });
      const fromMenu = async (entry: string) => {
        await page.getByRole("button", { name: "Menu" }).click();
        await menu.getByRole("button", { name: entry }).click();
      };
      const approve = async () => {
        const approval = page.getByRole("dialog", { name: "Validation par le gérant" });
        await approval.getByRole("button", { name: "Amina Belkacem" }).click();
        await approval.getByRole("heading", { name: "Code PIN de Amina Belkacem" }).waitFor();
        for (const digit of "1234") await page.keyboard.press(digit);
        await page.keyboard.press("Enter");
      };
      for (const [entry, screen, guarded] of [
        ["Matériel", "hardware", true],
        ["Diagnostic", "diagnostics", true],
        ["Prérequis du poste", "prerequisites", false],
      ] as const) {
        await fromMenu(entry);
        if (guarded) await approve();
        await page.locator(`[data-screen="${screen}"]`).waitFor();
        expect(await menu.count()).toBe(0);
        await page.evaluate(() => (location.hash = "#/"));
        await page.locator('[data-screen="sale"]').waitFor();
      }
    }));
});

describe("the customer display", () => {
  it("greets in both languages, shows the last 8 of 12 lines with the whole total, then the change", () =>
    withBed(async (bed) => {
      // the cashier works in Arabic; the customer's screen stays French and never boots the store
      await signInAndOpen(bed.page);
      await bed.page.getByRole("button", { name: "Menu" }).click();
      await bed.page.getByRole("button", { name: "العربية" }).click();
      await expect.poll(() => bed.page.locator("html").getAttribute("lang")).toBe("ar");
      const display = await openDisplay(bed);
      const view = display.locator('[data-screen="customer-display"]');
      expect(await view.textContent()).toBe("Bienvenue · مرحبًا بكم");
      expect(await display.locator(".status-bar").count()).toBe(0);
      expect(await display.locator(".language").getAttribute("lang")).toBe("fr");

      const lines = Array.from({ length: 12 }, (_, i) => ({
        nameFr: `Article ${i + 1}`,
        nameAr: i % 2 ? `سلعة ${i + 1}` : null,
        amount: (i + 1) * 10_000,
      }));
      const total = lines.reduce((sum, l) => sum + l.amount, 0);
      await send(bed.page, { kind: "cart", lines, total });
      await expect.poll(() => view.getAttribute("data-kind")).toBe("cart");
      const shown = view.locator(".display-lines li");
      expect(await shown.locator(".display-name").allTextContents()).toEqual([
        "Article 5",
        "Article 6 · سلعة 6",
        "Article 7",
        "Article 8 · سلعة 8",
        "Article 9",
        "Article 10 · سلعة 10",
        "Article 11",
        "Article 12 · سلعة 12",
      ]);
      expect(await shown.locator(".money").allTextContents()).toEqual(
        ["500,00", "600,00", "700,00", "800,00", "900,00", "1" + NNBSP + "000,00", "1" + NNBSP + "100,00", "1" + NNBSP + "200,00"],
      );
      expect(await view.locator(".display-total").textContent()).toBe(`Total · المجموع7${NNBSP}800,00${NBSP}DA`);

      // a payload of another kind, or a cart that cannot be shown, leaves the screen as it was
      await send(bed.page, { kind: "advert", text: "x" });
      await send(bed.page, { kind: "cart", lines: "nothing", total: 1 });
      await send(bed.page, { kind: "done", total: 780_000, change: 20_000 });
      await expect.poll(() => view.getAttribute("data-kind")).toBe("done");
      expect(await view.locator(".display-change").textContent()).toBe(`Monnaie rendue · الباقي200,00${NBSP}DA`);
      expect(await view.locator(".display-change .money").evaluate((e) => getComputedStyle(e).color)).toBe("rgb(23, 112, 60)");

      await send(bed.page, { kind: "test" });
      await expect.poll(() => view.getAttribute("data-kind")).toBe("test");
      expect(await view.locator(".display-swatch").count()).toBe(8);
      expect(await view.locator(".display-test-label").textContent()).toContain("Test de l’afficheur client");
      await send(bed.page, { kind: "idle" });
      await expect.poll(() => view.textContent()).toBe("Bienvenue · مرحبًا بكم");
    }));
});

describe("the diagnostics page", () => {
  const row = (page: Page, label: string) => page.locator(`[data-row="${label}"] dd`);

  it("shows the report's figures, follows the sync, and exports the report after consent", () =>
    withBed(async ({ page }) => {
      await signInAndOpen(page);
      await page.evaluate(() => (location.hash = "#/diagnostics"));
      await page.locator('[data-screen="diagnostics"]').waitFor();
      await expect.poll(() => row(page, "pos.diagnostics.acked").textContent()).toBe("0 / 1");
      expect(await row(page, "pos.diagnostics.network").textContent()).toBe("Hors ligne — les ventes continuent");
      expect(await row(page, "pos.diagnostics.sync").textContent()).toBe("Jamais synchronisé");
      expect(await row(page, "pos.diagnostics.pending_ops").textContent()).toBe("1");
      expect(await row(page, "pos.diagnostics.clock").textContent()).toBe("À l’heure");
      expect(await row(page, "pos.diagnostics.database").textContent()).toBe("Non chiffrée");
      expect(await row(page, "pos.menu.hardware").textContent()).toBe("simulated · 80 mm");
      expect(await row(page, "pos.diagnostics.version").textContent()).toMatch(/^\d+\.\d+\.\d+ · navigateur \(simulation\)$/);

      await page.evaluate(() => globalThis.__qlbkSimSetOnline?.(true));
      await page.getByRole("button", { name: "Synchroniser maintenant" }).click();
      await expect.poll(() => row(page, "pos.diagnostics.acked").textContent()).toBe("1 / 1");
      expect(await row(page, "pos.diagnostics.network").textContent()).toBe("En ligne");
      expect(await row(page, "pos.diagnostics.pending_ops").textContent()).toBe("0");
      expect(await row(page, "pos.diagnostics.sync").textContent()).toMatch(/^\d\d\/\d\d\/\d{4} \d\d:\d\d$/);

      await page.getByRole("button", { name: "Exporter le rapport pour le support" }).click();
      const question = page.locator(".question");
      expect(await question.locator("p").textContent()).toMatch(/^Le rapport contient l’état technique/);
      await question.getByRole("button", { name: "Non" }).click();
      expect(await question.count()).toBe(0);
      await page.getByRole("button", { name: "Exporter le rapport pour le support" }).click();
      await question.getByRole("button", { name: "Oui" }).click();
      await expect.poll(() => page.locator(".notice-success").textContent()).toBe("Rapport enregistré : simulation/rapport-support.json");

      await page.getByRole("button", { name: "Fermer" }).click();
      await page.locator('[data-screen="sale"]').waitFor();
    }));

  it("checks for an update and installs it only with the cash session closed", () =>
    withBed(async ({ page }) => {
      await signInAndOpen(page);
      await page.evaluate(() => (location.hash = "#/diagnostics"));
      const update = row(page, "pos.diagnostics.update");
      await update.getByRole("button", { name: "Rechercher une mise à jour" }).click();
      await expect.poll(() => update.textContent()).toBe("La caisse est à jour");

      await page.evaluate(() => (globalThis.__qlbkSimUpdates!.offered = "9.0.0"));
      await page.getByRole("button", { name: "Fermer" }).click();
      await page.locator('[data-screen="sale"]').waitFor();
      await page.evaluate(() => (location.hash = "#/diagnostics"));
      await update.getByRole("button", { name: "Rechercher une mise à jour" }).click();
      await expect.poll(() => update.textContent()).toBe(
        "Version 9.0.0 disponibleClôturez la session de caisse pour installer la mise à jour",
      );
      expect(await update.locator(".warning").count()).toBe(1);
      expect(await update.getByRole("button").count()).toBe(0);
      expect(await page.evaluate(() => globalThis.__qlbkSimUpdates!.installed)).toEqual([]);
    }));
});

describe("the prerequisites", () => {
  /** Each row as the cashier reads it: label, value when measured, status, advice when not ok. */
  const shownRows = (page: Page) =>
    page.locator(".checks li").evaluateAll((items) => items.map((li) => [...li.querySelectorAll("span, .advice")].map((e) => e.textContent)));
  const NOT_ON_LINUX_FR = "Réglage propre à Windows : rien à faire sous Linux.";
  const NOT_ON_LINUX_AR = "إعداد خاص بويندوز: لا شيء يُفعل على لينكس.";
  const FRENCH = [
    ["Version du système (Debian)", "OK"],
    ["Système 64 bits", "OK"],
    ["Disque des données de la caisse (SSD)", "OK"],
    ["Compte administrateur (sudo)", "OK"],
    ["Fuseau horaire", "OK"],
    [
      "Mise en veille par logind (secondes)",
      "1800",
      "Attention",
      "Désactivez la mise en veille automatique : IdleAction=ignore dans la section [Login] d’un fichier de /etc/systemd/logind.conf.d/, puis redémarrez le PC.",
    ],
    ["Démarrage rapide : ne s’applique pas sous Linux", "Inconnu", NOT_ON_LINUX_FR],
    ["Espace disque libre (Go)", "OK"],
    ["Contrôle intelligent des applications : ne s’applique pas sous Linux", "OK"],
    ["Heures d’activité des mises à jour : ne s’applique pas sous Linux", "Inconnu", NOT_ON_LINUX_FR],
  ];
  const ARABIC = [
    ["إصدار النظام (Debian)", "سليم"],
    ["نظام 64 بت", "سليم"],
    ["قرص بيانات الصندوق (SSD)", "سليم"],
    ["حساب مسؤول (sudo)", "سليم"],
    ["المنطقة الزمنية", "سليم"],
    [
      "السكون عبر logind (ثوانٍ)",
      "1800",
      "تنبيه",
      "عطّل السكون التلقائي: IdleAction=ignore في القسم [Login] من ملف في /etc/systemd/logind.conf.d/ ثم أعد تشغيل الحاسوب.",
    ],
    ["التشغيل السريع: لا ينطبق على لينكس", "غير معروف", NOT_ON_LINUX_AR],
    ["المساحة الحرة في القرص (جيغابايت)", "سليم"],
    ["التحكم الذكي في التطبيقات: لا ينطبق على لينكس", "سليم"],
    ["ساعات نشاط التحديثات: لا ينطبق على لينكس", "غير معروف", NOT_ON_LINUX_AR],
  ];

  it("lists the Linux till's ten checks with advice for those not ok, from the enrolment screen and as a tool", () =>
    withBed(async ({ page }) => {
      await page.goto(`${suite.url}/?sim-fresh`);
      await page.getByRole("button", { name: "Prérequis du poste" }).click();
      await page.getByRole("heading", { name: "Prérequis du poste" }).waitFor();
      expect(await page.locator(".prerequisites > p").first().textContent()).toBe(
        "Réglages du système conseillés pour une caisse fiable. Rien ici n’empêche de vendre.",
      );
      const rows = page.locator(".checks li");
      await expect.poll(() => rows.count()).toBe(10);
      expect(await shownRows(page)).toEqual(FRENCH);
      const sleep = rows.nth(5);
      expect(await sleep.locator("span.muted").getAttribute("dir")).toBe("ltr");
      expect(await sleep.locator(".warning").evaluate((e) => getComputedStyle(e).color)).toBe("rgb(138, 90, 0)");

      await page.getByRole("button", { name: "Relancer les vérifications" }).click();
      await expect.poll(() => rows.count()).toBe(10);
      await page.getByRole("button", { name: "Fermer" }).click();
      await page.getByRole("heading", { name: "Activer ce poste de caisse" }).waitFor();

      // the cashier who works in Arabic, from the sale's menu
      await signInAndOpen(page);
      await page.getByRole("button", { name: "Menu" }).click();
      await page.getByRole("button", { name: "العربية" }).click();
      await expect.poll(() => page.locator("html").getAttribute("lang")).toBe("ar");
      await page.evaluate(() => (location.hash = "#/prerequisites"));
      await page.getByRole("heading", { name: "متطلبات نقطة البيع" }).waitFor();
      await expect.poll(() => rows.count()).toBe(10);
      expect(await page.locator(".prerequisites > p").first().textContent()).toBe(
        "إعدادات النظام الموصى بها لصندوق موثوق. لا شيء هنا يمنع البيع.",
      );
      expect(await shownRows(page)).toEqual(ARABIC);
      await page.getByRole("button", { name: "إغلاق" }).click();
      await page.locator('[data-screen="sale"]').waitFor();
    }));

  it("speaks Arabic before the sale when the till was left in Arabic", () =>
    withBed(async ({ page }) => {
      await page.goto(suite.url);
      await page.evaluate(() =>
        localStorage.setItem(
          "quillabrook-sim-v1",
          JSON.stringify({ enrolled: false, real: { headSeq: 0, ackedSeq: 0, eventIds: [], tables: {}, carts: [] }, ui: { "ui:locale": "ar" } }),
        ),
      );
      await page.reload();
      await page.getByRole("button", { name: "متطلبات نقطة البيع" }).click();
      await page.getByRole("heading", { name: "متطلبات نقطة البيع" }).waitFor();
      await expect.poll(() => page.locator(".checks li").count()).toBe(10);
      expect(await shownRows(page)).toEqual(ARABIC);
    }));
});
