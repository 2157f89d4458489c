// The shell as a new user meets it in a browser, on the simulated back end.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { screenshotPath } from "../screenshots";
import { browserSuite, signIn as signInAt, signInAndOpen as openAt } from "./bed";
import { scan } from "./keys";

const suite = browserSuite();
const { withBed } = suite;

const heading = (page: Page) => page.locator("h1").first();
const signIn = (page: Page) => signInAt(page, suite.url);
const signInAndOpen = (page: Page) => openAt(page, suite.url);

describe("the shell in a browser", () => {
  it("boots into enrolment on a fresh simulation and into login otherwise", () =>
    withBed(async ({ page }) => {
      await page.goto(`${suite.url}/?sim-fresh`);
      await expect.poll(() => heading(page).textContent()).toBe("Activer ce poste de caisse");
      expect(await page.locator(".status-bar").count()).toBe(0);
      await page.goto(suite.url);
      await expect.poll(() => heading(page).textContent()).toBe("Qui est à la caisse ?");
    }));

  it("shows the register and the state of the link in the status bar", () =>
    withBed(async ({ page }) => {
      await signInAndOpen(page);
      const bar = page.locator(".status-bar");
      expect(await bar.locator(".register-name").textContent()).toBe("Caisse démo");
      await expect.poll(() => bar.locator(".pill").allTextContents()).toEqual([
        "Hors ligne — les ventes continuent",
        "Opérations en attente : 1",
      ]);
      await page.evaluate(() => globalThis.__qlbkSimSetOnline?.(true));
      await expect.poll(() => bar.locator(".pill").first().textContent()).toBe("En ligne");
      await page.evaluate(() => globalThis.__qlbkSimSetRegisterStatus?.("retired"));
      await expect.poll(() => bar.locator(".pill-bad").textContent()).toBe("Poste bloqué par le serveur : contactez le gérant");
    }));

  it("keeps four notices at most and lets an error notice stand eight seconds", () =>
    withBed(async ({ page }) => {
      await signIn(page);
      // only now: the page's effects wait on timers, and a PIN typed under a stopped clock would go nowhere
      await page.clock.install();
      // an installed clock still flows with real time, which a loaded machine stretches: from here only the test
      // moves it
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 2_000);
      await page.getByRole("button", { name: "Tout effacer" }).click();
      await page.getByRole("button", { name: "1", exact: true }).click();
      await page.getByRole("button", { name: ",", exact: true }).click();
      const open = page.getByRole("button", { name: "Ouvrir la session" });
      for (let i = 0; i < 5; i++) {
        await open.press("Enter"); // the notices may cover the button by now
        await page.clock.runFor(100);
      }
      const notices = page.locator(".notice");
      await expect.poll(() => notices.count()).toBe(4);
      expect(await notices.first().getAttribute("role")).toBe("alert");
      await page.clock.runFor(7_500);
      expect(await notices.count()).toBe(4);
      await page.clock.runFor(500);
      await expect.poll(() => notices.count()).toBe(0);
    }));

  it("shows a notice above an open dialog, where a click dismisses it, and back on the page when it closes", () =>
    withBed(async ({ page }) => {
      await signInAndOpen(page);
      const notices = page.locator(".notice");
      // what the cashier sees at the middle of each notice: the notice itself, or what covers it
      const onTop = () =>
        notices.evaluateAll((shown) =>
          shown.map((n) => {
            const { left, top, width, height } = n.getBoundingClientRect();
            return n.contains(document.elementFromPoint(left + width / 2, top + height / 2));
          }),
        );
      await scan(page, "4001200");
      await scan(page, "4001300");
      await expect.poll(() => notices.count()).toBe(2);
      await page.getByRole("button", { name: "Menu" }).click();
      const menu = page.getByRole("dialog", { name: "Menu" });
      await menu.waitFor();
      await expect.poll(onTop).toEqual([true, true]);
      await page.screenshot({ path: screenshotPath("notices-above-dialog") });
      await notices.filter({ hasText: "4001200" }).click();
      await expect.poll(() => notices.allTextContents()).toEqual(["Code inconnu : 4001300"]);
      expect(await menu.isVisible()).toBe(true);

      await page.keyboard.press("Escape");
      await menu.waitFor({ state: "detached" });
      await expect.poll(onTop).toEqual([true]);
    }));

  it("switches to Arabic, right to left, and stays so after a reload", () =>
    withBed(async ({ page }) => {
      await signInAndOpen(page);
      await page.getByRole("button", { name: "Menu" }).click();
      await page.getByRole("button", { name: "العربية" }).click();
      const html = page.locator("html");
      await expect.poll(() => html.getAttribute("dir")).toBe("rtl");
      expect(await html.getAttribute("lang")).toBe("ar");
      await page.reload();
      await expect.poll(() => heading(page).textContent()).toBe("من على الصندوق؟");
      expect([await html.getAttribute("lang"), await html.getAttribute("dir")]).toEqual(["ar", "rtl"]);
    }));

  it("signs in a user without a language of his own in the tenant’s language", () =>
    withBed(async ({ page }) => {
      // a first session keeps the simulation's tables in local storage
      await signInAndOpen(page);
      await page.evaluate(() => {
        const stored = JSON.parse(localStorage.getItem("quillabrook-sim-v1")!);
        const tables = stored.real.tables;
        const karim = tables.iam_users.find((u: { display_name: string }) => u.display_name === "Karim Haddad");
        karim.locale = "";
        tables.settings_setting_values.push({ ...tables.settings_setting_values[0], id: "01900000-0000-7000-8000-000000000191", key: "ui.locale", value: "ar" });
        localStorage.setItem("quillabrook-sim-v1", JSON.stringify(stored));
      });
      await page.reload();
      await page.getByRole("button", { name: "Karim Haddad" }).click();
      await expect.poll(() => heading(page).textContent()).toBe("Code PIN de Karim Haddad");
      for (const digit of "0000") await page.keyboard.press(digit);
      await page.keyboard.press("Enter");
      await page.locator('[data-screen="sale"]').waitFor();
      expect([await page.locator("html").getAttribute("lang"), await page.locator("html").getAttribute("dir")]).toEqual(["ar", "rtl"]);
    }));

  it("routes the tool screens in phase ready and shows the sale for any other address", () =>
    withBed(async ({ page }) => {
      await signInAndOpen(page);
      for (const [hash, screen, title] of [
        ["#hardware", "hardware", "Matériel de caisse"],
        ["#/diagnostics", "diagnostics", "Diagnostic"],
        ["#/nowhere", "sale", null],
      ] as const) {
        await page.evaluate((h) => (location.hash = h), hash);
        const shown = page.locator(`[data-screen="${screen}"]`);
        await shown.waitFor();
        if (title) expect(await shown.locator("h1").textContent()).toBe(title);
      }
      // moving between routes does not boot again: the signed-in user is still there
      expect(await page.locator(".status-bar").textContent()).toContain("Karim Haddad");
      // the menu's button names the screen it opens
      await page.getByRole("button", { name: "Menu" }).click();
      await page.getByRole("button", { name: "Prérequis du poste" }).click();
      const prerequisites = page.locator('[data-screen="prerequisites"]');
      await prerequisites.waitFor();
      expect(await prerequisites.locator("h1").textContent()).toBe("Prérequis du poste");
    }));

  it("shows the failure screen when the start fails", () =>
    withBed(async ({ page }) => {
      await page.goto(suite.url);
      await page.evaluate(() => localStorage.setItem("quillabrook-sim-v1", '{"enrolled":true,"real":null,"ui":{}}'));
      await page.reload();
      const failure = page.locator(".failure");
      await failure.waitFor();
      expect(await failure.locator(".failure-title").textContent()).toBe("Erreur de la base locale : contactez le support");
      expect(await failure.locator(".failure-detail").textContent()).toMatch(/null/);
    }));
});
