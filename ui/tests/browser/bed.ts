// The browser test bed: the built front end served on loopback as the till's shell serves it (the same asset
// fallbacks, the same content security policy), opened in Debian's Chromium. Every console error and policy
// violation fails the test that did not announce it.
import { readFileSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize } from "node:path";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll, expect } from "vitest";
import { BUILD_DIR, ROOT } from "../harness";
export const DIST = process.env.POS_UI_DIST ?? join(BUILD_DIR, "ui/dist");

/** The policy the till sends with its page, read from the shell's configuration so the two cannot differ. */
export function tillPolicy(): string {
  const config = readFileSync(join(ROOT, "src/config.cpp"), "utf8");
  const header = readFileSync(join(ROOT, "src/config.h"), "utf8");
  const body = config.slice(config.indexOf("std::string content_security_policy()"));
  const format = body.slice(body.indexOf("fmt::format("), body.indexOf(";\n"));
  const literal = [...format.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]).join("");
  const origin = /kCommandChannelOrigin = "([^"]+)"/.exec(header)?.[1];
  if (!literal.startsWith("default-src") || !origin) throw new Error("the till's policy could not be read");
  return literal.replace("{}", origin);
}

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
};

function isFile(path: string): boolean {
  try {
    return statSync(path).isFile();
  } catch {
    return false;
  }
}

/** p, then p.html, then p/index.html, then the page itself, as the shell's asset lookup answers. */
export function startServer(dist = DIST): Promise<{ url: string; close(): Promise<void> }> {
  const policy = tillPolicy();
  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    const inside = (p: string) => {
      const full = normalize(join(dist, p));
      return full.startsWith(dist) ? full : join(dist, "index.html");
    };
    const file = [path, `${path}.html`, `${path}/index.html`, "/index.html"].map(inside).find(isFile)!;
    const headers: Record<string, string> = { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream", "X-Content-Type-Options": "nosniff" };
    if (file === join(dist, "index.html")) headers["Content-Security-Policy"] = policy;
    res.writeHead(200, headers).end(readFileSync(file));
  });
  return new Promise((done) =>
    server.listen(0, "127.0.0.1", () =>
      done({
        url: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
        close: () => new Promise<void>((closed) => server.close(() => closed())),
      }),
    ),
  );
}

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

/** Signed in with a cash session open: the sale screen. */
export async function signInAndOpen(page: Page, url: string): Promise<void> {
  await signIn(page, url);
  await page.getByRole("button", { name: "Ouvrir la session" }).click();
  await page.locator('[data-screen="sale"]').waitFor();
}
