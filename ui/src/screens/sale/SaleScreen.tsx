// The screen the cashier works in all day: the product entry, the active cart's lines, the parked carts, the amount
// due, the last sale's change, the checkout and the menu, with the function keys.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { useGuardAction } from "../../app/approval";
import { Button, ErrorBoundary, MoneyText, TrainingBanner } from "../../app/elements";
import { hardwareStore, hardwareSummary, receiptContext, useHardware } from "../../app/hardware";
import { useLanguage } from "../../app/language";
import type { ParkedCart, SaleResult } from "../../app/sale";
import { StatusBar } from "../../app/status-bar";
import { notifyError } from "../../app/notices";
import { appStore } from "../../app/store";
import { useAppState } from "../../app/use-app";
import { now } from "../../backend/clock";
import type { ProductHit } from "../../backend/types";
import { computeCartTotals } from "../../domain/cart";
import { REQUIREMENTS } from "../../domain/permissions";
import { printDocument, printSaleTicket } from "../../receipts";
import { BackOfficeDialog, openDrawerWithoutSale, type BackOfficeDialogName } from "../backoffice";
import { pushCustomerDisplay } from "../customer-display/payload";
import { addProduct } from "./add-product";
import { CartLinesList } from "./CartLinesList";
import { cartsStore, useCarts } from "./carts";
import { CartTabs } from "./CartTabs";
import { CheckoutDialog } from "./CheckoutDialog";
import { lineLabel } from "./lines";
import { ProductEntry } from "./ProductEntry";
import { QuantityDialog } from "./QuantityDialog";
import { recordLineVoid } from "./records";
import { SaleMenu } from "./SaleMenu";

const FLASH_MS = 400;

type Open = { kind: "menu" } | { kind: "quantity" } | { kind: "checkout" } | { kind: "back_office"; name: BackOfficeDialogName } | null;

/** Reads the carts and the devices whenever the back end, the user, the settings, training or the session change. */
function useSaleStart(): void {
  const { backend, user, settings, identity, cashSession } = useAppState();
  const training = identity?.training === true;
  useEffect(() => {
    if (!backend || !user || !settings) return;
    let gone = false;
    void (async () => {
      const parked = await backend.listCarts().catch(() => []);
      if (gone) return;
      cartsStore.init(backend, user.id, parked);
      const config = await hardwareStore.load(backend, settings);
      if (gone) return;
      backend.reportPresence(user.id, cashSession?.id ?? null, hardwareSummary(config)).catch(() => {});
      if (config.customerDisplay.enabled) backend.customerDisplayOpen(config.customerDisplay.screenIndex).catch(() => {});
    })();
    return () => {
      gone = true;
    };
  }, [backend, user, settings, training, cashSession]);
}

