// The interface's shared pieces: button, numeric keypad, PIN pad, modal dialog, error boundary, status pill,
// training banner and amounts.
import { Component, type ComponentChildren, type JSX } from "preact";
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { formatAmount } from "../domain/format";
import { foldArabicDigits } from "../domain/money";
import { translateSafe } from "../i18n";
import { useLanguage } from "./language";
import { appStore } from "./store";

export type ButtonTone = "primary" | "neutral" | "danger" | "success";

export function Button({
  tone = "neutral",
  type = "button",
  class: className,
  ...rest
}: { tone?: ButtonTone } & JSX.ButtonHTMLAttributes<HTMLButtonElement>) {
  return <button type={type} class={`btn btn-${tone}${className ? ` ${className}` : ""}`} {...rest} />;
}

const isTextField = (target: EventTarget | null) =>
  target instanceof HTMLTextAreaElement || (target instanceof HTMLInputElement && target.type !== "checkbox" && target.type !== "radio");

/** A state whose last value set is read at once, by handlers that may run before the page renders it. */
function useLatestState<T>(initial: T): [T, { readonly current: T }, (next: T) => void] {
  const [state, setState] = useState(initial);
  const latest = useRef(state);
  const set = (next: T) => {
    latest.current = next;
    setState(next);
  };
  return [state, latest, set];
}

export function NumericKeypad({
  value,
  onChange,
  onValidate,
  maxLength = 12,
  decimals = false,
  disabled = false,
  masked = false,
  keyboard = false,
}: {
  value: string;
  onChange: (value: string) => void;
  onValidate: () => void;
  maxLength?: number;
  decimals?: boolean;
  disabled?: boolean;
  masked?: boolean;
  /** The physical keys type into the pad too, unless a text field has the focus. */
  keyboard?: boolean;
}) {
  const { t } = useLanguage();
  // Keys can come faster than the page renders: each one builds on the value the previous one made.
  const latest = useRef(value);
  latest.current = value;
  // A value the pad opens with is the caller's proposal, as if selected: the first key typed replaces it, an
  // edit keeps it.
  const [proposed, proposal, setProposed] = useLatestState(value !== "");
  const change = (next: string) => {
    latest.current = next;
    setProposed(false);
    onChange(next);
  };
  const press = (key: string) => {
    const current = proposal.current ? "" : latest.current;
    if (current.length >= maxLength) return;
    if (key === "," && (!decimals || current.includes(","))) return;
    change(current + key);
  };
  const backspace = () => change(latest.current.slice(0, -1));
  const handlers = useRef({ press, backspace, onValidate });
  handlers.current = { press, backspace, onValidate };
  // Enter may come before the keys ahead of it have rendered; the caller's validation reads the rendered value, so
  // it runs once they have.
  const rendered = useRef(value);
  rendered.current = value;
  const validateOnRender = useRef(false);
  useLayoutEffect(() => {
    if (!validateOnRender.current) return;
    validateOnRender.current = false;
    handlers.current.onValidate();
  });
  // from the moment the pad shows: the cashier types as soon as he sees it
  useLayoutEffect(() => {
    if (!keyboard || disabled) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.ctrlKey || e.altKey || e.metaKey || isTextField(e.target)) return;
      const pad = handlers.current;
      const key = foldArabicDigits(e.key);
      if (/^[0-9]$/.test(key)) pad.press(key);
      else if (key === "," || key === ".") pad.press(",");
      else if (e.key === "Backspace") pad.backspace();
      else if (e.key === "Enter" && latest.current === rendered.current) pad.onValidate();
      else if (e.key === "Enter") validateOnRender.current = true;
      else return;
      e.preventDefault();
    };
    addEventListener("keydown", onKey);
    return () => removeEventListener("keydown", onKey);
  }, [keyboard, disabled]);
  const shown = masked ? "•".repeat(value.length) : value || "0";
  return (
    <div class="keypad" role="group" aria-label={t("ui.keypad.label")}>
      <output class={`keypad-value${proposed ? " proposed" : ""}`} dir="ltr">
        <span>{shown}</span>
      </output>
      <div class="keypad-keys" dir="ltr">
        {["7", "8", "9", "4", "5", "6", "1", "2", "3"].map((k) => (
          <Button key={k} disabled={disabled} onClick={() => press(k)}>
            {k}
          </Button>
        ))}
        <Button disabled={disabled || !decimals || (!proposed && value.includes(","))} onClick={() => press(",")}>
          ,
        </Button>
        <Button disabled={disabled} onClick={() => press("0")}>
          0
        </Button>
        <Button disabled={disabled} aria-label={t("ui.keypad.backspace")} onClick={backspace}>
          ⌫
        </Button>
      </div>
      <div class="keypad-actions">
        <Button disabled={disabled} onClick={() => change("")}>
          {t("ui.keypad.clear")}
        </Button>
        <Button tone="primary" disabled={disabled} onClick={onValidate}>
          {t("ui.keypad.validate")}
        </Button>
      </div>
    </div>
  );
}

const PIN_LENGTH = 8;

