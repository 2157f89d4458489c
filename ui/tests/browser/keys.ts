// Key presses as a keyboard sends them, each at a chosen moment whatever the load on the machine, through the
// browser's own input pipeline: the page sees keydown events and the characters reach the focused field.
import type { Page } from "playwright-core";

const ARABIC_DIGITS = "٠١٢٣٤٥٦٧٨٩";

/** The key position of a character: a US keyboard's, or the digit row for Arabic-Indic digits. */
function keyOf(ch: string): { code: string; vk: number; shift: boolean } {
  const arabic = ARABIC_DIGITS.indexOf(ch);
  if (arabic >= 0) return { code: `Digit${arabic}`, vk: 48 + arabic, shift: false };
  if (/[0-9]/.test(ch)) return { code: `Digit${ch}`, vk: ch.charCodeAt(0), shift: false };
  if (/[a-z]/.test(ch)) return { code: `Key${ch.toUpperCase()}`, vk: ch.toUpperCase().charCodeAt(0), shift: false };
  if (/[A-Z]/.test(ch)) return { code: `Key${ch}`, vk: ch.charCodeAt(0), shift: true };
  if (ch === ",") return { code: "Comma", vk: 188, shift: false };
  if (ch === "-") return { code: "Minus", vk: 189, shift: false };
  if (ch === "٫") return { code: "Period", vk: 190, shift: false };
  throw new Error(`no key for ${ch}`);
}

/**
 * Presses the keys of `text` (and Enter when `enter`), `gapMs` apart as the page's clock sees them. The first
 * press comes `pauseMs` after now, so keys typed before never look like part of the same burst.
 */
export async function pressKeys(page: Page, text: string, { gapMs = 8, pauseMs = 100, enter = false } = {}): Promise<void> {
  const cdp = await page.context().newCDPSession(page);
  let at = (Date.now() + pauseMs - gapMs) / 1000;
  const press = async (key: string, code: string, vk: number, typed: string, shift = false) => {
    at += gapMs / 1000;
    const common = { key, code, windowsVirtualKeyCode: vk, modifiers: shift ? 8 : 0, timestamp: at };
    await cdp.send("Input.dispatchKeyEvent", { type: "keyDown", text: typed, unmodifiedText: typed, ...common });
    await cdp.send("Input.dispatchKeyEvent", { type: "keyUp", ...common, timestamp: at + 0.001 });
  };
  try {
    for (const ch of text) {
      const k = keyOf(ch);
      await press(ch, k.code, k.vk, ch, k.shift);
    }
    if (enter) await press("Enter", "Enter", 13, "\r");
  } finally {
    await cdp.detach();
  }
}

/** A barcode as a scanner sends it: fast, with Enter after the last character. */
export const scan = (page: Page, code: string) => pressKeys(page, code, { enter: true });