export function SaleScreen() {
  const { identity, settings, backend } = useAppState();
  const { t, locale } = useLanguage();
  const carts = useCarts();
  const { lastDocument, config } = useHardware();
  const { guardAction, dialog: approval } = useGuardAction();
  const [open, setOpen] = useState<Open>(null);
  const [picked, setPicked] = useState<string | null>(null);
  const [flash, setFlash] = useState<string | null>(null);
  const [lastSale, setLastSale] = useState<SaleResult | null>(null);
  const flashTimer = useRef<ReturnType<typeof setTimeout>>();
  useSaleStart();

  const active = carts.entries.find((e) => e.id === carts.activeId) ?? null;
  const lines = active?.cart.lines ?? [];
  const totals = useMemo(() => (active && settings ? computeCartTotals(active.cart, settings.cartContext(now())) : null), [active?.cart, settings]);
  const selected = lines.find((l) => l.id === picked) ?? lines[lines.length - 1] ?? null;
  const canPay = lines.length > 0 && totals?.ok === true;
  const busy = open !== null || approval !== null;

  useEffect(() => {
    if (lastSale || !active || !totals?.ok) return;
    pushCustomerDisplay(
      backend,
      active.cart.lines.length === 0
        ? { kind: "idle" }
        : {
            kind: "cart",
            total: totals.value.amountDue,
            lines: active.cart.lines.map((line, i) => ({
              nameFr: active.meta[line.id]?.nameFr ?? "",
              nameAr: active.meta[line.id]?.nameAr ?? null,
              amount: totals.value.lines[i]?.ttc ?? 0,
            })),
          },
    );
  }, [totals, lastSale]);

  const onAdd = async (hit: ProductHit, count: number) => {
    const lineId = await addProduct(hit, count);
    if (!lineId) return;
    setPicked(lineId);
    setLastSale(null);
    setFlash(lineId);
    clearTimeout(flashTimer.current);
    flashTimer.current = setTimeout(() => setFlash(null), FLASH_MS);
  };

  const newCart = () => {
    const limit = settings?.get("pos.max_parked_carts", now()) as number | undefined;
    if (!cartsStore.newCart(limit ?? 4)) appStore.notify("error", "pos.sale.max_carts");
  };

  const voidSelected = async () => {
    if (selected && (await recordLineVoid(selected.id))) setPicked(null);
  };

  const onSold = (paid: ParkedCart, result: SaleResult) => {
    cartsStore.forget(paid.id);
    appStore.notify("success", "pos.sale.recorded", { ticket: result.ticket });
    setOpen(null);
    setLastSale(result);
    setPicked(null);
    void printSaleTicket(receiptContext(), paid, result);
  };

  const reprint = () => {
    if (!backend || !lastDocument || !config?.printer) return;
    printDocument(backend, config, lastDocument, false).catch((e: unknown) => {
      notifyError(e);
    });
  };

  const actions: Record<string, () => void> = {
    F2: () => selected && setOpen({ kind: "quantity" }),
    F4: () => void voidSelected(),
    F6: newCart,
    F7: () => cartsStore.selectNext(),
    F11: () => guardAction(REQUIREMENTS.drawerOpen, () => void openDrawerWithoutSale()),
    F12: () => canPay && setOpen({ kind: "checkout" }),
  };
  const keys = useRef({ actions, busy });
  keys.current = { actions, busy };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const action = keys.current.actions[e.key];
      if (!action || keys.current.busy) return;
      e.preventDefault();
      action();
    };
    addEventListener("keydown", onKey);
    return () => removeEventListener("keydown", onKey);
  }, []);

  return (
    <div class="layout" data-screen="sale">
      <TrainingBanner training={identity?.training === true} />
      <StatusBar>
        <Button onClick={() => setOpen({ kind: "menu" })}>{t("pos.menu.title")}</Button>
      </StatusBar>
      <main class="sale">
        <section class="sale-left">
          <ErrorBoundary>
            <ProductEntry paused={busy} onAdd={(hit, count) => void onAdd(hit, count)} />
          </ErrorBoundary>
          <ErrorBoundary>
            <CartLinesList entry={active} totals={totals?.ok ? totals.value.lines : null} selectedId={selected?.id ?? null} flashId={flash} onPick={setPicked} />
          </ErrorBoundary>
        </section>
        <section class="sale-right">
          <ErrorBoundary>
            <CartTabs carts={carts} onSelect={(id) => cartsStore.select(id)} onNew={newCart} />
          </ErrorBoundary>
          <ErrorBoundary>
            <div class="total-panel">
              <span>{t("pos.sale.total")}</span>
              <MoneyText value={totals?.ok ? totals.value.amountDue : 0} size="xl" fit />
              <span class="muted">{t("pos.sale.lines", { count: lines.length })}</span>
            </div>
          </ErrorBoundary>
          {lastSale && (
            <div class="last-sale" role="status">
              <span>{t("pos.checkout.change")}</span>
              <MoneyText value={lastSale.change} size="xl" tone="positive" fit />
            </div>
          )}
          <div class="sale-actions">
            <Button disabled={!selected} onClick={actions.F2}>
              {t("pos.sale.shortcuts.f2")}
            </Button>
            <Button disabled={!selected} onClick={actions.F4}>
              {t("pos.sale.shortcuts.f4")}
            </Button>
            <Button tone="primary" class="pay" disabled={!canPay} onClick={actions.F12}>
              {t("pos.sale.shortcuts.f12")}
            </Button>
            <Button disabled={!lastDocument || !config?.printer} onClick={reprint}>
              {t("pos.sale.reprint")}
            </Button>
          </div>
        </section>
      </main>
      <footer class="shortcuts muted">
        {(["f2", "f4", "f6", "f7", "f11", "f12"] as const).map((k) => (
          <span key={k}>{t(`pos.sale.shortcuts.${k}`)}</span>
        ))}
      </footer>
      {open?.kind === "menu" && (
        <SaleMenu guard={guardAction} onDialog={(name) => setOpen({ kind: "back_office", name })} onClose={() => setOpen(null)} />
      )}
      {open?.kind === "quantity" && active && selected && (
        <QuantityDialog
          cart={active.cart}
          line={selected}
          label={lineLabel(active.meta[selected.id], selected.productId, locale)}
          onClose={() => setOpen(null)}
          onDone={(cart) => {
            cartsStore.update(active.id, (e) => ({ ...e, cart }));
            setOpen(null);
          }}
        />
      )}
      {open?.kind === "checkout" && active && <CheckoutDialog entry={active} onSold={(result) => onSold(active, result)} onClose={() => setOpen(null)} />}
      {open?.kind === "back_office" && <BackOfficeDialog name={open.name} onClose={() => setOpen(null)} />}
      {approval}
    </div>
  );
}
