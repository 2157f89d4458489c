// The register's devices in five steps: the receipt printer and its paper, a test ticket, the cash drawer, the
// barcode scanner and the customer display. The wizard works on a copy; only Finish stores it.
import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";
import { Button } from "../../app/elements";
import {
  hardwareStore,
  hardwareSummary,
  RAW_PRINT_PORT,
  saveHardwareConfig,
  SIMULATED_PRINTER,
  useHardware,
  type HardwareConfig,
} from "../../app/hardware";
import { useLanguage } from "../../app/language";
import { appStore } from "../../app/store";
import { useAction } from "../../app/use-action";
import { useAppState } from "../../app/use-app";
import type { Discovery, PrinterTarget } from "../../backend/types";
import { printTestTicket, TEST_CODES } from "../../receipts";
import type { ScanSuffix } from "../../scanner/decoder";
import { useScanner } from "../../scanner/use-scanner";
import { pushCustomerDisplay } from "../customer-display/payload";

const STEPS = ["step_printer", "step_test", "step_drawer", "step_scanner", "step_display"] as const;

export const WIZARD_DEFAULTS: HardwareConfig = {
  printer: null,
  paperWidthMm: 80,
  drawer: "via_printer",
  drawerPin5: false,
  customerDisplay: { enabled: false, screenIndex: 1 },
  scannerSuffix: "enter",
};

type DisplayChoice = HardwareConfig["customerDisplay"];

/**
 * The customer display on a monitor that is there: the one chosen when it is listed, else the second one; with a
 * single monitor, that one, the display then off until the manager turns it on. An empty list says nothing.
 */
export function displayOnMonitors(display: DisplayChoice, monitors: number): DisplayChoice {
  const listed = Number.isInteger(display.screenIndex) && display.screenIndex >= 0 && display.screenIndex < monitors;
  if (monitors === 0 || listed) return display;
  return monitors === 1 ? { enabled: false, screenIndex: 0 } : { ...display, screenIndex: 1 };
}

const SUFFIXES: ReadonlyArray<[ScanSuffix, string]> = [
  ["enter", "⏎"],
  ["tab", "⇥"],
  ["none", "∅"],
];
const SCAN_OK_AT = 2;

/** What tells two printer targets apart; no printer is the empty text. */
export function printerKey(target: PrinterTarget | null): string {
  if (!target) return "";
  switch (target.kind) {
    case "spooler":
      return `spooler:${target.name}`;
    case "tcp":
      return `tcp:${target.host}:${target.port}`;
    case "com":
      return `com:${target.port}`;
    case "simulated":
      return `simulated:${target.path}`;
  }
}

interface Candidate {
  label: "pos.hardware.windows_printers" | "pos.hardware.network_printers" | "pos.hardware.com_ports";
  name: string;
  target: PrinterTarget;
}

function candidatesOf(found: Discovery): Candidate[] {
  return [
    ...found.windows_printers.map(
      (name): Candidate => ({ label: "pos.hardware.windows_printers", name, target: { kind: "spooler", name } }),
    ),
    ...found.network_printers.map(
      (host): Candidate => ({ label: "pos.hardware.network_printers", name: host, target: { kind: "tcp", host, port: RAW_PRINT_PORT } }),
    ),
    ...found.com_ports.map((port): Candidate => ({ label: "pos.hardware.com_ports", name: port, target: { kind: "com", port } })),
  ];
}

function Choice({ on, onClick, children }: { on: boolean; onClick: () => void; children: ComponentChildren }) {
  return (
    <Button tone={on ? "primary" : "neutral"} aria-pressed={on} onClick={onClick}>
      {children}
    </Button>
  );
}

function Question({ label, onAnswer }: { label: string; onAnswer: (yes: boolean) => void }) {
  const { t } = useLanguage();
  return (
    <div class="question" role="group">
      <p>{label}</p>
      <Button onClick={() => onAnswer(true)}>{t("pos.common.yes")}</Button>
      <Button onClick={() => onAnswer(false)}>{t("pos.common.no")}</Button>
    </div>
  );
}

