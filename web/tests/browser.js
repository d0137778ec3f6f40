// Debian's Chromium, headless, driven by playwright-core (which downloads
// no browser), with a new empty profile and no background traffic.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { chromium } from "playwright-core";

export const VIEWPORT = { width: 1280, height: 800 };

export async function launchBrowser() {
  const profile = mkdtempSync(path.join(tmpdir(), "unwarp-chromium-"));
  // playwright adds --no-sandbox itself (the sandbox cannot start as root).
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.UNWARP_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    viewport: VIEWPORT,
    args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
