// Debian's Chromium, headless, as the web tests and the benchmark start it.
import { chromium } from 'playwright-core';

// Without these Chromium reaches for Google's services at every start, and
// this machine has no network; SwiftShader is the WebGL of a machine without
// a GPU.
const FLAGS = ['--no-sandbox', '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--no-first-run', '--disable-quic', '--enable-unsafe-swiftshader', '--use-angle=swiftshader'];

export function launchChromium(executablePath, extraFlags = []) {
  return chromium.launch({ executablePath, args: [...FLAGS, ...extraFlags], timeout: 60000 });
}
