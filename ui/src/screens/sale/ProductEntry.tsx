// The scan and search box: it keeps the focus, hears the scanner, searches as the cashier types and adds what is
// scanned, typed as a barcode or picked among the suggestions.
import { useEffect, useRef, useState } from "preact/hooks";
import { useHardware } from "../../app/hardware";
import { useLanguage } from "../../app/language";
import { notifyError } from "../../app/notices";
import { appStore } from "../../app/store";
import { useAppState } from "../../app/use-app";
import type { ProductCard, ProductHit } from "../../backend/types";
import { foldArabicDigits } from "../../domain/money";
import { useScanner } from "../../scanner/use-scanner";
import { playErrorBeep } from "./beeps";
import { localName, quantityPrefix } from "./lines";

const SEARCH_DELAY_MS = 60;
const SEARCH_LIMIT = 12;
const REFOCUS_MS = 300;

const hitOf = (card: ProductCard): ProductHit => ({ product_id: card.productId, packaging_id: card.packagingId, matched_barcode: null });

/** Text that searches: two characters or more that are not a quantity typed before a scan. */
const searches = (text: string) => text.trim().length >= 2 && quantityPrefix(text) === null;

export function ProductEntry({ paused, onAdd }: { paused: boolean; onAdd: (hit: ProductHit, count: number) => void }) {
  const { backend } = useAppState();
  const { config } = useHardware();
  const { t, locale } = useLanguage();
  const box = useRef<HTMLInputElement>(null);
  const [text, setText] = useState("");
  const [cards, setCards] = useState<ProductCard[] | null>(null);
  const [highlight, setHighlight] = useState(0);
  // every change of the text makes answers to older texts late
  const searchRound = useRef(0);

  useEffect(() => {
    if (paused) return;
    const reclaim = () => {
      const holder = document.activeElement;
      if (!holder || holder === document.body) box.current?.focus();
    };
    reclaim();
    const timer = setInterval(reclaim, REFOCUS_MS);
    return () => clearInterval(timer);
  }, [paused]);

  useEffect(() => {
    const round = ++searchRound.current;
    if (!backend || !searches(text)) {
      setCards(null);
      return;
    }
    const query = text.trim();
    const timer = setTimeout(() => {
      backend
        .searchProducts(query, SEARCH_LIMIT)
        .then((hits) => backend.productCards(hits))
        .then(
          (found) => {
            if (round !== searchRound.current) return;
            setCards(found);
            setHighlight(0);
          },
          () => {},
        );
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [text, backend]);

  const clear = () => {
    setText("");
    setCards(null);
  };

  /** The product that has the code, or null; a lookup that failed has shown its own notice and answers undefined. */
  const lookUp = async (code: string): Promise<ProductHit | null | undefined> => {
    if (!backend) return null;
    try {
      return await backend.findBarcode(code);
    } catch (e) {
      notifyError(e);
      return undefined;
    }
  };

  useScanner(
    config?.scannerSuffix ?? "enter",
    async (code, typedChars) => {
      const shown = box.current?.value ?? text;
      const before = shown.slice(0, Math.max(0, shown.length - typedChars));
      if (box.current) box.current.value = before;
      setText(before);
      const hit = await lookUp(code);
      if (!hit) {
        playErrorBeep();
        if (hit === null) appStore.notify("error", "pos.sale.not_found", { code });
        return;
      }
      clear();
      onAdd(hit, quantityPrefix(before) ?? 1);
    },
    !paused,
  );

  const pick = (card: ProductCard) => {
    clear();
    onAdd(hitOf(card), 1);
  };

  const onKeyDown = async (e: KeyboardEvent) => {
    const list = searches(text) ? cards : null;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      if (list?.length) setHighlight((h) => Math.min(Math.max(h + (e.key === "ArrowDown" ? 1 : -1), 0), list.length - 1));
    } else if (e.key === "Escape") {
      e.preventDefault();
      clear();
    } else if (e.key === "Enter") {
      e.preventDefault();
      const typed = foldArabicDigits(text).trim();
      if (/^[0-9]{4,}$/.test(typed)) {
        const hit = await lookUp(typed);
        if (hit) {
          clear();
          onAdd(hit, 1);
          return;
        }
      }
      const card = list?.[highlight];
      if (card) pick(card);
    }
  };

  const shown = searches(text) ? cards : null;
  return (
    <div class="product-entry">
      <input
        ref={box}
        class="product-box"
        type="text"
        autocomplete="off"
        spellcheck={false}
        disabled={paused}
        placeholder={t("pos.sale.search_placeholder")}
        aria-label={t("pos.sale.search_placeholder")}
        value={text}
        onInput={(e) => setText(e.currentTarget.value)}
        onKeyDown={onKeyDown}
      />
      {shown && (
        <ul class="suggestions" role="listbox">
          {shown.length === 0 && <li class="muted">{t("pos.sale.no_results")}</li>}
          {shown.map((card, i) => (
            <li key={`${card.productId}:${card.packagingId ?? ""}`} role="option" aria-selected={i === highlight}>
              <button type="button" class={i === highlight ? "suggestion highlighted" : "suggestion"} onClick={() => pick(card)}>
                <span>{localName(card.nameFr, card.nameAr, locale)}</span>
                <span class="muted" dir="ltr">
                  {card.sku}
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