export function HardwareWizard({ onClose }: { onClose: () => void }) {
  const { backend, user, cashSession } = useAppState();
  const stored = useHardware().config;
  const { t } = useLanguage();
  const [working, setWorking] = useState<HardwareConfig>(() => structuredClone(stored ?? WIZARD_DEFAULTS));
  const [step, setStep] = useState(0);
  const [monitors, setMonitors] = useState<string[]>([]);
  const [scanNetwork, setScanNetwork] = useState(false);
  const [found, setFound] = useState<Candidate[] | null>(null);
  const [arabicOk, setArabicOk] = useState<boolean | null>(null);
  const [recognised, setRecognised] = useState<string[]>([]);
  const current = STEPS[step]!;
  const change = (patch: Partial<HardwareConfig>) => setWorking((w) => ({ ...w, ...patch }));
  const changeDisplay = (patch: Partial<HardwareConfig["customerDisplay"]>) =>
    setWorking((w) => ({ ...w, customerDisplay: { ...w.customerDisplay, ...patch } }));
  const simulated = backend?.kind === "simulated";

  useEffect(() => {
    backend?.monitors().then(
      (listed) => {
        setMonitors(listed);
        setWorking((w) => ({ ...w, customerDisplay: displayOnMonitors(w.customerDisplay, listed.length) }));
      },
      () => setMonitors([]),
    );
  }, [backend]);

  useScanner(
    working.scannerSuffix,
    (code) => {
      if ((TEST_CODES as readonly string[]).includes(code)) setRecognised((r) => (r.includes(code) ? r : [...r, code]));
    },
    current === "step_scanner",
  );

  const { busy, run } = useAction();
  const act = (action: () => Promise<void>) => (backend ? run(action) : Promise.resolve());

  const detect = () =>
    act(async () => {
      const candidates = candidatesOf(await backend!.discoverPrinters(scanNetwork));
      setFound(candidates);
      if (simulated) change({ printer: SIMULATED_PRINTER });
    });
  const printTest = () => act(() => printTestTicket(backend!, working));
  const openDrawer = () => act(() => backend!.openDrawer(working.printer!, working.drawerPin5));
  const testDisplay = () =>
    act(async () => {
      await backend!.customerDisplayOpen(working.customerDisplay.screenIndex);
      pushCustomerDisplay(backend, { kind: "test" });
    });
  const finish = () =>
    act(async () => {
      await saveHardwareConfig(backend!, working);
      hardwareStore.set(working);
      backend!.reportPresence(user?.id ?? null, cashSession?.id ?? null, hardwareSummary(working)).catch(() => {});
      appStore.notify("success", "pos.hardware.saved");
      onClose();
    });

  const forward = () => setStep((s) => Math.min(s + 1, STEPS.length - 1));
  const workingKey = printerKey(working.printer);
  const noPrinter = working.printer === null;

  return (
    <section class="card hardware">
      <h1>{t("pos.hardware.title")}</h1>
      <ol class="wizard-steps">
        {STEPS.map((s, i) => (
          <li key={s} class={i === step ? "current" : undefined} aria-current={i === step ? "step" : undefined}>
            {t(`pos.hardware.${s}`)}
          </li>
        ))}
      </ol>

      {current === "step_printer" && (
        <div class="wizard-step">
          <label class="check">
            <input type="checkbox" checked={scanNetwork} onChange={(e) => setScanNetwork(e.currentTarget.checked)} />
            {t("pos.hardware.scan_network")}
          </label>
          <Button disabled={busy} onClick={detect}>
            {t("pos.hardware.detect")}
          </Button>
          {found?.length === 0 && !simulated && <p class="warning">{t("pos.hardware.none_found")}</p>}
          {found && found.length > 0 && (
            <div class="candidates" role="radiogroup">
              {found.map((c) => (
                <label key={printerKey(c.target)} class="check">
                  <input
                    type="radio"
                    name="printer"
                    checked={printerKey(c.target) === workingKey}
                    onChange={() => change({ printer: c.target })}
                  />
                  {t(c.label)} — <bdi dir="ltr">{c.name}</bdi>
                </label>
              ))}
            </div>
          )}
          <p>{t("pos.hardware.paper_width")}</p>
          <div class="actions">
            {([58, 80] as const).map((mm) => (
              <Choice key={mm} on={working.paperWidthMm === mm} onClick={() => change({ paperWidthMm: mm })}>
                {`${mm} mm`}
              </Choice>
            ))}
          </div>
        </div>
      )}

      {current === "step_test" && (
        <div class="wizard-step">
          <Button tone="primary" disabled={busy || noPrinter} onClick={printTest}>
            {t("pos.hardware.print_test")}
          </Button>
          <Question label={t("pos.hardware.arabic_ok")} onAnswer={setArabicOk} />
          {arabicOk === false && <p class="warning">{t("pos.hardware.arabic_ko_help")}</p>}
        </div>
      )}

      {current === "step_drawer" && (
        <div class="wizard-step">
          <p>{t("pos.hardware.drawer_pin")}</p>
          <div class="actions">
            <Choice on={!working.drawerPin5} onClick={() => change({ drawerPin5: false })}>
              {t("pos.hardware.drawer_pin2")}
            </Choice>
            <Choice on={working.drawerPin5} onClick={() => change({ drawerPin5: true })}>
              {t("pos.hardware.drawer_pin5")}
            </Choice>
          </div>
          <Button tone="primary" disabled={busy || noPrinter} onClick={openDrawer}>
            {t("pos.hardware.open_drawer")}
          </Button>
          <Question label={t("pos.hardware.drawer_ok")} onAnswer={() => {}} />
        </div>
      )}

      {current === "step_scanner" && (
        <div class="wizard-step">
          <p>{t("pos.hardware.scan_prompt")}</p>
          <div class="actions">
            {SUFFIXES.map(([suffix, sign]) => (
              <Choice key={suffix} on={working.scannerSuffix === suffix} onClick={() => change({ scannerSuffix: suffix })}>
                {sign}
              </Choice>
            ))}
          </div>
          <ul class="test-codes">
            {TEST_CODES.map((code, i) => (
              <li key={code} class={recognised.includes(code) ? "success" : undefined}>
                {t("pos.hardware.test_code_label", { n: i + 1 })} <bdi dir="ltr">{code}</bdi>
                {recognised.includes(code) && " ✓"}
              </li>
            ))}
          </ul>
          <p class="scan-status" role="status">
            {recognised.length >= SCAN_OK_AT
              ? t("pos.hardware.scan_ok")
              : t("pos.hardware.scan_progress", { done: recognised.length, total: TEST_CODES.length })}
          </p>
        </div>
      )}

      {current === "step_display" && (
        <div class="wizard-step">
          <label class="check">
            <input
              type="checkbox"
              checked={working.customerDisplay.enabled}
              onChange={(e) => changeDisplay({ enabled: e.currentTarget.checked })}
            />
            {t("pos.hardware.display_enable")}
          </label>
          <label>
            {t("pos.hardware.display_screen")}
            <select
              value={String(working.customerDisplay.screenIndex)}
              onChange={(e) => changeDisplay({ screenIndex: Number(e.currentTarget.value) })}
            >
              {monitors.map((m, i) => (
                <option key={i} value={String(i)}>{`${i + 1}. ${m}`}</option>
              ))}
            </select>
          </label>
          <Button disabled={busy || !working.customerDisplay.enabled} onClick={testDisplay}>
            {t("pos.hardware.display_test")}
          </Button>
        </div>
      )}

      <div class="actions wizard-nav">
        {step === 0 ? (
          <Button onClick={onClose}>{t("pos.common.cancel")}</Button>
        ) : (
          <Button onClick={() => setStep((s) => Math.max(s - 1, 0))}>{t("pos.common.back")}</Button>
        )}
        {step < STEPS.length - 1 ? (
          <>
            <Button onClick={forward}>{t("pos.common.skip")}</Button>
            <Button tone="primary" onClick={forward}>
              {t("pos.common.next")}
            </Button>
          </>
        ) : (
          <Button tone="primary" disabled={busy} onClick={finish}>
            {t("pos.common.finish")}
          </Button>
        )}
      </div>
    </section>
  );
}
