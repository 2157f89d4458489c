// The tool screens of the main window, each closing back to the sale.
import { TrainingBanner } from "../../app/elements";
import { navigate } from "../../app/routes";
import { StatusBar } from "../../app/status-bar";
import { useAppState } from "../../app/use-app";
import { DiagnosticsScreen } from "../diagnostics/DiagnosticsScreen";
import { HardwareWizard } from "../hardware/HardwareWizard";
import { PrerequisitesScreen } from "../presale/PrerequisitesScreen";

const close = () => navigate("sale");

export function ToolLayout({ route }: { route: "hardware" | "diagnostics" | "prerequisites" }) {
  const { identity } = useAppState();
  return (
    <div class="layout" data-screen={route}>
      <TrainingBanner training={identity?.training === true} />
      <StatusBar />
      <main class="presale-column">
        {route === "prerequisites" && <PrerequisitesScreen onClose={close} />}
        {route === "hardware" && <HardwareWizard onClose={close} />}
        {route === "diagnostics" && <DiagnosticsScreen onClose={close} />}
      </main>
    </div>
  );
}
