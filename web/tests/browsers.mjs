// The three engines the page is tested in, behind one small interface, so
// that every case is written once:
//
//   chromium  Debian's chromium, driven by puppeteer-core over CDP
//   firefox   Debian's firefox-esr, driven by puppeteer-core over WebDriver BiDi
//   webkit    Debian's WebKitWebDriver (MiniBrowser, WebKitGTK), over
//             classic WebDriver, run under xvfb-run by the Makefile
//
// Each browser: open(url), js(fn, ...args) (fn runs in the page; its
// promise is awaited), choose(id, paths) (real files into <input
// type=file>), press(...keys) on what has focus, click/hover/tap(selector),
// viewport(width, height), screenshot(path), problems() (errors the page
// logged, and what it asked for beyond itself, since the last call), quit().
// `can` tells what a driver can express; a case that needs what one lacks
// says so and does that part another way.
import { spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { join } from 'node:path';
import { createServer } from 'node:net';

const puppeteerPath = new URL('../node_modules/puppeteer-core/lib/esm/puppeteer/puppeteer-core.js', import.meta.url);

async function launchPuppeteer(engine, work) {
  const { default: puppeteer } = await import(puppeteerPath);
  const downloads = mkdtempSync(join(work, 'downloads-'));
  const browser = await puppeteer.launch(engine === 'chromium'
    ? {
        browser: 'chrome', headless: true, executablePath: '/usr/bin/chromium',
        userDataDir: mkdtempSync(join(work, 'profile-')),
        args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
               '--disable-background-networking', '--disable-component-update', '--disable-sync',
               '--disable-default-apps'],
      }
    : { browser: 'firefox', headless: true, executablePath: '/usr/bin/firefox-esr',
        userDataDir: mkdtempSync(join(work, 'profile-')),
        extraPrefsFirefox: { 'browser.download.folderList': 2, 'browser.download.dir': downloads,
                             'browser.download.useDownloadDir': true, 'app.update.enabled': false } });
  const page = (await browser.pages())[0] || await browser.newPage();
  const logged = [];
  page.on('console', (message) => {
    if (message.type() === 'error') logged.push('console: ' + message.text());
  });
  page.on('pageerror', (error) => logged.push('error: ' + (error.message || error)));
  let pageUrl = null;
  page.on('request', (request) => {
    const url = request.url();
    if (url !== pageUrl && !url.startsWith('blob:') && !url.startsWith('data:')) logged.push('asked for ' + url.slice(0, 120));
  });
  if (engine === 'chromium') {
    const cdp = await page.createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  }
  await page.setViewport({ width: 1400, height: 1000, hasTouch: engine === 'chromium' });
  return {
    engine,
    downloads,
    // Chromium saves real downloads into `downloads`; the others' are read
    // in the page, from the Blob each save makes.
    can: { realDownloads: engine === 'chromium' },
    async open(url) {
      pageUrl = url;
      await page.goto(url);
      await page.waitForFunction(() => document.body.hasAttribute('data-ready'), { timeout: 30000 });
    },
    js: (fn, ...args) => page.evaluate(fn, ...args),
    async choose(id, paths) {
      const input = await page.$('#' + id);
      await input.uploadFile(...paths);
    },
    async press(...keys) {
      for (const key of keys) await page.keyboard.press(key);
    },
    click: (selector) => page.click(selector),
    hover: (selector) => page.hover(selector),
    tap: (selector) => page.tap(selector),
    viewport: (width, height) => page.setViewport({ width, height, hasTouch: engine === 'chromium' }),
    screenshot: (path, fullPage = false) => page.screenshot({ path, fullPage }),
    problems: () => logged.splice(0),
    quit: () => browser.close(),
  };
}

// A free port on the loopback interface, for WebKitWebDriver.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

// Classic WebDriver keys for the names the cases use.
const WEBDRIVER_KEYS = {
  Tab: '\uE004', Enter: '\uE007', ' ': ' ', Escape: '\uE00C', PageUp: '\uE00E', PageDown: '\uE00F',
  End: '\uE010', Home: '\uE011', ArrowLeft: '\uE012', ArrowUp: '\uE013', ArrowRight: '\uE014',
  ArrowDown: '\uE015', Control: '\uE009', Shift: '\uE008',
};