/** PIN entry by keypad or keyboard; the PIN stays inside until it is submitted, then the pad empties. */
export function PinPad({ onSubmit, disabled = false }: { onSubmit: (pin: string) => void; disabled?: boolean }) {
  // as on the keypad, a key typed before the last one rendered still counts
  const [pin, pinRef, setPin] = useLatestState("");
  const submit = () => {
    if (disabled || pinRef.current === "") return;
    const entered = pinRef.current;
    setPin("");
    onSubmit(entered);
  };
  const submitRef = useRef(submit);
  submitRef.current = submit;

  // Listening from the moment the pad shows: a digit typed right after touching a name must not be lost.
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (disabled) return;
      const key = foldArabicDigits(e.key);
      if (/^[0-9]$/.test(key)) {
        if (pinRef.current.length < PIN_LENGTH) setPin(pinRef.current + key);
      } else if (e.key === "Backspace") {
        setPin(pinRef.current.slice(0, -1));
      } else if (e.key === "Enter") {
        submitRef.current();
      } else {
        return;
      }
      e.preventDefault();
    };
    addEventListener("keydown", onKey);
    return () => removeEventListener("keydown", onKey);
  }, [disabled]);

  return (
    <NumericKeypad
      value={pin}
      onChange={(v) => !disabled && setPin(v.replace(/[^0-9]/g, "").slice(0, PIN_LENGTH))}
      onValidate={submit}
      maxLength={PIN_LENGTH}
      disabled={disabled}
      masked
    />
  );
}

/** A modal dialog; Escape asks the caller to close rather than closing by itself. */
export function Modal({
  title,
  onClose,
  wide = false,
  children,
}: {
  title: string;
  onClose: () => void;
  wide?: boolean;
  children: ComponentChildren;
}) {
  const ref = useRef<HTMLDialogElement>(null);
  const noticePlace = useRef<HTMLDivElement>(null);
  const titleId = useRef(`dialog-title-${Math.random().toString(36).slice(2)}`).current;
  // opened, and the focus taken, before the page handles another key: keys typed on right after the one that
  // opened it belong to the dialog, not to the field that had the focus
  useLayoutEffect(() => {
    const dialog = ref.current;
    const place = noticePlace.current!;
    if (dialog && !dialog.open) dialog.showModal();
    // a modal dialog covers and disables the rest of the page: the notices show inside the one on top
    appStore.showNoticePlace(place);
    return () => appStore.dropNoticePlace(place);
  }, []);
  return (
    <dialog
      ref={ref}
      class={`modal${wide ? " modal-wide" : ""}`}
      aria-labelledby={titleId}
      onCancel={(e) => {
        e.preventDefault();
        onClose();
      }}
    >
      <h2 id={titleId}>{title}</h2>
      {children}
      <div ref={noticePlace} />
    </dialog>
  );
}

function InlineFallback({ reset }: { reset: () => void }) {
  const { t } = useLanguage();
  return (
    <div class="inline-fallback" role="alert">
      <p>{t("pos.errors.generic", { code: "UI" })}</p>
      <Button onClick={reset}>{t("pos.common.retry")}</Button>
    </div>
  );
}

/** A rendering failure inside replaces the content with a fallback that can bring it back. */
export class ErrorBoundary extends Component<
  { fallback?: (reset: () => void) => ComponentChildren; children: ComponentChildren },
  { failed: boolean }
> {
  override state = { failed: false };

  static override getDerivedStateFromError() {
    return { failed: true };
  }

  reset = () => this.setState({ failed: false });

  override render() {
    if (!this.state.failed) return this.props.children;
    return this.props.fallback ? this.props.fallback(this.reset) : <InlineFallback reset={this.reset} />;
  }
}

export function StatusPill({ tone, children }: { tone: "ok" | "warn" | "bad"; children: ComponentChildren }) {
  return <span class={`pill pill-${tone}`}>{children}</span>;
}

export function TrainingBanner({ training }: { training: boolean }) {
  const { t } = useLanguage();
  return training ? (
    <div class="training-banner" role="status">
      {t("pos.training.banner")}
    </div>
  ) : null;
}

/**
 * An amount. One that `fit`s shrinks, when it is wider than the box it stands in (a size container), so that no
 * amount is ever cut: its width at one unit of font size is measured, and the stylesheet does the rest.
 */
export function MoneyText({
  value,
  size = "md",
  currency = true,
  tone = "neutral",
  fit = false,
}: {
  value: number;
  size?: "sm" | "md" | "lg" | "xl";
  currency?: boolean;
  tone?: "neutral" | "positive" | "negative";
  fit?: boolean;
}) {
  const { locale } = useLanguage();
  const text = formatAmount(value, locale, { currency, translate: (key, l) => translateSafe(l, key) });
  const ref = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    const amount = ref.current;
    if (!fit || !amount) return;
    const measure = () => {
      const range = document.createRange();
      range.selectNodeContents(amount);
      const perEm = range.getBoundingClientRect().width / parseFloat(getComputedStyle(amount).fontSize);
      amount.style.setProperty("--em-width", String(perEm));
    };
    measure();
    // the web fonts may come after the first layout and change the width
    void document.fonts.ready.then(measure);
  }, [fit, text]);
  return (
    <bdi ref={ref} dir="ltr" class={`money money-${size} money-${tone}${fit ? " money-fit" : ""}`}>
      {text}
    </bdi>
  );
}
