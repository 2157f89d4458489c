// The browser test bed: the built front end served on loopback as the till's shell serves it (the same asset
// fallbacks, the same content security policy), opened in Debian's Chromium. Every console error and policy
// violation fails the test that did not announce it.
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll, expect } from "vitest";
import { startServer } from "./server";

export { DIST, startServer, tillPolicy } from "./server";

export function launchBrowser(): Promise<Browser> {
  return chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
}

export interface Bed {
  context: BrowserContext;
  page: Page;
  /** Announces a console error the test causes on purpose; it must then appear. */
  expectConsoleError(pattern: RegExp): void;
  /** Fails on any console error or policy violation not announced, and on an announced one that never came. */
  finish(): Promise<void>;
}

export interface Viewport {
  width: number;
  height: number;
}

/** The till's screen, and the smallest window the till lets itself be made. */
export const SCREEN: Viewport = { width: 1366, height: 768 };
export const SMALLEST_WINDOW: Viewport = { width: 1024, height: 700 };

export async function openBed(browser: Browser, viewport = SCREEN): Promise<Bed> {
  const context = await browser.newContext({ viewport, locale: "fr-DZ", timezoneId: "Africa/Algiers" });
  const page = await context.newPage();
  const problems: string[] = [];
  const expected: Array<{ pattern: RegExp; seen: boolean }> = [];
  const report = (text: string) => {
    const hit = expected.find((e) => e.pattern.test(text));
    if (hit) hit.seen = true;
    else problems.push(text);
  };
  await context.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) =>
      console.error(`policy violation: ${e.violatedDirective} ${e.blockedURI}`),
    );
  });
  page.on("console", (m) => m.type() === "error" && report(`console: ${m.text()}`));
  page.on("pageerror", (e) => report(`page error: ${e.message}`));
  return {
    context,
    page,
    expectConsoleError: (pattern) => void expected.push({ pattern, seen: false }),
    async finish() {
      await context.close();
      const missing = expected.filter((e) => !e.seen).map((e) => `expected but not seen: ${e.pattern}`);
      if (problems.length || missing.length) throw new Error([...problems, ...missing].join("\n"));
    },
  };
}

/**
 * A suite of journeys: the built front end served and Chromium started before the suite, both stopped after it.
 * `withBed` runs one journey in a fresh context (after `prepare`, when given) and then checks its console.
 */
export function browserSuite(prepare?: (bed: Bed) => Promise<unknown>) {
  let server: Awaited<ReturnType<typeof startServer>> | null = null;
  let browser: Browser | null = null;
  beforeAll(async () => {
    server = await startServer();
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
  return {
    get url(): string {
      return server!.url;
    },
    async withBed(run: (bed: Bed) => Promise<void>, viewport = SCREEN): Promise<void> {
      const bed = await openBed(browser!, viewport);
      try {
        await prepare?.(bed);
        await run(bed);
      } finally {
        await bed.finish();
      }
    },
  };
}

export type Row = Record<string, unknown>;
export type Tables = Record<string, Row[]>;
const STORAGE_KEY = "quillabrook-sim-v1";

/**
 * Settings and catalogue as the back office would have sent them, written into the simulation's storage while the
 * login screen (which writes nothing) is shown, then read by a fresh page.
 */
export async function patchStorage(page: Page, patch: (tables: Tables) => void): Promise<void> {
  await page.reload();
  await page.getByRole("button", { name: "Karim Haddad" }).waitFor();
  const stored = await page.evaluate((key) => JSON.parse(localStorage.getItem(key)!), STORAGE_KEY);
  patch(stored.real.tables);
  await page.evaluate(([key, text]) => localStorage.setItem(key!, text!), [STORAGE_KEY, JSON.stringify(stored)]);
  await page.reload();
}

/** The live database as the simulation keeps it in local storage. */
export function liveTables(page: Page): Promise<Tables> {
  return page.evaluate((key) => JSON.parse(localStorage.getItem(key)!).real.tables, STORAGE_KEY);
}

const heading = (page: Page) => page.locator("h1").first();

/** Karim Haddad (PIN 0000) signs in on the demonstration register. */
export async function signIn(page: Page, url: string): Promise<void> {
  await page.goto(url);
  await page.getByRole("button", { name: "Karim Haddad" }).click();
  await expect.poll(() => heading(page).textContent()).toBe("Code PIN de Karim Haddad");
  for (const digit of "0000") await page.keyboard.press(digit);
  await page.keyboard.press("Enter");
  await expect.poll(() => heading(page).textContent()).toBe("Ouverture de la caisse");
}

/** Keys typed before the product box holds the focus go nowhere: a journey that types a prefix waits for it. */
export async function productBoxFocused(page: Page): Promise<void> {
  await expect.poll(() => page.evaluate(() => document.activeElement?.className)).toBe("product-box");
}

/** Signed in with a cash session open: the sale screen. */
export async function signInAndOpen(page: Page, url: string): Promise<void> {
  await signIn(page, url);
  await page.getByRole("button", { name: "Ouvrir la session" }).click();
  await page.locator('[data-screen="sale"]').waitFor();
}