async function launchWebKit() {
  const port = await freePort();
  const driver = spawn('/usr/bin/WebKitWebDriver', ['--port=' + port], { stdio: 'ignore' });
  const base = `http://127.0.0.1:${port}`;
  const call = async (method, path, body) => {
    const response = await fetch(base + path, {
      method, headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (answer.value && answer.value.error) {
      throw new Error('WebDriver ' + path + ': ' + answer.value.error + ': ' + answer.value.message);
    }
    return answer.value;
  };
  let session = null;
  for (let tries = 0; session === null; ++tries) {
    try {
      session = await call('POST', '/session', { capabilities: { alwaysMatch: {
        'webkitgtk:browserOptions': {
          binary: '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser', args: ['--automation'],
        },
      } } });
    } catch (error) {
      if (tries > 100) throw error;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
  const at = '/session/' + session.sessionId;
  const element = async (selector) => {
    const found = await call('POST', at + '/element', { using: 'css selector', value: selector });
    return Object.values(found)[0];
  };
  // WebKit's driver finds an element in a scrolled box not interactable
  // until it is scrolled into view.
  const inView = (selector) => browser.js((wanted) => document.querySelector(wanted).scrollIntoView({ block: 'center' }), selector);
  const pointer = (actions) => call('POST', at + '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
  const browser = {
    engine: 'webkit',
    // Classic WebDriver reports no console errors nor requests.
    can: { realDownloads: false },
    async open(url) {
      await call('POST', at + '/url', { url });
      for (let tries = 0; !(await browser.js(() => document.body.hasAttribute('data-ready'))); ++tries) {
        if (tries > 300) throw new Error('the page did not start');
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    },
    // Runs `fn` in the page with `args`, awaiting what it returns.
    js: (fn, ...args) => call('POST', at + '/execute/async', {
      script: 'const done = arguments[arguments.length - 1];'
        + 'Promise.resolve((' + fn.toString() + ').apply(null, Array.prototype.slice.call(arguments, 0, -1)))'
        + '.then((value) => done({ value: value === undefined ? null : value }), (error) => done({ error: String(error && error.stack || error) }));',
      args,
    }).then((answer) => {
      if (answer && answer.error) throw new Error('in the page: ' + answer.error);
      return answer ? answer.value : null;
    }),
    async choose(id, paths) {
      await call('POST', at + '/element/' + await element('#' + id) + '/value', { text: paths.join('\n') });
    },
    async press(...keys) {
      const actions = [];
      for (const key of keys) {
        const value = WEBDRIVER_KEYS[key] || key;
        actions.push({ type: 'keyDown', value }, { type: 'keyUp', value });
      }
      await call('POST', at + '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
    },
    async click(selector) {
      await inView(selector);
      await call('POST', at + '/element/' + await element(selector) + '/click', {});
    },
    async hover(selector) {
      await inView(selector);
      const origin = { 'element-6066-11e4-a52e-4f735466cecf': await element(selector) };
      await pointer([{ type: 'pointerMove', duration: 0, origin, x: 0, y: 0 }]);
    },
    async tap(selector) {
      await inView(selector);
      const origin = { 'element-6066-11e4-a52e-4f735466cecf': await element(selector) };
      await call('POST', at + '/actions', { actions: [{ type: 'pointer', id: 'finger', parameters: { pointerType: 'touch' },
        actions: [{ type: 'pointerMove', duration: 0, origin, x: 0, y: 0 }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }] });
    },
    async viewport(width, height) {
      await call('POST', at + '/window/rect', { width, height });
    },
    async screenshot(path) {
      const { writeFileSync } = await import('node:fs');
      writeFileSync(path, Buffer.from(await call('GET', at + '/screenshot'), 'base64'));
    },
    problems: () => [],
    async quit() {
      try {
        await call('DELETE', at);
      } finally {
        driver.kill();
      }
    },
  };
  return browser;
}

export async function launch(engine, work) {
  if (engine === 'chromium' || engine === 'firefox') return launchPuppeteer(engine, work);
  if (engine === 'webkit') return launchWebKit();
  throw new Error('no engine ' + engine);
}
