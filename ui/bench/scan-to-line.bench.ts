// From a scan's last key to its line on the screen, on the real till under Xvfb: 100 scans of different products
// sent as a scanner's burst of keys, on a catalogue of 100 000 products beside the same on 100. The time runs
// from the page's receipt of the scan's Enter to the first frame after the new line is in the page.
//   cd ui && POS_BUILD_DIR=../build npx vitest run --config vitest.bench.config.ts bench/scan-to-line.bench.ts
import { execFileSync } from "node:child_process";
import { it } from "vitest";
import { built, sandbox } from "../tests/harness";
import { Till } from "../tests/desktop/till";

const SCANS = 100;
const WARM_UP = 5;
const PIN = "1234";

const percentile = (sorted: number[], p: number) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)]!;

/** The first barcode of product i, as the fixture's catalogue numbers them. */
const codeOf = (i: number) => `61${String(i).padStart(10, "0")}0`;

// Registered before the sale screen's own listeners, so it sees the Enter that the scan decoder keeps from the page.
const INSTRUMENT = `
  const s = { times: [], at: null, lines: 0 };
  globalThis.__scan = s;
  addEventListener("keydown", (e) => {
    if (e.key !== "Enter") return;
    s.at = performance.now();
    s.lines = document.querySelectorAll(".cart-line").length;
  }, true);
  new MutationObserver(() => {
    if (s.at === null || document.querySelectorAll(".cart-line").length <= s.lines) return;
    const started = s.at;
    s.at = null;
    requestAnimationFrame(() => s.times.push(performance.now() - started));
  }).observe(document.body, { childList: true, subtree: true });
  return true;`;

async function measure(products: number): Promise<number[]> {
  const box = sandbox();
  const hash = execFileSync("argon2", ["scan-bench-salt", "-id", "-t", "2", "-m", "12", "-p", "1", "-e"], { input: PIN }).toString().trim();
  execFileSync(built("core/till_catalogue_fixture"), [String(products), hash], { env: box.env, stdio: "inherit" });
  const till = new Till(box.env);
  try {
    const heading = "return document.querySelector('h1')?.textContent ?? null;";
    await till.waitFor<string | null>(heading, (t) => t === "Qui est à la caisse ?", 60_000);
    await till.evaluate(INSTRUMENT);
    await till.evaluate("[...document.querySelectorAll('.user-button')][0].click(); return true;");
    await till.waitFor<string | null>(heading, (t) => t?.startsWith("Code PIN") === true);
    await till.focus();
    await till.type(PIN, 30, { enter: true });
    // the parked carts are read: a cart is there to take the lines
    await till.waitFor<boolean>("return document.querySelector('.cart-tab[aria-pressed=true]') !== null;", Boolean);
    for (let n = 0; n < WARM_UP + SCANS; n++) {
      // spread over the catalogue, never the same product twice in a row (that would only raise the last line)
      const product = products > WARM_UP + SCANS ? Math.floor(((n + 0.5) * products) / (WARM_UP + SCANS)) : (n * 37) % products;
      await till.scan(codeOf(product));
      await till.waitFor<number>("return globalThis.__scan.times.length;", (count) => count === n + 1, 15_000);
    }
    const times = await till.evaluate<number[]>("return globalThis.__scan.times;");
    return times.slice(WARM_UP).sort((a, b) => a - b);
  } finally {
    await till.stop();
    box.remove();
  }
}

it("prints the time from a scan's last key to its line, on 100 000 products beside 100", async () => {
  const small = await measure(100);
  const large = await measure(100_000);
  const f = (ms: number) => `${ms.toFixed(1)} ms`.padStart(10);
  console.log(`\nscan to line shown (${SCANS} scans)     median        p99`);
  console.log(`  100 products (baseline)   ${f(percentile(small, 50))} ${f(percentile(small, 99))}`);
  console.log(`  100 000 products          ${f(percentile(large, 50))} ${f(percentile(large, 99))}`);
  console.log(`  ratio of medians          ${(percentile(large, 50) / percentile(small, 50)).toFixed(2)}`);
});
