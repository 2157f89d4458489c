// The desktop test bed: the real till (its test build, with a driver socket) in a fresh data folder under its own
// Xvfb, its page driven by evaluating scripts in the main window. Console errors and policy violations of the page
// fail the test that did not announce them.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { sandbox } from "../harness";
import { Till } from "./till";

describe("the till under Xvfb", () => {
  const box = sandbox();
  let till: Till;

  beforeAll(() => {
    till = new Till(box.env);
  });
  afterAll(async () => {
    await till?.stop();
    box.remove();
  });

  it("shows the enrolment screen in French through the desktop back end, from its own assets under the policy", async () => {
    const title = await till.waitFor<string | null>("return document.querySelector('h1')?.textContent ?? null;", (t) => t !== null);
    expect(title).toBe("Activer ce poste de caisse");
    const page = await till.evaluate<{ protocol: string; lang: string; desktop: boolean; simulated: boolean; needsNetwork: string }>(`
      return {
        protocol: location.protocol,
        lang: document.documentElement.lang,
        desktop: typeof globalThis.__quillabrookEmit === "function",
        simulated: "__qlbkSimPrints" in globalThis,
        needsNetwork: document.querySelector(".enroll .muted")?.textContent,
      };`);
    expect(page.protocol).toBe("quillabrook:");
    expect(page.lang).toBe("fr");
    expect(page.needsNetwork).toBe("L’activation nécessite Internet (une seule fois).");
    // the desktop chunk installs the shell's event entry; the simulation, which never loads here, its test hooks
    expect([page.desktop, page.simulated]).toEqual([true, false]);

    // the page may reach no server of its own: the policy refuses it
    const fetched = await till.evaluate<string>(
      "try { await fetch('http://127.0.0.1:9/'); return 'allowed'; } catch { return 'refused'; }",
    );
    expect(fetched).toBe("refused");
    const [refusal, ...others] = till.problems();
    expect(refusal).toMatch(/Refused to connect to http:\/\/127\.0\.0\.1:9\//);
    expect(others).toEqual([]);
  });

  it("lists the machine's ten checks from the enrolment screen, as the probes find them", async () => {
    const earlier = till.problems().length;
    await till.evaluate(`[...document.querySelectorAll("button")].find((b) => b.textContent === "Prérequis du poste").click();`);
    const rows = await till.waitFor<string[][]>(
      `return [...document.querySelectorAll(".checks li")].map((li) => [...li.querySelectorAll("span, .advice")].map((e) => e.textContent));`,
      (r) => r.length === 10,
    );
    expect(rows.map((r) => r[0])).toEqual([
      "Version du système (Debian)",
      "Système 64 bits",
      "Disque des données de la caisse (SSD)",
      "Compte administrateur (sudo)",
      "Fuseau horaire",
      "Mise en veille par logind (secondes)",
      "Démarrage rapide : ne s’applique pas sous Linux",
      "Espace disque libre (Go)",
      "Contrôle intelligent des applications : ne s’applique pas sous Linux",
      "Heures d’activité des mises à jour : ne s’applique pas sous Linux",
    ]);
    expect(rows[1]).toEqual(["Système 64 bits", "x86_64", "OK"]);
    // nothing to measure on Linux, so no value, and nothing to do
    const nothingToDo = "Réglage propre à Windows : rien à faire sous Linux.";
    expect(rows[6]).toEqual(["Démarrage rapide : ne s’applique pas sous Linux", "Inconnu", nothingToDo]);
    expect(rows[8]).toEqual(["Contrôle intelligent des applications : ne s’applique pas sous Linux", "OK"]);
    expect(rows[9]).toEqual(["Heures d’activité des mises à jour : ne s’applique pas sous Linux", "Inconnu", nothingToDo]);
    expect(till.problems().slice(earlier)).toEqual([]);
  });
});
