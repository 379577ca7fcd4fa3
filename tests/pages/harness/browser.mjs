// One Chromium per test file: Debian's own, never a downloaded one.
import { chromium } from 'playwright-core';

export const chromiumPath = process.env.TALLOWMERE_CHROMIUM || '/usr/bin/chromium';

export function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}
