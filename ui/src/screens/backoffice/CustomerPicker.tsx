// Finding a customer by name or phone, with his balance and credit limit once picked.
import { useEffect, useRef, useState } from "preact/hooks";
import { Button, MoneyText } from "../../app/elements";
import { useLanguage } from "../../app/language";
import { notifyError } from "../../app/notices";
import { useAppState } from "../../app/use-app";
import { now } from "../../backend/clock";
import type { CustomerHit } from "../../backend/types";

const SHOWN = 8;

export interface PickedCustomer {
  customer: CustomerHit;
  balance: number;
  limit: number;
}

export const customerName = (c: CustomerHit, locale: "fr" | "ar"): string => (locale === "ar" && c.nameAr ? c.nameAr : c.nameFr);

export function CustomerPicker({ picked, onPick }: { picked: PickedCustomer | null; onPick: (p: PickedCustomer) => void }) {
  const { t, locale } = useLanguage();
  const { backend, settings } = useAppState();
  const [text, setText] = useState("");
  const [hits, setHits] = useState<CustomerHit[]>([]);
  const latest = useRef("");

  useEffect(() => {
    if (!backend) return;
    latest.current = text;
    backend.searchCustomers(text, SHOWN).then(
      (found) => latest.current === text && setHits(found),
      () => latest.current === text && setHits([]),
    );
  }, [backend, text]);

  const pick = async (customer: CustomerHit) => {
    if (!backend) return;
    try {
      const balance = await backend.customerBalance(customer.id);
      const fallback = settings?.get("credit.default_limit_cents", now());
      onPick({ customer, balance, limit: customer.creditLimitCents ?? (typeof fallback === "number" ? fallback : 0) });
    } catch (e) {
      notifyError(e);
    }
  };

  return (
    <div class="customer-picker">
      <input
        type="search"
        name="customer"
        placeholder={t("pos.credit.search")}
        aria-label={t("pos.credit.search")}
        autoComplete="off"
        value={text}
        onInput={(e) => setText(e.currentTarget.value)}
      />
      {hits.length === 0 ? (
        <p class="muted">{t("pos.credit.none")}</p>
      ) : (
        <ul class="customer-hits">
          {hits.map((c) => (
            <li key={c.id}>
              <Button aria-pressed={picked?.customer.id === c.id} onClick={() => void pick(c)}>
                {customerName(c, locale)}
                {c.phone && ` — ${c.phone}`}
              </Button>
            </li>
          ))}
        </ul>
      )}
      {picked && (
        <dl class="figures">
          <dt>{t("pos.credit.balance")}</dt>
          <dd data-figure="balance">
            <MoneyText value={picked.balance} />
          </dd>
          <dt>{t("pos.credit.limit")}</dt>
          <dd data-figure="limit">
            <MoneyText value={picked.limit} />
          </dd>
        </dl>
      )}
    </div>
  );
}
