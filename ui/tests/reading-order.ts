// The values of an Arabic-only ticket and slip as a reader reads them, and their search on the printed dots: the
// same in Chromium and in the till's own web view.
import type { PrintedImage } from "./barcodes";
import { findPicture } from "./pictures";

/** The settings of the receipts read back: Arabic alone, with a phone and a header line from outside. */
export const ARABIC_RECEIPTS = { "ticket.language": "ar", "store.phone": "021 00 00 00", "ticket.header_lines": ["SAV 0550 12 34 56"] };

const rtl = (text: string) => `<bdi dir="rtl" lang="ar">${text}</bdi>`;
const line = (html: string, cls = "") => `<div class="text start ${cls}"><bdi dir="ltr">${html}</bdi></div>`;

// Each value as a reader meets it, its parts laid left to right by hand: a line's detail reads, from the right,
// quantity, unit, × and price.
export const TICKET_VALUES: Array<[string, string]> = [
  ["phone", line("021 00 00 00")],
  ["address", line("12, rue Didouche Mourad, Alger")],
  ["header line", line("SAV 0550 12 34 56")],
  ["ticket number", line("R1-42", "bold")],
  ["cashier", line("Karim Haddad")],
  ["name without an Arabic one", line("Gaine ICTA")],
  ["pieces", line(`45,00 × ${rtl("قطعة")}&nbsp;3`)],
  ["metres", line(`120,00 × ${rtl("م")}&nbsp;2,5`)],
];

export const SLIP_VALUES: Array<[string, string]> = [
  ["phone", line("021 00 00 00")],
  ["address", line("12, rue Didouche Mourad, Alger")],
  ["customer", line("Karim B.")],
  ["payment method", line(`CIB ${rtl("بطاقة")}`)],
  ["cashier", line("Karim Haddad")],
];

/** The names of the values not found on the paper as a reader reads them; `picture` draws one alone. */
export async function unread(
  picture: (markup: string) => Promise<PrintedImage>,
  image: PrintedImage,
  values: Array<[string, string]>,
): Promise<string[]> {
  const missing: string[] = [];
  for (const [name, markup] of values) if (!findPicture(image, await picture(markup))) missing.push(name);
  return missing;
}
